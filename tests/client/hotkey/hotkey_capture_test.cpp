// Capturing a new hotkey in the settings window, frame by frame.

#include "hotkey/hotkey_capture.h"

#include <gtest/gtest.h>

namespace {

using hotkey::CaptureFrame;
using hotkey::CaptureKey;
using hotkey::CaptureState;
using hotkey::CaptureTarget;

// The frame that arms a capture: the window is open, nothing is held and there are no key events.
CaptureFrame idle() { return {true, false, {}}; }
// Something is still held, but no key event arrived in this frame.
CaptureFrame held() { return {true, true, {}}; }
CaptureFrame press(std::string name, bool repeat = false) { return {true, true, {{std::move(name), true, repeat}}}; }

// Names in the settings and codes in the config start out in agreement, with deafen unbound. The
// transmit flag starts true so that a test can see whether a step cleared it.
struct CaptureRig {
  CaptureState st;
  state::Settings settings;
  hotkey::HotkeyConfig cfg;
  std::shared_ptr<std::atomic<bool>> transmit = std::make_shared<std::atomic<bool>>(true);
  CaptureRig() {
    settings.ptt_key = "Space";
    settings.mute_key = "M";
    settings.deafen_key = "";
    cfg.transmit_flag = transmit;
    cfg.ptt_vk = 0x20;
    cfg.mute_vk = 0x4D;
  }
  // True means that a new key was stored; waiting, refusals and cancels give false.
  bool step(const CaptureFrame& f) { return hotkey::capture_step(st, f, settings, cfg); }
};

TEST(HotkeyCapture, StoresTheFirstNewPressAfterEveryKeyIsReleased) {
  CaptureRig r;
  // As if the old key were down during the capture. Once F6 is bound, the release of Space no
  // longer counts as push-to-talk, so the rebinding itself has to clear this.
  r.cfg.ptt_held = true;
  r.st.start(CaptureTarget::PushToTalk);
  // The click that started the capture is still held: it never counts.
  EXPECT_FALSE(r.step(press("F5")));
  EXPECT_FALSE(r.step(held()));
  EXPECT_FALSE(r.st.armed);
  EXPECT_FALSE(r.step(idle()));
  EXPECT_TRUE(r.st.armed);
  EXPECT_FALSE(r.step(press("F6", /*repeat=*/true)));  // an auto-repeat is no new press
  EXPECT_EQ(r.st.target, CaptureTarget::PushToTalk);
  EXPECT_TRUE(r.step(press("F6")));
  EXPECT_EQ(r.settings.ptt_key, "F6");
  EXPECT_EQ(r.cfg.ptt_vk.load(), 0x75u);
  EXPECT_FALSE(r.transmit->load());   // the old binding no longer keys the microphone
  EXPECT_FALSE(r.cfg.ptt_held.load());  // nor will its missing release
  EXPECT_EQ(r.st.target, CaptureTarget::None);
  EXPECT_FALSE(r.st.message.has_value());
}

// A refusal or a cancel ends the capture and leaves settings, bindings and the transmit flag as
// they were. A refusal also leaves a message; a cancel is silent. The nameless key must be
// reported as unsupported, and not as taken because its empty name equals the empty deafen
// binding.
TEST(HotkeyCapture, RefusalsAndCancels) {
  struct Case {
    const char* what;
    CaptureTarget target;
    CaptureFrame frame;
    bool settings_open_during = true;
    std::optional<std::string> message;
  } cases[] = {
      {"the mute key for push-to-talk", CaptureTarget::PushToTalk, press("M"), true, "«M» уже занята другой функцией"},
      {"the push-to-talk key for deafen", CaptureTarget::Deafen, press("Space"), true,
       "«Space» уже занята другой функцией"},
      {"an unsupported key", CaptureTarget::Mute, press("Keypad+"), true, "клавиша «Keypad+» не поддерживается"},
      {"a key without a name", CaptureTarget::Mute, press(""), true, "эта клавиша не поддерживается — выберите другую"},
      {"a key without a name, a cleared row beside", CaptureTarget::PushToTalk, press(""), true,
       "эта клавиша не поддерживается — выберите другую"},
      {"Escape cancels", CaptureTarget::Mute, press("Escape"), true, std::nullopt},
      {"closing the settings window cancels", CaptureTarget::Mute, press("K"), false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureRig r;
    const state::Settings before = r.settings;
    r.st.start(c.target);
    // Arms the capture; without this frame the press below would be ignored and the target would
    // stay set.
    r.step(idle());
    CaptureFrame f = c.frame;
    // Closing takes precedence over a key in the same frame: K would otherwise be a valid new mute
    // key.
    f.settings_open = c.settings_open_during;
    EXPECT_FALSE(r.step(f));
    EXPECT_EQ(r.st.target, CaptureTarget::None);
    EXPECT_EQ(r.st.message, c.message);
    EXPECT_TRUE(r.settings == before);
    EXPECT_EQ(r.cfg.ptt_vk.load(), 0x20u);
    EXPECT_EQ(r.cfg.mute_vk.load(), 0x4Du);
    EXPECT_TRUE(r.transmit->load());
  }
}

// The conflict check leaves out the function being rebound. Storing the same key again still
// counts as a change and clears mute_down.
TEST(HotkeyCapture, ReassigningTheOwnKeyIsNoConflict) {
  CaptureRig r;
  r.cfg.mute_down = true;
  r.st.start(CaptureTarget::Mute);
  r.step(idle());
  EXPECT_TRUE(r.step(press("M")));
  EXPECT_EQ(r.settings.mute_key, "M");
  EXPECT_FALSE(r.cfg.mute_down.load());
  // A deafen key next; the message of an earlier refusal is cleared by it.
  r.st.start(CaptureTarget::Deafen);
  // Set after start, so it is the successful capture that has to clear it.
  r.st.message = "old";
  r.step(idle());
  // X is not a press and is passed over, D is the first press and is stored, and E after it is
  // ignored.
  EXPECT_TRUE(r.step({true, true, {{"X", false, false}, {"D", true, false}, {"E", true, false}}}));
  EXPECT_EQ(r.settings.deafen_key, "D");
  EXPECT_EQ(r.cfg.deafen_vk.load(), 0x44u);
  EXPECT_FALSE(r.st.message.has_value());
}

// The message goes away with the window even when no capture is running, and a later press without
// a target changes nothing.
TEST(HotkeyCapture, ClosingTheWindowClearsTheMessage) {
  CaptureRig r;
  r.st.message = "«M» уже занята другой функцией";
  EXPECT_FALSE(r.step({false, false, {}}));
  EXPECT_FALSE(r.st.message.has_value());
  EXPECT_FALSE(r.step(press("K")));  // no capture running
  EXPECT_EQ(r.settings.mute_key, "M");
}

}  // namespace
