#pragma once
// WindowHost: GLFW, the main window and the secondary windows of the
// process, and the one loop that waits for events or the repaint
// scheduler's next deadline (glfwWaitEventsTimeout): an idle client sleeps.
// The shared pieces (UI memory, repaint scheduler, font atlas, textures)
// are created here and handed to every window's context.
//
// GUI thread only, except the scheduler's wake (glfwPostEmptyEvent), which
// any thread may trigger through RepaintScheduler.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tl/expected.hpp>

#include "uictx/fonts.h"
#include "uictx/viewports.h"
#include "uiwin/os_window.h"

namespace uiwin {

class WindowHost {
 public:
  // `fonts`: what the shared atlas is built with.
  static tl::expected<std::unique_ptr<WindowHost>, WindowError> create(const WindowDesc& main_desc,
                                                                       const uictx::FontOptions& fonts = {});
  // The host's ViewportHost (installed in shared().viewports).
  class Deferred;
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  const uictx::SharedUi& shared() const { return shared_; }
  OsWindow& main() { return *main_; }

  // Opens a secondary window, or returns the one already open under `id`.
  tl::expected<OsWindow*, WindowError> open_secondary(uictx::ViewportId id, const WindowDesc& desc);
  OsWindow* secondary(uictx::ViewportId id);
  void close_secondary(uictx::ViewportId id);
  std::size_t secondary_count() const { return secondaries_.size(); }

  // After each main frame: closes the deferred viewports that frame did not
  // show again (their bodies are released).
  void end_main_frame();
  // Draws a deferred viewport's window with its body when a repaint of it
  // is due (or always, with `force`); false when `id` is not deferred.
  bool draw_deferred(uictx::ViewportId id, uictx::Rgba32f clear, bool force);
  std::size_t deferred_count() const;
  // Draws every deferred viewport's window now (fixed-count frame runs).
  void draw_all_deferred(uictx::Rgba32f clear);

  // Sleeps until an event arrives or the earliest repaint is due, and no
  // later than `until` (input time) when given.
  void wait(std::optional<double> until = std::nullopt);
  // Takes pending events without waiting (fixed-count frame runs).
  void wait_poll_events();
  // A short pause between frames of a hold loop (no busy spinning).
  void sleep_briefly();
  // The GUI loop: sleeps in wait(), then draws every window whose repaint
  // is due (input events and the core's hook request one), then releases
  // the textures dropped during those frames. Ends when the main window
  // closes (and no frame cancelled the close), `keep_running` says no, or
  // the input time reaches `until`. A quiet window asks for no frame and
  // wait() would sleep until the next event: a loop that has to end on
  // time (a bench's, a probe's) gives `until`, which wakes it.
  using DrawFrame = std::function<void(OsWindow&)>;
  void run(const DrawFrame& draw, uictx::Rgba32f clear, const std::function<bool()>& keep_running = {},
           std::optional<double> until = std::nullopt);
  // Work that runs between frames on its own cadence and builds none (the
  // application's timers and polls): run() calls it on its first turn and
  // then whenever the input time reaches what it returned last; wait()
  // sleeps no longer than that. A frame it needs, it asks the repaint
  // scheduler for.
  // `now` is the input time of the turn (the frames' clock).
  using Tick = std::function<double(OsWindow& main, double now)>;
  void set_tick(Tick tick) {
    tick_ = std::move(tick);
    tick_at_ = 0;
  }
  // After each turn of run() that drew a window (the items file of
  // end-to-end tests is written there).
  void set_after_pass(std::function<void()> hook) { after_pass_ = std::move(hook); }
  // The last frame's items of every window, as ItemRegistry::to_text
  // writes them: the main window's lines as they are, then each secondary
  // window's lines led by its title and a tab.
  std::string items_text() const;
  // Frames built (every window, whether or not they reached the screen).
  std::uint64_t frames_drawn() const { return frames_drawn_; }

  // Rebuilds the shared font atlas (a font size or face change) and uploads
  // it again through the main window's renderer; the atlas's pixels are
  // freed once uploaded, and every window draws its next frame anew. Call
  // between frames.
  tl::expected<uictx::FontReport, uictx::FontError> reload_fonts(const uictx::FontOptions& options);

  // Whether a text field holds the keyboard in the main window's ImGui
  // context (its WantTextInput, as the last frame left it).
  bool main_text_input() const;
  // Whether a secondary window has the window system's input focus while a
  // text field holds the keyboard in its ImGui context.
  bool secondary_text_input() const;

  // Seconds since GLFW started: the GUI input time.
  double input_time() const;

 private:
  WindowHost() = default;

  uictx::SharedUi shared_;
  std::unique_ptr<OsWindow> main_;
  std::map<uictx::ViewportId, std::unique_ptr<OsWindow>> secondaries_;
  bool glfw_up_ = false;
  std::shared_ptr<Deferred> deferred_;
  std::uint64_t frames_drawn_ = 0;
  Tick tick_;
  double tick_at_ = 0;  // input time
  std::function<void()> after_pass_;
};

}  // namespace uiwin
