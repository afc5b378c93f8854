// The settings window's sections after the sound, microphone and
// notifications ones: "УПРАВЛЕНИЕ", "ОВЕРЛЕЙ", "ТРАНСЛЯЦИЯ", "ЧАТ",
// "АККАУНТ", "ОБРАТНАЯ СВЯЗЬ" and "О ПРОГРАММЕ". Their pure parts first,
// then their draws (called by draw_settings_window for the selected section).

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "ui/common/text_field.h"
#include "ui/common/theme_words.h"
#include "ui/offline/offline_screen.h"
#include "ui/settings/settings_sections.h"
#include "ui/settings/settings_window.h"
#include "uictx/internals.h"
#include "uictx/item_registry.h"

namespace ui {

namespace {

namespace ic = theme::icon;

struct Quality {
  const char* closed;
  const char* entry;
};
constexpr Quality kQualities[kStreamQualityCount] = {
    {"Авто", "Авто (под то, как смотрят)"},
    {"Низкое (экономно)", "Низкое (экономно)"},
    {"Среднее", "Среднее"},
    {"HD / 4K (HEVC)", "HD — 4K30 на HEVC (1152p без)"},
    {"Выше — 4K60 (HEVC)", "Выше — 4K60 на HEVC (1440p без)"},
    {"Максимум — до 8K (HEVC)", "Максимум — до 8K на HEVC (Full HD без)"},
};

std::string trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string stream_quality_closed_text(std::uint8_t value) {
  return value < kStreamQualityCount ? kQualities[value].closed : kQualities[0].closed;
}

std::string stream_quality_entry(std::uint8_t value) {
  return value < kStreamQualityCount ? kQualities[value].entry : std::string();
}

float clamp_history_gb(float gb) {
  if (std::isnan(gb)) return kHistoryMinGb;
  return std::clamp(gb, kHistoryMinGb, kHistoryMaxGb);
}

std::string history_limit_text(float gb) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f ГБ", static_cast<double>(gb));
  return buf;
}

std::string overlay_hint(std::uint8_t theme_code) {
  // The tiles are the X11 desktop's windows over the game: a game that
  // takes the screen for itself covers them.
  return "Для каждого " + std::string(ThemeWords::of(theme_code).member_gen) +
         " в канале — своя плитка поверх игры (видно его видео или трансляцию экрана). Работает в оконном и "
         "безрамочном режиме; в полноэкранном эксклюзивном поверх игры не видно — так устроен рабочий стол X11.";
}

std::array<HotkeyRowView, 3> decide_hotkey_rows(const state::Settings& s, std::uint8_t capturing) {
  const std::pair<const char*, const std::string*> rows[3] = {
      {"Говорить (PTT):", &s.ptt_key}, {"Мут микрофона:", &s.mute_key}, {"Оглохнуть:", &s.deafen_key}};
  std::array<HotkeyRowView, 3> out;
  for (std::uint8_t i = 0; i < 3; ++i) {
    HotkeyRowView& r = out[i];
    r.index = i;
    r.label = rows[i].first;
    const std::string& key = *rows[i].second;
    if (capturing == i) {
      r.look = HotkeyLook::Capturing;
      r.key_text = "нажми клавишу…";
    } else if (!key.empty()) {
      r.look = HotkeyLook::Bound;
      r.key_text = key;
    } else {
      r.look = HotkeyLook::Unbound;
      r.key_text = "не назначена";
    }
    r.change_item = "hotkey_change#" + std::to_string(i);
    r.reset_item = "hotkey_reset#" + std::to_string(i);
    r.reset_shown = i != 0 && !key.empty();
  }
  return out;
}

WaveKeysWording wave_keys_wording(std::uint8_t theme_code) {
  const ThemeWords& w = ThemeWords::of(theme_code);
  return {std::string(w.waves_title) + " F1–F10",
          "Зажми F1–F10 — сразу вещаешь только " + std::string(w.members_dat) +
              " на этой волне, PTT не нужен. Обычная речь слышна всему каналу. ВНИМАНИЕ: F-клавиши начнут "
              "передавать голос — если используешь их в игре, оставь выключенным."};
}

AccountSectionView decide_account_section(const AccountSectionInputs& in, const state::Settings& settings) {
  AccountSectionView v;
  v.signed_in = in.account_email.has_value();
  if (v.signed_in) v.signed_in_line = std::string(ic::CHECK_CIRCLE.utf8) + "  " + *in.account_email;
  v.site_button = std::string(ic::GLOBE.utf8) + "  Войти через сайт " + in.domain;
  v.form = settings::decide_account_email_form(in.login_email, in.login_password, in.own_host, in.connected);
  v.short_warning = v.form.buttons.short_warning;
  v.offline_line = !in.connected;
  v.error = in.account_error;
  v.yandex_enabled = in.connected;
  v.nickname_row = in.connected;
  v.nickname_change_enabled = !trimmed(settings.nickname).empty();
  return v;
}

std::optional<OwnChannelEntry> own_channel_entry(const state::StateSnapshot& s) {
  if (!s.own_user || !s.current_channel) return std::nullopt;
  for (const auto& u : s.user_list)
    if (u.user_id == *s.own_user && u.channel_id == *s.current_channel)
      return OwnChannelEntry{u.user_id, u.has_avatar, u.avatar_ver};
  return std::nullopt;
}

float stored_ui_scale(float value) {
  if (std::isnan(value)) return 1.0f;
  return std::clamp(std::round(value * 20.0f) / 20.0f, kScaleMin, kScaleMax);
}

ProfileSectionView decide_profile_section(const ProfileSectionInputs& in, const state::Settings& s) {
  ProfileSectionView v;
  if (in.own) {
    const auto found = in.avatars.find(in.own->user, in.own->has_avatar, in.own->version);
    v.avatar = found.texture;
    if (!found.texture && found.wanted) v.wanted = AvatarWanted{in.own->user, in.own->version};
  }
  v.initial = s.nickname.empty() ? "?" : upper_initial(s.nickname);
  v.nickname = s.nickname;
  v.bio_placeholder = trimmed(s.bio).empty();
  v.bio_line = v.bio_placeholder ? "— добавь пару слов о себе —" : s.bio;
  v.bio = s.bio;
  v.accent_idx = s.accent_idx;
  v.theme_accent = in.theme_accent;
  v.ui_scale = s.ui_scale;
  v.scale_reset_shown = std::fabs(s.ui_scale - 1.0f) > 0.001f;
  v.photo_button = std::string(ic::IMAGE.utf8) + " " +
                   (in.own && in.own->has_avatar ? "Сменить фото" : "Загрузить фото");
  for (const auto& g : in.gallery) {
    if (!g.texture) continue;
    if (v.gallery_rows.empty() || v.gallery_rows.back().size() == 8) v.gallery_rows.emplace_back();
    v.gallery_rows.back().push_back(g);
  }
  v.avatar_rejected = in.avatar_rejected;
  return v;
}

std::string about_version_line() { return "ЛАДАКС v0.1.0 · сборка " + std::to_string(kClientBuild); }

// ---------------------------------------------------------------- draw

namespace settings_draw {

namespace {

void muted_small(const std::string& text) {
  ImGui::PushFont(theme::font(11));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::MUTED));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void coloured(const std::string& text, theme::Colour c, float size, bool strong = false) {
  ImGui::PushFont(theme::font(size, strong));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(c));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void flag(uictx::Context& ctx, const char* label, const char* item, bool value, bool state::Settings::*key,
          SettingsWindowIntents& out, bool* shown = nullptr) {
  bool b = value;
  if (theme::toggle_row(ctx, label, b).changed) out.flags.push_back({key, b});
  uictx::register_item(ctx, item);
  if (shown) *shown = b;
}

// A button after the last item on its row when the row has room for it,
// else on the next row: a narrow column keeps every button inside it.
void same_line_if_it_fits(const char* button) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float need = style.ItemSpacing.x + ImGui::CalcTextSize(button).x + 2 * style.FramePadding.x;
  const float limit = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  if (ImGui::GetItemRectMax().x + need <= limit) ImGui::SameLine();
}

}  // namespace

void draw_controls(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out) {
  theme::section_header(ctx, "Горячие клавиши");
  for (const HotkeyRowView& r : v.hotkeys) {
    ImGui::PushID(r.index);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(r.label.c_str());
    ImGui::SameLine();
    switch (r.look) {
      case HotkeyLook::Capturing: coloured(r.key_text, theme::accent(), theme::text_size(theme::TextStyle::Body)); break;
      case HotkeyLook::Bound:
        ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Body), true));
        ImGui::TextUnformatted(r.key_text.c_str());
        ImGui::PopFont();
        break;
      case HotkeyLook::Unbound:
        ImGui::PushFont(theme::italic_font(theme::text_size(theme::TextStyle::Body)));
        ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", r.key_text.c_str());
        ImGui::PopFont();
        break;
    }
    uictx::register_item(ctx, "hotkey_key#" + std::to_string(r.index));
    same_line_if_it_fits("Изменить");
    if (ImGui::Button("Изменить")) out.hotkey_change = r.index;
    uictx::register_item(ctx, r.change_item);
    if (r.reset_shown) {
      same_line_if_it_fits("Сбросить");
      if (ImGui::Button("Сбросить")) out.hotkey_reset = r.index;
      uictx::register_item(ctx, r.reset_item);
    }
    ImGui::PopID();
  }
  if (v.hotkey_error) {
    coloured(std::string(ic::X_CIRCLE.utf8) + " " + *v.hotkey_error, theme::Palette::DANGER, 13);
    uictx::register_item(ctx, "hotkey_error");
  }
  muted_small("Клавиши работают глобально — даже когда окно в фоне (в игре). VOX отключает PTT. Громкость по юзерам "
              "— ПКМ в списке канала. Доска канала — F11 (не настраивается). Escape закрывает открытое окно.");
  ImGui::Dummy(ImVec2(0, 6));
  bool waves = v.radio_keys;
  if (theme::toggle_row(ctx, v.waves.label, waves).changed) {
    out.flags.push_back({&state::Settings::radio_keys, waves});
    out.wave_keys = waves;
  }
  uictx::register_item(ctx, "radio_keys");
  theme::hint(ctx, v.waves.hint);
  uictx::register_item(ctx, "radio_keys_hint");
}

void draw_overlay(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out) {
  theme::section_header(ctx, "Оверлей поверх игры");
  bool on = v.overlay_enabled;
  flag(ctx, "Окошко на каждого напарника поверх игры", "overlay_enabled", v.overlay_enabled,
       &state::Settings::overlay_enabled, out, &on);
  theme::hint(ctx, v.overlay_hint);
  if (on) {
    ImGui::Indent();
    ImGui::PushID("overlay_cfg");
    flag(ctx, "Показывать видео и аватар", "overlay_show_media", v.overlay_show_media,
         &state::Settings::overlay_show_media, out);
    theme::hint(ctx, "Выключено — вместо картинки табличка с именем.");
    if (ImGui::Button("Сбросить раскладку плиток")) out.reset_overlay_tiles = true;
    uictx::register_item(ctx, "overlay_reset_tiles");
    theme::hint(ctx, "Плитку тащи мышкой куда удобно; колесо мыши над ней — размер; двойной клик — открыть клиент.");
    ImGui::PopID();
    ImGui::Unindent();
  }
}

void draw_broadcast(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out) {
  theme::section_header(ctx, "Трансляции");
  flag(ctx, "Не показывать мою трансляцию в чате", "hide_own_video", v.hide_own_video,
       &state::Settings::hide_own_video, out);
  theme::hint(ctx, "Свой экран и камеру не дублировать в сетке — себе же видеть не нужно.");
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "Качество моей трансляции:");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-ImGui::GetStyle().ScrollbarSize);
  if (ImGui::BeginCombo("##stream_quality", v.stream_quality_text.c_str())) {
    for (std::uint8_t q = 0; q < kStreamQualityCount; ++q) {
      ImGui::PushID(q);
      if (ImGui::Selectable(stream_quality_entry(q).c_str(), q == v.stream_quality)) out.stream_quality = q;
      uictx::register_item(ctx, "stream_quality#" + std::to_string(q));
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  uictx::register_item(ctx, "stream_quality");
  theme::hint(ctx, "4К/8К раскрываются на аппаратном HEVC — когда ВСЕ зрители умеют его декодировать. Если кто-то не "
                   "умеет — трансляция идёт на H.264 (потолок 4096 px, трафика больше). «Авто» подстраивает качество "
                   "под то, как тебя смотрят: иконка — экономно, полный экран — чётко.");
}

void draw_chat(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out) {
  theme::section_header(ctx, "Медиа в чате");
  flag(ctx, "Показывать фото", "chat_photos", v.chat_photos, &state::Settings::chat_photos, out);
  theme::hint(ctx, "Превью в сообщениях и просмотр с зумом по клику.");
  flag(ctx, "Проигрывать видео", "chat_video_play", v.chat_video_play, &state::Settings::chat_video_play, out);
  theme::hint(ctx, "Кнопка «Смотреть» у видео: скачать и открыть плеером.");
  flag(ctx, "Автовоспроизведение видео", "video_autoplay", v.video_autoplay, &state::Settings::video_autoplay, out);
  theme::hint(ctx, "Короткие видео проигрываются сами — без звука, по кругу.");
  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Хранение");
  flag(ctx, "Шифровать фото из личных сообщений", "dm_encrypt_files", v.dm_encrypt_files,
       &state::Settings::dm_encrypt_files, out);
  theme::hint(ctx, "Фото из ЛС кладутся на диск закодированными (не попадают в галерею) и открываются только в окне "
                   "переписки. Выключено — фото живут только в памяти до выхода.");
  bool history = v.chat_history;
  flag(ctx, "Хранить историю чата на диске", "chat_history", v.chat_history, &state::Settings::chat_history, out,
       &history);
  theme::hint(ctx, "Сообщения каналов сохраняются на этом устройстве и показываются при следующем входе. Выключено — "
                   "чат живёт только до выхода.");
  if (history) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme::im4(theme::Palette::MUTED), "Лимит истории:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-ImGui::GetStyle().ScrollbarSize);
    float gb = v.chat_history_gb;
    // Shown with one decimal, kept as dragged: the least, 0.05, reads "0.1 ГБ".
    if (ImGui::SliderFloat("##chat_history_gb", &gb, kHistoryMinGb, kHistoryMaxGb, "%.1f ГБ",
                           ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat))
      out.chat_history_gb = clamp_history_gb(gb);
    uictx::register_item(ctx, "chat_history_gb");
    theme::hint(ctx, "Старое удаляется первым, когда история превышает лимит.");
  }
}

void draw_account(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out) {
  const AccountSectionView& a = v.account;
  theme::section_header(ctx, "Аккаунт");
  if (!a.signed_in) {
    muted_small("Ты ещё не вошёл. Без аккаунта в приложение не пустят — войди через сайт, Яндекс или почту.");
    ImGui::Dummy(ImVec2(0, 4));
    if (theme::accent_button(ctx, a.site_button).clicked) {
      out.login.clear_token_pending = true;
      out.login.rearm_offer_page = true;
      out.login.commands.push_back(net::cmd::BeginSiteLogin{});
    }
    uictx::register_item(ctx, "account_site_login");
    ImGui::Dummy(ImVec2(0, 6));
    std::string email = a.form.email, password = a.form.password;
    ImGui::SetNextItemWidth(250);
    if (text_field("##account_email", "Почта", email)) out.login.email_edit = email;
    uictx::register_item(ctx, "account_email");
    ImGui::SetNextItemWidth(250);
    if (text_field("##account_password", "Пароль (минимум 8 символов)", password, ImGuiInputTextFlags_Password))
      out.login.password_edit = password;
    uictx::register_item(ctx, "account_password");
    ImGui::Dummy(ImVec2(0, 4));
    settings::draw_account_email_form(ctx, a.form, out.login);
    if (a.short_warning) {
      coloured(kShortPasswordLine, theme::Palette::WARN, 13);
      uictx::register_item(ctx, "account_short_password");
    }
    if (a.offline_line) {
      muted_small("Подключись к серверу, чтобы войти в аккаунт.");
      uictx::register_item(ctx, "account_offline_line");
    }
    if (a.error) {
      coloured(*a.error, theme::Palette::DANGER, 13);
      uictx::register_item(ctx, "account_error_line");
    }
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::BeginDisabled(!a.yandex_enabled);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::rgb(252, 63, 29)));
    const bool yandex = ImGui::Button("Я  Войти через Яндекс");
    ImGui::PopStyleColor();
    ImGui::EndDisabled();
    uictx::register_item(ctx, "account_yandex");
    if (yandex && a.yandex_enabled) {
      out.login.clear_token_pending = true;
      out.login.commands.push_back(net::cmd::RequestYandexAuthUrl{});
    }
  } else {
    coloured(a.signed_in_line, theme::Palette::ONLINE, theme::text_size(theme::TextStyle::Body), true);
    uictx::register_item(ctx, "account_signed_in");
    muted_small("Профиль (о себе, цвет) хранится в аккаунте и переезжает между устройствами.");
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button((std::string(ic::SIGN_OUT.utf8) + "  Выйти из аккаунта").c_str()))
      out.commands.push_back(net::cmd::Logout{});
    uictx::register_item(ctx, "account_logout");
  }
  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Поведение");
  flag(ctx, "Сворачивать в трей при закрытии окна", "close_to_tray", v.close_to_tray, &state::Settings::close_to_tray,
       out);
  theme::hint(ctx, "Связь продолжает работать в фоне. Выход — ПКМ по иконке в трее.");
  theme::section_header(ctx, "Позывной");
  std::string nick = v.nickname;
  ImGui::SetNextItemWidth(250);
  if (text_field("##settings_nickname", "Твой ник", nick)) out.nickname_edit = nick;
  uictx::register_item(ctx, "settings_nickname");
  if (!v.nickname_hint.empty()) {
    coloured(v.nickname_hint, theme::Palette::WARN, 13);
    uictx::register_item(ctx, "settings_nickname_hint");
  }
  if (a.nickname_row) {
    muted_small("Новый позывной применится после переподключения.");
    // The field's edit of this frame counts: a nickname just blanked disables it.
    const bool enabled = out.nickname_edit ? !trimmed(*out.nickname_edit).empty() : a.nickname_change_enabled;
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button("Сменить позывной");
    ImGui::EndDisabled();
    uictx::register_item(ctx, "change_nickname");
    if (clicked && enabled) out.change_nickname = true;
  }
}

void draw_profile(uictx::Context& ctx, const SettingsWindowView& view, SettingsWindowIntents& out) {
  const ProfileSectionView& v = view.profile;
  if (v.wanted) out.wanted_avatars.push_back(*v.wanted);
  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Профиль");
  // The card: its fill goes under the row once the row's size is known.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);
  const ImVec2 card_at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(card_at.x + 10, card_at.y + 10));
  ImGui::BeginGroup();
  if (v.avatar) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(44, 44));
    dl->AddImageRounded(v.avatar->imgui_id(), at, ImVec2(at.x + 44, at.y + 44), ImVec2(0, 0), ImVec2(1, 1),
                        IM_COL32_WHITE, 22);
  } else {
    theme::glyph_circle(ctx, 44, theme::accent(), v.initial);
  }
  uictx::register_item(ctx, "profile_card_picture");
  ImGui::SameLine();
  ImGui::BeginGroup();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
  ImGui::PushFont(theme::font(15, true));
  ImGui::TextUnformatted(v.nickname.c_str());
  ImGui::PopFont();
  ImGui::PushFont(theme::font(11));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::MUTED));
  // One line, cut at the card's edge.
  const float line_w = kSettingsContentWidth - 44 - 60 - ImGui::GetStyle().ScrollbarSize;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  uictx::text_ellipsis(dl, at, at.x + line_w, at.y + ImGui::GetTextLineHeight(), v.bio_line);
  ImGui::Dummy(ImVec2(line_w, ImGui::GetTextLineHeight()));
  uictx::register_item(ctx, "profile_card_bio");
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::PopStyleVar();
  ImGui::EndGroup();
  ImGui::EndGroup();
  const ImVec2 inner_max = ImGui::GetItemRectMax();
  const float card_w = kSettingsContentWidth - ImGui::GetStyle().ScrollbarSize - ImGui::GetStyle().WindowPadding.x;
  const ImVec2 card_max(std::max(inner_max.x + 10, card_at.x + card_w), inner_max.y + 10);
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(card_at, card_max, theme::im(theme::rgb(35, 39, 48)), 10);
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(card_at);
  ImGui::Dummy(ImVec2(card_max.x - card_at.x, card_max.y - card_at.y));
  uictx::register_item(ctx, "profile_card");

  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PushFont(theme::font(13));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "О себе:");
  ImGui::PopFont();
  std::string bio = v.bio;
  const float field_w = kSettingsContentWidth - ImGui::GetStyle().ScrollbarSize - ImGui::GetStyle().WindowPadding.x;
  if (text_area("##profile_bio", bio, ImVec2(field_w, ImGui::GetTextLineHeight() * 2 + ImGui::GetStyle().FramePadding.y * 2)))
    out.bio_edit = bio;
  uictx::register_item(ctx, "profile_bio");
  if (bio.empty() && !ImGui::IsItemActive()) {
    // The field's hint text.
    const ImVec2 min = ImGui::GetItemRectMin();
    dl->AddText(ImVec2(min.x + ImGui::GetStyle().FramePadding.x, min.y + ImGui::GetStyle().FramePadding.y),
                theme::im(theme::Palette::MUTED), "Люблю катки, голос и кланы.");
  }

  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PushFont(theme::font(13));
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "Цвет акцента:");
  ImGui::PopFont();
  for (std::uint8_t i = 0; i < theme::ACCENTS.size(); ++i) {
    if (i) ImGui::SameLine(0, 2);
    ImGui::PushID(i);
    const bool clicked = ImGui::InvisibleButton("##swatch", ImVec2(28, 28));
    const ImVec2 c((ImGui::GetItemRectMin().x + ImGui::GetItemRectMax().x) / 2,
                   (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) / 2);
    dl->AddCircleFilled(c, 11, theme::im(theme::accent_colour(i)), 24);
    if (i == v.accent_idx) dl->AddCircle(c, 13, theme::im(theme::Palette::TEXT), 24, 2);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(theme::ACCENTS[i].name).c_str());
    if (clicked) out.accent = i;
    uictx::register_item(ctx, "accent#" + std::to_string(i));
    ImGui::PopID();
  }
  bool follow = v.theme_accent;
  if (theme::toggle_row(ctx, "Цвет по тематике канала", follow).changed) out.theme_accent = follow;
  uictx::register_item(ctx, "theme_accent");
  theme::hint(ctx, "В канале с тематикой интерфейс принимает её цвет; твой цвет возвращается в обычных каналах.");

  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Масштаб интерфейса");
  ImGui::TextUnformatted("Размер всего интерфейса");
  ImGui::SetNextItemWidth(-ImGui::GetStyle().ScrollbarSize);
  float scale = v.ui_scale;
  if (ImGui::SliderFloat("##ui_scale", &scale, kScaleMin, kScaleMax, "%.2f", ImGuiSliderFlags_AlwaysClamp))
    out.ui_scale = stored_ui_scale(scale);
  // The file is written once, when the drag ends.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    out.save_scale = true;
    if (!out.ui_scale) out.ui_scale = stored_ui_scale(scale);
  }
  uictx::register_item(ctx, "ui_scale");
  theme::hint(ctx, "Крупнее — для 4K-монитора и телевизора, мельче — если хочется больше на экране. 100% — как было.");
  if (v.scale_reset_shown) {
    if (ImGui::Button("Сбросить на 100%")) {
      out.ui_scale = 1.0f;
      out.save_scale = true;
    }
    uictx::register_item(ctx, "ui_scale_reset");
  }

  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Фото профиля");
  if (ImGui::Button(v.photo_button.c_str())) out.pick_photo = true;
  uictx::register_item(ctx, "profile_photo");
  ImGui::Dummy(ImVec2(0, 6));
  muted_small("Или выбери готовый");
  for (const auto& row : v.gallery_rows) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, ImGui::GetStyle().ItemSpacing.y));
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) ImGui::SameLine();
      const GalleryPicture& g = row[i];
      ImGui::PushID(g.name.c_str());
      const bool clicked = ImGui::InvisibleButton("##ava", ImVec2(38, 38));
      if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      dl->AddImageRounded(g.texture->imgui_id(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), ImVec2(0, 0),
                          ImVec2(1, 1), IM_COL32_WHITE, 20);
      if (clicked) out.gallery = g.name;
      uictx::register_item(ctx, "gallery#" + g.name);
      ImGui::PopID();
    }
    ImGui::PopStyleVar();
  }
  if (v.avatar_rejected) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::DANGER));
    ImGui::TextWrapped("Не удалось открыть картинку (или файл >25 МБ)");
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "avatar_rejected");
  } else {
    muted_small("Любое фото — само ужмётся. GIF ≤ 10 МБ останется живым.");
    uictx::register_item(ctx, "photo_hint");
  }
}

void draw_feedback(uictx::Context& ctx, const SettingsWindowView&, SettingsWindowIntents& out) {
  theme::section_header(ctx, "Написать разработчику");
  theme::hint(ctx, "Пожелание, улучшение или баг — можно приложить скриншот.");
  ImGui::Dummy(ImVec2(0, 8));
  if (theme::accent_button(ctx, std::string(ic::CHAT_CIRCLE_TEXT.utf8) + "  Написать разработчику").clicked)
    out.open_feedback = true;
  uictx::register_item(ctx, "open_feedback");
}

void draw_about(uictx::Context& ctx, const SettingsWindowView& v, SettingsWindowIntents& out) {
  theme::section_header(ctx, "Версия");
  coloured(v.version_line, theme::Palette::TEXT, 13);
  uictx::register_item(ctx, "about_version");
  theme::hint(ctx, "Обновление приходит само: когда сервер объявит версию новее, в шапке появится кнопка «Обновить».");
  ImGui::Dummy(ImVec2(0, 8));
  theme::section_header(ctx, "Разработчик");
  ImGui::PushFont(theme::font(13));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::accent()));
  ImGui::TextUnformatted("Стрижмаш");
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) out.open_developer_site = true;
  uictx::register_item(ctx, "developer_link");
}

}  // namespace settings_draw

}  // namespace ui
