// The full-screen video view: the statistics line, the fill rule and the
// thin draw with the stream-sound controls in their corner.

#include <algorithm>

#include "fmt/format.h"
#include "imgui.h"
#include "theme/theme.h"
#include "ui/chat/chat_draw.h"
#include "ui/views/views.h"
#include "uictx/item_registry.h"

namespace ui {

// A width of 0 counts as no statistics yet. The loss limit is strict: 10 still gives the muted
// line without loss, 11 the danger line with it.
std::optional<StatsLine> stream_stats_line(const std::optional<StreamStats>& s) {
  if (!s || s->width == 0) return std::nullopt;
  if (s->loss > 10)
    return StatsLine{fmt::format("{}×{} · {} к/с · потери {}%", s->width, s->height, s->fps, s->loss), theme::Palette::DANGER};
  return StatsLine{fmt::format("{}×{} · {} к/с", s->width, s->height, s->fps), theme::Palette::MUTED};
}

// The smaller ratio wins: 1920×1080 in a 1280×800 window scales by 0.667 to 1280×720, 40 below the
// window's top. A window of negative size gives scale 0.
ViewRect lightbox_rect(float pw, float ph, ViewRect window) {
  // Written as a negated comparison so that NaN is caught together with zero and negative sizes;
  // the result is an empty rectangle at the window's centre.
  if (!(pw > 0) || !(ph > 0)) return {window.x + window.width / 2, window.y + window.height / 2, 0, 0};
  const float k = std::max(0.0f, std::min(window.width / pw, window.height / ph));
  const float w = pw * k, h = ph * k;
  return {window.x + (window.width - w) / 2, window.y + (window.height - h) / 2, w, h};
}

LightboxView decide_lightbox(uictx::TextureHandle texture, float width, float height, std::uint64_t user_id,
                             std::optional<std::uint64_t> own_user, const std::optional<StreamStats>& stats,
                             const std::set<std::uint64_t>& sound_off, const std::map<std::uint64_t, float>& volume) {
  LightboxView v;
  v.texture = std::move(texture);
  v.width = width;
  v.height = height;
  v.user_id = user_id;
  v.own = own_user && *own_user == user_id;
  // For the own stream both optionals stay empty, and draw_lightbox then leaves out the statistics
  // and the sound controls.
  if (!v.own) {
    v.stats = stream_stats_line(stats);
    v.sound = decide_stream_sound_controls(user_id, sound_off, volume);
  }
  return v;
}

LightboxIntents draw_lightbox(uictx::Context& ctx, ViewRect window, const LightboxView& v) {
  LightboxIntents out;
  ImGui::SetNextWindowPos(ImVec2(window.x, window.y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(window.width, window.height), ImGuiCond_Always);
  // Requested on each draw, so the view comes back in front of the other windows if one of them
  // took the focus.
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, kVideoBackdropAlpha));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  const bool shown = ImGui::Begin("video_fullscreen", nullptr,
                                  ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
  // Popped right after Begin, which has already taken the values, so the widgets inside keep the
  // usual style. The count must match the three pushes, and the pops run whether or not the window
  // is shown.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  if (shown) {
    ImGui::SetCursorPos(ImVec2(0, 0));
    // The button covers the whole view and the later items are placed over it by moving the
    // cursor. Its click is only remembered here and turned into `close` at the end.
    const bool clicked =
        ImGui::InvisibleButton("video_region", ImVec2(std::max(window.width, 1.0f), std::max(window.height, 1.0f)));
    uictx::register_item(ctx, "video_fullscreen");
    if (v.texture) {
      // Computed relative to the window, then shifted by the window's position because the draw
      // list takes screen coordinates.
      const ViewRect r = lightbox_rect(v.width, v.height, {0, 0, window.width, window.height});
      const ImVec2 o = ImGui::GetWindowPos();
      ImGui::GetWindowDrawList()->AddImage(v.texture->imgui_id(), ImVec2(o.x + r.x, o.y + r.y),
                                           ImVec2(o.x + r.x + r.width, o.y + r.y + r.height), ImVec2(0, 0), ImVec2(1, 1),
                                           IM_COL32_WHITE);
    }
    {
      chat_draw::FontScope font(13);
      const ImVec2 ts = ImGui::CalcTextSize(kLightboxCloseHint);
      ImGui::SetCursorPos(ImVec2((window.width - ts.x) / 2, window.height - 12 - ts.y));
      // On the photo viewer's dark plate: grey text alone is lost on a light picture.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      // Added before the text, since a draw list paints in the order of its calls; the other way
      // round the plate would cover the hint.
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x - 10, at.y - 4), ImVec2(at.x + ts.x + 10, at.y + ts.y + 4),
                                                theme::im(kPhotoHintBacking), 8);
      ImGui::TextColored(theme::im4(kPhotoHintText), "%s", kLightboxCloseHint);
      uictx::register_item(ctx, "video_hint");
      if (v.stats) {
        ImGui::SetCursorPos(ImVec2(14, 12));
        ImGui::TextColored(theme::im4(v.stats->colour), "%s", v.stats->text.c_str());
        uictx::register_item(ctx, "video_stats");
      }
    }
    if (v.sound) {
      // A child region of its own: a click on the controls is theirs, not the view's close.
      ImGui::SetCursorPos(ImVec2(window.width - 160, 10));
      if (ImGui::BeginChild("video_sound", ImVec2(150, 26), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
        out.sound = draw_stream_sound_controls(ctx, *v.sound);
      // ImGui requires EndChild even when BeginChild returned false, so it stands outside the
      // condition; End below follows the same rule for Begin.
      ImGui::EndChild();
    }
    if (clicked) out.close = true;
  }
  ImGui::End();
  return out;
}

}  // namespace ui
