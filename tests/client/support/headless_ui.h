#pragma once
// A headless GUI for table tests: an ImGui context with no renderer (display
// size set, font atlas built), the shared UI memory, a repaint scheduler on
// a manual clock that records every request, and scripted input: key
// presses, pointer moves and clicks on items registered by label.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "uictx/context.h"

namespace testui {

class HeadlessUi {
 public:
  explicit HeadlessUi(float width = 1280, float height = 800);
  ~HeadlessUi();

  uictx::Context& ctx() { return *ctx_; }
  const uictx::SharedUi& shared() const { return shared_; }
  // The GUI input time (s) of the next frame; advance moves it.
  double now() const { return now_; }
  void advance(double seconds) { now_ += seconds; }
  void set_now(double t) { now_ = t; }
  // Every repaint request so far, in order.
  const std::vector<uictx::ViewportId>& repaints() const { return *repaints_; }
  void clear_repaints() { repaints_->clear(); }
  // The viewport commands the last frame sent to its window.
  const std::vector<uictx::ViewportCommand>& commands() const { return commands_; }

  // One frame: input time, ImGui's frame around `draw`, then the next
  // frame's input starts empty.
  void frame(const std::function<void()>& draw);

  // Scripted input for the next frame.
  void key(uictx::Key k, uictx::Modifiers mods = {}, bool repeat = false);
  void move_pointer(float dx, float dy);
  // Presses and releases the primary button on the centre of the item
  // registered as `label` in the last frame: the press frame and the release
  // frame are drawn with `draw`. False when no such item was drawn.
  bool click(const std::string& label, const std::function<void()>& draw);

 private:
  uictx::SharedUi shared_;
  std::unique_ptr<uictx::Context> ctx_;
  std::shared_ptr<std::vector<uictx::ViewportId>> repaints_ = std::make_shared<std::vector<uictx::ViewportId>>();
  std::shared_ptr<double> clock_ = std::make_shared<double>(0.0);
  double now_ = 1.0;
  ImVec2 size_;
  uictx::ClickCounter clicks_;
  std::vector<uictx::ViewportCommand> commands_;
};

}  // namespace testui
