// The settings window's step of the frame: its inputs (the device names
// copied under their locks, the microphone level, the mixer's delay, the
// account's state, the hotkey capture), the draw, and what it changed: the
// settings copy, the live voice preferences under their lock in the same
// frame, one device command, the keyboard hook's bindings, the account's
// commands, and on closing the profile for a signed-in account. Then the
// hotkey rows' key capture.

#include "app/app.h"
#include "files/png_codec.h"
#include "uictx/queries.h"
#include "uiprefs/uiprefs.h"
#include "app/voice_delay.h"
#include "audio/base/wire_clock.h"
#include "hotkey/hook_state.h"
#include "net/connection/own_host.h"
#include "servers/servers.h"
#include "ui/offline/offline_screen.h"
#include "ui/settings/settings_window.h"

namespace app {

void App::step_settings_window(uictx::Context& ctx, const state::StateSnapshot& s) {
  take_photo_pick(ctx, false);
  if (!settings_open) return;
  // The crop dialog lives only inside the settings window: kept while it is
  // closed, shown again when it opens.
  files.show_crop_dialog(ctx, [this](std::vector<std::uint8_t> png, std::string name) { set_avatar(std::move(png), name); });
  ui::SettingsWindowInputs in;
  in.area_height = uictx::display_size(ctx).y;
  in.escape = frame_escape_;
  in.confirm_pending = frame_confirm_pending_;
  in.accent = theme::accent();
  in.settings = &settings;
  if (core_.input_devices) in.input_devices = core_.input_devices->get();
  if (core_.output_devices) in.output_devices = core_.output_devices->get();
  in.mic_level = core_.voice_level ? core_.voice_level->load(std::memory_order_relaxed) : 0.0f;
  in.delay = read_voice_delay(audio::voice_delay_breakdown());
  in.now_ms = audio::now_ms();
  in.theme_code = s.current_theme;
  in.hotkey_capturing = static_cast<std::uint8_t>(keys.capture().target);
  in.hotkey_error = keys.capture().message;
  auto& a = in.account;
  a.connected = s.conn_status.kind() == state::ConnStatus::Kind::Connected;
  a.own_host = net::is_own_host(s.session_server);
  a.account_email = s.account_email;
  a.account_error = s.account_error;
  a.login_email = login.email;
  a.login_password = login.password;
  a.domain = session.service_domain().unicode;
  auto& p = in.profile;
  p.theme_accent = theme_accent;
  p.avatar_rejected = files.avatar_rejected();
  p.own = ui::own_channel_entry(s);
  p.avatars = ui::AvatarPictures(pictures.avatars, uictx::input_time(ctx));
  if (settings_ui.settings_tab == static_cast<std::uint8_t>(ui::SettingsTab::Profile))
    for (std::string_view name : art::ART_NAMES)
      if (name.starts_with("ava_")) p.gallery.push_back({std::string(name), pictures.art.texture(ctx, name)});
  const ui::SettingsWindowView view = ui::decide_settings_window(settings_ui, in);
  ui::SettingsWindowIntents intents = ui::draw_settings_window(ctx, view, settings_ui);
  apply_settings_window(ctx, s, intents);
}

void App::apply_settings_window(uictx::Context& ctx, const state::StateSnapshot& s, ui::SettingsWindowIntents& w) {
  settings_ui.mic_peak = w.mic_peak;
  for (const ui::LiveChange& c : w.live) {
    ui::store_live_change(settings, c);
    if (core_.voice_prefs) core_.voice_prefs->update([&](state::VoicePrefs& p) { ui::store_live_change(p, c); });
  }
  for (const ui::FlagChange& f : w.flags)
    if (f.key) settings.*f.key = f.value;
  if (w.devices) {
    settings.input_device = w.devices->input;
    settings.output_device = w.devices->output;
    // A supervisor that is gone drops it; the choice is still saved. One
    // that is stuck (a full queue) refuses it, and the user is told.
    if (core_.audio_cmd_tx.try_send(audio::AudioCmd{audio::SetDevices{w.devices->input, w.devices->output}}) ==
        runtime::SendResult::Full) {
      main_window.notice = audio::kAudioCommandRefused;
      main_window.notice_until = uictx::input_time(ctx) + kCommandRefusedNoticeS;
    }
  }
  // "УПРАВЛЕНИЕ": a binding cleared reaches the hook and the file at once.
  hotkey::HotkeyConfig& hk = keys.hook();
  if (w.hotkey_change && *w.hotkey_change < 3) keys.capture().start(static_cast<hotkey::CaptureTarget>(*w.hotkey_change));
  if (w.hotkey_reset == 1 || w.hotkey_reset == 2) {
    if (*w.hotkey_reset == 1) {
      settings.mute_key.clear();
      hk.mute_vk.store(0);
      hk.mute_down.store(false);
    } else {
      settings.deafen_key.clear();
      hk.deafen_vk.store(0);
      hk.deafen_down.store(false);
    }
    session.save_settings();
  }
  if (w.wave_keys) hotkey::set_wave_keys_enabled(hk, *w.wave_keys);
  // "ОВЕРЛЕЙ": the layout reset is written at once, with or without tiles.
  if (w.reset_overlay_tiles) {
    settings.overlay_tiles.clear();
    session.save_settings();
  }
  if (w.stream_quality) settings.stream_quality = *w.stream_quality;
  if (w.chat_history_gb) settings.chat_history_gb = *w.chat_history_gb;
  // "АККАУНТ": the login fields and buttons as the login screen's.
  auto& l = w.login;
  if (l.email_edit) login.email = *l.email_edit;
  if (l.password_edit) login.password = *l.password_edit;
  if (l.clear_token_pending) session.clear_token_login_pending();
  if (l.rearm_offer_page) login.offer_opened = false;
  if (l.registering) login.profile_pending = true;
  for (auto& c : l.commands) send(std::move(c));
  for (auto& c : w.commands) send(std::move(c));
  if (w.nickname_edit) ui::take_nickname_edit(settings_ui, settings.nickname, *w.nickname_edit);
  if (w.change_nickname) session.connect();
  // "ПРОФИЛЬ": the accent and the theme switch are written at once, the
  // scale when its drag ends; the bio goes with the file on closing.
  if (w.bio_edit) settings.bio = *w.bio_edit;
  if (w.accent) {
    settings.accent_idx = *w.accent;
    session.save_settings();
  }
  if (w.theme_accent) {
    theme_accent = *w.theme_accent;
    (void)uiprefs::save(theme_accent);  // a failure keeps the switch for this run
  }
  if (w.ui_scale) {
    settings.ui_scale = *w.ui_scale;
    // Every window, in points: the widths and heights scale with the text.
    uictx::set_zoom_factor(ctx, *w.ui_scale);
  }
  if (w.save_scale) session.save_settings();
  pictures.fetch(ctx, core_, w.wanted_avatars);
  if (w.gallery) {
    // The built-in picture as PNG; one that does not decode changes nothing.
    if (const auto webp = art::asset_bytes(*w.gallery)) {
      if (auto image = files::decode_image(*webp, files::PixelLayout::Rgba8)) {
        if (auto png = files::encode_png(*image)) set_avatar(std::move(*png), "gallery.png");
      }
    }
  }
  if (w.pick_photo) take_photo_pick(ctx, true);
  if (w.open_feedback) main_window.dialogs.feedback_open = true;
  if (w.open_developer_site) session.open_https(std::string(ui::developer_url()));
  if (w.close) {
    settings_open = false;
    // The file is written by step_settings_closed in this frame; the
    // profile goes to the server only for a signed-in account.
    if (s.account_email) send(net::cmd::SaveProfile{settings.bio, settings.accent_idx});
  }
}

void App::take_photo_pick(uictx::Context& ctx, bool start) {
  auto picked = files.step_photo_pick(ctx, start);
  if (picked.notice) main_window.show_notice(std::move(*picked.notice), uictx::input_time(ctx) + 6);
  if (picked.avatar) set_avatar(std::move(picked.avatar->first), picked.avatar->second);
}

}  // namespace app
