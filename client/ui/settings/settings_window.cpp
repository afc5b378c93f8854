// The settings window: its section list, "ЗВУК" and "МИКРОФОН".

#include "ui/settings/settings_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "imgui.h"
#include "imgui_internal.h"  // the section's drawn height (its window's cursor)
#include "state/settings/voice_prefs.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "ui/pieces/level_bar.h"
#include "ui/settings/settings_sections.h"
#include "uictx/internals.h"
#include "uictx/item_registry.h"

namespace ui {

namespace {

namespace ic = theme::icon;

// Both members only refer to text held elsewhere, so decide_settings_window builds owned strings
// from them before they reach the view.
struct SectionName {
  const char* title;
  std::string_view glyph;
};
// Maps a section's stored index to its heading and icon. The numbers must agree with the switch in
// draw_settings_window, because the same index picks what is drawn. The default covers 10 and also
// everything above it, so an out-of-range index still gets a name here while the draw shows no
// content for it.
SectionName section_name(std::uint8_t index) {
  switch (index) {
    case 0: return {"ЗВУК", ic::SPEAKER_HIGH.utf8};
    case 1: return {"МИКРОФОН", ic::MICROPHONE.utf8};
    case 2: return {"ПРОФИЛЬ", ic::USER_CIRCLE.utf8};
    case 3: return {"ОБРАТНАЯ СВЯЗЬ", ic::CHAT_TEARDROP_DOTS.utf8};
    case 4: return {"ТРАНСЛЯЦИЯ", ic::BROADCAST.utf8};
    case 5: return {"УПРАВЛЕНИЕ", ic::GAME_CONTROLLER.utf8};
    case 6: return {"ОВЕРЛЕЙ", ic::MONITOR.utf8};
    case 7: return {"УВЕДОМЛЕНИЯ", ic::BELL.utf8};
    case 8: return {"ЧАТ", ic::CHAT_CIRCLE_TEXT.utf8};
    case 9: return {"АККАУНТ", ic::SHIELD_CHECK.utf8};
    default: return {"О ПРОГРАММЕ", ic::INFO.utf8};
  }
}

// Shown wherever the device is nullopt, both as the closed text of a combo and as its first entry.
// It is display text only and is never stored as a device name.
constexpr const char* kDefaultDevice = "По умолчанию";

}  // namespace

// Leaves 60 points of the area free but never goes below 220: an area of 800 gives 740, while an
// area of 250 would give 190 and so gets 220. Below an area of 280 the floor decides.
float settings_max_height(float area_height) { return std::max(area_height - 60.0f, 220.0f); }

// One mapping for both targets, so Settings and VoicePrefs cannot drift apart. Each target type
// must have every field named here, or the instantiation does not compile.
template <class Target>
static void store_into(Target& t, const LiveChange& c) {
  // The key decides which one of number, whole and flag is read; the other two are ignored. There
  // is no default, so a new LiveKey needs its own case here or its change is silently dropped.
  switch (c.key) {
    case LiveKey::MasterVolume: t.master_volume = c.number; break;
    case LiveKey::BeepVolume: t.beep_volume = c.number; break;
    case LiveKey::JitterMs: t.jitter_ms = c.whole; break;
    case LiveKey::MicGain: t.mic_gain = c.number; break;
    case LiveKey::VoxEnabled: t.vox_enabled = c.flag; break;
    case LiveKey::VoxThreshold: t.vox_threshold = c.number; break;
    case LiveKey::VoxHangoverMs: t.vox_hangover_ms = c.whole; break;
    case LiveKey::NoiseSuppression: t.noise_suppression = c.flag; break;
    case LiveKey::Agc: t.agc = c.flag; break;
    case LiveKey::HighPass: t.high_pass = c.flag; break;
    case LiveKey::EchoSuppression: t.echo_suppression = c.flag; break;
    case LiveKey::NotifySound: t.notify_sound = c.flag; break;
    case LiveKey::NotifyDndInCall: t.notify_dnd_in_call = c.flag; break;
  }
}
void store_live_change(state::Settings& settings, const LiveChange& change) { store_into(settings, change); }
void store_live_change(state::VoicePrefs& prefs, const LiveChange& change) { store_into(prefs, change); }

// Builds the list with nullopt first, meaning the default device, then the names in the order
// given: {"A", "B"} becomes {nullopt, "A", "B"}. Row i of the popup is therefore names[i - 1] for
// i above 0.
DeviceCombo decide_device_combo(std::string id, std::string label, const std::vector<std::string>& names,
                                const std::optional<std::string>& chosen) {
  DeviceCombo c;
  c.id = std::move(id);
  c.label = std::move(label);
  // A vanished device stays the closed text until another entry is picked.
  c.closed_text = chosen ? *chosen : kDefaultDevice;
  c.entries.reserve(names.size() + 1);
  c.entries.emplace_back(std::nullopt);
  for (const auto& n : names) c.entries.emplace_back(n);
  c.chosen = chosen;
  return c;
}

// The outer nullopt means nothing changed, whereas a nullopt inside DeviceChoice means the default
// device. When only one side changes, the result still carries both, so whoever applies it gets
// the complete pair.
std::optional<DeviceChoice> device_change(const std::optional<std::string>& input_before,
                                          const std::optional<std::string>& output_before,
                                          const std::optional<std::string>& input_now,
                                          const std::optional<std::string>& output_now) {
  if (input_before == input_now && output_before == output_now) return std::nullopt;
  return DeviceChoice{input_now, output_now};
}

std::string voice_delay_readout(const VoiceDelayFigures& d, std::uint32_t now_ms) {
  // Figures that are no longer fresh are replaced by a sentence instead of being shown as current.
  // A clock reading of exactly 0 is passed on as 1.
  if (!voice_stats_fresh(d.published_at, now_ms == 0 ? 1 : now_ms))
    return "Задержку голоса видно, пока кто-то говорит.";
  // The size is in bytes, and Cyrillic letters take two each in UTF-8, so leave room when
  // lengthening the text. snprintf cuts off what does not fit rather than writing past the end.
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "Сейчас: задержка голоса ≈%u мс  (опоздание в сети %u/%u мс ср/95, буфер %u мс при цели %u мс, "
                "вывод %u мс)",
                d.total, d.avg_lateness, d.p95_lateness, d.buffer_fill, d.buffer_target, d.output_buffer);
  return buf;
}

// Rises at once to a louder level, then loses 0.5% per call: peak 0.5 with level 0.2 gives 0.4975,
// and with level 0.8 gives 0.796. The decay counts calls, not time, and halves the peak after
// about 138 quiet ones.
float next_mic_peak(float peak, float level) {
  // std::max would keep a NaN peak forever, since comparisons with NaN are false, so a NaN peak is
  // replaced by the level. A NaN level against a normal peak is ignored by the same rule.
  const float held = std::isnan(peak) ? level : std::max(peak, level);
  return held * 0.995f;
}

// Returns an empty string when there is nothing to warn about. The warning needs the peak to be
// under 80% of the threshold: with threshold 0.1, a peak of 0.05 warns and a peak of 0.09 does
// not. A peak of 0.0005 or less is treated as no signal and stays quiet. The negated comparisons
// make a NaN threshold or peak return empty too.
std::string vox_warning(bool vox_enabled, bool noise_suppression, float threshold, float peak) {
  // Under noise suppression the gate ignores the threshold, so it cannot
  // keep the microphone shut.
  if (!vox_enabled || noise_suppression || !(peak > 0.0005f) || !(0.8f * threshold > peak)) return {};
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "Порог VOX (%.3f) выше пика твоего микрофона (%.3f) — передача не включится. Подними усиление, "
                "опусти порог или включи шумоподавление.",
                static_cast<double>(threshold), static_cast<double>(peak));
  return buf;
}

// Drops the fraction of a millisecond: 0.25 s gives 250, 1.2345 s gives 1234. Zero, negative and
// NaN input gives 0, and anything too large gives the biggest uint32 value. These limits come
// before the cast because converting an out-of-range floating value to an integer is undefined
// behaviour.
std::uint32_t hangover_ms_from_seconds(float seconds) {
  const double ms = std::trunc(static_cast<double>(seconds) * 1000.0);
  if (!(ms > 0)) return 0;
  if (ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(ms);
}

// Works out everything the window shows from the state and inputs, changing neither.
// draw_settings_window then reads only this view and reports edits as intents, so a new setting
// needs a line here as well as a row in its section.
SettingsWindowView decide_settings_window(const SettingsState& state, const SettingsWindowInputs& in) {
  SettingsWindowView v;
  v.title = std::string(ic::GEAR.utf8) + " НАСТРОЙКИ";
  v.max_height = settings_max_height(in.area_height);
  // While a confirmation is pending, Escape does not close this window.
  v.close_now = in.escape && !in.confirm_pending;
  v.tab_at_start = state.settings_tab;
  // The order on screen comes from kSettingsListOrder, but each button keeps the stored index, so
  // rearranging the list does not change which section a saved tab refers to.
  for (std::uint8_t index : kSettingsListOrder) {
    const auto name = section_name(index);
    SettingsSectionButton b;
    b.index = index;
    b.label = std::string(name.glyph) + "  " + name.title;
    // This name serves twice in the draw: as the hidden part of the button's ImGui ID and as its
    // name in the item registry.
    b.item = "settings_tab#" + std::to_string(index);
    b.selected = index == state.settings_tab;
    b.colour = b.selected ? in.accent : theme::Palette::MUTED;
    v.sections.push_back(std::move(b));
  }
  // Stands in when in.settings is null, so the rest of the function can read s without checking.
  static const state::Settings kDefaults{};
  const state::Settings& s = in.settings ? *in.settings : kDefaults;
  v.input = decide_device_combo("in_dev", "Микрофон:", in.input_devices, s.input_device);
  v.output = decide_device_combo("out_dev", "Динамики:", in.output_devices, s.output_device);
  v.latency = voice_delay_readout(in.delay, in.now_ms);
  v.mic_level = in.mic_level;
  v.mic_peak_next = next_mic_peak(state.mic_peak, in.mic_level);
  // Uses the peak that already includes this frame's level, so a loud enough sound removes the
  // warning at once.
  v.vox_warning = vox_warning(s.vox_enabled, s.noise_suppression, s.vox_threshold, v.mic_peak_next);
  v.master_volume = s.master_volume;
  v.beep_volume = s.beep_volume;
  v.mic_gain = s.mic_gain;
  v.vox_threshold = s.vox_threshold;
  v.jitter_ms = s.jitter_ms;
  v.vox_hangover_ms = s.vox_hangover_ms;
  v.vox_enabled = s.vox_enabled;
  v.noise_suppression = s.noise_suppression;
  v.agc = s.agc;
  v.high_pass = s.high_pass;
  v.echo_suppression = s.echo_suppression;
  v.notify_channel_messages = s.notify_channel_messages;
  v.notify_dm = s.notify_dm;
  v.notify_mentions_only = s.notify_mentions_only;
  v.notify_sound = s.notify_sound;
  v.notify_dnd_in_call = s.notify_dnd_in_call;
  v.hotkeys = decide_hotkey_rows(s, in.hotkey_capturing);
  v.hotkey_error = in.hotkey_error;
  v.radio_keys = s.radio_keys;
  v.waves = wave_keys_wording(in.theme_code);
  v.overlay_enabled = s.overlay_enabled;
  v.overlay_show_media = s.overlay_show_media;
  v.overlay_hint = overlay_hint(in.theme_code);
  v.hide_own_video = s.hide_own_video;
  v.stream_quality = s.stream_quality;
  v.stream_quality_text = stream_quality_closed_text(s.stream_quality);
  v.chat_photos = s.chat_photos;
  v.chat_video_play = s.chat_video_play;
  v.video_autoplay = s.video_autoplay;
  v.dm_encrypt_files = s.dm_encrypt_files;
  v.chat_history = s.chat_history;
  v.chat_history_gb = clamp_history_gb(s.chat_history_gb);
  v.account = decide_account_section(in.account, s);
  v.close_to_tray = s.close_to_tray;
  // A draft wins even when it is an empty string, because value_or tests whether the optional is
  // set and not what it holds. That lets the field stay blank while the stored name is kept.
  v.nickname = state.nickname_draft.value_or(s.nickname);
  if (state.nickname_draft) {
    v.nickname_hint = blank_nickname_hint(s.nickname);
    // Must come after decide_account_section, which assigns the whole of v.account and would
    // overwrite this flag.
    v.account.nickname_change_enabled = false;
  }
  v.version_line = about_version_line();
  v.profile = decide_profile_section(in.profile, s);
  return v;
}

// The kept name is cut through truncate_chars with a limit of 32, so a long one does not stretch
// the hint.
std::string blank_nickname_hint(const std::string& kept) {
  return "Позывной не может быть пустым — остаётся «" + truncate_chars(kept, 32) + "»";
}

// Empty text or ASCII whitespace alone goes to the draft and leaves the stored name untouched.
// Anything else clears the draft and is stored exactly as typed: " Ann " keeps its spaces, since
// nothing is trimmed.
void take_nickname_edit(SettingsState& state, std::string& stored, std::string typed) {
  if (typed.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
    state.nickname_draft = std::move(typed);
    return;
  }
  state.nickname_draft.reset();
  stored = std::move(typed);
}

// ---------------------------------------------------------------- draw

namespace {

void muted_small(const std::string& text) {
  ImGui::PushFont(theme::font(11));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::MUTED));
  // The text goes through "%s" so that a percent sign inside it is printed and not read as a
  // format.
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// A combo of device names; the chosen entry after the popup.
std::optional<std::string> draw_device_combo(uictx::Context& ctx, const DeviceCombo& c) {
  // Starts from the current choice, so a closed popup or one left without a click returns the same
  // value and device_change sees no difference.
  std::optional<std::string> now = c.chosen;
  ImGui::TextUnformatted(c.label.c_str());
  ImGui::SameLine();
  // A negative width makes ImGui stretch the item to the right edge less that amount, which leaves
  // a scroll bar's width free.
  ImGui::SetNextItemWidth(-ImGui::GetStyle().ScrollbarSize);
  const std::string id = "##" + c.id;
  if (ImGui::BeginCombo(id.c_str(), c.closed_text.c_str())) {
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const auto& e = c.entries[i];
      // Two nullopts compare equal, so the default entry is marked when no device is chosen. If
      // the chosen device is missing from the list, no row is marked.
      const bool sel = e == c.chosen;
      // The row number keeps ImGui IDs distinct when two devices have the same name.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(e ? e->c_str() : kDefaultDevice, sel)) now = e;
      uictx::register_item(ctx, c.id + "#" + std::to_string(i));
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  uictx::register_item(ctx, c.id);
  return now;
}

// Edits value in place and returns true only when the user moved the slider. The final clamp also
// pulls a stored value outside lo..hi into range for the caller, but that alone does not count as
// a change, so merely opening a section sends nothing.
bool slider_f(uictx::Context& ctx, const char* label, const char* item, float& value, float lo, float hi,
              const char* fmt = "%.2f") {
  ImGui::TextUnformatted(label);
  ImGui::SetNextItemWidth(-ImGui::GetStyle().ScrollbarSize);
  const std::string id = std::string("##") + item;
  const bool changed = ImGui::SliderFloat(id.c_str(), &value, lo, hi, fmt, ImGuiSliderFlags_AlwaysClamp);
  uictx::register_item(ctx, item);
  value = std::clamp(value, lo, hi);
  return changed;
}

// Like the other sections, it copies view values into locals for ImGui to edit and turns a change
// into an intent. The view stays const, and an edit is seen in it only after the caller has stored
// it and decided a new view.
void draw_sound(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out) {
  theme::section_header(ctx, "Устройства");
  const auto in_now = draw_device_combo(ctx, v.input);
  const auto out_now = draw_device_combo(ctx, v.output);
  out.devices = device_change(v.input.chosen, v.output.chosen, in_now, out_now);
  theme::section_header(ctx, "Громкость");
  float master = v.master_volume;
  if (slider_f(ctx, "Общая громкость", "master_volume", master, 0.0f, 2.0f))
    out.live.push_back({LiveKey::MasterVolume, master, 0, false});
  float beep = v.beep_volume;
  if (slider_f(ctx, "Громкость уведомлений", "beep_volume", beep, 0.0f, 1.0f))
    out.live.push_back({LiveKey::BeepVolume, beep, 0, false});
  theme::hint(ctx, "Бипы захода, выхода, личных сообщений и хоткеев. 0% — выключить.");
  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Стабильность связи");
  // SliderInt needs a signed int. The clamp to 40..300 comes before the cast back, so a negative
  // number cannot wrap into a huge unsigned one.
  int jitter = static_cast<int>(v.jitter_ms);
  ImGui::TextUnformatted("Буфер голоса");
  ImGui::SetNextItemWidth(-ImGui::GetStyle().ScrollbarSize);
  if (ImGui::SliderInt("##jitter_ms", &jitter, 40, 300, "%d мс", ImGuiSliderFlags_AlwaysClamp))
    out.live.push_back({LiveKey::JitterMs, 0, static_cast<std::uint32_t>(std::clamp(jitter, 40, 300)), false});
  uictx::register_item(ctx, "jitter_ms");
  theme::hint(ctx,
              "Больше — стабильнее на слабом интернете, меньше — ниже задержка. Это НИЖНЯЯ граница: буфер сам "
              "растёт выше неё, когда сеть дрожит, и сам опускается обратно.");
  muted_small(v.latency);
  uictx::register_item(ctx, "voice_delay_readout");
}

// A toggle for settings that travel as a LiveChange. When shown is given, it receives the value
// after any click, so the caller can adapt the rest of the section in the same frame.
void switch_row(uictx::Context& ctx, const char* label, const char* item, bool value, LiveKey key,
                SettingsWindowIntents& out, bool* shown = nullptr) {
  bool b = value;
  if (theme::toggle_row(ctx, label, b).changed) out.live.push_back({key, 0, 0, b});
  uictx::register_item(ctx, item);
  if (shown) *shown = b;
}

void draw_microphone(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out) {
  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Микрофон / передача");
  muted_small("Уровень микрофона");
  // Drawn before the VOX toggle, so it uses the view's value and follows a click only in a later
  // frame.
  draw_level_bar(ctx, v.mic_level, 340, v.vox_enabled, v.vox_threshold);
  if (!v.vox_warning.empty()) {
    theme::warning_label(ctx, v.vox_warning);
    uictx::register_item(ctx, "vox_warning");
  }
  float gain = v.mic_gain;
  if (slider_f(ctx, "Усиление микрофона", "mic_gain", gain, 1.0f, 10.0f))
    out.live.push_back({LiveKey::MicGain, gain, 0, false});
  theme::hint(ctx, "Для тихих микрофонов (ноутбук, дешёвый USB). Подними так, чтобы полоска при обычной речи "
                   "доходила до середины.");
  ImGui::Dummy(ImVec2(0, 4));
  // Holds the switch as it stands after this frame's click, so the threshold and release rows
  // appear or vanish immediately.
  bool vox = v.vox_enabled;
  switch_row(ctx, "Голосовая активация (VOX)", "vox_enabled", v.vox_enabled, LiveKey::VoxEnabled, out, &vox);
  theme::hint(ctx, "Включена — передача сама, когда говоришь; выключена — голос идёт, только пока держишь "
                   "клавишу PTT.");
  if (vox) {
    float threshold = v.vox_threshold;
    if (slider_f(ctx, "Порог срабатывания", "vox_threshold", threshold, 0.0f, 0.3f, "%.3f"))
      out.live.push_back({LiveKey::VoxThreshold, threshold, 0, false});
    // This build's suppressor is speexdsp's preprocessor; under it the gate
    // does not use the threshold.
    theme::hint(ctx, "Ниже — чувствительнее, выше — только громкая речь. При включённом шумоподавлении речь "
                     "отделяет шумоподавитель, и порог не используется.");
    // Stored in milliseconds but edited in seconds: 500 becomes 0.5 on the slider and goes back as
    // 500. The conversion back runs only on a change, so drawing alone never rewrites the stored
    // value.
    float seconds = static_cast<float>(v.vox_hangover_ms) / 1000.0f;
    if (slider_f(ctx, "Задержка отпускания", "vox_hangover", seconds, 0.0f, 2.0f, "%.1f с"))
      out.live.push_back({LiveKey::VoxHangoverMs, 0, hangover_ms_from_seconds(seconds), false});
    theme::hint(ctx, "Сколько эфир держится после того, как ты замолчал, — чтобы не резало окончания фраз.");
  }
  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Обработка голоса");
  switch_row(ctx, "Шумоподавление", "noise_suppression", v.noise_suppression, LiveKey::NoiseSuppression, out);
  theme::hint(ctx, "speexdsp — режет фон: вентиляторы, клавиатуру.");
  switch_row(ctx, "Автоусиление (АРУ)", "agc", v.agc, LiveKey::Agc, out);
  theme::hint(ctx, "Выравнивает громкость голоса.");
  switch_row(ctx, "ВЧ-фильтр", "high_pass", v.high_pass, LiveKey::HighPass, out);
  theme::hint(ctx, "Убирает низкочастотный гул.");
  switch_row(ctx, "Эхоподавление", "echo_suppression", v.echo_suppression, LiveKey::EchoSuppression, out);
  theme::hint(ctx, "Глушит эхо от колонок. Для полного дуплекса лучше наушники.");
}

// The counterpart of switch_row for settings without a LiveKey: the change names its field by a
// pointer to a member of state::Settings, so it needs no case in store_into.
void flag_row(uictx::Context& ctx, const char* label, const char* item, bool value, bool state::Settings::*key,
              SettingsWindowIntents& out) {
  bool b = value;
  if (theme::toggle_row(ctx, label, b).changed) out.flags.push_back({key, b});
  uictx::register_item(ctx, item);
}

// Mixes both routes: the three choices of what to show go out as flags, while the sound and
// do-not-disturb switches go out as live changes. Moving a row between the groups means changing
// its helper too.
void draw_notifications(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out) {
  theme::section_header(ctx, "Что показывать");
  flag_row(ctx, "Сообщения каналов", "notify_channel_messages", v.notify_channel_messages,
           &state::Settings::notify_channel_messages, out);
  flag_row(ctx, "Личные сообщения", "notify_dm", v.notify_dm, &state::Settings::notify_dm, out);
  flag_row(ctx, "Только когда упомянули @меня", "notify_mentions_only", v.notify_mentions_only,
           &state::Settings::notify_mentions_only, out);
  theme::hint(ctx, "Остальные сообщения канала тревожить не будут.");
  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Как показывать");
  switch_row(ctx, "Звук уведомления", "notify_sound", v.notify_sound, LiveKey::NotifySound, out);
  theme::hint(ctx, "Короткий сигнал о новом сообщении. Громкость — во вкладке «Звук».");
  switch_row(ctx, "Не беспокоить, пока я в эфире", "notify_dnd_in_call", v.notify_dnd_in_call,
             LiveKey::NotifyDndInCall, out);
  theme::hint(ctx, "Пока идёт разговор, уведомления молчат.");
}

}  // namespace

// Draws one frame from the view and collects the user's actions in the returned intents. Only the
// selected tab and the measured content height are written straight to state by this function,
// because this frame or the next layout needs them.
SettingsWindowIntents draw_settings_window(uictx::Context& ctx, const SettingsWindowView& v, SettingsState& state) {
  SettingsWindowIntents out;
  // Carries the old peak through unchanged unless the microphone section is drawn below.
  out.mic_peak = state.mic_peak;
  // ImGui sets this to false when the title bar's close button is pressed. Starting it at false
  // for Escape lets both ways of closing meet in out.close at the end, and the window is still
  // drawn for this frame.
  bool open = !v.close_now;
  ImGui::SetNextWindowSize(ImVec2(kSettingsInitialW, kSettingsInitialH), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, v.max_height));
  // ImGui takes the ID only from the part starting at "###", so the visible title can change
  // without the window losing its position.
  const std::string title = v.title + "###settings_window";
  const bool shown = ImGui::Begin(title.c_str(), &open,
                                  ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar |
                                      ImGuiWindowFlags_NoScrollWithMouse);
  if (shown) {
    uictx::register_item(ctx, "settings_window");
    // Both columns scroll on their own inside the largest height: the title
    // bar and the window's padding come off it.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float title_h = ImGui::GetTextLineHeight() + 2 * style.FramePadding.y;
    // The floor of 100 also keeps the clamp below valid, since std::clamp requires its upper bound
    // not to be under its lower one.
    const float most_h = std::max(v.max_height - title_h - 2 * style.WindowPadding.y - style.ItemSpacing.y, 100.0f);
    // As tall as the list of sections or the shown section (as it was last
    // drawn), whichever is taller; past the largest height they scroll.
    const float list_h = static_cast<float>(v.sections.size()) * (kSettingsButtonHeight + 2) + 2;
    // Before any section has been measured, content_height is 0 and the list alone sets the
    // height.
    const float body_h = std::clamp(std::max(list_h, state.content_height), 100.0f, most_h);
    ImGui::BeginChild("##settings_sections", ImVec2(kSettingsListWidth + 2 * style.ScrollbarSize / 3, body_h), false);
    // With no vertical spacing, each button takes its height plus the 2-point gap after it, and
    // one more gap leads the list. list_h above counts on exactly this, so change them together.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(style.ItemSpacing.x, 0));
    ImGui::Dummy(ImVec2(0, 2));
    for (const auto& b : v.sections) {
      ImGui::PushFont(theme::font(13, true));
      ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(b.colour));
      ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kSettingsButtonRadius);
      ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0.0f, 0.5f));
      if (!b.selected) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
      // As wide as the list, or as its column where that is narrower.
      const float list_w = std::min(kSettingsListWidth, ImGui::GetContentRegionAvail().x);
      if (ImGui::Button((b.label + "##" + b.item).c_str(), ImVec2(list_w, kSettingsButtonHeight))) {
        state.settings_tab = b.index;  // the content below reads it this frame
        out.tab = b.index;
      }
      // Tests the view's b.selected and not state.settings_tab, which the click above may just
      // have changed. Otherwise the push and the pop could disagree and unbalance ImGui's colour
      // stack.
      if (!b.selected) ImGui::PopStyleColor();
      ImGui::PopStyleVar(2);
      ImGui::PopStyleColor();
      ImGui::PopFont();
      uictx::register_item(ctx, b.item);
      ImGui::Dummy(ImVec2(0, 2));
    }
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::SameLine();
    uictx::vertical_separator();
    ImGui::SameLine();
    ImGui::BeginChild("##settings_content", ImVec2(kSettingsContentWidth, body_h), false);
    // Hints and labels wrap at the column's edge (less its scroll bar).
    ImGui::PushTextWrapPos(kSettingsContentWidth - style.ScrollbarSize - style.WindowPadding.x);
    // Reads the state and not the view, so a section clicked in the list above is already the one
    // drawn here.
    switch (state.settings_tab) {
      case 0: draw_sound(ctx, v, out); break;
      case 1:
        draw_microphone(ctx, v, out);
        out.mic_peak = v.mic_peak_next;  // the peak decays only while its section is drawn
        break;
      case 2: settings_draw::draw_profile(ctx, v, out); break;
      case 3: settings_draw::draw_feedback(ctx, v, out); break;
      case 4: settings_draw::draw_broadcast(ctx, v, out); break;
      case 5: settings_draw::draw_controls(ctx, v, out); break;
      case 6: settings_draw::draw_overlay(ctx, v, out); break;
      case 7: draw_notifications(ctx, v, out); break;
      case 8: settings_draw::draw_chat(ctx, v, out); break;
      case 9: settings_draw::draw_account(ctx, v, out); break;
      case 10: settings_draw::draw_about(ctx, v, out); break;
      default: break;  // above 10: nothing
    }
    ImGui::PopTextWrapPos();
    {
      // The section's height this frame: a change (another section, a line
      // more) resizes the window in the next frame, asked for now.
      const ImGuiWindow* content = ImGui::GetCurrentWindowRead();
      // Both cursor positions shift together when the column scrolls, so their difference is the
      // full content height even if part of it is out of sight. It must be read after the section
      // is drawn and before EndChild.
      const float h = content->DC.CursorMaxPos.y - content->DC.CursorStartPos.y + style.WindowPadding.y;
      // Differences of up to half a point are ignored, so rounding cannot cause endless repaints:
      // 412.0 to 412.3 is left alone, while 412 to 430 is stored and asks for another frame.
      if (std::abs(h - state.content_height) > 0.5f) {
        state.content_height = h;
        ctx.repaint().request_repaint(ctx.viewport());
      }
    }
    ImGui::EndChild();
  }
  // ImGui requires End for every Begin, even when Begin returned false, so this stays outside the
  // if.
  ImGui::End();
  out.close = !open;
  return out;
}

}  // namespace ui
