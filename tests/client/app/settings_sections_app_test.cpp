// The settings window's controls, overlay, broadcast, account, feedback and
// about sections on the application object: the hotkey capture over real
// frames (a taken key, Escape, a key held at the click, an unsupported key,
// closing), the reset and the wave keys reaching the keyboard hook, the
// overlay reset written at once, and the account's commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app_rig.h"
#include "hotkey/hotkey_config.h"
#include "hotkey/key_names.h"
#include "fake/fake_file_dialog.h"
#include "run_command.h"
#include "service_constants.h"
#include "ui/settings/settings_window.h"

namespace {
namespace settings_sections_app {

// Answers from the items of the last drawn frame; after a change the tests run a frame before they
// ask.
bool has(testapp::AppRig& r, const std::string& label) { return r.ui.ctx().items().find(label).has_value(); }
// The clicks and drags take this to run the application's frames while they play the input.
std::function<void()> frame_of(testapp::AppRig& r) {
  return [&r] { r.app->update(r.ui.ctx()); };
}

// The settings window open on its controls section, with a hook configuration the test can read.
// Bindings live in three places, the settings, cfg and the file, and the tests check that these
// change together or not at all.
struct Controls {
  testapp::AppRig r;
  hotkey::HotkeyConfig cfg;
  std::filesystem::path file;
  explicit Controls(std::string mute = "") {
    // The application writes key codes and switches into cfg, where the keyboard hook would read
    // them.
    r.app->keys.use_hook(&cfg);
    // Set in the settings only. A test that needs the key in the hook as well stores its code in
    // cfg.mute_vk itself.
    r.app->settings.mute_key = std::move(mute);
    r.app->settings_open = true;
    r.app->settings_ui.settings_tab = 5;
    r.frame();
    r.frame();
    file = r.appdata() / "TALVORIN" / "settings.json";
    // Removed after the opening frames, so the file exists later only if the step under test wrote
    // it.
    std::filesystem::remove(file);
  }
  // "Изменить" on a row, then one quiet frame (the capture arms).
  void capture(int row) {
    // Row 0 is push-to-talk, 1 is mute and 2 is deafen. A failed ASSERT leaves this helper but not
    // the test that called it.
    ASSERT_TRUE(r.ui.click("hotkey_change#" + std::to_string(row), frame_of(r)));
    r.frame();
  }
  void press(const std::string& name) {
    r.ui.key_named(name);
    r.frame();
  }
};

TEST(SettingsControlsApp, MutesKeyWhileCapturingPushToTalkIsRefusedAndChangesNothing) {
  Controls c("M");
  c.capture(0);
  EXPECT_EQ(c.r.app->keys.capture().target, hotkey::CaptureTarget::PushToTalk);
  EXPECT_TRUE(has(c.r, "hotkey_key#0"));
  // M belongs to mute, so the refusal has to end the capture and leave both bindings, the hook and
  // the file as they were.
  c.press("M");
  EXPECT_EQ(c.r.app->keys.capture().message, std::optional<std::string>("«M» уже занята другой функцией"));
  EXPECT_EQ(c.r.app->keys.capture().target, hotkey::CaptureTarget::None);
  EXPECT_EQ(c.r.app->settings.ptt_key, "Space");
  EXPECT_EQ(c.r.app->settings.mute_key, "M");
  EXPECT_EQ(c.cfg.ptt_vk.load(), 0u);
  EXPECT_FALSE(std::filesystem::exists(c.file));
  // The message is set while the key is handled; the row under the bindings appears with the next
  // drawing.
  c.r.frame();
  EXPECT_TRUE(has(c.r, "hotkey_error"));  // shown under the rows
}

TEST(SettingsControlsApp, EscapeEndsTheCaptureAndClosesTheWindow) {
  Controls c;
  c.capture(1);
  // Escape is not taken as a binding: in one frame it ends the capture and closes the window, and
  // the mute key stays unset.
  c.r.ui.key(uictx::Key::Escape);
  c.r.frame();
  EXPECT_FALSE(c.r.app->settings_open);
  EXPECT_EQ(c.r.app->keys.capture().target, hotkey::CaptureTarget::None);
  EXPECT_FALSE(c.r.app->keys.capture().message);
  EXPECT_EQ(c.r.app->settings.mute_key, "");
  EXPECT_TRUE(std::filesystem::exists(c.file));  // saved as every closing
}

TEST(SettingsControlsApp, AKeyHeldAtTheClickIsNotTakenTheNextPressIs) {
  Controls c;
  // Held before the click, as when a key is still down while the mouse is used. While it is down,
  // the presses of K are ignored and the capture keeps waiting.
  c.r.ui.hold_key(true);
  // Clicked directly, because capture() would add a frame whose point is to arm the capture.
  ASSERT_TRUE(c.r.ui.click("hotkey_change#1", frame_of(c.r)));
  c.press("K");  // still held: not armed
  c.press("K");
  EXPECT_EQ(c.r.app->settings.mute_key, "");
  EXPECT_EQ(c.r.app->keys.capture().target, hotkey::CaptureTarget::Mute);
  c.r.ui.hold_key(false);
  // One frame with nothing held is what arms the capture; without it J would be ignored like K.
  c.r.frame();  // all released: armed
  c.press("J");
  EXPECT_EQ(c.r.app->settings.mute_key, "J");
  // The hook works with key codes and the settings with names, so the name is translated before
  // the two are compared.
  EXPECT_EQ(c.cfg.mute_vk.load(), *hotkey::vk_from_name("J"));
  EXPECT_EQ(c.r.app->keys.capture().target, hotkey::CaptureTarget::None);
  EXPECT_TRUE(std::filesystem::exists(c.file));  // saved at once
}

TEST(SettingsControlsApp, AnUnsupportedKeyIsNamedInTheRefusalAndClosingClearsIt) {
  Controls c;
  c.capture(2);
  // This key has a name but cannot be bound, so the refusal can say which one it was.
  c.press("Copy");
  EXPECT_EQ(c.r.app->keys.capture().message, std::optional<std::string>("клавиша «Copy» не поддерживается"));
  EXPECT_EQ(c.r.app->settings.deafen_key, "");
  EXPECT_EQ(c.cfg.deafen_vk.load(), 0u);
  // A capture running when the window closes ends with it.
  c.capture(0);
  // Closed through the flag and not by Escape, so it is the frame that notices the closed window
  // and ends the capture.
  c.r.app->settings_open = false;
  c.r.frame();
  EXPECT_EQ(c.r.app->keys.capture().target, hotkey::CaptureTarget::None);
  EXPECT_FALSE(c.r.app->keys.capture().message);
  // Put there by hand with the window already closed and no capture running: an old message must
  // not wait for the next opening.
  c.r.app->keys.capture().message = "«M» уже занята другой функцией";
  c.r.frame();
  EXPECT_FALSE(c.r.app->keys.capture().message);
}

// A key the system names not at all (Pause, Caps Lock) ends the capture with
// a hint under the rows and keeps the binding, in the hook and in the file.
TEST(SettingsControlsApp, AKeyWithoutANameEndsTheCaptureWithAHint) {
  Controls c("M");
  // The hook gets the old code too, so the check after the refusal shows that the code was kept
  // and not merely never set.
  c.cfg.mute_vk.store(*hotkey::vk_from_name("M"));
  c.capture(1);
  ASSERT_EQ(c.r.app->keys.capture().target, hotkey::CaptureTarget::Mute);
  c.press("");
  EXPECT_EQ(c.r.app->keys.capture().target, hotkey::CaptureTarget::None);
  EXPECT_EQ(c.r.app->keys.capture().message,
            std::optional<std::string>("эта клавиша не поддерживается — выберите другую"));
  EXPECT_EQ(c.r.app->settings.mute_key, "M");
  EXPECT_EQ(c.cfg.mute_vk.load(), *hotkey::vk_from_name("M"));
  EXPECT_FALSE(std::filesystem::exists(c.file));
  c.r.frame();
  EXPECT_TRUE(has(c.r, "hotkey_error"));
  // The next capture still takes a named key.
  c.capture(1);
  c.press("K");
  EXPECT_EQ(c.r.app->settings.mute_key, "K");
}

TEST(SettingsControlsApp, PushToTalkBindsAndClearsTheTransmitFlag) {
  Controls c;
  // As if the old key were held and the microphone open. The hook will not see that key released
  // under its new binding, so taking F7 has to clear the flag, or the transmission would go on.
  c.cfg.transmit_flag = std::make_shared<std::atomic<bool>>(true);
  c.capture(0);
  c.press("F7");
  EXPECT_EQ(c.r.app->settings.ptt_key, "F7");
  EXPECT_EQ(c.cfg.ptt_vk.load(), *hotkey::vk_from_name("F7"));
  EXPECT_FALSE(c.cfg.transmit_flag->load());
}

TEST(SettingsControlsApp, ResetClearsTheBindingInTheHookAndTheFile) {
  Controls c("M");
  c.cfg.mute_vk.store(*hotkey::vk_from_name("M"));
  // As if the mute key were down at the reset. With the code gone its release would no longer be
  // matched, so the mark has to be cleared along with it.
  c.cfg.mute_down.store(true);
  ASSERT_TRUE(c.r.ui.click("hotkey_reset#1", frame_of(c.r)));
  EXPECT_EQ(c.r.app->settings.mute_key, "");
  EXPECT_EQ(c.cfg.mute_vk.load(), 0u);
  EXPECT_FALSE(c.cfg.mute_down.load());
  EXPECT_TRUE(std::filesystem::exists(c.file));
  // The reset button is drawn only for a row that has a binding, so it is gone in the next frame.
  c.r.frame();
  EXPECT_FALSE(has(c.r, "hotkey_reset#1"));
}

TEST(SettingsControlsApp, TheWaveKeysSwitchReachesTheHookAtOnce) {
  Controls c;
  // Clicked on and off again, with the hook checked right after each click and without an extra
  // frame.
  ASSERT_TRUE(c.r.ui.click("radio_keys", frame_of(c.r)));
  EXPECT_TRUE(c.r.app->settings.radio_keys);
  EXPECT_TRUE(c.cfg.wave_keys_enabled.load());
  ASSERT_TRUE(c.r.ui.click("radio_keys", frame_of(c.r)));
  EXPECT_FALSE(c.cfg.wave_keys_enabled.load());
}

TEST(SettingsOverlayApp, ResetWithNoTilesStillWritesTheFile) {
  // With no tiles the reset changes nothing in the settings, yet it has to write the file; a save
  // made only on a difference would fail the first pass.
  for (bool tiles : {false, true}) {
    SCOPED_TRACE(tiles);
    testapp::AppRig r;
    if (tiles) r.app->settings.overlay_tiles[7] = state::OverlayTile{};
    r.app->settings.overlay_enabled = true;
    r.app->settings_open = true;
    r.app->settings_ui.settings_tab = 6;
    r.frame();
    r.frame();
    const auto file = r.appdata() / "TALVORIN" / "settings.json";
    std::filesystem::remove(file);
    ASSERT_TRUE(r.ui.click("overlay_reset_tiles", frame_of(r)));
    EXPECT_TRUE(r.app->settings.overlay_tiles.empty());
    EXPECT_TRUE(std::filesystem::exists(file));
    // The window is still open, so the file came from the reset itself and not from closing.
    EXPECT_TRUE(r.app->settings_open);
  }
}

TEST(SettingsAccountApp, OfflineOnlyTheSiteButtonSends) {
  testapp::AppRig r;
  // The form is filled in, so it is the missing connection and not an empty field that holds the
  // commands back.
  r.app->login.email = "anna@mail.test";
  r.app->login.password = "парольпа";
  r.app->session.token_login_sent(std::chrono::steady_clock::now());  // a saved-token login under way
  r.app->login.offer_opened = true;
  r.app->settings_open = true;
  r.app->settings_ui.settings_tab = 9;
  r.frame();
  r.frame();
  r.drain();
  EXPECT_TRUE(has(r, "account_offline_line"));
  for (const char* item : {"account_email_login", "account_email_register", "account_yandex"})
    ASSERT_TRUE(r.ui.click(item, frame_of(r))) << item;
  // The three buttons could be clicked, and none of them sent a command.
  EXPECT_TRUE(r.drain().empty());
  ASSERT_TRUE(r.ui.click("account_site_login", frame_of(r)));
  EXPECT_EQ(r.drain_of<net::cmd::BeginSiteLogin>().size(), 1u);
  // Signing in through the site takes the place of the saved-token login and of the offer that was
  // open, so both marks are cleared.
  EXPECT_FALSE(r.app->session.token_login_pending());
  EXPECT_FALSE(r.app->login.offer_opened);
}

TEST(SettingsAccountApp, ConnectedTheFormRegistersAndTheNicknameReconnects) {
  testapp::AppRig r;
  r.connect_state();
  // The address is built from the list of own hosts, so the test follows that list when it
  // changes.
  r.state->change_without_repaint(
      [](state::State& s) { s.session_server = std::string(service::kOwnHosts[0]) + ":7001"; });
  // The spaces are there to be trimmed: the command carries the bare address.
  r.app->login.email = "  anna@mail.test ";
  r.app->login.password = "парольпа";
  r.app->settings_open = true;
  r.app->settings_ui.settings_tab = 9;
  r.frame();
  r.frame();
  r.drain();
  ASSERT_TRUE(r.ui.click("account_email_register", frame_of(r)));
  const auto reg = r.drain_of<net::cmd::AuthRegister>();
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0].email, "anna@mail.test");
  EXPECT_TRUE(r.app->login.profile_pending);
  // Typing adds to the rig's own nickname, so the field ends as Анна-2. The settings follow while
  // typing; the server hears of it only when the button sends a new Connect.
  ASSERT_TRUE(r.ui.type_into("settings_nickname", "-2", frame_of(r)));
  EXPECT_EQ(r.app->settings.nickname, "Анна-2");
  ASSERT_TRUE(r.ui.click("change_nickname", frame_of(r)));
  const auto connects = r.drain_of<net::cmd::Connect>();
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].nickname, "Анна-2");
}

TEST(SettingsAccountApp, SignedInLogsOut) {
  testapp::AppRig r;
  r.sign_in_to_lobby();
  r.app->settings_open = true;
  r.app->settings_ui.settings_tab = 9;
  r.frame();
  r.frame();
  // Signing in has sent commands of its own; they are removed before the logout is counted.
  r.drain();
  EXPECT_TRUE(has(r, "account_signed_in"));
  ASSERT_TRUE(r.ui.click("account_logout", frame_of(r)));
  EXPECT_EQ(r.drain_of<net::cmd::Logout>().size(), 1u);
}

TEST(SettingsFeedbackApp, TheButtonOpensTheFeedbackDialog) {
  testapp::AppRig r;
  r.sign_in_to_lobby();
  r.app->settings_open = true;
  // The feedback section holds just the button; the dialog it opens belongs to the main window,
  // and so does the flag checked below.
  r.app->settings_ui.settings_tab = 3;
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.click("open_feedback", frame_of(r)));
  EXPECT_TRUE(r.app->main_window.dialogs.feedback_open);
}

TEST(SettingsBroadcastApp, TheQualityChoiceLandsInTheSettingsCopy) {
  testapp::AppRig r;
  r.app->settings_open = true;
  r.app->settings_ui.settings_tab = 4;
  r.frame();
  r.frame();
  // The first click opens the list and the second takes an entry, with a frame between them so
  // that the entries are drawn. Entry 5 is stored as the number 5.
  ASSERT_TRUE(r.ui.click("stream_quality", frame_of(r)));
  r.frame();
  ASSERT_TRUE(r.ui.click("stream_quality#5", frame_of(r)));
  EXPECT_EQ(r.app->settings.stream_quality, 5);
}

// ---- "ПРОФИЛЬ"

// A 1 × 1 GIF with one image separator (0x2C) and nothing else of that value.
const std::vector<std::uint8_t> kStillGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                             0xFF, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};

// The profile section open over a fake file dialog, for the tests about pictures, scale, accent
// and bio. A picture goes from write() to choose(), through the application's file reading, and
// ends in the crop dialog, in an upload or in a refusal.
struct Profile {
  testapp::AppRig r{1280, 800, false, true};
  // Not owned: the dialog is moved into the application's files part, and this pointer stays valid
  // as long as that keeps it.
  platform::FakeFileDialog* dialog = nullptr;
  Profile() {
    auto fake = std::make_unique<platform::FakeFileDialog>();
    dialog = fake.get();
    r.app->files.set_dialog(std::move(fake));
    r.app->settings_open = true;
    r.app->settings_ui.settings_tab = 2;
    r.frame();
    r.frame();
    r.drain();
  }
  std::filesystem::path write(const std::string& name, std::vector<std::uint8_t> bytes) {
    const auto p = r.appdata() / name;
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the path is returned. Binary mode keeps them unchanged.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // "Загрузить фото", the file chosen, then frames until its read is taken.
  void choose(const std::filesystem::path& p) {
    ASSERT_TRUE(r.ui.click("profile_photo", frame_of(r)));
    // Answers the request that the click made, so the order matters: with no dialog open there
    // would be nothing to answer.
    ASSERT_TRUE(dialog->choose({p}));
    // The comma runs a frame first and then asks whether the read is still going on, so at least
    // one frame passes. 400 rounds of 5 ms give the read about two seconds before the loop gives
    // up and the checks that follow fail.
    for (int i = 0; i < 400 && (r.frame(), r.app->files.photo_pick_busy()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    r.frame();
  }
};

TEST(SettingsProfileApp, AGifWithOneSeparatorGoesToTheCropTwoStraightToTheAvatar) {
  {
    Profile p;
    p.choose(p.write("still.gif", kStillGif));
    EXPECT_TRUE(p.r.app->files.crop().has_value());
    EXPECT_TRUE(p.r.drain_of<net::cmd::UploadAvatar>().empty());
    EXPECT_TRUE(has(p.r, "crop_apply"));
  }
  {
    Profile p;
    auto animated = kStillGif;
    // A second image block goes in before the last byte, so the file now has two separators. That
    // count is what tells an animation, which cropping would reduce to one picture, from a still
    // one.
    animated.insert(animated.end() - 1, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0});
    p.choose(p.write("anim.gif", animated));
    EXPECT_FALSE(p.r.app->files.crop().has_value());
    const auto up = p.r.drain_of<net::cmd::UploadAvatar>();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].data, animated);  // unchanged, so it stays animated
    EXPECT_EQ(up[0].kind, messages::AvatarKind::Gif);
  }
}

TEST(SettingsProfileApp, TwentyFiveMebibytesAreAcceptedOneByteMoreIsRefused) {
  // 25 × 1024 × 1024 is 26,214,400, which is still accepted; the second size is one byte over.
  for (std::size_t size : {std::size_t{26'214'400}, std::size_t{26'214'401}}) {
    SCOPED_TRACE(size);
    Profile p;
    auto bytes = kStillGif;
    // Padded with zeros, so the separator count stays at one. The accepted file therefore goes to
    // the crop dialog and not straight to an upload, and neither pass sends anything.
    bytes.resize(size, 0);
    // A copy from before the choice, to show that neither the refusal nor the crop touches the
    // settings.
    const state::Settings before = p.r.app->settings;
    p.choose(p.write("big.gif", bytes));
    const bool refused = size > 26'214'400;
    EXPECT_EQ(p.r.app->files.avatar_rejected(), refused);
    EXPECT_EQ(has(p.r, "avatar_rejected"), refused);
    EXPECT_EQ(p.r.app->files.crop().has_value(), !refused);
    EXPECT_TRUE(p.r.drain_of<net::cmd::UploadAvatar>().empty());
    EXPECT_EQ(p.r.app->settings, before);
  }
}

TEST(SettingsProfileApp, TheCropDialogShowsOnlyWhileTheWindowIsOpen) {
  Profile p;
  p.choose(p.write("still.gif", kStillGif));
  ASSERT_TRUE(has(p.r, "crop_apply"));
  // Closing the window hides the dialog but keeps the picture in the files part, so it comes back
  // with the next opening and need not be chosen again.
  p.r.app->settings_open = false;
  p.r.frame();
  p.r.frame();
  EXPECT_FALSE(has(p.r, "crop_apply"));
  EXPECT_TRUE(p.r.app->files.crop().has_value());
  p.r.app->settings_open = true;
  p.r.frame();
  EXPECT_TRUE(has(p.r, "crop_apply"));
}

TEST(SettingsProfileApp, AGalleryPictureIsSentAsAValidPng) {
  Profile p;
  ASSERT_TRUE(has(p.r, "gallery#ava_fox"));
  ASSERT_TRUE(p.r.ui.click("gallery#ava_fox", frame_of(p.r)));
  const auto up = p.r.drain_of<net::cmd::UploadAvatar>();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].kind, messages::AvatarKind::Png);
  const auto file = p.write("sent.png", up[0].data);
  // Another decoder judges the bytes that were sent, so an encoder and a reader that share a
  // mistake cannot agree with each other. load() decodes the whole picture, where open() alone
  // would read little more than the header. It needs Python with Pillow on the machine that runs
  // the tests.
  const auto r = tal_test::run_command(
      {"/usr/bin/python3", "-c",
       "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\nprint(im.format, im.width, im.height)\n",
       file.string()},
      p.r.appdata(), {}, std::chrono::seconds(60));
  EXPECT_EQ(r.status, 0) << r.err;
  // The gallery picture goes out as a 256 by 256 square.
  EXPECT_EQ(r.out, "PNG 256 256\n");
  EXPECT_FALSE(p.r.app->files.avatar_rejected());
}

TEST(SettingsProfileApp, ScaleFollowsLiveAndTheFileIsWrittenWhenTheDragEnds) {
  Profile p;
  const auto file = p.r.appdata() / "TALVORIN" / "settings.json";
  std::filesystem::remove(file);
  // Far past the end of the slider, so the scale stops at its largest value, 1.5, and the zoom has
  // followed by the time the drag ends.
  ASSERT_TRUE(p.r.ui.drag("ui_scale", {4000, 0}, frame_of(p.r)));
  EXPECT_FLOAT_EQ(p.r.app->settings.ui_scale, 1.5f);
  EXPECT_FLOAT_EQ(uictx::zoom_factor(p.r.ui.ctx()), 1.5f);
  EXPECT_TRUE(std::filesystem::exists(file));
  // Removed again, so the check at the end speaks for the reset and not for the drag.
  std::filesystem::remove(file);
  // The whole interface follows, not only the text: the next frame lays
  // out in points, 1.5 pixels each.
  float display_w = 0;
  // The display size is read inside the frame, before the update, because that is the size the
  // layout works with.
  p.r.ui.frame([&] {
    display_w = ImGui::GetIO().DisplaySize.x;
    p.r.app->update(p.r.ui.ctx());
  });
  EXPECT_FLOAT_EQ(uictx::zoom_factor(p.r.ui.ctx()), 1.5f);
  // Points times scale give pixels: a width of 1280 pixels at 1.5 is laid out as about 853.3
  // points.
  EXPECT_NEAR(display_w * 1.5f, p.r.ui.pixel_size().x, 0.01f);
  // At 1.5 the section is taller than the window's view: scrolled to the
  // reset button, as a person would.
  auto reset_in_view = [&] {
    // In view means that the middle of the button lies above the lower edge of the box it is
    // placed in. If the button is not among the items at all, the answer is false.
    for (const auto& i : p.r.ui.ctx().items().all())
      if (i.label == "ui_scale_reset") return i.rect.cy() < i.place.box.y1;
    return false;
  };
  // At most ten turns of the wheel, so a section that does not scroll fails at the next line and
  // does not hang the test.
  for (int i = 0; i < 10 && !reset_in_view(); ++i) ASSERT_TRUE(p.r.ui.wheel("ui_scale", -5.0f, frame_of(p.r)));
  ASSERT_TRUE(reset_in_view());
  ASSERT_TRUE(p.r.ui.click("ui_scale_reset", frame_of(p.r)));
  EXPECT_FLOAT_EQ(p.r.app->settings.ui_scale, 1.0f);
  EXPECT_FLOAT_EQ(uictx::zoom_factor(p.r.ui.ctx()), 1.0f);
  EXPECT_TRUE(std::filesystem::exists(file));
  // At a scale of 1.0 there is nothing to reset, so the button goes away in the next frame.
  p.r.frame();
  EXPECT_FALSE(has(p.r, "ui_scale_reset"));
}

TEST(SettingsProfileApp, AccentSavedAtOnceBioOnClosing) {
  Profile p;
  const auto file = p.r.appdata() / "TALVORIN" / "settings.json";
  std::filesystem::remove(file);
  // One click is a finished choice, so the file is written without waiting for the window to
  // close.
  ASSERT_TRUE(p.r.ui.click("accent#4", frame_of(p.r)));
  EXPECT_EQ(p.r.app->settings.accent_idx, 4);
  EXPECT_TRUE(std::filesystem::exists(file));
  // The text reaches the settings while it is typed.
  ASSERT_TRUE(p.r.ui.type_into("profile_bio", "Лётчик", frame_of(p.r)));
  EXPECT_EQ(p.r.app->settings.bio, "Лётчик");
}

}  // namespace settings_sections_app
}  // namespace

namespace {
namespace blank_nickname_app {

// Selects the whole nickname field and deletes it, a frame each.
void empty_the_nickname(testapp::AppRig& r) {
  // The click puts the cursor into the field; the keys that follow go to whatever has the focus.
  ASSERT_TRUE(r.ui.click("settings_nickname", [&r] { r.app->update(r.ui.ctx()); }));
  // Selecting everything and deleting take a frame each, since the deletion needs the selection to
  // be in place already.
  r.ui.key(uictx::Key::A, uictx::Modifiers{.ctrl = true});
  r.frame();
  r.ui.key(uictx::Key::Backspace);
  r.frame();
  r.frame();  // the hint is decided from the draft of the last frame
}

}  // namespace blank_nickname_app
}  // namespace

TEST(SettingsAccountApp, AnEmptiedNicknameIsSaidKeepsTheOldNameAndSavesNothing) {
  using namespace blank_nickname_app;
  using namespace settings_sections_app;
  // One way of leaving the field or filling it again. The name stored afterwards is kept apart
  // from the text typed, because for blank input the two differ.
  struct Case {
    const char* name;
    bool connected;
    std::string typed_after;  // typed into the emptied field; "" for nothing
    std::string kept;         // the stored nickname afterwards
  };
  const Case cases[] = {
      {"connected, left empty", true, "", "Анна"},
      {"offline, left empty", false, "", "Анна"},
      {"white space only", true, "   ", "Анна"},
      {"a new name after the empty field", true, "Борис", "Борис"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testapp::AppRig r;
    if (c.connected) r.connect_state();
    r.app->settings.nickname = "Анна";
    r.app->settings_open = true;
    r.app->settings_ui.settings_tab = 9;  // "АККАУНТ"
    r.frame();
    r.frame();
    // What connecting and opening sent is dropped, so a Connect found later comes from the button.
    r.drain();
    EXPECT_FALSE(has(r, "settings_nickname_hint"));
    empty_the_nickname(r);
    EXPECT_EQ(r.app->settings.nickname, "Анна") << "the old name stays while the field is empty";
    ASSERT_TRUE(has(r, "settings_nickname_hint"));
    // The item only shows that a hint is there; its wording is taken from the window's decision,
    // made from the same draft.
    EXPECT_EQ(ui::decide_settings_window(r.app->settings_ui, ui::SettingsWindowInputs{.settings = &r.app->settings})
                  .nickname_hint,
              "Позывной не может быть пустым — остаётся «Анна»");
    if (!c.typed_after.empty()) {
      // The field still has the focus from being emptied, so the text lands there without another
      // click.
      r.ui.type_text(c.typed_after);
      r.frame();
      r.frame();
    }
    EXPECT_EQ(r.app->settings.nickname, c.kept);
    // White space counts as empty: the hint stays for three spaces and goes only when a real name
    // is typed.
    EXPECT_EQ(has(r, "settings_nickname_hint"), c.typed_after != "Борис");
    if (c.connected) {
      // "Сменить позывной" is off while the field is blank: no reconnect with an empty name.
      (void)r.ui.click("change_nickname", frame_of(r));
      // The click's own result is ignored, as the button may be off; what counts is whether a
      // Connect went out.
      const auto connects = r.drain_of<net::cmd::Connect>();
      if (c.typed_after == "Борис") {
        ASSERT_EQ(connects.size(), 1u);
        EXPECT_EQ(connects[0].nickname, "Борис");
      } else {
        EXPECT_TRUE(connects.empty());
      }
    }
    // Closing writes the file as every closing does, with the kept name,
    // and the next opening shows it without the hint.
    r.ui.key(uictx::Key::Escape);
    r.frame();
    ASSERT_FALSE(r.app->settings_open);
    EXPECT_EQ(state::Settings::load().nickname, c.kept);
    // The blank draft ends with the window. If it stayed, the next opening would show an empty
    // field and the hint again in place of the stored name.
    EXPECT_FALSE(r.app->settings_ui.nickname_draft);
    r.app->settings_open = true;
    r.frame();
    r.frame();
    EXPECT_FALSE(has(r, "settings_nickname_hint"));
  }
}
