#pragma once
// A headless GUI for table tests: an ImGui context with no renderer (display
// size set, font atlas built), the shared UI memory, a repaint scheduler on
// a manual clock that records every request, a recorded clipboard, and
// scripted input: keys, typed characters, pointer moves, hovering, clicks,
// right-clicks and drags on items registered by label. GUI thread only.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imgui.h"
#include "uictx/context.h"

namespace testui {

// What the GUI copied (ImGui's SetClipboardText, in order) and what a paste
// reads (ImGui's GetClipboardText).
struct ClipboardRecorder {
  std::vector<std::string> copied;
  std::string paste;
};

class HeadlessUi {
 public:
  explicit HeadlessUi(float width = 1280, float height = 800);
  // The same with a texture manager (pictures drawn as on a real window).
  HeadlessUi(float width, float height, std::shared_ptr<uictx::TextureManager> textures);
  // The same with a texture manager whose GPU side only counts (pictures,
  // stickers and photos get textures; `uploads()` counts them).
  HeadlessUi(float width, float height, bool with_textures);
  std::size_t uploads() const { return uploads_ ? *uploads_ : 0; }
  ~HeadlessUi();
  // ImGui's clipboard callbacks point at this object.
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  uictx::Context& ctx() { return *ctx_; }
  const uictx::SharedUi& shared() const { return shared_; }
  // The GUI input time (s) of the next frame; advance moves it (ImGui's
  // clock too: a press a second later is no double-click).
  double now() const { return now_; }
  void advance(double seconds) { now_ += seconds; }
  void set_now(double t) { now_ = t; }
  // Every repaint request so far, in order.
  // A copy: the core's threads ask for repaints while a test reads them.
  std::vector<uictx::ViewportId> repaints() const {
    std::lock_guard lock(repaints_->mutex);
    return repaints_->ids;
  }
  void clear_repaints() {
    std::lock_guard lock(repaints_->mutex);
    repaints_->ids.clear();
  }
  // The viewport commands the last frame sent to its window.
  const std::vector<uictx::ViewportCommand>& commands() const { return commands_; }
  ClipboardRecorder& clipboard() { return clipboard_; }

  // One frame: input time, ImGui's frame around `draw`, then the next
  // frame's input starts empty (keys pressed for it are released).
  void frame(const std::function<void()>& draw);
  // The window's size in pixels (the display is this / the zoom, in points).
  ImVec2 pixel_size() const { return size_; }

  // ---- scripted input for the next frame, as the window backend delivers it
  // A key press with its modifiers: an input event for the screens' queries
  // and the key held down in ImGui for that one frame (Enter confirms a
  // field, Ctrl+A selects, Ctrl+C copies into the clipboard recorder); the
  // same key in successive frames is a press each time.
  void key(uictx::Key k, uictx::Modifiers mods = {}, bool repeat = false);
  // A press of the key named `name` (uictx::kKeyNames) for the next frame:
  // the event carries the name (and the Key, for the few that have one).
  void key_named(const std::string& name, bool repeat = false);
  // Some key stays held down in every frame until hold_key(false).
  void hold_key(bool held) { key_held_ = held; }
  // Characters (UTF-8) for the focused text field.
  void type_text(std::string_view utf8);
  void move_pointer(float dx, float dy);

  // ---- scripted gestures on the item registered as `label` in the last
  // frame; each draws its frames with `draw` and is false, drawing nothing,
  // when no such item was drawn.
  // Presses and releases the primary button on the item's centre.
  bool click(const std::string& label, const std::function<void()>& draw);
  // The same with the secondary button (context menus open on its release).
  bool right_click(const std::string& label, const std::function<void()>& draw);
  // The pointer over the item's centre for one frame, no button.
  bool hover(const std::string& label, const std::function<void()>& draw);
  // Press on the item's centre, move by `by` in `steps` equal frames, then
  // release there (a drag: the release counts no click).
  bool drag(const std::string& label, uictx::Vec2 by, const std::function<void()>& draw, int steps = 4);
  // Two primary clicks on the item's centre, quickly enough to count as a
  // double click (the second release carries click count 2).
  bool double_click(const std::string& label, const std::function<void()>& draw);
  // The pointer over the item's centre and a vertical wheel turn of `dy`
  // wheel notches (positive scrolls towards the top) for one frame.
  bool wheel(const std::string& label, float dy, const std::function<void()>& draw);
  // Clicks the text field, then types `utf8` into it in one frame.
  bool type_into(const std::string& label, std::string_view utf8, const std::function<void()>& draw);
  // Hovers the item's centre for a frame, then presses the primary button
  // there in the next one and keeps it down: the frames that follow see it
  // held until release() lets it go where the pointer is (one frame).
  bool press(const std::string& label, const std::function<void()>& draw);
  void release(const std::function<void()>& draw);

 private:
  void init(std::shared_ptr<uictx::TextureManager> textures);
  bool press_release(const std::string& label, uictx::PointerButton button, uictx::Vec2 by, int steps,
                     const std::function<void()>& draw);
  void set_pointer(uictx::Vec2 at);
  void release_keys();

  uictx::SharedUi shared_;
  std::unique_ptr<uictx::Context> ctx_;
  struct RepaintLog {
    std::mutex mutex;
    std::vector<uictx::ViewportId> ids;
  };
  std::shared_ptr<RepaintLog> repaints_ = std::make_shared<RepaintLog>();
  std::shared_ptr<double> clock_ = std::make_shared<double>(0.0);
  double now_ = 1.0;
  std::optional<double> last_frame_at_;
  ImVec2 size_;
  uictx::ClickCounter clicks_;
  std::vector<uictx::ViewportCommand> commands_;
  ClipboardRecorder clipboard_;
  std::vector<int> keys_down_;  // ImGui key indices held for the next frame
  bool key_pressed_ = false, key_held_ = false;  // FrameInput::any_key_held of the next frame
  std::shared_ptr<std::size_t> uploads_;
};

}  // namespace testui
