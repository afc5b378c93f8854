// draw_media_windows and the least forms of the window bodies the video and
// viewer screens own (own preview, photo viewer, full-screen view, region,
// source and window pickers): each shows its picture from the App's
// textures, or says it is waiting, and answers through MediaIntents. Those
// screens replace the bodies; the window shells and their rules stay here.

#include <algorithm>

#include "imgui.h"
#include "textures/avatar/avatar.h"
#include "textures/textures.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/main_window/media_windows.h"
#include "ui/pieces/broadcast_confirm.h"
#include "uictx/item_registry.h"

namespace ui {

namespace {

ImVec2 im(uictx::Vec2 v) { return ImVec2(v.x, v.y); }

// The picture centred in the rest of the window, proportions kept.
void draw_fitted(const VideoPicture& p, ImVec2 box) {
  const uictx::Vec2 size = fit_picture(p.width, p.height, {box.x, box.y});
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(at.x + (box.x - size.x) / 2, at.y + (box.y - size.y) / 2));
  ImGui::Image(p.texture->imgui_id(), im(size));
}

void centred_text(const char* text, ImVec2 box) {
  const ImVec2 t = ImGui::CalcTextSize(text);
  const ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (box.x - t.x) / 2), at.y + std::max(0.0f, (box.y - t.y) / 2)));
  ImGui::TextDisabled("%s", text);
}

bool begin_centred(const MediaWindow& w) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  return ImGui::Begin(w.gui_id.c_str(), nullptr,
                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                          ImGuiWindowFlags_AlwaysAutoResize);
}

// A foreground area over the whole display, from its top-left corner.
bool begin_full_area(const char* id, ImU32 backdrop) {
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize, ImGuiCond_Always);
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleColor(ImGuiCol_WindowBg, backdrop);
  const bool shown = ImGui::Begin(id, nullptr,
                                  ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleColor();
  return shown;
}

void draw_own_preview(const MediaWindow& w) {
  const ImVec2 box = ImGui::GetContentRegionAvail();
  if (w.picture.texture)
    draw_fitted(w.picture, box);
  else
    centred_text("ожидание кадра…", box);
}

// The photo: decoded once into the viewer's texture, zoomed by the wheel,
// panned by dragging, closed by its button or a click outside the picture.
void draw_photo_viewer(uictx::Context& ctx, const MediaWindow& w, MainWindowState& st, MediaIntents& out) {
  auto& m = st.media;
  if (w.photo_bytes) {
    // Bytes that do not decode are remembered and not tried again; a
    // decoded picture waits for a texture manager (there is none headless).
    auto image = avatar::decode_image(*w.photo_bytes);
    if (!image) {
      m.photo_failed.insert(*w.photo_id);
    } else if (ctx.shared().textures) {
      const files::Image rgba = fit_image(*image, kDmPhotoBound);
      auto tex = ctx.shared().textures->upload("photo_view", rgba.pixels, static_cast<int>(rgba.width), static_cast<int>(rgba.height));
      if (tex) {
        m.photo_texture = std::move(tex);
        m.photo_texture_id = w.photo_id;
      } else {
        m.photo_failed.insert(*w.photo_id);
      }
    }
  }
  const bool mine = m.photo_texture && m.photo_texture_id == w.photo_id;
  if (!begin_full_area(w.gui_id.c_str(), IM_COL32(0, 0, 0, 220))) {
    ImGui::End();
    return;
  }
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (mine) {
    const uictx::Vec2 fit = fit_picture(m.photo_texture->width, m.photo_texture->height, {display.x - 80, display.y - 80});
    const ImVec2 size(fit.x * m.photo_zoom, fit.y * m.photo_zoom);
    ImGui::SetCursorPos(ImVec2((display.x - size.x) / 2 + m.photo_pan[0], (display.y - size.y) / 2 + m.photo_pan[1]));
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::Image(m.photo_texture->imgui_id(), size);
    // A picture takes no input: a button of its size over it does, for the wheel and the drag.
    ImGui::SetCursorPos(at);
    ImGui::InvisibleButton("photo_picture", size);
    uictx::register_item(ctx, "photo_picture");
    if (ImGui::IsItemHovered()) {
      const float wheel = ImGui::GetIO().MouseWheel;
      if (wheel != 0) m.photo_zoom = std::clamp(m.photo_zoom * (wheel > 0 ? 1.15f : 1 / 1.15f), kPhotoZoomMin, kPhotoZoomMax);
    }
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0)) {
      m.photo_pan[0] += ImGui::GetIO().MouseDelta.x;
      m.photo_pan[1] += ImGui::GetIO().MouseDelta.y;
    }
  } else {
    ImGui::SetCursorPos(ImVec2(0, 0));
    centred_text(w.photo_failed || m.photo_failed.contains(*w.photo_id) ? "Не удалось открыть фото" : "загрузка фото…", display);
  }
  ImGui::SetCursorPos(ImVec2(display.x - 44, 12));
  if (ImGui::Button((std::string(theme::icon::X.utf8) + "##photo_close").c_str(), ImVec2(32, 32))) out.closed.push_back(MediaWindowId::PhotoViewer);
  uictx::register_item(ctx, "photo_close");
  ImGui::End();
}

void draw_lightbox(uictx::Context& ctx, const MediaWindow& w, MediaIntents& out) {
  if (begin_full_area(w.gui_id.c_str(), IM_COL32(0, 0, 0, 255))) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetCursorPos(ImVec2(0, 0));
    draw_fitted(w.picture, display);
    uictx::register_item(ctx, "video_fullscreen_picture");
    ImGui::SetCursorPos(ImVec2(display.x - 44, 12));
    if (ImGui::Button((std::string(theme::icon::X.utf8) + "##video_close").c_str(), ImVec2(32, 32))) out.closed.push_back(MediaWindowId::FullscreenVideo);
    uictx::register_item(ctx, "video_fullscreen_close");
  }
  ImGui::End();
}

// The screen as a frame of its proportions (its picture when a capture gave
// one) over which a rectangle is dragged; "Транслировать" starts it.
void draw_region_picker(uictx::Context& ctx, RegionPickerState& p, MediaIntents& out) {
  const float width = 480;
  const float height = p.screen_width > 0 ? width * p.screen_height / p.screen_width : 270;
  ImGui::TextUnformatted("Выдели область мышью");
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("region_frame", ImVec2(width, height));
  uictx::register_item(ctx, "region_frame");
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(origin.x + width, origin.y + height);
  if (p.picture)
    dl->AddImage(p.picture->imgui_id(), origin, end);
  else
    dl->AddRectFilled(origin, end, theme::im(theme::Palette::BG));
  dl->AddRect(origin, end, theme::im(theme::Palette::HOVER));
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 0)) {
    const ImVec2 from = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
    const ImVec2 to = ImGui::GetIO().MousePos;
    p.selection = region_from_drag({from.x - origin.x, from.y - origin.y}, {to.x - origin.x, to.y - origin.y},
                                   {width, height}, p.screen_width, p.screen_height);
  }
  if (p.selection && p.screen_width > 0 && p.screen_height > 0) {
    const float kx = width / p.screen_width, ky = height / p.screen_height;
    const ImVec2 a(origin.x + p.selection->x * kx, origin.y + p.selection->y * ky);
    const ImVec2 b(a.x + p.selection->width * kx, a.y + p.selection->height * ky);
    dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 40));
    dl->AddRect(a, b, theme::im(theme::accent()), 0, 0, 2);
    ImGui::Text("%d × %d", p.selection->width, p.selection->height);
  } else {
    ImGui::TextDisabled("область не выбрана");
  }
  const BroadcastConfirmIntents answer = broadcast_confirm(ctx, decide_broadcast_confirm(p.selection.has_value()));
  if (answer.confirm && p.selection) {
    out.start_screen = ScreenBroadcastRequest{p.selection, false, 0, false};
    out.closed.push_back(MediaWindowId::RegionPicker);  // the picker closes with its answer
  }
  if (answer.cancel) out.closed.push_back(MediaWindowId::RegionPicker);
}

void draw_broadcast_source_picker(uictx::Context& ctx, MediaIntents& out) {
  const ImVec2 button(260, 0);
  if (ImGui::Button((std::string(theme::icon::VIDEO_CAMERA.utf8) + " Камера").c_str(), button)) out.start_camera = true;
  uictx::register_item(ctx, "source_camera");
  if (ImGui::Button((std::string(theme::icon::MONITOR.utf8) + " Весь экран").c_str(), button))
    out.start_screen = ScreenBroadcastRequest{};
  uictx::register_item(ctx, "source_screen");
  if (ImGui::Button("Область экрана…", button)) out.open_region_picker = true;
  uictx::register_item(ctx, "source_region");
  if (ImGui::Button("Окно…", button)) out.open_window_picker = true;
  uictx::register_item(ctx, "source_window");
  const bool answered = out.start_camera || out.start_screen || out.open_region_picker || out.open_window_picker;
  if (ImGui::Button("Отмена", button) || answered) out.closed.push_back(MediaWindowId::SourcePicker);
  uictx::register_item(ctx, "source_cancel");
}

void draw_window_picker(uictx::Context& ctx, const std::vector<PickableWindow>& list, bool& app_sound, MediaIntents& out) {
  if (list.empty()) ImGui::TextDisabled("Нет окон для трансляции");
  ImGui::BeginChild("window_list", ImVec2(360, std::min(300.0f, 28.0f * static_cast<float>(list.size()) + 8)), false);
  for (const auto& w : list) {
    const std::string text = (w.title.empty() ? std::string("(без названия)") : w.title) + "##" + std::to_string(w.handle);
    if (ImGui::Selectable(text.c_str())) {
      out.window_chosen = w.handle;
      out.closed.push_back(MediaWindowId::WindowPicker);
    }
    uictx::register_item(ctx, "window#" + std::to_string(w.handle));
  }
  ImGui::EndChild();
  ImGui::Checkbox("Транслировать со звуком этого приложения", &app_sound);
  uictx::register_item(ctx, "window_app_sound");
  if (ImGui::Button("Отмена")) out.closed.push_back(MediaWindowId::WindowPicker);
  uictx::register_item(ctx, "window_cancel");
}

}  // namespace

MediaIntents draw_media_windows(uictx::Context& ctx, const MediaWindowsView& v, MainWindowState& st) {
  MediaIntents out;
  for (const auto& w : v.windows) {
    switch (w.id) {
      case MediaWindowId::OwnPreview: {
        ImGui::SetNextWindowSize(ImVec2(kOwnPreviewWidth, kOwnPreviewHeight), ImGuiCond_FirstUseEver);
        bool open = true;
        // One id for both titles, so the window keeps its place when the source changes.
        const std::string id = w.title + "###own_preview";
        if (ImGui::Begin(id.c_str(), &open, ImGuiWindowFlags_NoSavedSettings)) {
          uictx::register_item(ctx, "own_preview");
          draw_own_preview(w);
        }
        ImGui::End();
        if (!open) out.stop_broadcast = true;
        break;
      }
      case MediaWindowId::PhotoViewer: draw_photo_viewer(ctx, w, st, out); break;
      case MediaWindowId::FullscreenVideo: draw_lightbox(ctx, w, out); break;
      case MediaWindowId::RegionPicker:
        if (begin_centred(w) && st.media.region_picker) draw_region_picker(ctx, *st.media.region_picker, out);
        ImGui::End();
        break;
      case MediaWindowId::SourcePicker:
        if (begin_centred(w)) draw_broadcast_source_picker(ctx, out);
        ImGui::End();
        break;
      case MediaWindowId::WindowPicker:
        if (begin_centred(w) && st.media.window_picker)
          draw_window_picker(ctx, *st.media.window_picker, st.media.broadcast_app_sound, out);
        ImGui::End();
        break;
    }
  }
  return out;
}

}  // namespace ui
