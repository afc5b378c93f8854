// draw_main_window: renders a MainWindowView in the frame's fixed order —
// the screen (offline, login or the main layout with its panels), then the
// dialog host and last the confirmation. The long lists go through ImGui's
// clipper, so only visible rows cost anything.

#include <algorithm>
#include <utility>

#include "imgui.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/main_window/auto_copy.h"
#include "ui/main_window/main_frame.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/screen_bodies.h"
#include "ui/main_window/toast_area.h"
#include "ui/pieces/confirm_body.h"
#include "uictx/panel.h"

namespace ui {

namespace {

void draw_confirm(uictx::Context& ctx, const ConfirmTexts& t, bool escape, MainWindowIntents& out) {
  // A black backdrop at alpha 100 dims the window, which takes no input
  // meanwhile. ImGui paints the backdrop when the frame is rendered, after
  // any pushed colour is gone, so the style itself carries it.
  ImGui::GetStyle().Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, kConfirmDimAlpha / 255.0f);
  if (!ImGui::IsPopupOpen(kConfirmDialogId)) ImGui::OpenPopup(kConfirmDialogId);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  std::uint8_t result = kConfirmUndecided;
  if (ImGui::BeginPopupModal(kConfirmDialogId, nullptr,
                             ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings)) {
    confirm_dialog_body(ctx, t.title, t.body, t.button, result, escape);
    if (result != kConfirmUndecided) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (escape) result = kConfirmCancelled;  // also in a frame the modal did not draw
  out.confirm = result == kConfirmConfirmed   ? ConfirmDecision::Confirmed
                : result == kConfirmCancelled ? ConfirmDecision::Cancelled
                                              : ConfirmDecision::None;
}

// The video grid, a screen of its own, in the room the chat column left
// for it: a child window of the centre begun after the column's bands, so
// it lies over them and takes the pointer there.
void draw_video_grid(uictx::Context& ctx, const VideoGridInputs& in, const VideoGridSlot& slot, MainWindowIntents& out) {
  const VideoGridView grid = decide_video_grid(in, slot.avail_w, slot.avail_h);
  if (grid.tiles.empty() || grid.height <= 0) return;
  const ImVec2 kept = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(slot.x, slot.y));
  constexpr ImGuiWindowFlags kGridFlags =
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBackground;
  if (ImGui::BeginChild("video_grid", ImVec2(std::max(1.0f, grid.width), grid.height + kVideoGridGapBelow), false, kGridFlags))
    out.video_grid = draw_video_tiles(ctx, grid);
  ImGui::EndChild();
  ImGui::SetCursorScreenPos(kept);
}

void draw_main_layout(uictx::Context& ctx, const MainWindowView& v, const MainWindowParts& parts, MainWindowIntents& out) {
  const MainFrame& f = v.frame;
  if (f.banner_stack) {
    uictx::Panel top("banner_stack", uictx::PanelSide::Top, uictx::PanelSizing::content_height(ctx.memory()), 0, true);
    draw_banner_stack(ctx, v.banners, out);
  }
  {
    uictx::Panel bottom("ptt_bar", uictx::PanelSide::Bottom, uictx::PanelSizing::fixed(kPttBarHeight), 0, true);
    out.ptt_held = draw_ptt_bar(ctx, v.ptt);
  }
  // The rest of the window above the bar holds the header, the side panels and the centre.
  uictx::Panel body("main_body", uictx::PanelSide::Top,
                    std::max(0.0f, ImGui::GetContentRegionAvail().y - kPttBarHeight - ImGui::GetStyle().ItemSpacing.y));
  if (f.narrow) {
    uictx::Panel bar("narrow_bar", uictx::PanelSide::Top, uictx::PanelSizing::content_height(ctx.memory()), 0, true);
    draw_narrow_header(ctx, v, out);
  } else {
    uictx::Panel header("chat_header", uictx::PanelSide::Top, uictx::PanelSizing::content_height(ctx.memory()));
    draw_chat_header(ctx, v, parts, out);
  }
  float right = 0;
  // The side panels give way before the chat column falls below its least width.
  auto kept = [&](const char* id, uictx::PanelSide side, float fallback) {
    const float w = uictx::Panel::remembered_size(ctx.memory(), id, side);
    return w > 0 ? w : fallback;
  };
  const SidePanelFit fit =
      fit_side_panels(ImGui::GetContentRegionAvail().x,
                      f.channels_panel ? kept("channels", uictx::PanelSide::Left, kChannelsPanelWidth) : 0,
                      f.members_column ? kept("users", uictx::PanelSide::Right, kMembersPanelWidth) : 0);
  if (f.channels_panel) {
    uictx::Panel left("channels", uictx::PanelSide::Left,
                      uictx::PanelSizing::resizable_width(ctx.memory(), kChannelsPanelWidth, fit.left.min, fit.left.max), 0, true);
    draw_channels_side_panel(ctx, v, parts, out);
  }
  if (f.members_column) {
    uictx::Panel users("users", uictx::PanelSide::Right,
                       uictx::PanelSizing::resizable_width(ctx.memory(), kMembersPanelWidth, fit.right.min, fit.right.max),
                       theme::im(theme::Palette::BG), true, ImVec4(8, 6, 8, 6));
    right = users.extent().x;
    out.members = draw_online_panel(ctx, v.members_column, parts.members);
    for (auto& c : out.members.commands) out.commands.push_back(std::move(c));
    out.members.commands.clear();
    if (out.members.clear_auto_away) out.clear_auto_away = true;
  }
  {
    uictx::Panel centre("chat", uictx::PanelSide::Central, right);
    if (f.centre == MainCentre::Chat) {
      out.dm_centre.viewed = leave_dm_view(parts.dm);
      if (v.chat) {
        out.chat = draw_chat_panel(ctx, *v.chat, parts.chat, parts.composer, v.chat_inputs);
        if (out.chat.video_slot) draw_video_grid(ctx, v.video_grid, *out.chat.video_slot, out);
        for (auto& c : out.chat.commands) out.commands.push_back(std::move(c));
        out.chat.commands.clear();
      }
    } else {
      out.dm_centre = draw_dm_centre(ctx, v.dm_centre, parts.dm);
      DmCentreIntents& dm = out.dm_centre;
      for (auto& c : dm.commands) out.commands.push_back(std::move(c));
      dm.commands.clear();
      if (dm.invite) out.chat.invite = std::exchange(dm.invite, std::nullopt);
      for (auto& l : dm.open_links) out.chat.open_links.push_back(std::move(l));
      dm.open_links.clear();
      for (auto& e : dm.used_emoji) out.chat.used_emoji.push_back(std::move(e));
      dm.used_emoji.clear();
    }
  }
}

}  // namespace

MainWindowIntents draw_main_window(uictx::Context& ctx, const MainWindowView& v, const MainWindowParts& parts) {
  MainWindowIntents out;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(v.size.x, v.size.y));
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  ImGui::Begin("talvorin-main", nullptr, kFlags);
  switch (v.frame.screen) {
    case MainScreen::Offline: {
      if (v.banners.update.shown) draw_update_notice(ctx, v.banners.update, out);
      if (v.frame.notice_present) draw_notice_banner(ctx, v.banners.notice_text, out);
      const float top = offline_top_space(v.frame.compact, ImGui::GetContentRegionAvail().y);
      ImGui::Dummy(ImVec2(1, top));
      out.offline = draw_offline_screen(ctx, v.offline);
      auto& c = out.offline.picker.commands;
      out.commands.insert(out.commands.end(), c.begin(), c.end());
      c.clear();
      if (out.offline.connection.change_server) {
        out.picker_requested = true;
        out.commands.push_back(net::cmd::RefreshServers{});
      }
      break;
    }
    case MainScreen::Login:
      out.login = draw_login_screen(ctx, v.login);
      out.commands.insert(out.commands.end(), out.login.commands.begin(), out.login.commands.end());
      out.login.commands.clear();
      if (out.login.disconnect) out.picker_requested = true;
      break;
    case MainScreen::Main:
      draw_main_layout(ctx, v, parts, out);
      break;
  }
  ImGui::End();
  if (v.copy_toast) show_toast_area(ctx, copy_toast_label(v.copy_toast));
  // The window host runs after every screen, so its windows stay usable offline.
  out.dialogs = draw_dialog_host(ctx, v.dialogs, parts);
  out.media = draw_media_windows(ctx, v.media, parts.window);
  if (v.confirm) draw_confirm(ctx, *v.confirm, v.confirm_escape, out);
  return out;
}

}  // namespace ui
