/*
 * Manages one window's ImGui context, collects its input for a frame and applies the zoom shared
 * between windows. A frame begins with begin_input, which drops the previous events and deltas;
 * the push, add and set calls then fill it, each under the exclusive lock. apply_zoom_to_frame has
 * to run once per frame, on freshly set pixel values, since it rescales them in place.
 */
#include "uictx/context.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <cassert>

#include "imgui.h"

namespace uictx {

Context::Context(SharedUi shared, ViewportId viewport) : shared_(std::move(shared)), viewport_(viewport) {
  assert(shared_.memory && "a context needs the shared UI memory");
  assert(shared_.repaint && "a context needs the repaint scheduler");
  ImGuiContext* previous = ImGui::GetCurrentContext();
  imgui_ = ImGui::CreateContext(shared_.fonts.get());
  ImGui::SetCurrentContext(imgui_);
  // Window layout is not persisted: the client keeps its own geometry.
  ImGui::GetIO().IniFilename = nullptr;
  // Creating a second window leaves the current context as it was; the first one stays current.
  ImGui::SetCurrentContext(previous ? previous : imgui_);
}

Context::~Context() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(imgui_);
  // If this context was the current one, its pointer is now dangling and must not be set again.
  if (previous != imgui_) ImGui::SetCurrentContext(previous);
}

void Context::make_current() const { ImGui::SetCurrentContext(imgui_); }

// The held modifiers and the any-key flag are states, not events, so they carry over into the new
// frame.
void Context::begin_input(double time) {
  std::unique_lock lock(mutex_);
  input_.events.clear();
  input_.pointer_delta = {};
  input_.wheel_delta = 0;
  input_.had_input = false;
  input_.time = time;
  viewport_info_.close_requested = false;
  viewport_info_.dropped_files.clear();
}

void Context::push_event(InputEvent e) {
  std::unique_lock lock(mutex_);
  input_.events.push_back(std::move(e));
  input_.had_input = true;
}

void Context::set_any_key_held(bool held) {
  std::unique_lock lock(mutex_);
  input_.any_key_held = held;
}

void Context::add_pointer_delta(Vec2 d) {
  std::unique_lock lock(mutex_);
  input_.pointer_delta.x += d.x;
  input_.pointer_delta.y += d.y;
  if (d.x != 0 || d.y != 0) input_.had_input = true;
}

void Context::add_wheel(float dy) {
  std::unique_lock lock(mutex_);
  input_.wheel_delta += dy;
  if (dy != 0) input_.had_input = true;
}

void Context::set_held(Modifiers m) {
  std::unique_lock lock(mutex_);
  input_.held = m;
}

void set_zoom_factor(Context& ctx, float zoom) {
  // Tested before the clamp, which would let a NaN through.
  if (!std::isfinite(zoom)) zoom = 1.0f;
  zoom = std::clamp(zoom, 0.5f, 3.0f);
  if (*ctx.shared().zoom == zoom) return;
  *ctx.shared().zoom = zoom;
  ctx.repaint().request_repaint_every_viewport();
}

float zoom_factor(const Context& ctx) { return *ctx.shared().zoom; }

Vec2 display_size(const Context&) {
  const ImVec2 d = ImGui::GetIO().DisplaySize;
  return Vec2{d.x, d.y};
}

bool pointer_button_down(const Context&, PointerButton button) {
  const ImGuiMouseButton b = button == PointerButton::Secondary ? ImGuiMouseButton_Right
                             : button == PointerButton::Middle  ? ImGuiMouseButton_Middle
                                                                : ImGuiMouseButton_Left;
  return ImGui::IsMouseDown(b);
}

void apply_zoom_to_frame(const Context& ctx) {
  const float z = *ctx.shared().zoom;
  if (z == 1.0f) return;
  ImGuiIO& io = ImGui::GetIO();
  // At zoom 2, 1600 pixels become 800 points while the framebuffer scale doubles, so their product
  // is unchanged.
  io.DisplaySize = ImVec2(io.DisplaySize.x / z, io.DisplaySize.y / z);
  io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * z, io.DisplayFramebufferScale.y * z);
  // ImGui marks a missing pointer with -FLT_MAX; dividing it would make it look like a real
  // position.
  if (io.MousePos.x != -FLT_MAX && io.MousePos.y != -FLT_MAX) io.MousePos = ImVec2(io.MousePos.x / z, io.MousePos.y / z);
}

}  // namespace uictx
