// What the composer and the message menus ask of the application: the
// recent emoji saved, the confirmation they start, the multi-file chooser
// and the clipboard's picture. The chooser and the clipboard run off the
// GUI thread; this step starts them and polls their results on later frames.

#include <fmt/format.h>

#include "app/app.h"
#include "chat/private_media.h"
#include "clientlog/client_log.h"
#include "files/image_decode.h"
#include "ui/chat/composer.h"
#include "uictx/queries.h"
#include "uictx/repaint.h"

namespace app {

namespace {

void notice(App& app, uictx::Context& ctx, std::string text) {
  app.main_window.notice = std::move(text);
  app.main_window.notice_until = uictx::input_time(ctx) + 6;
}

std::function<void()> waker(uictx::Context& ctx) {
  return [repaint = ctx.shared().repaint] { repaint->request_repaint(repaint->current()); };
}

}  // namespace

std::optional<std::string> save_pasted_picture(std::span<const std::uint8_t> png, std::uint64_t unix_ms,
                                               std::string* why) {
  // The clipboard's bytes are taken only when they decode to a whole picture.
  auto image = files::decode_image(png, files::PixelLayout::Rgba8);
  if (!image) {
    if (why) *why = image.error().text;
    return std::nullopt;
  }
  if (image->pixels.size() < std::size_t{image->width} * image->height * 4) {
    if (why) *why = "картинка неполная";
    return std::nullopt;
  }
  const auto dir = chat::private_media_dir(why);
  if (!dir) return std::nullopt;
  const std::string name = fmt::format("скрин-{}.png", unix_ms);
  if (!chat::write_private_file(*dir, name, png, why)) return std::nullopt;
  return (*dir / name).string();
}

void apply_chat_writing(App& app, uictx::Context& ctx, ui::ChatIntents& chat) {
  for (const auto& e : chat.used_emoji) ui::remember_recent_emoji(app.settings, e);
  if (chat.confirm) app.main_window.pending_confirm = std::move(*chat.confirm);

  if (chat.choose_files && !app.files.composer_ticket) {
    if (!app.files.dialog) app.files.dialog = platform::make_zenity_file_dialog(waker(ctx));
    app.files.composer_ticket = app.files.dialog->open(platform::FileDialogRequest{platform::FileDialogKind::OpenMany});
  }
  if (app.files.composer_ticket && app.files.dialog) {
    if (auto r = app.files.dialog->take(*app.files.composer_ticket)) {
      app.files.composer_ticket.reset();
      if (r->error) {
        notice(app, ctx, r->error->text);
      } else if (!r->paths.empty()) {
        std::vector<std::string> paths;
        for (const auto& p : r->paths) paths.push_back(p.string());
        app.queue_file_drafts(ctx, paths);
      }
    }
  }

  if (chat.paste_image) {
    if (!app.files.clipboard_image) app.files.clipboard_image = platform::make_xclip_clipboard_image(waker(ctx));
    app.files.clipboard_image->start();
  }
  if (app.files.clipboard_image) {
    if (auto r = app.files.clipboard_image->take()) {
      if (*r) {  // no picture on the clipboard: the entry pasted its text, nothing more
        std::string why;
        if (auto path = save_pasted_picture(**r, app.seams.wall_clock_ms(), &why)) {
          app.queue_file_drafts(ctx, {*path});
        } else {
          clientlog::append_line(fmt::format("[paste] картинка из буфера не сохранена: {}", why));
          notice(app, ctx, "Картинку из буфера не удалось сохранить: " + why);
        }
      }
    } else if (app.files.clipboard_image->busy()) {
      ctx.repaint().request_repaint_after(ctx.viewport(), 0.1);
    }
  }
}

}  // namespace app
