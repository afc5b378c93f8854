// The crop dialog's window: renders the view and reports the frame's
// gestures; no decision of its own.

#include "avatarcrop/avatarcrop.h"
#include "imgui.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "uictx/queries.h"

namespace avatarcrop {

namespace {

constexpr float kGap = 6;
constexpr float kLabelSize = 13;

void muted_label(const std::string& text, bool wrap) {
  ImGui::PushFont(theme::font(kLabelSize));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::MUTED));
  if (wrap) {
    // The wrap position is measured in window coordinates, so the cursor's own x is added to make
    // the text as wide as the square.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kSquare);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
  } else {
    ImGui::TextUnformatted(text.c_str());
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Paints from back to front: background, dimmed photo, bright circle, ring. The clip is needed
// because the photo's rectangle usually reaches beyond the square.
void paint_square(const CropView& v, ImVec2 p0) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p1(p0.x + kSquare, p0.y + kSquare);
  dl->PushClipRect(p0, p1, true);
  dl->AddRectFilled(p0, p1, theme::im(theme::Palette::BG), 0.0f);
  if (v.texture && !v.fan.empty()) {
    const ImTextureID tex = v.texture->imgui_id();
    // The whole photo, dimmed (premultiplied 90/90/90/90).
    dl->AddImage(tex, ImVec2(p0.x + v.photo.left, p0.y + v.photo.top),
                 ImVec2(p0.x + v.photo.left + v.photo.width, p0.y + v.photo.top + v.photo.height), ImVec2(0, 0),
                 ImVec2(1, 1), theme::im(theme::Colour{90, 90, 90, 90}));
    // The circle at full brightness: a fan of textured triangles aligned
    // with the dimmed copy.
    dl->PushTextureID(tex);
    const int vertices = static_cast<int>(v.fan.size());
    // A fan of 74 vertices gives 72 triangles, so 216 indices. The reservation must equal what the
    // loops below write.
    dl->PrimReserve((vertices - 2) * 3, vertices);
    // Read after the reservation, which may restart the numbering when 16-bit indices run out, and
    // before the vertex writes, which advance it.
    const ImDrawIdx base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
    for (const auto& f : v.fan) dl->PrimWriteVtx(ImVec2(p0.x + f.pos.x, p0.y + f.pos.y), ImVec2(f.uv.x, f.uv.y), IM_COL32_WHITE);
    // Triangle j joins the centre with rim points j - 1 and j: the first is 0, 1, 2 and the last
    // 0, 72, 73.
    for (int j = 2; j < vertices; ++j) {
      dl->PrimWriteIdx(base);
      dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + j - 1));
      dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + j));
    }
    dl->PopTextureID();
  }
  // The ring has as many segments as the fan, so its outline follows the fan's straight edges.
  dl->AddCircle(ImVec2(p0.x + kRadius, p0.y + kRadius), kRadius, theme::im(theme::accent()), kFanSegments, 2.0f);
  dl->PopClipRect();
}

}  // namespace

CropIntents draw_crop(uictx::Context& ctx, const CropView& v) {
  CropIntents in;
  bool open = true;
  // The position is set only when the window appears, so the user can move it afterwards.
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::Begin(v.title.c_str(), &open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse)) {
    // ImGui requires End even when Begin returns false, and the close button may still have been
    // pressed in such a frame.
    ImGui::End();
    in.closed = !open;
    return in;
  }
  muted_label(v.hint, true);
  ImGui::Dummy(ImVec2(0, kGap));

  // Saved first because the button moves the cursor on. The button paints nothing itself; it
  // claims the mouse, so dragging the photo does not drag the window, and it stays active when the
  // pointer leaves the square.
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##crop_square", ImVec2(kSquare, kSquare));
  uictx::register_item(ctx, "crop_square");
  if (ImGui::IsItemHovered()) in.wheel = uictx::wheel_delta(ctx);
  if (ImGui::IsItemActive()) in.drag = uictx::pointer_delta(ctx);
  paint_square(v, p0);
  ImGui::Dummy(ImVec2(0, kGap));

  ImGui::AlignTextToFramePadding();  // the label on the slider's middle line
  muted_label(v.zoom_label, false);
  ImGui::SameLine();
  float zoom = v.zoom;
  // The cursor's x includes the window padding, so adding the padding back makes the slider end at
  // the square's right edge. With padding 8 and the cursor at 70 the width is 258, ending at 328 =
  // 8 + 320.
  ImGui::SetNextItemWidth(kSquare - ImGui::GetCursorPosX() + ImGui::GetStyle().WindowPadding.x);
  // Reported only when changed. A value typed into the slider can lie outside its range;
  // apply_gestures clamps it.
  if (ImGui::SliderFloat("##crop_zoom", &zoom, kMinZoom, kMaxZoom, "%.2f")) in.zoom = zoom;
  uictx::register_item(ctx, "crop_zoom");
  ImGui::Dummy(ImVec2(0, kGap));

  in.apply = ImGui::Button(v.apply_label.c_str());
  uictx::register_item(ctx, "crop_apply");
  ImGui::SameLine();
  in.cancel = ImGui::Button(v.cancel_label.c_str());
  uictx::register_item(ctx, "crop_cancel");
  ImGui::End();
  in.closed = !open;
  return in;
}

}  // namespace avatarcrop
