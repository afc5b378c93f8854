#pragma once
// The draws of the settings window's sections that live in
// settings_sections.cpp, called by draw_settings_window for the selected
// section. Internal to ui_settings.

#include "ui/settings/settings_window.h"

namespace ui::settings_draw {

void draw_controls(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out);
void draw_overlay(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out);
void draw_broadcast(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out);
void draw_chat(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out);
void draw_account(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out);
void draw_profile(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out);
void draw_feedback(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out);
void draw_about(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out);

}  // namespace ui::settings_draw
