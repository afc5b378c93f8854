// The board part: the window's declaration, one board frame, and what the
// board asked for.

#include "app/board/board.h"

#include "app/files/files.h"

#include "clientlog/client_log.h"
#include "file_dialog.h"
#include "theme/palette.h"
#include "ui/tablet/board_keys.h"
#include "ui/tablet/board_window.h"
#include "uictx/queries.h"
#include "uictx/texture.h"

#include "clientlog/tags.h"

namespace app {

std::optional<std::string> Board::step(uictx::Context& ctx, const state::StateSnapshot& s, bool online) {
  // The chooser's pick arrives on a later main frame (its worker wakes it).
  std::optional<std::string> refused = files_.step_map_pick();
  if (!online) {
    // A lost connection empties State's map lists: the channel's list is
    // asked for again once the board shows it on the next connection.
    if (ctx.memory().get<std::uint32_t>("tablet_maps_req_ch")) ctx.memory().remove<std::uint32_t>("tablet_maps_req_ch");
    return refused;
  }
  if (!core_.state) return refused;
  const bool open = core_.state->read([](const state::State& st) { return st.board_open; });
  if (!open) return refused;
  // The body lives as long as the window; the part (in App) outlives the window loop.
  auto body = std::make_shared<const std::function<void(uictx::Context&)>>([this](uictx::Context& c) { frame(c); });
  ui::tablet::show_board_window(ctx, std::move(body));
  // The core's changes repaint the main window; the board reads State
  // when it draws, so it is asked to draw too when the revision moved.
  if (s.revision != revision_) {
    revision_ = s.revision;
    ctx.repaint().request_repaint(ui::tablet::board_viewport_id());
  }
  return refused;
}

void Board::frame(uictx::Context& c) {
  auto [data, revision] = core_.state->read([](const state::State& st) { return std::pair(ui::tablet::board_data(st), st.revision()); });
  // The core's repaint goes to the window being drawn: a change that
  // landed while this one drew (the board closed by F11, a new list) has
  // not reached the main window, which declares the board and follows it.
  if (revision != revision_) c.repaint().request_repaint(uictx::kMainViewport);
  ui::tablet::BoardMemory memory = ui::tablet::read_board_memory(c);
  ui::tablet::BoardView view = ui::tablet::decide_board(data, memory, theme::accent());
  if (view.photos.wants_decode) {
    decode_map(c, *view.photos.wants_decode);
    memory = ui::tablet::read_board_memory(c);
    view = ui::tablet::decide_board(data, memory, theme::accent());
  }
  ui::tablet::BoardIntents intents = ui::tablet::board_viewport_ui(c, view, uictx::input_time(c));
  apply(c, intents);
}

void Board::decode_map(uictx::Context& c, std::uint64_t file_id) {
  const auto& textures = c.shared().textures;
  if (!textures) return;  // nothing to draw with (headless): the viewer stays at "загрузка…"
  auto bytes = core_.state->read([&](const state::State& st) {
    auto it = st.file_data.find(file_id);
    return it == st.file_data.end() ? std::optional<messages::Bytes>() : std::optional<messages::Bytes>(it->second);
  });
  if (!bytes) return;
  auto picture = ui::tablet::decode_map(*bytes);
  if (!picture) {
    clientlog::append_line(clientlog::tagged<clientlog::tags::kBoard, "карта ">() + std::to_string(file_id) + " не открылась: " + picture.error().text);
    ui::tablet::set_map_bad(c, file_id);
    return;
  }
  auto tex = textures->upload(ui::tablet::map_texture_name(file_id), picture->pixels, static_cast<int>(picture->width),
                              static_cast<int>(picture->height));
  if (!tex) {
    ui::tablet::set_map_bad(c, file_id);
    return;
  }
  ui::tablet::set_current_map_texture(c, file_id, std::move(tex));
}

void Board::apply(uictx::Context& c, ui::tablet::BoardIntents& intents) {
  for (auto& command : intents.commands) core_.send(std::move(command));
  if (intents.pick_map_file)
    files_.pick_map_file([repaint = c.shared().repaint] { repaint->request_repaint(uictx::kMainViewport); });
  if (intents.close) {
    // No revision step: the main window is asked to draw instead, and its
    // next frame no longer declares the board.
    core_.state->change_quietly([](state::State& st) { st.board_open = false; });
    c.repaint().request_repaint(uictx::kMainViewport);
  }
  if (intents.repaint_after) c.repaint().request_repaint_after(c.viewport(), *intents.repaint_after);
}

}  // namespace app
