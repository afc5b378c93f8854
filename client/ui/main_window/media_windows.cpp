// decide_media_windows and the pure helpers of the broadcast windows and
// media viewers; their draw is in media_bodies.cpp.

#include "ui/main_window/media_windows.h"

#include <algorithm>
#include <cmath>

#include "theme/icons.h"
#include "theme/glyph.h"
#include "ui/video/video_texture.h"

namespace ui {

namespace {
// The title is one glyph, one blank and the text. Without a gui_id the whole title doubles as the
// id, as it does for the three pickers, so changing a picker's title text also changes its window
// id.
MediaWindow media_window(MediaWindowId id, char32_t cp, std::string_view text, std::string gui_id = {}) {
  MediaWindow w;
  w.id = id;
  w.title = glyph(cp) + " " + std::string(text);
  // Reads w.title, so the title has to be built before this.
  w.gui_id = gui_id.empty() ? w.title : std::move(gui_id);
  return w;
}
}  // namespace

// The test of photo_view comes first because the call after it dereferences it.
bool photo_needs_bytes(const MediaFields& m) {
  return m.photo_view &&
         photo_viewer_needs_bytes(*m.photo_view, m.photo_texture, m.photo_texture_id, m.photo_failed, m.photo_job);
}

// Changes nothing in the state: what has to close goes into v.closed, for close_media_window to
// carry out. The viewers and pickers all test the same in.escape, so one press closes each of them
// that is open, while the own preview ignores it.
MediaWindowsView decide_media_windows(const state::StateSnapshot& s, const MainWindowState& st, const MediaInputs& in) {
  MediaWindowsView v;
  const MediaFields& m = st.media;

  // 14: the own preview, the camera's before the screen's. Escape leaves it.
  if (in.camera_worker || in.screen_worker) {
    // A worker that exists but no longer runs gets no window, only the request to stop the
    // broadcast.
    if (!in.worker_running) {
      v.stop_broadcast = true;
    } else {
      // With both workers present the camera's title wins, and only one preview is made.
      auto w = in.camera_worker ? media_window(MediaWindowId::OwnPreview, theme::icon::VIDEO_CAMERA.cp, "Моя камера")
                                : media_window(MediaWindowId::OwnPreview, theme::icon::MONITOR.cp, "Мой экран");
      w.picture.texture = in.own_video_texture;
      w.mic_status = in.mic_status;
      // Without a texture the window is still listed, with the picture's size left at its
      // defaults.
      if (in.own_video_texture) {
        w.picture.width = in.own_video_texture->width;
        w.picture.height = in.own_video_texture->height;
      }
      v.windows.push_back(std::move(w));
    }
  }

  // 15: the photo viewer.
  if (m.photo_view) {
    if (in.escape) {
      v.closed.push_back(MediaWindowId::PhotoViewer);
    } else {
      MediaWindow w;
      w.id = MediaWindowId::PhotoViewer;
      w.gui_id = "photo_view";
      w.photo_id = m.photo_view;
      w.photo_failed = m.photo_failed.contains(*m.photo_view);
      // Copied only while the photo still has to be decoded; on other frames photo_bytes stays
      // empty.
      if (photo_needs_bytes(m)) w.photo_bytes = in.photo_bytes;
      // The texture held may belong to a photo shown earlier, so it is used only when its id is
      // that of the current one.
      if (m.photo_texture && m.photo_texture_id == m.photo_view) {
        w.picture.texture = m.photo_texture;
        w.picture.width = m.photo_texture->width;
        w.picture.height = m.photo_texture->height;
      }
      v.windows.push_back(std::move(w));
    }
  }

  // 16: the full-screen video; without its picture it closes at once.
  if (m.fullscreen_video) {
    VideoPicture pic =
        video_texture_for(*m.fullscreen_video, s.own_user, own_preview_picture(in.own_video_texture), in.video_textures);
    if (!pic.texture || in.escape) {
      v.closed.push_back(MediaWindowId::FullscreenVideo);
    } else {
      MediaWindow w;
      w.id = MediaWindowId::FullscreenVideo;
      w.gui_id = "video_fullscreen";
      w.user_id = *m.fullscreen_video;
      // Empty tables for absent pointers. As named const objects they let both arms of the
      // conditionals below be references, so the real tables are not copied there.
      const std::set<std::uint64_t> no_off;
      const std::map<std::uint64_t, float> no_volume;
      // Reads pic, so it has to come before pic is moved into the window.
      w.lightbox = decide_lightbox(pic.texture, static_cast<float>(pic.width), static_cast<float>(pic.height), w.user_id,
                                   s.own_user, in.fullscreen_stats, in.stream_sound_off ? *in.stream_sound_off : no_off,
                                   in.stream_volume ? *in.stream_volume : no_volume);
      w.picture = std::move(pic);
      v.windows.push_back(std::move(w));
    }
  }

  // 17 to 19: the pickers; Escape is their close.
  auto picker = [&](bool open, MediaWindowId id, char32_t cp, std::string_view text) -> MediaWindow* {
    if (!open) return nullptr;
    if (in.escape) {
      v.closed.push_back(id);
      return nullptr;
    }
    v.windows.push_back(media_window(id, cp, text));
    // Points into v.windows and holds only until the next push_back; each caller below fills its
    // window before the next picker is added.
    return &v.windows.back();
  };
  if (auto* w = picker(m.region_picker.has_value(), MediaWindowId::RegionPicker, theme::icon::MONITOR.cp, kRegionSelectTitle)) {
    // A non-null window implies that region_picker has a value, as that was the `open` passed in.
    const RegionPickerState& p = *m.region_picker;
    w->region = decide_region_select(
        {p.shot, p.shot_width, p.shot_height, p.drag_start, p.drag_current, in.display_size, in.accent, p.refusal});
  }
  if (auto* w = picker(in.broadcast_picker_open, MediaWindowId::SourcePicker, theme::icon::BROADCAST.cp, kBroadcastPickerTitle))
    w->source = decide_broadcast_picker(in.camera_sound);
  if (auto* w = picker(m.window_picker.has_value(), MediaWindowId::WindowPicker, theme::icon::MONITOR.cp, kWindowPickerTitle))
    w->window_list = decide_window_picker(*m.window_picker, m.broadcast_app_sound, in.display_size.y);
  return v;
}

// For the photo viewer zoom and pan go back to 1 and 0, so the next photo does not open with the
// last one's view. photo_failed is left alone, so a photo that failed is still known as such when
// opened again.
void close_media_window(MainWindowState& st, MediaWindowId id) {
  auto& m = st.media;
  switch (id) {
    case MediaWindowId::OwnPreview: break;  // App stops the broadcast
    case MediaWindowId::PhotoViewer:
      m.photo_view.reset();
      m.photo_texture.reset();  // the picture is released with the viewer
      m.photo_texture_id.reset();
      m.photo_job.reset();  // a decode under way is left to finish unseen
      m.photo_zoom = 1.0f;
      m.photo_pan[0] = m.photo_pan[1] = 0;
      break;
    case MediaWindowId::FullscreenVideo: m.fullscreen_video.reset(); break;
    case MediaWindowId::RegionPicker: m.region_picker.reset(); break;  // its picture goes with it
    case MediaWindowId::SourcePicker: break;                          // App's flag
    case MediaWindowId::WindowPicker: m.window_picker.reset(); break;
  }
}

uictx::Vec2 fit_picture(int width, int height, uictx::Vec2 box) {
  // Keeps the divisions below from a zero size; the caller gets an empty size instead.
  if (width <= 0 || height <= 0 || box.x <= 0 || box.y <= 0) return {0, 0};
  // The smaller ratio makes both sides fit: 1920 × 1080 in a box of 960 × 960 gives min(0.5, 0.89)
  // = 0.5, so 960 × 540. A picture smaller than the box is enlarged.
  const float k = std::min(box.x / static_cast<float>(width), box.y / static_cast<float>(height));
  return {width * k, height * k};
}

}  // namespace ui
