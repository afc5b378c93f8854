/*
 * Hands a viewport to the host when there is one, else runs its body at once inside the caller's
 * open ImGui frame.
 */
#include "uictx/viewports.h"

#include <string>

#include "imgui.h"

namespace uictx {

void show_deferred_viewport(Context& c, ViewportId id, const ViewportDesc& desc, ViewportBody body) {
  if (!body) return;
  if (auto& host = c.shared().viewports) {
    host->show_deferred(id, desc, std::move(body));
    return;
  }
  // Embedded: a window of the current frame with the same title and size.
  const std::string name = desc.title + "##" + std::to_string(id);
  // Applies only when this name first appears, so the user's own resizing is kept; a changed title
  // makes a new name and starts afresh.
  ImGui::SetNextWindowSize(ImVec2(desc.inner_size.x, desc.inner_size.y), ImGuiCond_FirstUseEver);
  if (desc.outer_position)
    ImGui::SetNextWindowPos(ImVec2(desc.outer_position->x, desc.outer_position->y), ImGuiCond_FirstUseEver);
  if (desc.min_inner_size.x > 0 || desc.min_inner_size.y > 0)
    ImGui::SetNextWindowSizeConstraints(ImVec2(desc.min_inner_size.x, desc.min_inner_size.y), ImVec2(FLT_MAX, FLT_MAX));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoSavedSettings | (desc.resizable ? 0 : ImGuiWindowFlags_NoResize);
  if (ImGui::Begin(name.c_str(), nullptr, flags)) (*body)(c);
  // Needed even when Begin returns false (collapsed or clipped).
  ImGui::End();
}

}  // namespace uictx
