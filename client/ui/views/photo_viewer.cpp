// The channel photo viewer: the decode and fit of the photo (run on App's
// worker), the zoom, pan and fit rules, and the thin draw over the whole
// window.

#include <algorithm>
#include <chrono>
#include <cmath>

#include "imgui.h"
#include "textures/avatar/avatar.h"
#include "textures/textures.h"
#include "theme/theme.h"
#include "ui/chat/chat_draw.h"
#include "ui/dm/dm_areas.h"
#include "ui/views/views.h"
#include "uictx/item_registry.h"
#include "uictx/queries.h"

namespace ui {

// Turns encoded photo bytes into a bounded image, uploads it as a texture and draws it with zoom
// and pan over the window. The draw hands the bytes out as a decode request, then polls the job
// found in the caller's fields on each frame without blocking. A finished job ends either as the
// texture or as an id in the failed set. Job, texture id and failed set together decide whether
// bytes are still wanted and which message stands in for the photo.
std::optional<files::Image> prepare_photo(std::span<const std::uint8_t> bytes, const PhotoDecoder& decode) {
  std::optional<files::Image> image = decode ? decode(bytes) : avatar::decode_image(bytes);
  if (!image || image->width == 0 || image->height == 0) return std::nullopt;
  return fit_image(*image, kPhotoTextureBound);
}

float photo_wheel_zoom(float zoom, float dy) {
  // A NaN would survive the clamp and stay in the stored zoom for all later frames. With dy = 50,
  // zoom 1 becomes 1.05, and 7.8 would become 8.19 but stops at 8.
  if (dy == 0 || !std::isfinite(dy)) return zoom;
  return std::clamp(zoom * (1.0f + kPhotoZoomPerPoint * dy), kPhotoZoomMin, kPhotoZoomMax);
}

// Zoom scales about the photo's centre, and the pan is in window points, unaffected by zoom. If
// the fit gives 1000 × 500 in a 1000 × 800 window at (0, 0), zoom 2 and pan (30, 0) give a 2000 ×
// 1000 rectangle at (-470, -100).
ViewRect photo_rect(int texture_w, int texture_h, ViewRect window, float zoom, const float pan[2]) {
  const auto [fw, fh] = lightbox_fit(static_cast<float>(texture_w), static_cast<float>(texture_h), window.width, window.height);
  const float w = fw * zoom, h = fh * zoom;
  const float cx = window.x + window.width / 2 + pan[0], cy = window.y + window.height / 2 + pan[1];
  return {cx - w / 2, cy - h / 2, w, h};
}

bool photo_viewer_needs_bytes(std::uint64_t id, const uictx::TextureHandle& texture, const std::optional<std::uint64_t>& texture_id,
                              const std::set<std::uint64_t>& failed, const std::shared_ptr<PhotoJob>& job) {
  if (failed.contains(id)) return false;
  // A texture left from another photo does not count, and an empty texture_id equals no id. The
  // job below is matched by id in the same way.
  if (texture && texture_id == id) return false;
  return !(job && job->photo_id == id);
}

std::optional<std::string> photo_viewer_message(std::uint64_t id, bool has_picture, const std::set<std::uint64_t>& failed) {
  if (has_picture) return std::nullopt;
  return std::string(failed.contains(id) ? kPhotoFailed : kPhotoLoading);
}

namespace {

// The worker's picture, once it is ready, becomes the viewer's texture.
void take_finished_job(uictx::Context& ctx, PhotoViewerFields& f, std::uint64_t id) {
  if (!f.job) return;
  if (f.job->photo_id != id) {
    f.job.reset();  // another photo's: nobody waits for it
    return;
  }
  // A zero wait only polls, so the GUI thread does not stall on the decode. The timed repaint
  // keeps the polling going when no input arrives.
  if (f.job->picture.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ctx.repaint().request_repaint_after(ctx.viewport(), 0.05);
    return;
  }
  // get() moves the result out and leaves the future without a state, so the job is dropped at
  // once and cannot be read twice.
  std::optional<files::Image> picture = f.job->picture.get();
  f.job.reset();
  uictx::TextureHandle tex;
  if (picture && ctx.shared().textures)
    tex = ctx.shared().textures->upload("photo_" + std::to_string(id), picture->pixels, static_cast<int>(picture->width),
                                        static_cast<int>(picture->height), uictx::TextureFilter::Linear);
  // Bytes that did not decode, an absent texture store and an upload that gave an empty handle all
  // end here as a failure.
  if (!tex) {
    f.failed.insert(id);  // not tried again until the connection's caches are emptied
  } else {
    f.texture = std::move(tex);  // the picture held before goes with its handle
    f.texture_id = id;
  }
  ctx.repaint().request_repaint(ctx.viewport());
}

void hint_line(ViewRect window, const char* text) {
  chat_draw::FontScope font(13);
  const ImVec2 ts = ImGui::CalcTextSize(text);
  // Cursor positions count from the viewer window's own corner, so window.x and window.y are not
  // added. The text's lower edge sits 12 points above the bottom.
  ImGui::SetCursorPos(ImVec2((window.width - ts.x) / 2, window.height - 12 - ts.y));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", text);
}

}  // namespace

// The fields are passed by value but hold references, so changes to zoom, pan, texture and job
// reach the caller.
PhotoViewerIntents draw_photo_viewer(uictx::Context& ctx, ViewRect window, PhotoViewerFields f,
                                     std::optional<std::vector<std::uint8_t>> bytes, std::uint64_t id) {
  PhotoViewerIntents out;
  // Asked before the job is taken, so a job for this photo, even one finishing now, blocks a
  // second request. Another photo's job does not, and the next call drops it.
  if (bytes && photo_viewer_needs_bytes(id, f.texture, f.texture_id, f.failed, f.job))
    out.decode = PhotoDecodeWanted{id, std::move(*bytes)};
  // Runs before the drawing, so a picture that is ready now already shows in this frame.
  take_finished_job(ctx, f, id);

  ImGui::SetNextWindowPos(ImVec2(window.x, window.y), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(window.width, window.height), ImGuiCond_Always);
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, kPhotoBackdropAlpha));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  const bool shown = ImGui::Begin("photo_view", nullptr,
                                  ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoScrollbar);
  // Begin has already applied these to the window, so they are popped at once, whether or not it
  // is shown, and do not leak into what is drawn inside.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
  if (shown) {
    // One region over the whole window senses clicks and drags.
    ImGui::SetCursorPos(ImVec2(0, 0));
    // ImGui asserts on an invisible button with a zero side, hence the least size of 1.
    ImGui::InvisibleButton("photo_region", ImVec2(std::max(window.width, 1.0f), std::max(window.height, 1.0f)));
    uictx::register_item(ctx, "photo_view");
    const bool hovered = ImGui::IsItemHovered();
    // The region stays active while the button is held, so a drag goes on outside it. Threshold 0
    // lets the pan follow from the first movement.
    const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0);
    // The window's own click count: a frame that takes both clicks of a
    // double click at once still sees it (ImGui's own check would not).
    const bool double_clicked = hovered && uictx::button_double_clicked(ctx, uictx::PointerButton::Primary);
    // The handle may still hold the previous photo while this one loads; the id check keeps that
    // one off the screen.
    const bool has_picture = f.texture && f.texture_id == id;
    if (has_picture) {
      // Wheel and drag are applied before the rectangle is computed, so the photo moves in the
      // same frame as the input.
      if (hovered) f.zoom = photo_wheel_zoom(f.zoom, uictx::wheel_delta(ctx));
      if (dragging) {
        f.pan[0] += ImGui::GetIO().MouseDelta.x;
        f.pan[1] += ImGui::GetIO().MouseDelta.y;
      }
      const ViewRect r = photo_rect(f.texture->width, f.texture->height, window, f.zoom, f.pan);
      ImGui::GetWindowDrawList()->AddImage(f.texture->imgui_id(), ImVec2(r.x, r.y), ImVec2(r.x + r.width, r.y + r.height),
                                           ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
    } else if (auto text = photo_viewer_message(id, false, f.failed)) {
      chat_draw::FontScope font(15);
      const ImVec2 ts = ImGui::CalcTextSize(text->c_str());
      ImGui::SetCursorPos(ImVec2((window.width - ts.x) / 2, (window.height - ts.y) / 2));
      ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", text->c_str());
      uictx::register_item(ctx, f.failed.contains(id) ? "photo_failed" : "photo_loading");
    }
    hint_line(window, kPhotoHint);
    // Outside the picture branch, so a double click also closes the viewer while the photo is
    // loading or has failed.
    if (double_clicked) out.close = true;
  }
  ImGui::End();
  return out;
}

}  // namespace ui
