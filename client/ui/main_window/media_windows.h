#pragma once
// The broadcast windows and media viewers of the window host, after the
// dialogs and before the confirmation: the own preview, the photo viewer,
// the full-screen video and the region, source and window pickers. Decide
// says which show and what Escape or a missing picture closes; draw renders
// them and says what to start or stop. GUI thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "ui/broadcast/broadcast.h"
#include "ui/main_window/main_window_state.h"
#include "uictx/context.h"
#include "uictx/texture.h"
#include "ui/video/video_picture.h"
#include "ui/views/views.h"

namespace ui {

enum class MediaWindowId : unsigned char { OwnPreview, PhotoViewer, FullscreenVideo, RegionPicker, SourcePicker, WindowPicker };

struct MediaInputs {
  bool escape = false;  // the frame's one Escape, already taken only while no confirmation is pending
  bool camera_worker = false, screen_worker = false;  // broadcasts that exist
  bool worker_running = true;                          // of the worker in use (the camera's first)
  uictx::TextureHandle own_video_texture;              // "my_video"
  std::optional<std::string> mic_status;               // the camera microphone's error, while it has one
  const std::map<std::uint64_t, VideoPicture>* video_textures = nullptr;  // received streams
  bool broadcast_picker_open = false;
  bool camera_sound = false;  // App's camera-sound option, shown in the source picker
  uictx::Vec2 display_size;   // the main window's drawing area (the region box is fitted to it)
  theme::Colour accent = theme::accent_colour(0);  // the region's outline and fill
  // The photo's bytes, given only when the viewer needs them
  // (photo_needs_bytes) and they are known.
  std::optional<std::vector<std::uint8_t>> photo_bytes;
  // The full-screen stream's statistics, copied out of their table under its lock.
  std::optional<StreamStats> fullscreen_stats;
  // The stream-sound fields the full-screen view's controls show (none: all on, volume 1).
  const std::set<std::uint64_t>* stream_sound_off = nullptr;
  const std::map<std::uint64_t, float>* stream_volume = nullptr;
};

struct MediaWindow {
  MediaWindowId id{};
  std::string title;   // glyph, a blank, the title text
  std::string gui_id;  // the area or window id
  VideoPicture picture;                   // own preview, full screen
  std::optional<std::string> mic_status;  // own preview: the camera microphone's error
  std::optional<std::uint64_t> photo_id;  // photo viewer
  bool photo_failed = false;
  std::optional<std::vector<std::uint8_t>> photo_bytes;  // to decode this frame
  std::uint64_t user_id = 0;  // full screen: whose stream
  std::optional<LightboxView> lightbox;  // full screen: what it shows
  // The broadcast dialogs' bodies.
  std::optional<BroadcastPickerView> source;
  std::optional<WindowPickerView> window_list;
  std::optional<RegionSelectView> region;
};

struct MediaWindowsView {
  std::vector<MediaWindow> windows;   // in drawing order
  std::vector<MediaWindowId> closed;  // closed this frame without drawing (Escape, no picture)
  bool stop_broadcast = false;        // the worker in use has ended by itself
};

// What a screen broadcast is started with.
struct ScreenBroadcastRequest {
  std::optional<ScreenArea> region;  // none: the whole screen, or the window without its bounds
  bool window_mode = false;
  std::uint64_t window = 0;  // the picked window's handle
  bool app_sound = false;    // with the sound of that application
  friend bool operator==(const ScreenBroadcastRequest&, const ScreenBroadcastRequest&) = default;
};

struct MediaIntents {
  bool stop_broadcast = false;                       // the preview window was closed
  bool start_camera = false;                         // source picker: the camera
  std::optional<ScreenBroadcastRequest> start_screen;  // source picker: the whole screen
  // Region picker's "Транслировать": the rectangle in screenshot pixels.
  // App places it on the desktop, then starts it and closes the picker,
  // or leaves the picker open with its refusal.
  std::optional<ScreenArea> region_picked;
  std::optional<std::uint64_t> window_chosen;        // window picker: App turns the handle into a region
  bool open_region_picker = false, open_window_picker = false;
  std::optional<bool> camera_sound;  // the source picker's switch flipped: the option's new value
  std::vector<MediaWindowId> closed;  // by the body's own close or cancel
  // The full-screen view's stream-sound controls: whose, and what changed.
  std::optional<std::pair<std::uint64_t, StreamSoundIntents>> stream_sound;
  // The photo viewer's bytes to decode: App starts the worker (app::start_photo_job).
  std::optional<PhotoDecodeWanted> photo_decode;
};

inline constexpr float kOwnPreviewWidth = 320, kOwnPreviewHeight = 240;

// True when the viewer shows a photo whose picture is not loaded yet, is
// not being decoded and has not failed: App then copies its bytes out of
// the shared State.
bool photo_needs_bytes(const MediaFields& media);

MediaWindowsView decide_media_windows(const state::StateSnapshot& snapshot, const MainWindowState& state,
                                      const MediaInputs& in);

// The closing effect of one window on the state (the source picker's flag
// is App's and App clears it).
void close_media_window(MainWindowState& state, MediaWindowId id);

// A picture of w × h fitted into `box` with its proportions kept: the size.
uictx::Vec2 fit_picture(int width, int height, uictx::Vec2 box);

// Draws the windows; the photo viewer decodes the photo's bytes into its
// texture (a failure is remembered) and zooms and pans in the state, the
// region picker keeps its drag and the window picker its sound switch there.
MediaIntents draw_media_windows(uictx::Context& ctx, const MediaWindowsView& view, MainWindowState& state);

}  // namespace ui
