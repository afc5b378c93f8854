/*
 * Turns an ordered list of stream ids into a laid-out grid and the grid into ImGui calls.
 * decide_video_grid drops the streams without a picture, then computes cells, fitted pictures and
 * texts relative to the grid's top left, with no ImGui call of its own. draw_video_tiles shifts
 * that layout to the cursor, draws it and returns clicks as intents, leaving the caller to act on
 * them. The own tile's opacity and the time it was computed go through the context's memory from
 * one frame to the next.
 */
#include "ui/video/video_tiles.h"
#include "ui/video/video_texture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "theme/icons.h"
#include "ui/chat/chat_draw.h"
#include "ui/common/helpers.h"
#include "ui/common/theme_words.h"
#include "ui/views/views.h"
#include "uictx/item_registry.h"
#include "uictx/queries.h"
#include "uictx/ui_memory.h"

namespace ui {

namespace {

constexpr ImU32 kTileFill = IM_COL32(11, 13, 18, 255);
constexpr ImU32 kHintColour = IM_COL32(184, 168, 106, 255);

// The stream-sound chip of another's tile, over the grid.
StreamSoundIntents sound_chip(uictx::Context& ctx, ImVec2 at, const StreamSoundView& view) {
  return draw_stream_sound_chip(ctx, {at.x, at.y}, view);
}

// Fills the cell [a, b] outside the rectangle [i0, i1] (which lies in it).
void fill_around(ImDrawList* dl, ImVec2 a, ImVec2 b, ImVec2 i0, ImVec2 i1, ImU32 colour) {
  // The top and bottom strips span the cell's full width and the side strips only the picture's
  // height, so no corner is filled twice. A 400×225 picture in a 400×300 cell gives two strips
  // 37.5 high and none at the sides.
  if (i0.y > a.y) dl->AddRectFilled(a, ImVec2(b.x, i0.y), colour);
  if (i1.y < b.y) dl->AddRectFilled(ImVec2(a.x, i1.y), b, colour);
  if (i0.x > a.x) dl->AddRectFilled(ImVec2(a.x, i0.y), ImVec2(i0.x, i1.y), colour);
  if (i1.x < b.x) dl->AddRectFilled(ImVec2(i1.x, i0.y), ImVec2(b.x, i1.y), colour);
}

}  // namespace

void fit_tile_picture(VideoTileView& t) {
  const float cw = t.x1 - t.x0, ch = t.y1 - t.y0;
  const float pw = static_cast<float>(t.picture.width), ph = static_cast<float>(t.picture.height);
  float s = cw / pw;
  const float sh = ch / ph;
  // A zero-wide picture in a zero-wide cell gives 0/0, and as every ordered comparison with NaN is
  // false, `sh < s` alone would keep it.
  if (std::isnan(s) || sh < s) s = sh;
  // A 0×0 picture makes both ratios infinite, and 0 times infinity would put NaN into the layout.
  // Scale 0 gives an empty picture instead, for which draw_video_tiles fills the whole cell.
  if (!std::isfinite(s) || s < 0) s = 0;
  t.img_w = pw * s;
  t.img_h = ph * s;
  t.img_x = t.x0 + (cw - t.img_w) / 2;
  t.img_y = t.y0 + (ch - t.img_h) / 2;
}

// Only bit 1 is tested, so 2 and 3 both name HEVC and 1 names H.264. Zero would name H.264 too,
// which is why decide_video_grid calls this only for a non-zero value.
std::string missing_decoder_hint(std::uint8_t failed_codec) {
  const char* codec = (failed_codec & 2) ? "HEVC" : "H.264";
  return fmt::format("Нет декодера {}\nнужен libavcodec с декодером {}", codec, codec);
}

// Only an absent entry falls back to the theme's noun and the id; a member stored with an empty
// name keeps the empty name.
std::string video_tile_label(const VideoGridInputs& in, std::uint64_t sender, bool own) {
  std::string name;
  if (auto it = in.member_names.find(sender); it != in.member_names.end())
    name = it->second;
  else
    name = fmt::format("{} #{}", ThemeWords::of(in.theme).member, sender);
  return own ? fmt::format("{} (ты)", name) : name;
}

// Applies the same lookup and texture test as decide_video_grid, so for equal inputs the count
// equals the number of its tiles. The two tests must change together.
std::size_t video_grid_tile_count(const VideoGridInputs& in) {
  std::size_t n = 0;
  for (auto sender : in.order)
    if (video_texture_for(sender, in.own_id, in.own_preview, in.textures).texture) ++n;
  return n;
}

VideoGridView decide_video_grid(const VideoGridInputs& in, float avail_w, float avail_h) {
  VideoGridView v;
  v.accent = in.accent;
  for (auto sender : in.order) {
    const bool own = in.own_id && *in.own_id == sender;
    VideoTileView t;
    t.sender = sender;
    t.own = own;
    t.picture = video_texture_for(sender, in.own_id, in.own_preview, in.textures);
    // Skipped before the cells are assigned, so a stream without a picture leaves no hole in the
    // grid.
    if (!t.picture.texture) continue;
    v.tiles.push_back(std::move(t));
  }
  const std::size_t n = v.tiles.size();
  // Returns before the divisions by columns and rows; the view keeps height 0, which
  // draw_video_tiles takes as nothing to draw.
  if (n == 0) return v;
  v.columns = video_grid_columns(n);
  v.rows = video_grid_rows(n);
  v.height = video_grid_height(n, avail_h);
  v.width = std::max(0.0f, avail_w);
  const float cw = v.width / static_cast<float>(v.columns), ch = v.height / static_cast<float>(v.rows);
  for (std::size_t i = 0; i < n; ++i) {
    VideoTileView& t = v.tiles[i];
    // Row by row from the left: with 3 columns, index 4 lands in column 1 of row 1.
    const float col = static_cast<float>(i % static_cast<std::size_t>(v.columns));
    const float row = static_cast<float>(i / static_cast<std::size_t>(v.columns));
    t.x0 = col * cw;
    t.y0 = row * ch;
    t.x1 = t.x0 + cw;
    t.y1 = t.y0 + ch;
    fit_tile_picture(t);
    t.label = video_tile_label(in, t.sender, t.own);
    t.item_id = fmt::format("chat_video_tile#{}", t.sender);
    // The own tile ends here, so its hint, statistics and sound stay empty and the draw needs no
    // further check for them.
    if (t.own) continue;
    if (auto it = in.requests.find(t.sender); it != in.requests.end()) {
      const auto& r = it->second;
      if (r.failed_codec != 0) t.hint = missing_decoder_hint(r.failed_codec);
      if (auto line = stream_stats_line(StreamStats{r.width, r.height, r.fps, r.loss})) {
        t.stats = line->text;
        t.stats_colour = line->colour;
      }
    }
    // Outside the lookup above: another's tile gets its sound controls even when the decoder has
    // no entry for the stream.
    t.sound = decide_stream_sound_controls(t.sender, in.stream_sound_off, in.stream_volume);
  }
  return v;
}

VideoGridIntents draw_video_tiles(uictx::Context& ctx, const VideoGridView& v) {
  VideoGridIntents out;
  if (v.tiles.empty() || v.height <= 0) return out;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const double now = uictx::input_time(ctx);
  for (const auto& t : v.tiles) {
    const ImVec2 a(origin.x + t.x0, origin.y + t.y0), b(origin.x + t.x1, origin.y + t.y1);
    ImGui::SetCursorScreenPos(a);
    ImGui::PushID(t.item_id.c_str());
    // ImGui asserts on an invisible button with a zero side, hence at least 1×1. The button comes
    // before the drawing, which goes through the draw list and adds no item, so IsItemHovered for
    // the label's tooltip still refers to it.
    const bool clicked = ImGui::InvisibleButton("##tile", ImVec2(std::max(1.0f, t.x1 - t.x0), std::max(1.0f, t.y1 - t.y0)));
    ImGui::PopID();
    uictx::register_item(ctx, t.item_id);
    if (t.picture.texture && t.img_w > 0 && t.img_h > 0) {
      const ImVec2 i0(origin.x + t.img_x, origin.y + t.img_y), i1(i0.x + t.img_w, i0.y + t.img_h);
      // Only the letterbox strips: the opaque picture covers the rest, and
      // on a software GL every pixel filled twice is paid for.
      fill_around(dl, a, b, i0, i1, kTileFill);
      dl->AddImage(t.picture.texture->imgui_id(), i0, i1, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
    } else {
      dl->AddRectFilled(a, b, kTileFill);
    }
    {
      chat_draw::FontScope font(11);
      const float lh = ImGui::GetTextLineHeight();
      // The name from the left, the stats from the right: the name is cut
      // with "…" before it would reach them (or the tile's edge) and the
      // hovered tile tells it whole.
      auto width = [](std::string_view s) { return ImGui::CalcTextSize(s.data(), s.data() + s.size()).x; };
      const float line_room = std::max(0.0f, b.x - a.x - 2 * kTileLabelInset);
      const float stats_w = t.stats ? width(*t.stats) + kTileLabelInset : 0.0f;
      // Eight characters of the name beside the statistics, else the
      // statistics take the line under it.
      const bool stats_below = t.stats && line_room - stats_w < width(truncate_chars(t.label, 9));
      // With 200 of line room and 150 taken by the statistics, 50 is left; if the shortened name
      // measures 60, the statistics move down and the name gets the full 200.
      const float room = stats_below ? line_room : std::max(0.0f, line_room - stats_w);
      const std::string label = fit_text_chars(t.label, room, width);
      dl->AddText(ImVec2(a.x + kTileLabelInset, a.y + kTileLabelLine - lh / 2), theme::im(v.accent), label.c_str());
      if (label != t.label && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", t.label.c_str());
      if (t.hint) {
        const ImVec2 ts = ImGui::CalcTextSize(t.hint->c_str());
        const ImVec2 at((a.x + b.x - ts.x) / 2, (a.y + b.y - ts.y) / 2);
        // A dark plate under the text: the stream's last picture may still be behind it.
        dl->AddRectFilled(ImVec2(at.x - 6, at.y - 4), ImVec2(at.x + ts.x + 6, at.y + ts.y + 4), IM_COL32(11, 13, 18, 210), 4);
        dl->AddText(at, kHintColour, t.hint->c_str());
        uictx::register_item(ctx, "video_tile_hint#" + std::to_string(t.sender));
      }
      if (t.stats) {
        // Cut to the whole line, not to what the name leaves: the name has already given way or
        // the statistics stand on their own line.
        const std::string stats = fit_text_chars(*t.stats, line_room, width);
        const float y = a.y + kTileLabelLine - lh / 2 + (stats_below ? lh + 2 : 0.0f);
        dl->AddText(ImVec2(b.x - kTileLabelInset - width(stats), y), theme::im(t.stats_colour), stats.c_str());
      }
    }
    // Edges included: the pointer on the border still counts.
    const bool hovered = mouse.x >= a.x && mouse.x <= b.x && mouse.y >= a.y && mouse.y <= b.y;
    if (t.own) {
      // The controls fade in and out over 0.09 s (a value per tile in the UI memory).
      const std::string key = "self_tile_chrome#" + std::to_string(t.sender);
      // A tile without a stored value starts at opacity 0 as of now, so its first step is 0.
      auto last = ctx.memory().get<std::pair<float, double>>(key).value_or(std::pair<float, double>{0.0f, now});
      // The elapsed time as a share of the full fade: 0.018 s gives 0.2. The lower bound of 0
      // keeps a clock that went back from reversing the fade.
      const float step = static_cast<float>(std::max(0.0, now - last.second) / kOwnChromeFadeS);
      float opacity = hovered ? std::min(1.0f, last.first + step) : std::max(0.0f, last.first - step);
      ctx.memory().set(key, std::pair<float, double>{opacity, now});
      // Asks for another frame only in mid-fade, so the fade goes on without input and a settled
      // tile causes no repaints.
      if (opacity > 0.0f && opacity < 1.0f) ctx.repaint().request_repaint(ctx.viewport());
      if (opacity > 0.01f) {
        bool source = false, stop = false;
        show_tile_area_alt(ctx, {(a.x + b.x) / 2 - 64, b.y - 36}, opacity, source, stop);
        // Accumulated with `or`, since `out` is shared by the whole loop and a plain assignment
        // could erase an earlier tile's request.
        out.open_picker = out.open_picker || source;
        out.stop_broadcast = out.stop_broadcast || stop;
      }
    } else if (hovered && t.sound) {
      auto s = sound_chip(ctx, ImVec2(b.x - 124, a.y + 24), *t.sound);
      if (s.toggle_sound || s.volume) out.sound = {t.sender, s};
    }
    if (clicked) out.fullscreen = t.sender;
  }
  // The loop left the cursor at some tile. The dummy item makes the window's layout count the
  // grid, so what follows starts below it.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + v.height));
  ImGui::Dummy(ImVec2(v.width, kVideoGridGapBelow));
  return out;
}

void draw_own_video(uictx::Context& ctx, const VideoPicture& preview, const std::optional<std::string>& mic_status) {
  // The size test also protects the division by the width below.
  if (!preview.texture || preview.width <= 0 || preview.height <= 0) {
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", "ожидание кадра…");
    uictx::register_item(ctx, "own_video_waiting");
  } else {
    const float avail = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // Reduced but never enlarged: a 1280×720 preview becomes 640×360 in a window 640 wide and
    // stays 1280×720 in one 2000 wide.
    const float w = std::min(avail, static_cast<float>(preview.width));
    const float h = w * static_cast<float>(preview.height) / static_cast<float>(preview.width);
    ImGui::Image(preview.texture->imgui_id(), ImVec2(w, h), ImVec2(0, 0), ImVec2(1, 1));
    uictx::register_item(ctx, "own_video_picture");
  }
  // Outside the branch above, so the microphone's error shows while the first picture is still
  // awaited.
  if (mic_status) {
    chat_draw::FontScope font(11);
    const std::string text = fmt::format("{} {}", theme::icon::WARNING.utf8, *mic_status);
    ImGui::TextColored(theme::im4(theme::Palette::DANGER), "%s", text.c_str());
    uictx::register_item(ctx, "own_video_mic_error");
  }
}

}  // namespace ui
