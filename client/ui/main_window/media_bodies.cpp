// draw_media_windows: the own preview's body, showing its picture from the
// App's textures or saying it is waiting, and the windows of the photo
// viewer, the full-screen view and the broadcast dialogs, answering through
// MediaIntents. The viewers' bodies are the views' (ui/views), the broadcast
// dialogs' the broadcast screen's (ui/broadcast); their shells and rules
// stay here.

#include <algorithm>

#include "imgui.h"
#include "ui/video/video_tiles.h"
#include "textures/avatar/avatar.h"
#include "textures/textures.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/main_window/media_windows.h"
#include "uictx/item_registry.h"

namespace ui {

namespace {

// A dialog centred on the display, as wide as its content and at least
// `min_content` wide; it has a size from its first frame on, so that its
// items are where they are drawn (ImGui lays a new auto-fitting window out
// unseen for a frame otherwise).
bool begin_centred(const MediaWindow& w, float min_content) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float min_width = min_content + 2 * style.WindowPadding.x;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0), ImVec2(FLT_MAX, FLT_MAX));
  ImGui::SetNextWindowSize(ImVec2(min_width, 240), ImGuiCond_Once);
  const std::string id = w.title + "###" + w.gui_id;
  return ImGui::Begin(id.c_str(), nullptr,
                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                          ImGuiWindowFlags_AlwaysAutoResize);
}


// The photo viewer's fields of the main window.
PhotoViewerFields viewer_fields(MediaFields& m) {
  return {m.photo_zoom, m.photo_pan, m.photo_texture, m.photo_texture_id, m.photo_failed, m.photo_job};
}

ViewRect whole_display() {
  const ImVec2 d = ImGui::GetIO().DisplaySize;
  return {0, 0, d.x, d.y};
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
          draw_own_video(ctx, w.picture, w.mic_status);
        }
        ImGui::End();
        if (!open) out.stop_broadcast = true;
        break;
      }
      case MediaWindowId::PhotoViewer:
        if (w.photo_id) {
          PhotoViewerIntents p =
              draw_photo_viewer(ctx, whole_display(), viewer_fields(st.media), w.photo_bytes, *w.photo_id);
          if (p.close) out.closed.push_back(MediaWindowId::PhotoViewer);
          if (p.decode) out.photo_decode = std::move(p.decode);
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
        if (begin_centred(w, 0) && w.region && st.media.region_picker) {
          const RegionSelectIntents r = draw_region_select(ctx, *w.region);
          auto& p = *st.media.region_picker;
          if (r.drag_start) p.drag_start = r.drag_start;
          if (r.drag_current) p.drag_current = r.drag_current;
          if (r.drag_start) p.refusal.reset();  // a new rectangle: the old refusal no longer applies
          if (r.confirmed) out.region_picked = r.confirmed;
          if (r.close) out.closed.push_back(MediaWindowId::RegionPicker);
        }
        ImGui::End();
        break;
      case MediaWindowId::SourcePicker:
        if (begin_centred(w, kPickerMinWidth) && w.source) {
          const BroadcastPickerIntents p = draw_broadcast_picker(ctx, *w.source);
          out.start_camera |= p.start_camera;
          if (p.start_screen) out.start_screen = ScreenBroadcastRequest{};  // the whole screen, no window
          out.open_region_picker |= p.open_region;
          out.open_window_picker |= p.open_window;
          if (p.camera_sound) out.camera_sound = p.camera_sound;
          if (p.close) out.closed.push_back(MediaWindowId::SourcePicker);
        }
        ImGui::End();
        break;
      case MediaWindowId::WindowPicker:
        if (begin_centred(w, kWindowPickerMinWidth) && w.window_list) {
          const WindowPickerIntents p = draw_window_picker(ctx, *w.window_list);
          if (p.app_sound) st.media.broadcast_app_sound = *p.app_sound;
          if (p.chosen) out.window_chosen = p.chosen;
          if (p.close) out.closed.push_back(MediaWindowId::WindowPicker);
        }
        ImGui::End();
        break;
    }
  }
  return out;
}

}  // namespace ui
