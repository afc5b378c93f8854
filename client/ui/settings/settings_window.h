#pragma once
// The settings window: a fixed two-column body, the list of the eleven
// sections on the left and the selected section on the right. Pure decide,
// thin draw; what the user changed comes back as intents App applies (the
// settings copy, the voice engine's live preferences, the device choice).
// GUI thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/settings/settings.h"
#include "state/shared/snapshot.h"
#include "textures/textures.h"
#include "net/commands/net_command.h"
#include "theme/palette.h"
#include "ui/offline/login_screen.h"
#include "ui/settings/account_email_form.h"
#include "ui/settings/settings_state.h"
#include "ui/voice_bar/voice_bar.h"
#include "uictx/context.h"

namespace state {
struct VoicePrefs;
}

namespace ui {

// Sections by their stored index; the list shows them in kSettingsListOrder.
enum class SettingsTab : std::uint8_t {
  Sound = 0,
  Microphone = 1,
  Profile = 2,
  Feedback = 3,
  Broadcast = 4,
  Controls = 5,
  Overlay = 6,
  Notifications = 7,
  Chat = 8,
  Account = 9,
  About = 10,
};
inline constexpr std::uint8_t kSettingsTabCount = 11;
inline constexpr std::uint8_t kSettingsListOrder[kSettingsTabCount] = {0, 1, 4, 8, 7, 5, 6, 2, 9, 3, 10};

// The window's sizes in points.
// The list holds "ОБРАТНАЯ СВЯЗЬ" in its bold 13 points; the section its toggles'
// longest labels beside their switches.
inline constexpr float kSettingsListWidth = 172, kSettingsContentWidth = 430;
inline constexpr float kSettingsButtonHeight = 32, kSettingsButtonRadius = 10;
inline constexpr float kSettingsInitialW = 600, kSettingsInitialH = 420;
// The largest height: the drawing area less 60, never under 220.
float settings_max_height(float area_height);

struct SettingsSectionButton {
  std::uint8_t index = 0;
  std::string label;  // icon, two spaces, title
  std::string item;   // "settings_tab#<index>"
  theme::Colour colour;
  bool selected = false;
};

// The voice preferences the panel changes live, one per Settings key of the
// same name (the engine hears each in the frame it changes).
enum class LiveKey : std::uint8_t {
  MasterVolume,
  BeepVolume,
  JitterMs,
  MicGain,
  VoxEnabled,
  VoxThreshold,
  VoxHangoverMs,
  NoiseSuppression,
  Agc,
  HighPass,
  EchoSuppression,
  NotifySound,
  NotifyDndInCall,
};
inline constexpr std::size_t kLiveKeyCount = 13;
struct LiveChange {
  LiveKey key = LiveKey::MasterVolume;
  float number = 0;         // the f32 keys
  std::uint32_t whole = 0;  // the u32 keys
  bool flag = false;        // the switches
};
// Stores the change into the Settings key / the VoicePrefs field it names,
// and into no other.
void store_live_change(state::Settings& settings, const LiveChange& change);
void store_live_change(state::VoicePrefs& prefs, const LiveChange& change);

// One device combo of "ЗВУК": "По умолчанию" (no name) first, then the
// names in list order.
struct DeviceCombo {
  std::string id;           // "in_dev" / "out_dev"
  std::string label;        // "Микрофон:" / "Динамики:"
  std::string closed_text;  // the chosen name, or "По умолчанию"
  std::vector<std::optional<std::string>> entries;
  std::optional<std::string> chosen;
};
DeviceCombo decide_device_combo(std::string id, std::string label, const std::vector<std::string>& names,
                                const std::optional<std::string>& chosen);
// Both choices after the popups, sent once when either differs from before.
struct DeviceChoice {
  std::optional<std::string> input, output;
};
std::optional<DeviceChoice> device_change(const std::optional<std::string>& input_before,
                                          const std::optional<std::string>& output_before,
                                          const std::optional<std::string>& input_now,
                                          const std::optional<std::string>& output_now);

// The latency readout under "Буфер голоса".
std::string voice_delay_readout(const VoiceDelayFigures& delay, std::uint32_t now_ms);

// The microphone section's numbers.
// The decaying peak: max(peak, level) (the level alone for a NaN peak) × 0.995.
float next_mic_peak(float peak, float level);
// The VOX warning, empty when none: VOX on, noise suppression off, a peak
// above 0.0005 and 0.8 × threshold above it.
std::string vox_warning(bool vox_enabled, bool noise_suppression, float threshold, float peak);
// "Задержка отпускания" in seconds → whole milliseconds, cut toward zero,
// clamped to the u32 range.
std::uint32_t hangover_ms_from_seconds(float seconds);

// A switch whose key only the settings copy holds (read by the code that
// shows notifications, tiles, video and chat).
struct FlagChange {
  bool state::Settings::*key = nullptr;
  bool value = false;
};

// "ТРАНСЛЯЦИЯ": the quality combo. A stored value above 5 reads "Авто"
// and matches no entry.
inline constexpr std::uint8_t kStreamQualityCount = 6;
std::string stream_quality_closed_text(std::uint8_t value);
std::string stream_quality_entry(std::uint8_t value);  // the popup's text, 0..5

// "ЧАТ": the history limit's slider.
inline constexpr float kHistoryMinGb = 0.05f, kHistoryMaxGb = 10.0f;
float clamp_history_gb(float gb);                // NaN → the least
std::string history_limit_text(float gb);        // one decimal, " ГБ"

// "ОВЕРЛЕЙ": the hint names one member of the current channel's theme.
std::string overlay_hint(std::uint8_t theme_code);

// "УПРАВЛЕНИЕ": the three hotkey rows (push-to-talk, mute, deafen).
enum class HotkeyLook : std::uint8_t { Capturing, Bound, Unbound };
struct HotkeyRowView {
  std::uint8_t index = 0;
  std::string label;     // "Говорить (PTT):" ...
  HotkeyLook look = HotkeyLook::Unbound;
  std::string key_text;  // "нажми клавишу…", the key name, or "не назначена"
  std::string change_item, reset_item;  // "hotkey_change#<i>", "hotkey_reset#<i>"
  bool reset_shown = false;             // mute and deafen, while bound
};
// `capturing`: the row waiting for a key, 3 for none.
std::array<HotkeyRowView, 3> decide_hotkey_rows(const state::Settings& settings, std::uint8_t capturing);
// The wave keys' switch label and hint for the current channel's theme.
struct WaveKeysWording {
  std::string label, hint;
};
WaveKeysWording wave_keys_wording(std::uint8_t theme_code);

// "АККАУНТ".
struct AccountSectionInputs {
  bool connected = false;  // the connection status is Connected
  bool own_host = false;   // net::is_own_host(the session's server)
  std::optional<std::string> account_email, account_error;
  std::string login_email, login_password;  // App::login's fields
  std::string domain;                        // the service's domain, Unicode
};
struct AccountSectionView {
  bool signed_in = false;
  std::string signed_in_line;  // check-circle, two spaces, the e-mail
  std::string site_button;     // globe, two spaces, "Войти через сайт " + domain
  settings::AccountEmailFormView form;
  bool short_warning = false;
  bool offline_line = false;  // "Подключись к серверу, чтобы войти в аккаунт."
  std::optional<std::string> error;
  bool yandex_enabled = false;
  bool nickname_row = false;      // connected: the hint and "Сменить позывной"
  bool nickname_change_enabled = false;
};
AccountSectionView decide_account_section(const AccountSectionInputs& in, const state::Settings& settings);

// "ПРОФИЛЬ".
// The own user among the current channel's users, for the card's picture
// and the photo button's text; none when not in a channel or not listed.
struct OwnChannelEntry {
  std::uint64_t user = 0;
  bool has_avatar = false;
  std::uint32_t version = 0;
};
std::optional<OwnChannelEntry> own_channel_entry(const state::StateSnapshot& snapshot);
// The scale slider's value as stored: round(value × 20) ÷ 20, within 0.8..1.5.
inline constexpr float kScaleMin = 0.8f, kScaleMax = 1.5f;
float stored_ui_scale(float value);
// A built-in picture of the gallery with its texture (names without one are left out).
struct GalleryPicture {
  std::string name;  // "ava_…"
  uictx::TextureHandle texture;
};
struct ProfileSectionInputs {
  bool theme_accent = true;     // App's copy of ui-prefs.json
  bool avatar_rejected = false;
  std::optional<OwnChannelEntry> own;
  AvatarPictures avatars;
  std::vector<GalleryPicture> gallery;
};
struct ProfileSectionView {
  uictx::TextureHandle avatar;          // none: the initial's circle
  std::optional<AvatarWanted> wanted;   // the picture exists and is not ready
  std::string initial;                  // the nickname's first character in upper case, "?" for none
  std::string nickname;
  std::string bio_line;                 // the bio, or the placeholder
  bool bio_placeholder = false;
  std::string bio;                      // the field's text
  std::uint8_t accent_idx = 0;
  bool theme_accent = true;
  float ui_scale = 1.0f;
  bool scale_reset_shown = false;       // more than 0.001 from 1.0
  std::string photo_button;             // image glyph, a space, "Сменить фото" / "Загрузить фото"
  std::vector<std::vector<GalleryPicture>> gallery_rows;  // at most 8 a row
  bool avatar_rejected = false;
};
ProfileSectionView decide_profile_section(const ProfileSectionInputs& in, const state::Settings& settings);

// "О ПРОГРАММЕ".
std::string about_version_line();  // "ЛАДАКС v0.1.0 · сборка 186"

struct SettingsWindowInputs {
  float area_height = 0;          // the application window's drawing area, points
  bool confirm_pending = false;   // the main window holds a confirmation
  bool escape = false;            // the frame's one Escape flag
  theme::Colour accent = theme::Palette::TEXT;
  const state::Settings* settings = nullptr;  // App's copy (read only)
  std::vector<std::string> input_devices, output_devices;
  float mic_level = 0;
  VoiceDelayFigures delay;
  std::uint32_t now_ms = 0;  // the mixer's clock
  std::uint8_t theme_code = 0;  // the current channel's theme
  std::uint8_t hotkey_capturing = 3;  // the row waiting for a key; 3: none
  std::optional<std::string> hotkey_error;  // the last capture's refusal
  AccountSectionInputs account;
  ProfileSectionInputs profile;
};

struct SettingsWindowView {
  std::string title;  // gear, space, "НАСТРОЙКИ"
  float max_height = 0;
  bool close_now = false;  // Escape with no confirmation pending
  std::vector<SettingsSectionButton> sections;  // in list order
  std::uint8_t tab_at_start = 0;
  // "ЗВУК"
  DeviceCombo input, output;
  std::string latency;
  // "МИКРОФОН"
  float mic_level = 0, mic_peak_next = 0;
  std::string vox_warning;
  // the live values as they stand (App's settings copy)
  float master_volume = 1, beep_volume = 0.25f, mic_gain = 1, vox_threshold = 0.03f;
  std::uint32_t jitter_ms = 60, vox_hangover_ms = 800;
  bool vox_enabled = false, noise_suppression = true, agc = true, high_pass = true, echo_suppression = true;
  // "УВЕДОМЛЕНИЯ"
  bool notify_channel_messages = true, notify_dm = true, notify_mentions_only = false, notify_sound = true,
       notify_dnd_in_call = false;
  // "УПРАВЛЕНИЕ"
  std::array<HotkeyRowView, 3> hotkeys;
  std::optional<std::string> hotkey_error;  // x-circle, a space, the refusal
  bool radio_keys = false;
  WaveKeysWording waves;
  // "ОВЕРЛЕЙ"
  bool overlay_enabled = false, overlay_show_media = true;
  std::string overlay_hint;
  // "ТРАНСЛЯЦИЯ"
  bool hide_own_video = false;
  std::uint8_t stream_quality = 0;
  std::string stream_quality_text;
  // "ЧАТ"
  bool chat_photos = true, chat_video_play = true, video_autoplay = true, dm_encrypt_files = true,
       chat_history = true;
  float chat_history_gb = 1.0f;
  // "АККАУНТ"
  AccountSectionView account;
  bool close_to_tray = true;
  std::string nickname;       // the field's text: the blank draft, else the stored name
  std::string nickname_hint;  // under the field while it is blank; "" for none
  // "О ПРОГРАММЕ"
  std::string version_line;
  // "ПРОФИЛЬ"
  ProfileSectionView profile;
};
SettingsWindowView decide_settings_window(const SettingsState& state, const SettingsWindowInputs& in);

// The hint under a blanked nickname field, naming the name that stays.
std::string blank_nickname_hint(const std::string& kept);
// The nickname field's edit: a blank text (white space only) stays in the
// window's draft and leaves `stored` as it was; any other text becomes the
// stored name and ends the draft.
void take_nickname_edit(SettingsState& state, std::string& stored, std::string typed);

struct SettingsWindowIntents {
  bool close = false;                       // the window closes this frame
  std::optional<std::uint8_t> tab;          // a section clicked
  std::vector<LiveChange> live;             // in the order the controls changed
  std::vector<FlagChange> flags;            // switches of the settings copy alone
  std::optional<DeviceChoice> devices;      // one SetDevices with both choices
  float mic_peak = 0;                       // the peak after this frame
  // "УПРАВЛЕНИЕ"
  std::optional<std::uint8_t> hotkey_change;  // "Изменить" on that row: the capture starts
  std::optional<std::uint8_t> hotkey_reset;   // "Сбросить" on that row
  std::optional<bool> wave_keys;              // the switch changed: the hook follows at once
  // "ОВЕРЛЕЙ"
  bool reset_overlay_tiles = false;  // emptied and saved at once
  // "ТРАНСЛЯЦИЯ", "ЧАТ"
  std::optional<std::uint8_t> stream_quality;
  std::optional<float> chat_history_gb;
  // "АККАУНТ": the login screen's intents (the same fields and commands),
  // then this section's own
  LoginIntents login;
  std::vector<net::NetCommand> commands;  // Logout
  std::optional<std::string> nickname_edit;
  bool change_nickname = false;  // App::connect with the edited nickname
  // "ПРОФИЛЬ"
  std::optional<std::string> bio_edit;
  std::optional<std::uint8_t> accent;     // a swatch clicked: stored and saved at once
  std::optional<bool> theme_accent;       // ui-prefs.json at once
  std::optional<float> ui_scale;          // the zoom follows at once
  bool save_scale = false;                // the drag ended or the reset: the file is written
  bool pick_photo = false;                // the chooser opens
  std::optional<std::string> gallery;     // a built-in picture becomes the avatar
  std::vector<AvatarWanted> wanted_avatars;
  // "ОБРАТНАЯ СВЯЗЬ", "О ПРОГРАММЕ"
  bool open_feedback = false;
  bool open_developer_site = false;
};
// The window's frame: the section list writes a click into `state` before
// the content is drawn, so the content follows the click in that frame and
// the highlight (decided from the start of the frame) in the next.
SettingsWindowIntents draw_settings_window(uictx::Context& ctx, const SettingsWindowView& view, SettingsState& state);

}  // namespace ui
