#pragma once
// The main window's own areas around the screens it lays out: the
// banners' bodies, the channel side panel with the narrow header, and the
// header row, each in the file named beside it. Each registers what a
// click on it does. GUI thread.

#include "ui/main_window/main_window.h"

namespace ui {

// banner_bodies.cpp
void draw_banner_stack(uictx::Context& ctx, const BannerStackView& view, MainWindowIntents& out);
void draw_update_notice(uictx::Context& ctx, const UpdateNoticeView& view, MainWindowIntents& out);
void draw_notice_banner(uictx::Context& ctx, const std::string& text, MainWindowIntents& out);
// channels_side_panel.cpp
void draw_narrow_header(uictx::Context& ctx, const MainWindowView& view, MainWindowIntents& out);
void draw_channels_side_panel(uictx::Context& ctx, const MainWindowView& view, const MainWindowParts& parts,
                              MainWindowIntents& out);
// chat_panel.cpp
void draw_chat_header(uictx::Context& ctx, const MainWindowView& view, const MainWindowParts& parts, MainWindowIntents& out);

}  // namespace ui
