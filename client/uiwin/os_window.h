#pragma once
// OsWindow: one native window (GLFW, OpenGL 3.3 core) with its own ImGui
// context and uictx::Context. Secondary windows share the main window's GL
// objects (textures) and the process's font atlas. Window-system callbacks
// are routed through the window's user pointer: the trampoline makes this
// window's ImGui context current, records the event in the frame's input
// list and forwards it to ImGui's GLFW backend.
//
// GUI thread only. No GLFW or GL types in this header.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "uictx/colour.h"
#include "uictx/context.h"
#include "uictx/frame_damage.h"
#include "uictx/frame_gate.h"
#include "uiwin/input_trickle.h"

struct GLFWwindow;

namespace uiwin {

struct WindowError {
  std::string text;
};

struct WindowDesc {
  std::string title;
  int width = 1280;   // inner size, points
  int height = 800;
  int min_width = 0, min_height = 0;  // 0: no minimum
  std::optional<int> x, y;            // outer position before the first show; none: the window manager's
  bool decorated = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;  // GLFW_RESIZABLE: the user may drag its edges
  bool focus_on_show = true;  // false: appearing leaves the focus where it is
  // The window-system class (X11 WM_CLASS); empty: GLFW's default.
  std::string app_name;
  // The window icon, 8-bit RGBA rows top first; empty: none.
  std::vector<std::uint8_t> icon_rgba;
  int icon_width = 0, icon_height = 0;
};

class OsWindow {
 public:
  // `share`: the window whose GL objects this one shares (null for the main).
  static tl::expected<std::unique_ptr<OsWindow>, WindowError> create(const uictx::SharedUi& shared, uictx::ViewportId id,
                                                                     const WindowDesc& desc, OsWindow* share);
  ~OsWindow();
  OsWindow(const OsWindow&) = delete;
  OsWindow& operator=(const OsWindow&) = delete;

  uictx::Context& ctx() { return *ctx_; }
  uictx::ViewportId viewport() const { return ctx_->viewport(); }
  const std::string& title() const { return title_; }
  GLFWwindow* glfw() const { return window_; }
  // The X11 window id (0 when not on X11).
  unsigned long x11_window() const;

  // Frame: make current, start input and ImGui's frame; then the caller
  // draws; end_frame renders, runs the after-frame hook and swaps. A frame
  // equal to the one the window shows (same draw data, textures, clear
  // colour and framebuffer size) is neither rendered nor swapped, unless
  // an after-render hook is set or the window was exposed or resized since.
  void begin_frame(double input_time);
  void end_frame(uictx::Rgba32f clear);
  // Frames that reached the renderer, and frames left out as unchanged.
  std::uint64_t frames_rendered() const { return gate_.rendered(); }
  std::uint64_t frames_skipped() const { return gate_.skipped(); }
  // Of the frames rendered, those redrawn and presented only where they
  // changed (see uictx/frame_damage.h).
  std::uint64_t frames_partial() const { return partial_; }
  // The window's picture may be lost: the next frame is rendered again.
  void invalidate_picture() {
    gate_.invalidate();
    damage_.invalidate();
  }
  // Reads the back buffer of the frame just rendered (call between render
  // and swap: end_frame's after-render hook). RGBA8, top row first.
  std::vector<std::uint8_t> read_pixels(int& width, int& height) const;
  void set_after_render(std::function<void(OsWindow&)> hook) { after_render_ = std::move(hook); }

  // The window system asked to close it and no frame cancelled that.
  bool should_close() const;
  void set_visible(bool on);

 private:
  OsWindow() = default;
  void apply_commands();
  static void on_key(GLFWwindow*, int key, int scancode, int action, int mods);
  static void on_char(GLFWwindow*, unsigned int c);
  static void on_mouse_button(GLFWwindow*, int button, int action, int mods);
  static void on_scroll(GLFWwindow*, double dx, double dy);
  static void on_cursor_pos(GLFWwindow*, double x, double y);
  static void on_cursor_enter(GLFWwindow*, int entered);
  static void on_focus(GLFWwindow*, int focused);
  static void on_close(GLFWwindow*);
  static void on_pos(GLFWwindow*, int x, int y);
  static void on_drop(GLFWwindow*, int count, const char** paths);
  static void on_refresh(GLFWwindow*);
  static void on_framebuffer_size(GLFWwindow*, int width, int height);
  static OsWindow* self(GLFWwindow* w);
  void activate() const;

  GLFWwindow* window_ = nullptr;
  std::string title_;
  std::unique_ptr<uictx::Context> ctx_;
  uictx::ClickCounter clicks_;
  InputTrickle input_;  // keys and characters for ImGui, frame by frame
  double last_x_ = 0, last_y_ = 0;
  bool have_cursor_ = false;
  bool close_pending_ = false;
  std::function<void(OsWindow&)> after_render_;
  bool backends_ready_ = false;
  uictx::FrameGate gate_;
  // An immediate-mode layout settles over a frame or two after input or
  // after its items moved (a window appearing measures itself first, hover
  // follows the last frame's positions): such a frame asks for the next
  // one, at most kSettleFrames in a row, since no timer builds frames any
  // longer. The last frame's items, as the registry writes them.
  // After input, frames also keep coming at kAfterInputStepS for
  // kAfterInputS (a popup closing, a state the click asked the core for),
  // the cadence a connected window had anyway before idle frames stopped.
  static constexpr int kSettleFrames = 3;
  static constexpr double kAfterInputS = 1.0, kAfterInputStepS = 0.25;
  std::string settle_items_;
  int settle_run_ = 0;
  std::optional<double> last_input_at_;
  // Set when the GL can copy part of the back buffer to the window
  // (GLX_MESA_copy_sub_buffer): frames are then presented by that copy,
  // never by a swap, so the back buffer keeps the picture and a frame can
  // be redrawn only where it changed.
  void (*copy_sub_buffer_)(void* display, unsigned long drawable, int x, int y, int w, int h) = nullptr;
  uictx::FrameDamage damage_;
  std::uint64_t partial_ = 0;
  // The framebuffer size the GL last saw: at creation, then of the last swap.
  int presented_width_ = -1, presented_height_ = -1;
};

}  // namespace uiwin
