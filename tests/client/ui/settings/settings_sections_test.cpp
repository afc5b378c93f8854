// The settings window's controls, overlay, broadcast, chat, account,
// feedback and about sections: their texts by theme and value, the hotkey
// rows, the account's form rules, and on the headless GUI the blocks that
// follow their switch in the same frame and what each click asks for.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "headless_ui.h"
#include "ui/settings/settings_window.h"

namespace {
namespace sections {

// The two text lookups treat an unknown value differently. The closed combo falls back to "Авто",
// so 6, 9 and 255 all read like 0, while the entry lookup returns an empty text for 9 because no
// list row carries that value.
TEST(SettingsBroadcast, QualityTextsAndAnyValueAboveFiveReadsAuto) {
  struct Case {
    std::uint8_t value;
    const char* closed;
  } cases[] = {{0, "Авто"},
               {1, "Низкое (экономно)"},
               {3, "HD / 4K (HEVC)"},
               {5, "Максимум — до 8K (HEVC)"},
               {6, "Авто"},
               {9, "Авто"},
               {255, "Авто"}};
  // The cast makes a failure print the number. A std::uint8_t streamed as it stands would come out
  // as a character.
  for (const auto& c : cases) EXPECT_EQ(ui::stream_quality_closed_text(c.value), c.closed) << int(c.value);
  EXPECT_EQ(ui::stream_quality_entry(0), "Авто (под то, как смотрят)");
  EXPECT_EQ(ui::stream_quality_entry(3), "HD — 4K30 на HEVC (1152p без)");
  EXPECT_EQ(ui::stream_quality_entry(9), "");  // matches no entry
  // The same fallback has to survive the whole window decision: a stored 9 shows "Авто" without
  // the stored setting being rewritten first.
  state::Settings s;
  s.stream_quality = 9;
  ui::SettingsWindowInputs in;
  in.settings = &s;
  const auto v = ui::decide_settings_window({}, in);
  EXPECT_EQ(v.stream_quality_text, "Авто");
}

// The limit is held between 0.05 and 10 before use, so 0 and 0.01 rise to 0.05 and 50 drops to 10.
// NaN compares false with everything and could slip through a plain range check, so it has a row
// of its own and must land on the lower end.
TEST(SettingsChat, HistoryLimitClampsAndReadsWithOneDecimal) {
  struct Case {
    float in, out;
  } cases[] = {{0.0f, 0.05f}, {0.01f, 0.05f}, {0.05f, 0.05f}, {1.0f, 1.0f}, {10.0f, 10.0f}, {50.0f, 10.0f},
               {std::nanf(""), 0.05f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ui::clamp_history_gb(c.in), c.out) << c.in;
  EXPECT_EQ(ui::history_limit_text(1.0f), "1.0 ГБ");
  // One decimal is too coarse for the smallest limit: 0.05f is stored slightly above 0.05 and
  // rounds up, so the lowest setting reads as 0.1. The text is for display and can't be parsed
  // back into the stored value.
  EXPECT_EQ(ui::history_limit_text(0.05f), "0.1 ГБ");
  EXPECT_EQ(ui::history_limit_text(10.0f), "10.0 ГБ");
}

TEST(SettingsControls, RowsShowCaptureBindingOrNoneAndResetOnlyForBoundMuteAndDeafen) {
  state::Settings s;
  s.ptt_key = "Space";
  s.mute_key = "";
  s.deafen_key = "F8";
  struct Case {
    // The index of the row waiting for a key: 0 is push-to-talk, 1 is mute, and 3 means that no
    // row is waiting. A waiting row shows the prompt whether or not it has a binding, as rows 0
    // and 1 show below.
    std::uint8_t capturing;
    ui::HotkeyLook looks[3];
    const char* texts[3];
  } cases[] = {
      {3, {ui::HotkeyLook::Bound, ui::HotkeyLook::Unbound, ui::HotkeyLook::Bound}, {"Space", "не назначена", "F8"}},
      {1, {ui::HotkeyLook::Bound, ui::HotkeyLook::Capturing, ui::HotkeyLook::Bound}, {"Space", "нажми клавишу…", "F8"}},
      {0, {ui::HotkeyLook::Capturing, ui::HotkeyLook::Unbound, ui::HotkeyLook::Bound},
       {"нажми клавишу…", "не назначена", "F8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.capturing));
    const auto rows = ui::decide_hotkey_rows(s, c.capturing);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(rows[i].look, c.looks[i]) << i;
      EXPECT_EQ(rows[i].key_text, c.texts[i]) << i;
    }
    // Push-to-talk never offers a reset, even bound; mute only while bound.
    EXPECT_FALSE(rows[0].reset_shown);
    EXPECT_FALSE(rows[1].reset_shown);
    // Deafen is bound to F8 and is not the waiting row in any of the cases, so its reset has to
    // stay visible while another row captures.
    EXPECT_TRUE(rows[2].reset_shown);
  }
  const auto rows = ui::decide_hotkey_rows(s, 3);
  EXPECT_EQ(rows[0].label, "Говорить (PTT):");
  EXPECT_EQ(rows[1].label, "Мут микрофона:");
  EXPECT_EQ(rows[2].label, "Оглохнуть:");
  // The number after the # is the row's index. The GUI tests click by this name, and the same
  // index comes back in the hotkey_change and hotkey_reset intents.
  EXPECT_EQ(rows[1].change_item, "hotkey_change#1");
}

// Wording is chosen by theme number, and the label and the members' word vary separately: theme 5
// renames the label to "Секции" yet keeps the default "участникам". Numbers without a wording of
// their own, such as 200, get the default text instead of failing.
TEST(SettingsControls, WaveKeysWordingFollowsTheChannelsTheme) {
  struct Case {
    std::uint8_t theme;
    const char* label;
    const char* members;
    // The overlay hint needs the singular form after "Для каждого", while the wave hint needs the
    // plural one, so each theme supplies two forms of the same word.
    const char* member_gen;
  } cases[] = {{0, "Волны F1–F10", "участникам", "участника"},
               {1, "Волны F1–F10", "близким", "близкого"},
               {2, "Радио-волны F1–F10", "бойцам", "бойца"},
               {3, "Линии F1–F10", "коллегам", "коллеги"},
               {5, "Секции F1–F10", "участникам", "участника"},
               {6, "Волны F1–F10", "участникам", "участника"},
               {200, "Волны F1–F10", "участникам", "участника"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.theme));
    const auto w = ui::wave_keys_wording(c.theme);
    EXPECT_EQ(w.label, c.label);
    // The phrase may stand anywhere in this hint, whereas the overlay hint below must begin with
    // its phrase: rfind with position 0 can match only at the start.
    EXPECT_NE(w.hint.find(std::string("вещаешь только ") + c.members + " на этой волне"), std::string::npos) << w.hint;
    EXPECT_EQ(ui::overlay_hint(c.theme).rfind(std::string("Для каждого ") + c.member_gen + " в канале", 0), 0u);
  }
}

// Builds the inputs of a signed-out form. The account's e-mail and error keep their defaults, and
// a test that wants the signed-in view fills in account_email afterwards.
ui::AccountSectionInputs account(bool connected, std::string email, std::string password) {
  ui::AccountSectionInputs a;
  a.connected = connected;
  a.own_host = true;
  a.login_email = std::move(email);
  a.login_password = std::move(password);
  a.domain = "ладакс.рф";
  return a;
}

// Password length is counted in letters, not bytes. "пароль1" has 7 letters but takes 13 bytes in
// UTF-8, so a byte count would let it through; "парольпа" has 8 letters and is accepted. The cases
// also fix which condition is reported: an empty password disables the buttons without the short
// warning, and offline the offline line is shown instead.
TEST(SettingsAccount, TheFormsRulesOfflineAndByPasswordLength) {
  state::Settings s;
  s.nickname = "Анна";
  struct Case {
    const char* name;
    bool connected;
    const char* email;
    const char* password;
    bool enabled, short_warning, offline_line, yandex;
  } cases[] = {
      {"offline", false, "anna@mail.test", "пароль12", false, false, true, false},
      {"blank e-mail", true, "   ", "пароль12", false, false, false, true},
      {"7 Cyrillic letters", true, "anna@mail.test", "пароль1", false, true, false, true},
      {"7 Latin letters", true, "anna@mail.test", "passwor", false, true, false, true},
      {"8 Cyrillic letters", true, "anna@mail.test", "парольпа", true, false, false, true},
      {"empty password", true, "anna@mail.test", "", false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ui::decide_account_section(account(c.connected, c.email, c.password), s);
    EXPECT_FALSE(v.signed_in);
    EXPECT_EQ(v.form.buttons.enabled, c.enabled);
    EXPECT_EQ(v.short_warning, c.short_warning);
    EXPECT_EQ(v.offline_line, c.offline_line);
    // The Yandex button depends on the connection alone. It stays enabled with a blank e-mail or a
    // short password, since neither field takes part in that sign-in.
    EXPECT_EQ(v.yandex_enabled, c.yandex);
    EXPECT_EQ(v.nickname_row, c.connected);
    // The site button never depends on the connection; it names the Cyrillic domain.
    EXPECT_NE(v.site_button.find("  Войти через сайт ладакс.рф"), std::string::npos);
  }
  // A present account e-mail switches the section to its signed-in view, even though the login
  // fields are blank. The error is passed on in that view too, so a failure after sign-in is not
  // lost.
  auto in = account(true, "", "");
  in.account_email = "anna@mail.test";
  in.account_error = "Неверный пароль";
  const auto signed_in = ui::decide_account_section(in, s);
  EXPECT_TRUE(signed_in.signed_in);
  EXPECT_NE(signed_in.signed_in_line.find("  anna@mail.test"), std::string::npos);
  EXPECT_EQ(signed_in.error, std::optional<std::string>("Неверный пароль"));
}

// Blank means nothing but whitespace, tabs included. " Б " is accepted because one visible letter
// is enough; the spaces around it do not count against it.
TEST(SettingsAccount, ABlankNicknameDisablesTheChange) {
  struct Case {
    const char* nick;
    bool enabled;
  } cases[] = {{"Анна", true}, {"", false}, {"   ", false}, {" \t ", false}, {" Б ", true}};
  for (const auto& c : cases) {
    state::Settings s;
    s.nickname = c.nick;
    EXPECT_EQ(ui::decide_account_section(account(true, "", ""), s).nickname_change_enabled, c.enabled) << c.nick;
  }
}

TEST(SettingsAccount, ABlankedNicknameStaysADraftAndTheFieldSaysWhichNameIsKept) {
  struct Case {
    const char* typed;
    const char* stored_after;   // the settings copy's nickname after the edit
    bool draft;                 // the field holds a blank draft
    const char* field;          // the field's text in the next frame
    const char* hint;           // "" for none
  } cases[] = {
      {"", "Анна", true, "", "Позывной не может быть пустым — остаётся «Анна»"},
      {"   ", "Анна", true, "   ", "Позывной не может быть пустым — остаётся «Анна»"},
      {" \t\n", "Анна", true, " \t\n", "Позывной не может быть пустым — остаётся «Анна»"},
      {"Борис", "Борис", false, "Борис", ""},
      {" Б ", " Б ", false, " Б ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    state::Settings s;
    s.nickname = "Анна";
    ui::SettingsState st;
    // The edit is routed by its content. Blank text goes into the draft and leaves the stored
    // nickname alone, so the settings never hold a blank name from typing; other text is stored
    // exactly as typed, which is why " Б " keeps its spaces.
    ui::take_nickname_edit(st, s.nickname, c.typed);
    EXPECT_EQ(s.nickname, c.stored_after);
    EXPECT_EQ(st.nickname_draft.has_value(), c.draft);
    ui::SettingsWindowInputs in;
    in.settings = &s;
    // Connected on purpose: offline there would be no nickname row, and here the draft alone must
    // account for the disabled button, since the stored name is still the valid "Анна".
    in.account = account(true, "", "");
    const auto v = ui::decide_settings_window(st, in);
    // The field shows the draft when there is one, not the stored name. Otherwise "Анна" would
    // jump back into the field as soon as the user cleared it.
    EXPECT_EQ(v.nickname, c.field);
    EXPECT_EQ(v.nickname_hint, c.hint);
    EXPECT_EQ(v.account.nickname_change_enabled, !c.draft) << "no reconnect under a blank name";
  }
  // A real name typed after the blank one ends the draft and is stored.
  state::Settings s;
  s.nickname = "Анна";
  ui::SettingsState st;
  ui::take_nickname_edit(st, s.nickname, "");
  ui::take_nickname_edit(st, s.nickname, "Вера");
  EXPECT_FALSE(st.nickname_draft);
  EXPECT_EQ(s.nickname, "Вера");
}

// The expected line is written out in full, so a change of the version or of the build number has
// to be made here as well.
TEST(SettingsAbout, VersionLineNamesTheBuild) { EXPECT_EQ(ui::about_version_line(), "ЛАДАКС v0.1.0 · сборка 186"); }

// The scale snaps to steps of 0.05 between 0.8 and 1.5. For 1.23, 1.23 × 20 = 24.6 rounds to 25,
// and 25 / 20 = 1.25; 1.02 gives 20.4 and falls back to 1.0, while 1.03 gives 20.6 and becomes
// 1.05. NaN becomes the neutral 1.0, not the lower end as with the history limit.
TEST(SettingsProfile, ScaleStoresTwentiethsWithinItsRange) {
  struct Case {
    float in, out;
  } cases[] = {{1.23f, 1.25f}, {0.8f, 0.8f}, {1.5f, 1.5f}, {1.0f, 1.0f}, {1.02f, 1.0f}, {1.03f, 1.05f},
               {0.5f, 0.8f}, {3.0f, 1.5f}, {std::nanf(""), 1.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(ui::stored_ui_scale(c.in), c.out) << c.in;
}

// The initial is the first letter in upper case, which has to work for Cyrillic as well as Latin,
// with "?" when there is no name. A bio of spaces alone counts as missing, but " Лётчик " is shown
// with its spaces untouched.
TEST(SettingsProfile, CardInitialBioAndPhotoButton) {
  struct Case {
    const char* nick;
    const char* bio;
    std::optional<ui::OwnChannelEntry> own;
    const char* initial;
    const char* bio_line;
    const char* button;
  } cases[] = {
      {"", "", std::nullopt, "?", "— добавь пару слов о себе —", "Загрузить фото"},
      {"анна", "   ", std::nullopt, "А", "— добавь пару слов о себе —", "Загрузить фото"},
      {"борис", " Лётчик ", ui::OwnChannelEntry{1, false, 0}, "Б", " Лётчик ", "Загрузить фото"},
      {"zed", "x", ui::OwnChannelEntry{1, true, 4}, "Z", "x", "Сменить фото"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nick);
    state::Settings s;
    s.nickname = c.nick;
    s.bio = c.bio;
    ui::ProfileSectionInputs in;
    in.own = c.own;
    const auto v = ui::decide_profile_section(in, s);
    EXPECT_EQ(v.initial, c.initial);
    EXPECT_EQ(v.bio_line, c.bio_line);
    // The expected flag is derived from the text: among these rows only the placeholder begins
    // with a dash, so a bio starting with one could not be added here without changing this check.
    EXPECT_EQ(v.bio_placeholder, std::string(c.bio_line).rfind("—", 0) == 0);
    EXPECT_NE(v.photo_button.find(std::string(" ") + c.button), std::string::npos);
    EXPECT_FALSE(v.avatar);
    // A picture that exists is wanted while the cache has none.
    EXPECT_EQ(v.wanted.has_value(), c.own && c.own->has_avatar);
  }
}

TEST(SettingsProfile, ResetShownOnlyAwayFromOneAndGalleryRowsOfEight) {
  struct Case {
    float scale;
    bool shown;
  } cases[] = {{1.0f, false}, {1.0005f, false}, {1.25f, true}, {0.8f, true}, {0.998f, true}};
  // The comparison with 1.0 has a tolerance, so a scale that is off by float noise does not offer
  // a reset: 1.0005 still counts as one, but 0.998 does not.
  for (const auto& c : cases) {
    state::Settings s;
    s.ui_scale = c.scale;
    EXPECT_EQ(ui::decide_profile_section({}, s).scale_reset_shown, c.shown) << c.scale;
  }
  ui::ProfileSectionInputs in;
  const auto tex = std::make_shared<const uictx::Texture>(uictx::Texture{"t", 5, 8, 8});
  // Picture 3 has no texture, which leaves 23 of the 24 for the rows: 8, 8 and 7.
  for (int i = 0; i < 24; ++i) in.gallery.push_back({"ava_" + std::to_string(i), i == 3 ? nullptr : tex});
  const auto v = ui::decide_profile_section(in, state::Settings{});
  ASSERT_EQ(v.gallery_rows.size(), 3u);
  EXPECT_EQ(v.gallery_rows[0].size(), 8u);
  EXPECT_EQ(v.gallery_rows[1].size(), 8u);
  EXPECT_EQ(v.gallery_rows[2].size(), 7u);  // the one without a texture is left out
  // Pictures are filtered before they are split into rows, so ava_4 moves up into the fourth place
  // and no gap is left.
  EXPECT_EQ(v.gallery_rows[0][3].name, "ava_4");
}

// The entry is found only when three things hold: the own user is known, a current channel is set,
// and the user's record is in that same channel. The test adds them one at a time and expects
// nothing until the last one fits.
TEST(SettingsProfile, OwnEntryOnlyInTheCurrentChannel) {
  state::StateSnapshot s;
  messages::UserInfo me;
  me.user_id = 7;
  me.channel_id = 2;
  me.has_avatar = true;
  me.avatar_ver = 3;
  s.user_list.push_back(me);
  EXPECT_FALSE(ui::own_channel_entry(s));
  s.own_user = 7;
  EXPECT_FALSE(ui::own_channel_entry(s));  // in no channel
  s.current_channel = 1;
  // The record says channel 2 while the current channel is 1, so a matching user id alone must not
  // be enough.
  EXPECT_FALSE(ui::own_channel_entry(s));
  s.current_channel = 2;
  const auto e = ui::own_channel_entry(s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->user, 7u);
  EXPECT_TRUE(e->has_avatar);
  EXPECT_EQ(e->version, 3u);
}

// ---- on the headless GUI ----

struct Rig {
  testui::HeadlessUi ui{1280, 800};
  state::Settings settings;
  ui::SettingsState state;
  ui::AccountSectionInputs account;
  // No row is capturing. The rig does not change this when a row asks for a capture, so the rows
  // stay as they were after such a click.
  std::uint8_t capturing = 3;
  // One entry per drawn frame, including frames in which nothing was asked for. Tests can
  // therefore tell a request made once from one repeated over several frames.
  std::vector<ui::SettingsWindowIntents> all;
  // Plays the part of the window's owner: decide from the current values, draw, then write the
  // reported changes back. Because the write comes after the draw, a decision made in the same
  // frame still holds the old values, and anything that must react at once has to be handled by
  // the drawing itself. Intents that are not written back here are only recorded.
  void draw() {
    ui::SettingsWindowInputs in;
    in.area_height = 800;
    in.settings = &settings;
    in.account = account;
    in.hotkey_capturing = capturing;
    const auto v = ui::decide_settings_window(state, in);
    auto out = ui::draw_settings_window(ui.ctx(), v, state);
    for (const auto& f : out.flags) settings.*f.key = f.value;
    if (out.stream_quality) settings.stream_quality = *out.stream_quality;
    if (out.chat_history_gb) settings.chat_history_gb = *out.chat_history_gb;
    if (out.ui_scale) settings.ui_scale = *out.ui_scale;
    if (out.nickname_edit) settings.nickname = *out.nickname_edit;
    if (out.login.email_edit) account.login_email = *out.login.email_edit;
    if (out.login.password_edit) account.login_password = *out.login.password_edit;
    // Moved last, since the lines above still read from it.
    all.push_back(std::move(out));
  }
  std::function<void()> fn() {
    // The callback holds a pointer to this rig, so the rig must stay in place for as long as the
    // callback is used.
    return [this] { draw(); };
  }
  // Draws the section before anything is clicked, so its items exist, and then drops the intents
  // of those frames. Counts made later cover only what the test itself does.
  void open(std::uint8_t tab) {
    state.settings_tab = tab;
    ui.frame(fn());
    ui.frame(fn());
    all.clear();
  }
  bool has(const std::string& label) { return ui.ctx().items().find(label).has_value(); }
  // Counts frames whose intents match, not requests: two commands in one frame still count as one,
  // which is why some tests also check the size of the command list.
  template <class F>
  std::size_t count(F&& pred) {
    std::size_t n = 0;
    for (const auto& i : all) n += pred(i) ? 1 : 0;
    return n;
  }
};

// The decision for the click's frame was made with the overlay still on, so the block can vanish
// in that frame only if the drawing uses the switch's new value. The second click checks the way
// back.
TEST(SettingsSectionsUi, OverlayOffHidesItsBlockInTheFrameOfTheClick) {
  Rig r;
  r.settings.overlay_enabled = true;
  r.open(6);
  ASSERT_TRUE(r.has("overlay_show_media"));
  ASSERT_TRUE(r.has("overlay_reset_tiles"));
  ASSERT_TRUE(r.ui.click("overlay_enabled", r.fn()));
  EXPECT_FALSE(r.settings.overlay_enabled);
  EXPECT_FALSE(r.has("overlay_show_media"));  // the click's own frame
  EXPECT_FALSE(r.has("overlay_reset_tiles"));
  ASSERT_TRUE(r.ui.click("overlay_enabled", r.fn()));
  EXPECT_TRUE(r.has("overlay_reset_tiles"));
  r.all.clear();
  ASSERT_TRUE(r.ui.click("overlay_reset_tiles", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return i.reset_overlay_tiles; }), 1u);
}

TEST(SettingsSectionsUi, QualityComboStoresTheChosenValue) {
  Rig r;
  r.open(4);
  ASSERT_TRUE(r.ui.click("stream_quality", r.fn()));
  // Gives the list opened by the click a frame to draw, so that its entries can be found. The
  // number in an entry's name is the value it stores.
  r.ui.frame(r.fn());
  ASSERT_TRUE(r.ui.click("stream_quality#3", r.fn()));
  EXPECT_EQ(r.settings.stream_quality, 3);
  ASSERT_TRUE(r.ui.click("hide_own_video", r.fn()));
  EXPECT_TRUE(r.settings.hide_own_video);
}

TEST(SettingsSectionsUi, HistoryOffHidesTheLimitButKeepsItAndTheSliderStopsAtItsEnds) {
  Rig r;
  r.open(8);
  // The distances are far wider than the window, so the slider must stop at its ends instead of
  // running on: 10 on the right and 0.05 on the left.
  ASSERT_TRUE(r.ui.drag("chat_history_gb", {3000, 0}, r.fn()));
  EXPECT_FLOAT_EQ(r.settings.chat_history_gb, 10.0f);
  ASSERT_TRUE(r.ui.drag("chat_history_gb", {-6000, 0}, r.fn()));
  EXPECT_FLOAT_EQ(r.settings.chat_history_gb, 0.05f);
  ASSERT_TRUE(r.ui.click("chat_history", r.fn()));
  EXPECT_FALSE(r.settings.chat_history);
  EXPECT_FALSE(r.has("chat_history_gb"));
  // Hiding the slider must not touch the stored limit, so switching the history on again brings
  // back the user's choice.
  EXPECT_FLOAT_EQ(r.settings.chat_history_gb, 0.05f);
}

TEST(SettingsSectionsUi, ChatSwitchesMoveOnlyTheirKey) {
  const std::pair<const char*, bool state::Settings::*> cases[] = {
      {"chat_photos", &state::Settings::chat_photos},
      {"chat_video_play", &state::Settings::chat_video_play},
      {"video_autoplay", &state::Settings::video_autoplay},
      {"dm_encrypt_files", &state::Settings::dm_encrypt_files},
      {"chat_history", &state::Settings::chat_history}};
  for (const auto& [item, key] : cases) {
    SCOPED_TRACE(item);
    Rig r;
    r.open(8);
    // Taken after the section has been opened, so the comparison covers the click alone. Putting
    // the one key back and comparing the whole settings then catches any other key that moved,
    // including keys added later.
    const state::Settings before = r.settings;
    ASSERT_TRUE(r.ui.click(item, r.fn()));
    state::Settings back = r.settings;
    EXPECT_NE(back.*key, before.*key);
    back.*key = before.*key;
    EXPECT_EQ(back, before);
  }
}

TEST(SettingsSectionsUi, HotkeyRowsAskForTheCaptureAndTheReset) {
  Rig r;
  r.settings.mute_key = "M";
  r.open(5);
  EXPECT_FALSE(r.has("hotkey_reset#0"));  // push-to-talk: never
  EXPECT_TRUE(r.has("hotkey_reset#1"));
  EXPECT_FALSE(r.has("hotkey_reset#2"));  // deafen unbound
  EXPECT_FALSE(r.has("hotkey_error"));
  ASSERT_TRUE(r.ui.click("hotkey_change#2", r.fn()));
  // The window only asks for the capture and names the row. Starting it is left to the owner, and
  // the same goes for the reset below: mute_key still holds "M" in this rig after the click.
  EXPECT_EQ(r.count([](const auto& i) { return i.hotkey_change == std::optional<std::uint8_t>(2); }), 1u);
  ASSERT_TRUE(r.ui.click("hotkey_reset#1", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return i.hotkey_reset == std::optional<std::uint8_t>(1); }), 1u);
  ASSERT_TRUE(r.ui.click("radio_keys", r.fn()));
  EXPECT_TRUE(r.settings.radio_keys);
  // This switch reports twice: as a flag that the rig stores, and as wave_keys with the new value.
  // Dropping either one fails here.
  EXPECT_EQ(r.count([](const auto& i) { return i.wave_keys == std::optional<bool>(true); }), 1u);
}

TEST(SettingsSectionsUi, OfflineOnlyTheSiteButtonActs) {
  Rig r;
  r.account.connected = false;
  r.account.own_host = true;
  // The e-mail and the 8-letter password would satisfy the form, so the missing connection is the
  // only thing left that can hold the buttons back.
  r.account.login_email = "anna@mail.test";
  r.account.login_password = "парольпа";
  r.open(9);
  EXPECT_TRUE(r.has("account_offline_line"));
  for (const char* item : {"account_email_login", "account_email_register", "account_yandex"}) {
    // A disabled button is still drawn and can be hit, so the click succeeds; what matters is that
    // no command follows from it.
    ASSERT_TRUE(r.ui.click(item, r.fn())) << item;
  }
  EXPECT_EQ(r.count([](const auto& i) { return !i.login.commands.empty(); }), 0u);
  ASSERT_TRUE(r.ui.click("account_site_login", r.fn()));
  ASSERT_EQ(r.count([](const auto& i) { return i.login.commands.size() == 1; }), 1u);
  for (const auto& i : r.all)
    if (!i.login.commands.empty()) {
      EXPECT_TRUE(std::holds_alternative<net::cmd::BeginSiteLogin>(static_cast<const net::NetCommandAlternatives&>(i.login.commands[0])));
      // The command does not travel alone. The same intents must also ask for the pending token to
      // be cleared and for the offer page to be rearmed, and the owner has to act on all three.
      EXPECT_TRUE(i.login.clear_token_pending);
      EXPECT_TRUE(i.login.rearm_offer_page);
    }
}

TEST(SettingsSectionsUi, SevenLettersWarnKhakiEightEnableTheForm) {
  Rig r;
  r.account.connected = true;
  r.account.own_host = true;
  r.account.login_email = "anna@mail.test";
  r.account.login_password = "пароль1";
  r.open(9);
  EXPECT_TRUE(r.has("account_short_password"));
  ASSERT_TRUE(r.ui.click("account_email_login", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return !i.login.commands.empty(); }), 0u);
  // The letter is added to the end of the existing text, and the rig stores the edit for the next
  // decision.
  ASSERT_TRUE(r.ui.type_into("account_password", "я", r.fn()));
  EXPECT_EQ(r.account.login_password, "пароль1я");
  // The warning belongs to the decision made before the edit arrived, so one more frame is needed
  // before it can disappear.
  r.ui.frame(r.fn());
  EXPECT_FALSE(r.has("account_short_password"));
  r.all.clear();
  ASSERT_TRUE(r.ui.click("account_email_login", r.fn()));
  ASSERT_EQ(r.count([](const auto& i) { return i.login.commands.size() == 1; }), 1u);
}

TEST(SettingsSectionsUi, SignedInShowsTheAddressAndLogsOut) {
  Rig r;
  r.account.connected = true;
  r.account.account_email = "anna@mail.test";
  r.open(9);
  EXPECT_TRUE(r.has("account_signed_in"));
  EXPECT_FALSE(r.has("account_email"));
  ASSERT_TRUE(r.ui.click("account_logout", r.fn()));
  // Logging out is reported in the window's own command list, not in the login form's, which is
  // not drawn while signed in.
  ASSERT_EQ(r.count([](const auto& i) { return i.commands.size() == 1; }), 1u);
  for (const auto& i : r.all) {
    if (!i.commands.empty()) {
      EXPECT_TRUE(std::holds_alternative<net::cmd::Logout>(static_cast<const net::NetCommandAlternatives&>(i.commands[0])));
    }
  }
}

TEST(SettingsSectionsUi, ABlankedNicknameCannotBeApplied) {
  Rig r;
  r.account.connected = true;
  r.settings.nickname = "Анна";
  r.open(9);
  ASSERT_TRUE(r.ui.click("change_nickname", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return i.change_nickname; }), 1u);
  // Written straight into the settings, past the draft handling, so this checks that a blank name
  // which is already stored also blocks the change.
  r.settings.nickname = "   ";
  r.ui.frame(r.fn());
  r.all.clear();
  ASSERT_TRUE(r.ui.click("change_nickname", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return i.change_nickname; }), 0u);
  // Offline the row is not offered; the field stays.
  r.account.connected = false;
  r.ui.frame(r.fn());
  EXPECT_FALSE(r.has("change_nickname"));
  EXPECT_TRUE(r.has("settings_nickname"));
}

TEST(SettingsSectionsUi, FeedbackAndDeveloperLinkAskTheirOpening) {
  Rig r;
  r.open(3);
  ASSERT_TRUE(r.ui.click("open_feedback", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return i.open_feedback; }), 1u);
  // Opening another section clears the recorded intents, so the counts for the two sections do not
  // mix.
  r.open(10);
  EXPECT_TRUE(r.has("about_version"));
  ASSERT_TRUE(r.ui.click("developer_link", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return i.open_developer_site; }), 1u);
}

TEST(SettingsSectionsUi, TheScaleFollowsTheDragAndIsSavedOnceWhenItEnds) {
  Rig r;
  r.open(2);
  ASSERT_TRUE(r.ui.drag("ui_scale", {3000, 0}, r.fn(), 6));
  std::size_t moves = 0, saves = 0;
  for (const auto& i : r.all) {
    moves += i.ui_scale ? 1 : 0;
    saves += i.save_scale ? 1 : 0;
  }
  // The scale is reported in several frames so that the interface can follow the pointer, but
  // saving is asked for once, so a long drag does not cause a save at each step.
  EXPECT_GE(moves, 2u);
  EXPECT_EQ(saves, 1u);
  // The save comes with the last frame of the drag and carries the final scale along, so the owner
  // need not remember the value from an earlier frame.
  EXPECT_TRUE(r.all.back().save_scale);
  EXPECT_EQ(r.all.back().ui_scale, std::optional<float>(1.5f));
  // Keeps the scale away from 1.0, since the reset button is not shown at 1.0. The reset then has
  // to deliver the new value and the save request in one frame.
  r.settings.ui_scale = 1.5f;
  r.ui.frame(r.fn());
  r.all.clear();
  ASSERT_TRUE(r.ui.click("ui_scale_reset", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return i.save_scale && i.ui_scale == std::optional<float>(1.0f); }), 1u);
}

TEST(SettingsSectionsUi, SwatchesBioAndPhotoButton) {
  Rig r;
  r.open(2);
  ASSERT_TRUE(r.ui.click("accent#5", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return i.accent == std::optional<std::uint8_t>(5); }), 1u);
  ASSERT_TRUE(r.ui.click("theme_accent", r.fn()));
  // The rig only records the accent choices, so the switch still stands at its initial on position
  // and the click asks for off.
  EXPECT_EQ(r.count([](const auto& i) { return i.theme_accent == std::optional<bool>(false); }), 1u);
  ASSERT_TRUE(r.ui.click("profile_photo", r.fn()));
  EXPECT_EQ(r.count([](const auto& i) { return i.pick_photo; }), 1u);
  ASSERT_TRUE(r.ui.type_into("profile_bio", "Лётчик", r.fn()));
  bool edited = false;
  // Typing may report partial texts on the way, so it is enough that one frame carried the whole
  // word.
  for (const auto& i : r.all) edited |= i.bio_edit == std::optional<std::string>("Лётчик");
  EXPECT_TRUE(edited);
  EXPECT_TRUE(r.has("photo_hint"));
  EXPECT_FALSE(r.has("avatar_rejected"));
}

TEST(SettingsSectionsUi, EachSectionDrawsOnlyItsOwnControls) {
  // The first control of each section, by stored index; tab 11 draws none.
  const std::pair<std::uint8_t, const char*> firsts[] = {{2, "ui_scale"}, {3, "open_feedback"},  {4, "stream_quality"},
                                                         {5, "hotkey_change#0"}, {6, "overlay_enabled"},
                                                         {8, "chat_photos"},     {9, "close_to_tray"},
                                                         {10, "developer_link"}};
  for (std::uint8_t tab : {2, 3, 4, 5, 6, 8, 9, 10, 11}) {
    SCOPED_TRACE(int(tab));
    Rig r;
    r.open(tab);
    // Checks both directions for each pair: a section's control must be present in its own tab and
    // absent in the others. With tab 11 no pair matches, so none of the controls may appear.
    for (const auto& [t, item] : firsts) EXPECT_EQ(r.has(item), t == tab) << item;
  }
}

}  // namespace sections
}  // namespace
