#pragma once
// The application object's seams: the clocks, spawners and platform
// callbacks the frame reaches the outside world through. Built once with
// App (the system's clocks and programs); a test replaces single members
// before its first frame, a running core fills the ones only it can
// (spawn_cammic, spawn_apploop). Nothing here holds state of the session. GUI thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/broadcast/broadcast.h"
#include "app/proxy_backend.h"
#include "ui/main_window/media_windows.h"
#include "screen_capture.h"
#include "video/camera_worker.h"
#include "video/vcodec.h"
#include "video/screen_worker.h"
#include "window_lookup.h"

namespace app {

// How the update starts a program with one argument (the file manager on
// finished downloads).
using SpawnFn = std::function<void(const std::string& program, const std::string& arg)>;
void spawn_detached(const std::string& program, const std::string& arg);

struct Seams {
  // The system's clocks, programs and windows; hotkey_clock_ms is the
  // keyboard hook's own clock, so the deadlines the frame writes are read on it.
  Seams();

  // ------------------------------------------------ clocks
  // The keyboard hook's clock (ms since it started).
  std::function<std::uint64_t()> hotkey_clock_ms;
  // The wall clock the screens' timers read (room lifetimes, the PIN
  // countdown), Unix ms.
  std::function<std::uint64_t()> wall_clock_ms;
  // The steady clock of the servers section's 30 s refresh; empty: the system's.
  std::function<std::chrono::steady_clock::time_point()> servers_clock;

  // ------------------------------------------------ programs
  // Starts a program with one argument (the file manager on finished downloads).
  SpawnFn spawn;
  // Starts a program with one argument, false when it could not be started
  // (links go to "xdg-open" through it).
  std::function<bool(const std::string& program, const std::string& arg)> launch;

  // ------------------------------------------------ the GUI
  // Whether a text field of the main window holds the keyboard this frame
  // (its ImGui context's WantTextInput); the update adds the window's focus.
  std::function<bool()> text_focus;
  // Whether another window of ours has the input focus with a text field
  // holding the keyboard; unset: there is none.
  std::function<bool()> other_window_text_focus;

  // ------------------------------------------------ broadcasts and media windows
  // The capture worker of a new broadcast (none: capture is not available
  // and the user is told so); unset: the video module's camera worker.
  std::function<std::unique_ptr<BroadcastWorker>(BroadcastKind, const ui::ScreenBroadcastRequest&)> start_capture;
  // Starts a broadcast again after a reconnect; the video-send module
  // fills it (tests record). Unset: the camera and screen starters.
  std::function<void(const BroadcastKind&)> start_broadcast;
  // The camera microphone beside a camera broadcast; set when a core runs.
  std::function<std::unique_ptr<SoundSource>()> spawn_cammic;
  // The camera worker's own seams (defaults: the system's).
  video::CameraDeps camera_deps;
  // The screen worker's own seams (defaults: the display's capture and windows).
  video::ScreenDeps screen_deps;
  // The sound of a broadcast window's process (its id); returns the
  // loopback's stop flag. Set when a core runs (apploop::spawn).
  std::function<std::shared_ptr<apploop::StopFlag>(std::uint32_t process_id)> spawn_apploop;
  // The open windows the window picker offers; unset: window_lookup's list.
  std::function<std::vector<ui::PickableWindow>()> list_windows;
  // One picture of the primary screen for the region picker, packed RGB;
  // none when the screen cannot be read (the picker then does not open).
  std::function<std::optional<platform::RgbImage>()> screenshot;
  // Where a picked window is on screen (the X server's, made on first use).
  std::unique_ptr<platform::WindowLookup> window_lookup;
  // The bytes of a received photo for the viewer.
  // Unset: the file's bytes in State::file_data.
  std::function<std::optional<std::vector<std::uint8_t>>(std::uint64_t photo_id)> photo_source;
  // The viewer's decoder (unset: avatar::decode_image); tests count its calls.
  ui::PhotoDecoder photo_decoder;

  // ------------------------------------------------ received video
  // The NV12 renderer on the window's GPU context, made on the first frame
  // with video work; unset: no GPU render state (a headless frame), and
  // nothing is uploaded. The program sets the OpenGL one.
  std::function<std::unique_ptr<gpuvid::Renderer>()> video_renderer;
  // The clock a paint's duration is read on (unset: the steady clock).
  std::function<std::chrono::steady_clock::time_point()> paint_clock;
  // The clock the decode thread stamps arrivals with (unset: the steady clock).
  std::function<std::chrono::steady_clock::time_point()> video_mono_clock;
  // This machine's decoders and hardware encoders (unset: the codec probes).
  std::function<video::vcodec::CodecSupport()> decoders, hw_encoders;

  // ------------------------------------------------ logs
  // Where the local proxy's "[proxy]" lines go (empty: the client log).
  std::function<void(const std::string&)> proxy_log;

  // ------------------------------------------------ the local proxy
  // The listener and the system proxy settings (app/proxy_backend.h).
  ProxyBackend proxy = system_proxy_backend();
};

}  // namespace app
