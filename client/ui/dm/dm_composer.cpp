// The direct-message composer: the sticker and emoji panels, the photo
// button (its chooser and the read of the chosen file are App's, asked for
// as DmIntents::pick_photo), the preparation of a chosen photo, and the
// single-line entry with its send rules.

#include <algorithm>
#include <fstream>
#include <system_error>

#include "art/art.h"
#include "fmt/format.h"
#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "textures/avatar/avatar.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/composer.h"
#include "ui/dm/dm_conversation.h"
#include "ui/common/text_field.h"
#include "uictx/flow.h"
#include "uictx/item_registry.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

std::optional<net::cmd::SendDm> dm_text_send(std::string_view text, std::uint64_t to) {
  const std::string_view t = state::trim_unicode_space(text);
  if (t.empty()) return std::nullopt;
  return net::cmd::SendDm{std::string(t), std::nullopt, to};
}

std::optional<std::vector<std::uint8_t>> prepare_dm_photo(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kDmPhotoMaxFileBytes) return std::nullopt;  // nothing of a larger file is read
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::uint64_t>(in.gcount()) != size) return std::nullopt;
  // The file may have grown since the size was taken: never read past it.
  return avatar::compress_to_limit(std::move(bytes), kDmPhotoSide, kDmPhotoBudget);
}

void draw_sticker_grid(uictx::Context& ctx, art::ArtCache* art, std::uint64_t partner, bool& sticker_panel_open,
                       std::vector<net::NetCommand>& out) {
  if (auto name = draw_sticker_cells(ctx, art, 0, "dm_sticker#")) {
    // A sticker is a message of its own: the composer's text stays.
    out.push_back(net::cmd::SendDm{art::sticker_code(*name), std::nullopt, partner});
    sticker_panel_open = false;
  }
}

void draw_dm_emoji_panel(uictx::Context& ctx, std::string& text, DmIntents& out) {
  FontScope f(22);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
  uictx::WrapRow row(0, ImVec2(2, 2));
  std::size_t i = 0;
  for (std::string_view e : kEmojiPanel) {
    const std::string label = fmt::format("{}##dm_emoji{}", e, i);
    const ImVec2 ts = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    row.place(ImVec2(ts.x + 8, ts.y + 4));
    if (ImGui::Button(label.c_str())) {
      text += e;
      out.used_emoji.emplace_back(e);  // remembered in the settings, as the channel composer's are
    }
    uictx::register_item(ctx, fmt::format("dm_emoji#{}", i++));
  }
  ImGui::PopStyleVar();
}

void draw_dm_composer(uictx::Context& ctx, DmState& st, const ChatInputs& in, std::uint64_t partner,
                      std::string& text, DmIntents& out) {
  auto icon = [&](char32_t cp, const char* id, const char* tip) {
    FontScope f(17);
    const bool c = ImGui::Button(fmt::format("{}##{}", glyph(cp), id).c_str());
    uictx::register_item(ctx, id);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
    return c;
  };
  // While a chosen photo is still being read, another click asks for nothing.
  if (icon(theme::icon::IMAGE.cp, "dm_photo", "Отправить фото") && !in.dm_photo_busy) out.pick_photo = partner;
  ImGui::SameLine();
  if (icon(theme::icon::STICKER.cp, "dm_stickers", "Стикеры")) {
    st.sticker_panel_open = !st.sticker_panel_open;
    if (st.sticker_panel_open) st.emoji_panel_open = false;
  }
  ImGui::SameLine();
  if (icon(theme::icon::SMILEY.cp, "dm_emoji", "Эмодзи")) {
    st.emoji_panel_open = !st.emoji_panel_open;
    if (st.emoji_panel_open) st.sticker_panel_open = false;
  }
  ImGui::SameLine();
  const float w = std::max(60.0f, ImGui::GetContentRegionAvail().x - 40);
  ImGui::SetNextItemWidth(w);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, theme::im(theme::Palette::HOVER));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 7));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  if (st.dm_refocus) {
    ImGui::SetKeyboardFocusHere();
    st.dm_refocus = false;
  }
  // Enter ends the editing (the field gives up the focus) and reports it.
  const bool entered = text_field("##dm_draft", "Сообщение…", text, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  uictx::register_item(ctx, "dm_draft");
  ImGui::SameLine();
  const bool button = ImGui::Button(fmt::format("{}##dm_send", glyph(theme::icon::PAPER_PLANE_TILT.cp)).c_str());
  uictx::register_item(ctx, "dm_send");
  if (entered || button) {
    if (auto c = dm_text_send(text, partner)) {
      out.commands.push_back(std::move(*c));
      text.clear();
      st.dm_refocus = true;
    }
  }
}

void draw_dm_composer_area(uictx::Context& ctx, DmState& st, const ChatInputs& in, std::uint64_t partner,
                           std::string& text, DmIntents& out) {
  ImGui::Dummy(ImVec2(1, 4));
  if (st.sticker_panel_open) {
    draw_sticker_grid(ctx, in.art, partner, st.sticker_panel_open, out.commands);
    ImGui::Separator();
  }
  if (st.emoji_panel_open) {
    draw_dm_emoji_panel(ctx, text, out);
    ImGui::Separator();
  }
  draw_dm_composer(ctx, st, in, partner, text, out);
  ImGui::Dummy(ImVec2(1, 2));
}

}  // namespace ui
