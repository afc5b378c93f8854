// The photos and schemes tab: the add row, the map rows and the viewer.

#include "ui/tablet/photos_tab.h"

#include <cstdio>

#include "fmt/format.h"
#include "imgui.h"
#include "textures/textures.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "ui/common/text_field.h"
#include "ui/tablet/board_keys.h"
#include "ui/tablet/board_window.h"
#include "ui/tablet/image_view.h"
#include "ui/common/numbers.h"

namespace ui::tablet {

std::string map_size_text(std::uint64_t n) {
  return ui::size_text(n);
}

std::string add_map_label_drawn() { return std::string(theme::icon::PLUS.utf8) + " Добавить"; }

std::string map_texture_name(std::uint64_t file_id) { return "map_" + std::to_string(file_id); }

std::vector<std::string> map_file_patterns() { return {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.bmp", "*.gif"}; }

tl::expected<files::Image, files::ImageError> decode_map(std::span<const std::uint8_t> bytes) {
  // RGBA8 takes 4 bytes a pixel, so the allocation limit becomes 536,870,912 / 4 = 134,217,728
  // pixels. Both limits are needed: 16,000 × 16,000 passes the side check but has 256,000,000
  // pixels.
  const files::ImageLimits limits{.max_side = kMapMaxSide, .max_pixels = kMapMaxAlloc / 4};
  auto img = files::decode_image(bytes, files::PixelLayout::Rgba8, limits);
  if (!img) return tl::unexpected(img.error());
  // Fitting comes after the decode, so the limits above must cover the full-size picture, not the
  // smaller texture.
  return ui::fit_image(*img, kMapTextureBound);
}

std::optional<net::NetCommand> rename_map_command(std::optional<std::uint32_t> channel, std::uint64_t file_id,
                                                  std::string_view text) {
  // Trimming comes before the emptiness test, so a name of spaces alone sends nothing.
  const std::string_view name = trim_ascii_space(text);
  if (!channel || name.empty()) return std::nullopt;
  return net::NetCommand{net::cmd::RenameMap{std::string(name), file_id, *channel}};
}

PhotosView decide_photos_tab(const BoardData& data, const BoardMemory& memory) {
  PhotosView v;
  v.channel = data.channel;
  v.empty = data.maps.empty();
  // Stays false when the selected id is no longer among the channel's maps; the viewer then
  // remains None, though the selection is still in memory.
  bool selected_listed = false;
  for (const auto& m : data.maps) {
    MapRowView r;
    r.file_id = m.file_id;
    r.item = "map#" + std::to_string(m.file_id);
    r.name = m.name;
    r.label = m.name + "  ·  " + map_size_text(m.size);
    r.selected = memory.sel_map == m.file_id;
    selected_listed = selected_listed || r.selected;
    r.renaming = memory.rename_id == m.file_id;
    // Until the buffer holds a text, the field starts from the map's current name.
    if (r.renaming) r.rename_text = memory.rename_buf.value_or(m.name);
    if (!data.held_maps.count(m.file_id)) r.on_select = net::NetCommand{net::cmd::DownloadMap{m.file_id}};
    if (data.channel) r.on_delete = net::NetCommand{net::cmd::UnpinMap{m.file_id, *data.channel}};
    v.rows.push_back(std::move(r));
  }
  // The order decides the result: a texture of this very map wins, then a recorded failure, and
  // what is left counts as loading.
  if (memory.sel_map && selected_listed) {
    const std::uint64_t id = *memory.sel_map;
    // The texture is stored with the id it was made from, so one left over from the previous
    // selection is not shown under the new one.
    if (memory.map_tex && memory.map_tex->first == id && memory.map_tex->second) {
      v.viewer = {ViewerKind::Picture, memory.map_tex->second};
    } else if (memory.map_bad == id) {
      v.viewer.kind = ViewerKind::Bad;
    } else {
      v.viewer.kind = ViewerKind::Loading;
      // Loading covers both missing bytes and bytes not yet decoded; only the second asks for a
      // decode. A map marked bad never gets here, so its decode is not requested again.
      if (data.held_maps.count(id)) v.wants_decode = id;
    }
  }
  return v;
}

namespace {

// A glyph button with a tooltip. The same glyph repeats on every row, so the item name serves as
// the ImGui ID; without it the buttons' IDs would depend on the glyph alone.
bool icon_button(uictx::Context& ctx, std::string_view glyph_text, const std::string& item, const char* tooltip,
                 std::optional<theme::Colour> colour = std::nullopt) {
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(*colour));
  ImGui::PushID(item.c_str());
  const std::string glyph(glyph_text);
  const bool clicked = ImGui::Button(glyph.c_str());
  ImGui::PopID();
  if (colour) ImGui::PopStyleColor();
  uictx::register_item(ctx, item);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
  return clicked;
}

// Only the id is overwritten; the text buffer keeps its last content.
void end_rename(uictx::Context& ctx) { ctx.memory().set<std::uint64_t>("tablet_rename_id", kNoId); }

// "＋ Добавить" and its hint.
void add_map_row(uictx::Context& ctx, PhotosIntents& out) {
  const auto add = theme::accent_button(ctx, add_map_label_drawn());
  uictx::register_item(ctx, "tablet_add_map");
  if (add.clicked) out.pick_file = true;
  ImGui::SameLine();
  ImGui::PushFont(theme::font(11));
  {
    // Centred on the button's height.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(at.x, add.min.y + (add.max.y - add.min.y - ImGui::GetTextLineHeight()) / 2));
  }
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", kAddMapHint);
  ImGui::PopFont();
}

// One map: select, rename, delete; or its rename field with save and cancel.
void map_row(uictx::Context& ctx, const PhotosView& v, const MapRowView& r, PhotosIntents& out) {
  ImGui::PushID(r.item.c_str());
  if (!r.renaming) {
    const ImGuiStyle& st = ImGui::GetStyle();
    const float button_w = ImGui::CalcTextSize(theme::icon::PENCIL_SIMPLE.utf8.data()).x + st.FramePadding.x * 2;
    // Room kept for the buttons: with a 24-point button and 8 of spacing, two take 2 × 32 + 4 =
    // 68, one takes 36. The pencil's width stands for both glyphs.
    const float buttons = (r.on_delete ? 2 : 1) * (button_w + st.ItemSpacing.x) + 4;
    // The selectable would otherwise span the whole row and push the buttons out; the floor of 60
    // keeps the name clickable in a narrow window.
    const float w = std::max(60.0f, ImGui::GetContentRegionAvail().x - buttons);
    if (ImGui::Selectable(r.label.c_str(), r.selected, 0, ImVec2(w, 0))) {
      ctx.memory().set<std::uint64_t>("tablet_sel_map", r.file_id);
      // The view is reset on each click, also on the row already selected.
      reset_view(ctx);
      if (r.on_select) out.commands.push_back(*r.on_select);
    }
    uictx::register_item(ctx, r.item);
    ImGui::SameLine();
    if (icon_button(ctx, theme::icon::PENCIL_SIMPLE.utf8, "map_rename#" + std::to_string(r.file_id), "Переименовать")) {
      begin_rename(ctx, r.name, r.file_id);
    }
    if (r.on_delete) {
      ImGui::SameLine();
      if (icon_button(ctx, theme::icon::TRASH.utf8, "map_delete#" + std::to_string(r.file_id), "Удалить",
                      theme::Palette::DANGER))
        out.commands.push_back(*r.on_delete);
    }
  } else {
    // The view is const, so the field edits a copy; set_rename_buf stores it, and the next decided
    // view brings it back as rename_text.
    std::string text = r.rename_text;
    ImGui::SetNextItemWidth(150);
    text_field("##rename", "", text);
    uictx::register_item(ctx, "map_rename_field#" + std::to_string(r.file_id));
    // Losing the focus alone does not confirm: Enter must be pressed in the same frame. The test
    // concerns the last item, so it has to come before the buttons are drawn.
    const bool entered = ImGui::IsItemDeactivated() && (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
    set_rename_buf(ctx, text);
    ImGui::SameLine();
    const bool save = icon_button(ctx, theme::icon::CHECK.utf8, "map_rename_save#" + std::to_string(r.file_id),
                                  "Сохранить (Enter)", theme::accent());
    ImGui::SameLine();
    const bool cancel = icon_button(ctx, theme::icon::X.utf8, "map_rename_cancel#" + std::to_string(r.file_id), "Отмена");
    // Confirming ends the editing even when no command results, as with an empty name or no
    // channel. Cancel sends nothing.
    if (entered || save) {
      if (auto c = rename_map_command(v.channel, r.file_id, text)) out.commands.push_back(std::move(*c));
      end_rename(ctx);
    } else if (cancel) {
      end_rename(ctx);
    }
  }
  ImGui::PopID();
}

}  // namespace

// Draws from the decided view and collects what the user asked for; nothing is sent or decoded
// here. Selection and rename changes go to UI memory and show once a new view is decided.
PhotosIntents draw_photos_tab(uictx::Context& ctx, const PhotosView& v) {
  PhotosIntents out;
  add_map_row(ctx, out);

  if (v.empty) {
    ImGui::PushFont(theme::italic_font(13));
    // Zero wraps the text at the right edge of the window.
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", kNoMapsText);
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
  }

  for (const auto& r : v.rows) map_row(ctx, v, r, out);

  switch (v.viewer.kind) {
    case ViewerKind::None:
      break;
    case ViewerKind::Picture:
      image_view(ctx, v.viewer.texture);
      break;
    case ViewerKind::Bad:
      ImGui::TextColored(theme::im4(theme::Palette::DANGER), "%s", kMapBadText);
      uictx::register_item(ctx, "tablet_map_bad");
      break;
    case ViewerKind::Loading:
      ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", kMapLoadingText);
      uictx::register_item(ctx, "tablet_map_loading");
      // Asks for another frame in 0.3 s, so the text can give way to the picture without any user
      // input.
      out.repaint_after = kMapLoadingRepaintS;
      break;
  }
  return out;
}

}  // namespace ui::tablet
