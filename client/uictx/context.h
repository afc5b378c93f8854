#pragma once
// uictx::Context: one window's GUI context as the screens see it: the ImGui
// context, this frame's input events and window reports, and the handles it
// shares with every other window of the process (UI memory, repaint
// scheduler, texture manager, font atlas).
//
// Thread contract: GUI thread. The input and window reports sit behind the
// context's reader-writer lock, taken by each query for its own duration
// only (queries.h), so no query may run while the caller holds it.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>
#include <vector>

#include "uictx/input.h"
#include "uictx/item_registry.h"
#include "uictx/repaint.h"
#include "uictx/ui_memory.h"

struct ImGuiContext;
struct ImFontAtlas;

namespace uictx {

class TextureManager;
class ViewportHost;
struct EmojiSheet;

// Commands a screen sends to its own OS window; the window backend carries
// them out after the frame.
namespace viewport_cmd {
struct CancelClose {};
struct Visible {
  bool on = true;
};
struct InnerSize {
  Vec2 size;
};
struct OuterPosition {
  Vec2 pos;
};
// Shown, restored and brought to the front with the input focus.
struct Focus {};
// Asked to close, as the window system's close button does.
struct Close {};
// The window manager moves the window with the pointer from here on (the
// button that started the drag stays down until the user lets go). The
// window then sees no release of that button: the backend reports one at
// once, and the move's end shows as a position report nobody asked for.
struct StartMove {};
}  // namespace viewport_cmd
using ViewportCommand = std::variant<viewport_cmd::CancelClose, viewport_cmd::Visible, viewport_cmd::InnerSize,
                                     viewport_cmd::OuterPosition, viewport_cmd::Focus, viewport_cmd::Close,
                                     viewport_cmd::StartMove>;

// What all windows of the process share.
struct SharedUi {
  std::shared_ptr<UiMemory> memory;
  std::shared_ptr<RepaintScheduler> repaint;
  std::shared_ptr<TextureManager> textures;  // may be null headless
  std::shared_ptr<ImFontAtlas> fonts;        // one atlas for every window
  std::shared_ptr<ViewportHost> viewports;   // separate OS windows; null: embedded
  std::shared_ptr<EmojiSheet> emoji;         // the atlas's colour emoji (uictx/fonts.h); may be null
  // The interface's zoom for every window: points = pixels / zoom
  // (set_zoom_factor; the window backends apply it to each frame).
  std::shared_ptr<float> zoom = std::make_shared<float>(1.0f);
};

class Context {
 public:
  // Creates an ImGui context on the shared font atlas (or its own atlas when
  // `shared.fonts` is null) and owns it.
  Context(SharedUi shared, ViewportId viewport);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ImGuiContext* imgui() const { return imgui_; }
  // Makes this context ImGui's current one.
  void make_current() const;

  ViewportId viewport() const { return viewport_; }
  UiMemory& memory() const { return *shared_.memory; }
  RepaintScheduler& repaint() const { return *shared_.repaint; }
  const SharedUi& shared() const { return shared_; }
  ItemRegistry& items() { return items_; }

  // ---- filled by the window backend (or a test) before the frame ----
  // Starts a new frame's input: the previous events and one-frame reports go.
  void begin_input(double time);
  void push_event(InputEvent e);
  void add_pointer_delta(Vec2 d);
  void add_wheel(float dy);
  void set_held(Modifiers m);
  void set_any_key_held(bool held);
  template <class F>
  void report(F&& body) {  // changes the window reports under the lock
    std::unique_lock lock(mutex_);
    body(viewport_info_);
  }

  void send_viewport_command(ViewportCommand c) {
    std::unique_lock lock(mutex_);
    commands_.push_back(std::move(c));
  }
  std::vector<ViewportCommand> take_viewport_commands() {
    std::unique_lock lock(mutex_);
    return std::exchange(commands_, {});
  }

  // ---- read side (queries.h is the usual way) ----
  template <class F>
  decltype(auto) read(F&& body) const {
    std::shared_lock lock(mutex_);
    return body(input_, viewport_info_);
  }
  template <class F>
  decltype(auto) modify(F&& body) {
    std::unique_lock lock(mutex_);
    return body(input_, viewport_info_);
  }

 private:
  SharedUi shared_;
  ViewportId viewport_;
  ImGuiContext* imgui_ = nullptr;
  mutable std::shared_mutex mutex_;
  FrameInput input_;
  ViewportInfo viewport_info_;
  std::vector<ViewportCommand> commands_;
  ItemRegistry items_;
};

// Scales the whole interface: in every window a point is `zoom` pixels
// (clamped to 0.5–3), and every window draws again. GUI thread.
void set_zoom_factor(Context& ctx, float zoom);
float zoom_factor(const Context& ctx);
// The window backend's step between its own new-frame (which set the
// display and the pointer in pixels) and ImGui::NewFrame: the display in
// points, the framebuffer scale and the pointer to match. Current context.
void apply_zoom_to_frame(const Context& ctx);
// What the window host holds of the frame being drawn (current context):
// the display in points, zoom applied, and whether a pointer button is
// down anywhere at the end of the frame's input.
Vec2 display_size(const Context& ctx);
bool pointer_button_down(const Context& ctx, PointerButton button);

}  // namespace uictx
