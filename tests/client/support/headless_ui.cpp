/*
 * Runs ImGui screens without a window or a renderer. Scripted input goes both into ImGui's io and
 * into the uictx context; frame() then draws with it, releases the keys and opens input for the
 * next frame. Pointer gestures look their target up by label in the context's item registry, so a
 * frame that draws the target has to run first. Time is simulated: now_ advances a sixtieth of a
 * second per frame, and the repaint scheduler reads the same time through clock_.
 */
#include "headless_ui.h"

#include <optional>

#include "uictx/fonts.h"
#include "uictx/texture.h"

namespace testui {

namespace {

// ImGui 1.86 reads keys through io.KeyMap into io.KeysDown; the harness maps
// each ImGuiKey to its own index.
std::optional<int> imgui_key(uictx::Key k) {
  using K = uictx::Key;
  switch (k) {
    case K::Escape: return ImGuiKey_Escape;
    case K::Enter: return ImGuiKey_Enter;
    case K::KeypadEnter: return ImGuiKey_KeyPadEnter;
    case K::Tab: return ImGuiKey_Tab;
    case K::Backspace: return ImGuiKey_Backspace;
    case K::A: return ImGuiKey_A;
    case K::C: return ImGuiKey_C;
    case K::V: return ImGuiKey_V;
    case K::X: return ImGuiKey_X;
    case K::Space: return ImGuiKey_Space;
    // No ImGui index here, so key() delivers such a key as an event only.
    case K::Other: return std::nullopt;
  }
  return std::nullopt;
}

// Both Enter keys share one name, so a name alone cannot tell the keypad's from the main one.
const char* key_name(uictx::Key k) {
  using K = uictx::Key;
  switch (k) {
    case K::Escape: return "Escape";
    case K::Enter:
    case K::KeypadEnter: return "Enter";
    case K::Tab: return "Tab";
    case K::Backspace: return "Backspace";
    case K::A: return "A";
    case K::C: return "C";
    case K::V: return "V";
    case K::X: return "X";
    case K::Space: return "Space";
    case K::Other: return "";
  }
  return "";
}

}  // namespace

namespace {
// Uploads no pixels; it counts creations in a counter shared with the harness, which can still
// read it after this object has moved into the TextureManager.
class CountingGpu final : public uictx::GpuTextures {
 public:
  explicit CountingGpu(std::shared_ptr<std::size_t> n) : n_(std::move(n)) {}
  // The first texture gets id 11 and the second 12, apart from the id 1 that init() gives the font
  // atlas.
  std::uint32_t create(std::span<const std::uint8_t>, int, int) override { return static_cast<std::uint32_t>(++*n_ + 10); }
  void destroy(std::uint32_t) override {}

 private:
  std::shared_ptr<std::size_t> n_;
};
}  // namespace

HeadlessUi::HeadlessUi(float width, float height) : HeadlessUi(width, height, false) {}

HeadlessUi::HeadlessUi(float width, float height, bool with_textures) : size_(width, height) {
  std::shared_ptr<uictx::TextureManager> textures;
  if (with_textures) {
    uploads_ = std::make_shared<std::size_t>(0);
    textures = std::make_shared<uictx::TextureManager>(std::make_unique<CountingGpu>(uploads_));
  }
  init(std::move(textures));
}

HeadlessUi::HeadlessUi(float width, float height, std::shared_ptr<uictx::TextureManager> textures)
    : size_(width, height) {
  init(std::move(textures));
}

// Fills shared_ before the Context is built from it; the fonts and their texture id must be ready
// before the first NewFrame.
void HeadlessUi::init(std::shared_ptr<uictx::TextureManager> textures) {
  shared_.textures = std::move(textures);
  shared_.memory = std::make_shared<uictx::UiMemory>();
  // The callbacks capture these handles instead of the harness itself, so they do not depend on
  // its lifetime.
  auto rec = repaints_;
  auto clock = clock_;
  shared_.repaint = std::make_shared<uictx::RepaintScheduler>([] {}, [clock] { return *clock; },
                                                              [rec](uictx::ViewportId id) {
                                                                std::lock_guard lock(rec->mutex);
                                                                rec->ids.push_back(id);
                                                              });
  shared_.fonts = std::make_shared<ImFontAtlas>();
  // Emoji cost a few hundred milliseconds per atlas; table tests of screens
  // do not look at them (the font tests do).
  uictx::FontOptions fonts;
  fonts.emoji = false;
  (void)uictx::load_fonts(*shared_.fonts, fonts);
  // No renderer: any non-null texture id satisfies ImGui.
  shared_.fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
  ctx_ = std::make_unique<uictx::Context>(shared_, uictx::kMainViewport);
  ctx_->make_current();
  ImGuiIO& io = ImGui::GetIO();
  // ImGui starts these entries at -1, meaning unmapped, and would ignore KeysDown for its named
  // keys.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  // ImGui keeps this raw pointer, so the recorder must stay at the same address while the context
  // lives.
  io.ClipboardUserData = &clipboard_;
  io.SetClipboardTextFn = [](void* rec, const char* text) { static_cast<ClipboardRecorder*>(rec)->copied.emplace_back(text); };
  io.GetClipboardTextFn = [](void* rec) { return static_cast<const char*>(static_cast<ClipboardRecorder*>(rec)->paste.c_str()); };
  // Opens input now, so that events can be pushed before the first frame.
  ctx_->begin_input(now_);
}


// The context goes first, while the clipboard recorder its io points to still exists.
HeadlessUi::~HeadlessUi() { ctx_.reset(); }

void HeadlessUi::frame(const std::function<void()>& draw) {
  *clock_ = now_;
  ctx_->make_current();
  ImGuiIO& io = ImGui::GetIO();
  // The size in pixels, the display in points (scripted pointer positions
  // are points already).
  const float zoom = *shared_.zoom;
  // At zoom 2 a width of 800 pixels becomes 400 points, and the framebuffer scale of 2 leads back
  // to 800.
  io.DisplaySize = ImVec2(size_.x / zoom, size_.y / zoom);
  io.DisplayFramebufferScale = ImVec2(zoom, zoom);
  // ImGui's own clock (double-clicks, key repeat) follows the input time.
  io.DeltaTime = last_frame_at_ && now_ > *last_frame_at_ ? static_cast<float>(now_ - *last_frame_at_) : 1.0f / 60.0f;
  last_frame_at_ = now_;
  ctx_->modify([&](uictx::FrameInput& in, uictx::ViewportInfo&) {
    in.time = now_;
    // A key pressed for this frame is down in it; a held one in every frame.
    in.any_key_held = key_held_ || key_pressed_;
  });
  // Cleared once the frame has taken it, so a single press counts for one frame; key_held_ is left
  // alone.
  key_pressed_ = false;
  ctx_->items().begin_frame();
  ImGui::NewFrame();
  if (draw) draw();
  ImGui::Render();
  // Replaced on every frame, so a test must read the commands before it runs another.
  commands_ = ctx_->take_viewport_commands();
  // Only after the drawing, or the widgets would never see the key down.
  release_keys();
  now_ += 1.0 / 60.0;
  ctx_->begin_input(now_);
}

// Takes effect in the next frame: the event carries the key to uictx code, and KeysDown carries it
// to ImGui's own widgets. The io modifiers last for that one frame, since release_keys() clears
// them.
void HeadlessUi::key(uictx::Key k, uictx::Modifiers mods, bool repeat) {
  ctx_->push_event(uictx::KeyEvent{k, true, repeat, mods, key_name(k)});
  ctx_->set_held(mods);
  key_pressed_ = true;
  ctx_->make_current();
  ImGuiIO& io = ImGui::GetIO();
  io.KeyCtrl = mods.ctrl;
  io.KeyShift = mods.shift;
  io.KeyAlt = mods.alt;
  if (auto i = imgui_key(k)) {
    io.KeysDown[*i] = true;
    keys_down_.push_back(*i);
  }
}

// Pushes only the uictx event, with the name as given even when it matches no known key; KeysDown
// is not set, so ImGui's own widgets do not see this press.
void HeadlessUi::key_named(const std::string& name, bool repeat) {
  uictx::Key k = uictx::Key::Other;
  for (uictx::Key known : {uictx::Key::Escape, uictx::Key::Enter, uictx::Key::Tab, uictx::Key::Backspace, uictx::Key::A,
                           uictx::Key::C, uictx::Key::V, uictx::Key::X, uictx::Key::Space})
    if (name == key_name(known)) k = known;
  ctx_->push_event(uictx::KeyEvent{k, true, repeat, {}, name});
  key_pressed_ = true;
}

void HeadlessUi::release_keys() {
  ImGuiIO& io = ImGui::GetIO();
  // Up as if a frame had seen it released, so the same key in the next
  // frame is a new press and not a held key.
  for (int i : keys_down_) {
    io.KeysDown[i] = false;
    // NewFrame turns a negative duration into 0 for a key that is down, and ImGui reads 0 as a
    // fresh press.
    io.KeysDownDuration[i] = -1.0f;
  }
  keys_down_.clear();
  io.KeyCtrl = io.KeyShift = io.KeyAlt = false;
}

void HeadlessUi::type_text(std::string_view utf8) {
  ctx_->make_current();
  // The copy supplies the terminating zero ImGui needs, which a string_view does not promise.
  ImGui::GetIO().AddInputCharactersUTF8(std::string(utf8).c_str());
}

void HeadlessUi::move_pointer(float dx, float dy) {
  ctx_->make_current();
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(io.MousePos.x + dx, io.MousePos.y + dy);
  ctx_->add_pointer_delta(uictx::Vec2{dx, dy});
}

// Jumps without reporting a pointer delta, unlike move_pointer().
void HeadlessUi::set_pointer(uictx::Vec2 at) {
  ctx_->make_current();
  ImGui::GetIO().MousePos = ImVec2(at.x, at.y);
}

// The common path of clicks and drags: one frame to hover, one with the button down, one per step
// and one for the release, so 3 + steps in all. The target's centre is read once at the start, and
// an unknown label returns false before any frame runs.
bool HeadlessUi::press_release(const std::string& label, uictx::PointerButton button, uictx::Vec2 by, int steps,
                               const std::function<void()>& draw) {
  auto r = ctx_->items().find(label);
  if (!r) return false;
  const int b = static_cast<int>(button);  // ImGui's 0 left, 1 right, 2 middle
  uictx::Vec2 at{r->cx(), r->cy()};
  set_pointer(at);
  frame(draw);  // hover first, as a real pointer would
  ImGui::GetIO().MouseDown[b] = true;
  ctx_->push_event(clicks_.press(button, now_, at));
  frame(draw);
  for (int i = 0; i < steps; ++i) {
    // A drag by 30 points in 3 steps moves 10 per frame; at adds up the same shares, so the
    // release event lands where the pointer ended. With steps at 0 the division is never reached.
    const float dx = by.x / static_cast<float>(steps), dy = by.y / static_cast<float>(steps);
    move_pointer(dx, dy);
    at = uictx::Vec2{at.x + dx, at.y + dy};
    frame(draw);
  }
  ctx_->make_current();
  ImGui::GetIO().MouseDown[b] = false;
  ctx_->push_event(clicks_.release(button, at));
  frame(draw);
  return true;
}

bool HeadlessUi::click(const std::string& label, const std::function<void()>& draw) {
  return press_release(label, uictx::PointerButton::Primary, {}, 0, draw);
}

bool HeadlessUi::right_click(const std::string& label, const std::function<void()>& draw) {
  return press_release(label, uictx::PointerButton::Secondary, {}, 0, draw);
}

bool HeadlessUi::drag(const std::string& label, uictx::Vec2 by, const std::function<void()>& draw, int steps) {
  // At least one step, since with none the pointer would not move at all.
  return press_release(label, uictx::PointerButton::Primary, by, steps < 1 ? 1 : steps, draw);
}

bool HeadlessUi::hover(const std::string& label, const std::function<void()>& draw) {
  auto r = ctx_->items().find(label);
  if (!r) return false;
  set_pointer(uictx::Vec2{r->cx(), r->cy()});
  frame(draw);
  return true;
}

// Leaves the button down, so a test can move the pointer and run frames in between; release() ends
// the gesture.
bool HeadlessUi::press(const std::string& label, const std::function<void()>& draw) {
  auto r = ctx_->items().find(label);
  if (!r) return false;
  const uictx::Vec2 at{r->cx(), r->cy()};
  set_pointer(at);
  frame(draw);
  ImGui::GetIO().MouseDown[0] = true;
  ctx_->push_event(clicks_.press(uictx::PointerButton::Primary, now_, at));
  frame(draw);
  return true;
}

// The presses are three frames apart, 3/60 s or 50 ms, well inside ImGui's default double-click
// time of 0.3 s. The label is looked up again for the second click, so false can also mean that
// the first one made the item go away.
bool HeadlessUi::double_click(const std::string& label, const std::function<void()>& draw) {
  if (!press_release(label, uictx::PointerButton::Primary, {}, 0, draw)) return false;
  return press_release(label, uictx::PointerButton::Primary, {}, 0, draw);
}

bool HeadlessUi::wheel(const std::string& label, float dy, const std::function<void()>& draw) {
  auto r = ctx_->items().find(label);
  if (!r) return false;
  set_pointer(uictx::Vec2{r->cx(), r->cy()});
  frame(draw);  // hover first, so the wheel goes to the window under the pointer
  ctx_->make_current();
  ImGui::GetIO().MouseWheel += dy;
  ctx_->add_wheel(dy * uictx::kWheelPointsPerNotch);  // notches into points, as the window backend does
  frame(draw);
  return true;
}

// Lets go wherever the pointer now is, not at the item that was pressed.
void HeadlessUi::release(const std::function<void()>& draw) {
  ctx_->make_current();
  ImGuiIO& io = ImGui::GetIO();
  io.MouseDown[0] = false;
  ctx_->push_event(clicks_.release(uictx::PointerButton::Primary, uictx::Vec2{io.MousePos.x, io.MousePos.y}));
  frame(draw);
}

// The click comes first to give the field focus; the characters wait in ImGui's queue until the
// frame after it. If the label is not found, nothing is typed.
bool HeadlessUi::type_into(const std::string& label, std::string_view utf8, const std::function<void()>& draw) {
  if (!click(label, draw)) return false;
  type_text(utf8);
  frame(draw);
  return true;
}

}  // namespace testui
