#pragma once
// The areas of the main window whose screens are built elsewhere (the
// login screen and server picker, the channel side panel, the members
// column, the chat column and direct messages, the banners' bodies), each
// in its least form in a file named after it, for those screens to replace.
// Each registers what a click on it does. GUI thread.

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
