#include "headless_ui.h"

#include "uictx/fonts.h"

namespace testui {

HeadlessUi::HeadlessUi(float width, float height) : size_(width, height) {
  shared_.memory = std::make_shared<uictx::UiMemory>();
  auto rec = repaints_;
  auto clock = clock_;
  shared_.repaint = std::make_shared<uictx::RepaintScheduler>([] {}, [clock] { return *clock; },
                                                              [rec](uictx::ViewportId id) { rec->push_back(id); });
  shared_.fonts = std::make_shared<ImFontAtlas>();
  // Emoji cost a few hundred milliseconds per atlas; table tests of screens
  // do not look at them (the font tests do).
  uictx::FontOptions fonts;
  fonts.emoji = false;
  (void)uictx::load_fonts(*shared_.fonts, fonts);
  // No renderer: any non-null texture id satisfies ImGui.
  shared_.fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
  ctx_ = std::make_unique<uictx::Context>(shared_, uictx::kMainViewport);
  ctx_->begin_input(now_);
}

HeadlessUi::~HeadlessUi() { ctx_.reset(); }

void HeadlessUi::frame(const std::function<void()>& draw) {
  *clock_ = now_;
  ctx_->make_current();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = size_;
  io.DeltaTime = 1.0f / 60.0f;
  ctx_->modify([&](uictx::FrameInput& in, uictx::ViewportInfo&) { in.time = now_; });
  ctx_->items().begin_frame();
  ImGui::NewFrame();
  if (draw) draw();
  ImGui::Render();
  commands_ = ctx_->take_viewport_commands();
  now_ += 1.0 / 60.0;
  ctx_->begin_input(now_);
}

void HeadlessUi::key(uictx::Key k, uictx::Modifiers mods, bool repeat) {
  ctx_->push_event(uictx::KeyEvent{k, true, repeat, mods});
  ctx_->set_held(mods);
}

void HeadlessUi::move_pointer(float dx, float dy) {
  ctx_->make_current();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(io.MousePos.x + dx, io.MousePos.y + dy);
  ctx_->add_pointer_delta(uictx::Vec2{dx, dy});
}

bool HeadlessUi::click(const std::string& label, const std::function<void()>& draw) {
  auto r = ctx_->items().find(label);
  if (!r) return false;
  ctx_->make_current();
  ImGuiIO& io = ImGui::GetIO();
  const uictx::Vec2 at{r->cx(), r->cy()};
  io.MousePos = ImVec2(at.x, at.y);
  frame(draw);  // hover first, as a real pointer would
  io.MouseDown[0] = true;
  ctx_->push_event(clicks_.press(uictx::PointerButton::Primary, now_, at));
  frame(draw);
  io.MouseDown[0] = false;
  ctx_->push_event(clicks_.release(uictx::PointerButton::Primary, at));
  frame(draw);
  return true;
}

}  // namespace testui
