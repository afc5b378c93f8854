// draw_media_windows and the bodies of the broadcast windows (own preview,
// region, source and window pickers), each showing its picture from the
// App's textures or saying it is waiting, and answering through
// MediaIntents. The photo viewer and the full-screen view are the views'
// (ui/views); their shells and rules stay here.

#include <algorithm>

#include "imgui.h"
#include "textures/avatar/avatar.h"
#include "textures/textures.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/main_window/media_windows.h"
#include "ui/pieces/broadcast_confirm.h"
#include "uictx/item_registry.h"

namespace ui {

namespace {

ImVec2 im(uictx::Vec2 v) { return ImVec2(v.x, v.y); }

// The picture centred in the rest of the window, proportions kept.
void draw_fitted(const VideoPicture& p, ImVec2 box) {
  const uictx::Vec2 size = fit_picture(p.width, p.height, {box.x, box.y});
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(at.x + (box.x - size.x) / 2, at.y + (box.y - size.y) / 2));
  ImGui::Image(p.texture->imgui_id(), im(size));
}

void centred_text(const char* text, ImVec2 box) {
  const ImVec2 t = ImGui::CalcTextSize(text);
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (box.x - t.x) / 2), at.y + std::max(0.0f, (box.y - t.y) / 2)));
  ImGui::TextDisabled("%s", text);
}

bool begin_centred(const MediaWindow& w) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  return ImGui::Begin(w.gui_id.c_str(), nullptr,
                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                          ImGuiWindowFlags_AlwaysAutoResize);
}

void draw_own_preview(const MediaWindow& w) {
  const ImVec2 box = ImGui::GetContentRegionAvail();
  if (w.picture.texture)
    draw_fitted(w.picture, box);
  else
    centred_text("ожидание кадра…", box);
}

// The photo viewer's fields of the main window.
PhotoViewerFields viewer_fields(MediaFields& m) {
  return {m.photo_zoom, m.photo_pan, m.photo_texture, m.photo_texture_id, m.photo_failed, m.photo_job};
}

ViewRect whole_display() {
  const ImVec2 d = ImGui::GetIO().DisplaySize;
  return {0, 0, d.x, d.y};
}

// The screen as a frame of its proportions (its picture when a capture gave
// one) over which a rectangle is dragged; "Транслировать" starts it.
void draw_region_picker(uictx::Context& ctx, RegionPickerState& p, MediaIntents& out) {
  const float width = 480;
  const float height = p.screen_width > 0 ? width * p.screen_height / p.screen_width : 270;
  ImGui::TextUnformatted("Выдели область мышью");
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("region_frame", ImVec2(width, height));
  uictx::register_item(ctx, "region_frame");
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(origin.x + width, origin.y + height);
  if (p.picture)
    dl->AddImage(p.picture->imgui_id(), origin, end);
  else
    dl->AddRectFilled(origin, end, theme::im(theme::Palette::BG));
  dl->AddRect(origin, end, theme::im(theme::Palette::HOVER));
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0)) {
    const ImVec2 from = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
    const ImVec2 to = ImGui::GetIO().MousePos;
    p.selection = region_from_drag({from.x - origin.x, from.y - origin.y}, {to.x - origin.x, to.y - origin.y},
                                   {width, height}, p.screen_width, p.screen_height);
  }
  if (p.selection && p.screen_width > 0 && p.screen_height > 0) {
    const float kx = width / p.screen_width, ky = height / p.screen_height;
    const ImVec2 a(origin.x + p.selection->x * kx, origin.y + p.selection->y * ky);
    const ImVec2 b(a.x + p.selection->width * kx, a.y + p.selection->height * ky);
    dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 40));
    dl->AddRect(a, b, theme::im(theme::accent()), 0, 0, 2);
    ImGui::Text("%d × %d", p.selection->width, p.selection->height);
  } else {
    ImGui::TextDisabled("область не выбрана");
  }
  const BroadcastConfirmIntents answer = broadcast_confirm(ctx, decide_broadcast_confirm(p.selection.has_value()));
  if (answer.confirm && p.selection) {
    out.start_screen = ScreenBroadcastRequest{p.selection, false, 0, false};
    out.closed.push_back(MediaWindowId::RegionPicker);  // the picker closes with its answer
  }
  if (answer.cancel) out.closed.push_back(MediaWindowId::RegionPicker);
}

void draw_broadcast_source_picker(uictx::Context& ctx, MediaIntents& out) {
  const ImVec2 button(260, 0);
  if (ImGui::Button((std::string(theme::icon::VIDEO_CAMERA.utf8) + " Камера").c_str(), button)) out.start_camera = true;
  uictx::register_item(ctx, "source_camera");
  if (ImGui::Button((std::string(theme::icon::MONITOR.utf8) + " Весь экран").c_str(), button))
    out.start_screen = ScreenBroadcastRequest{};
  uictx::register_item(ctx, "source_screen");
  if (ImGui::Button("Область экрана…", button)) out.open_region_picker = true;
  uictx::register_item(ctx, "source_region");
  if (ImGui::Button("Окно…", button)) out.open_window_picker = true;
  uictx::register_item(ctx, "source_window");
  const bool answered = out.start_camera || out.start_screen || out.open_region_picker || out.open_window_picker;
  if (ImGui::Button("Отмена", button) || answered) out.closed.push_back(MediaWindowId::SourcePicker);
  uictx::register_item(ctx, "source_cancel");
}

void draw_window_picker(uictx::Context& ctx, const std::vector<PickableWindow>& list, bool& app_sound, MediaIntents& out) {
  if (list.empty()) ImGui::TextDisabled("Нет окон для трансляции");
  ImGui::BeginChild("window_list", ImVec2(360, std::min(300.0f, 28.0f * static_cast<float>(list.size()) + 8)), false);
  for (const auto& w : list) {
    const std::string text = (w.title.empty() ? std::string("(без названия)") : w.title) + "##" + std::to_string(w.handle);
    if (ImGui::Selectable(text.c_str())) {
      out.window_chosen = w.handle;
      out.closed.push_back(MediaWindowId::WindowPicker);
    }
    uictx::register_item(ctx, "window#" + std::to_string(w.handle));
  }
  ImGui::EndChild();
  ImGui::Checkbox("Транслировать со звуком этого приложения", &app_sound);
  uictx::register_item(ctx, "window_app_sound");
  if (ImGui::Button("Отмена")) out.closed.push_back(MediaWindowId::WindowPicker);
  uictx::register_item(ctx, "window_cancel");
}

}  // namespace

MediaIntents draw_media_windows(uictx::Context& ctx, const MediaWindowsView& v, MainWindowState& st) {
  MediaIntents out;
  for (const auto& w : v.windows) {
    switch (w.id) {
      case MediaWindowId::OwnPreview: {
        ImGui::SetNextWindowSize(ImVec2(kOwnPreviewWidth, kOwnPreviewHeight), ImGuiCond_FirstUseEver);
        bool open = true;
        // One id for both titles, so the window keeps its place when the source changes.
        const std::string id = w.title + "###own_preview";
        if (ImGui::Begin(id.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
          uictx::register_item(ctx, "own_preview");
          draw_own_preview(w);
        }
        ImGui::End();
        if (!open) out.stop_broadcast = true;
        break;
      }
      case MediaWindowId::PhotoViewer:
        if (w.photo_id) {
          const PhotoViewerIntents p =
              draw_photo_viewer(ctx, whole_display(), viewer_fields(st.media), w.photo_bytes, *w.photo_id, w.photo_decoder);
          if (p.close) out.closed.push_back(MediaWindowId::PhotoViewer);
        }
        break;
      case MediaWindowId::FullscreenVideo:
        if (w.lightbox) {
          const LightboxIntents l = draw_lightbox(ctx, whole_display(), *w.lightbox);
          if (l.sound) out.stream_sound = std::pair(w.user_id, *l.sound);
          if (l.close) out.closed.push_back(MediaWindowId::FullscreenVideo);
        }
        break;
      case MediaWindowId::RegionPicker:
        if (begin_centred(w) && st.media.region_picker) draw_region_picker(ctx, *st.media.region_picker, out);
        ImGui::End();
        break;
      case MediaWindowId::SourcePicker:
        if (begin_centred(w)) draw_broadcast_source_picker(ctx, out);
        ImGui::End();
        break;
      case MediaWindowId::WindowPicker:
        if (begin_centred(w) && st.media.window_picker)
          draw_window_picker(ctx, *st.media.window_picker, st.media.broadcast_app_sound, out);
        ImGui::End();
        break;
    }
  }
  return out;
}

}  // namespace ui
