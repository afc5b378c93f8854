// The hook's state machine as tables of key sequences: waves, auto-repeat,
// the grace period, one key bound twice, the transmit rule.

#include "hotkey/hook_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "hotkey/hook_thread.h"
#include "hotkey/key_names.h"
#include "runtime/process_wide.h"

namespace {

using hotkey::HookCommand;
using hotkey::HotkeyConfig;

// Maps a function-key number to its virtual-key code: F(1) is 0x70, F(10) is 0x79 and F(11) is
// 0x7A. F1 to F10 are the wave keys, so the wave a key selects is its code minus 0x6F.
constexpr std::uint32_t F(int n) { return 0x6F + static_cast<std::uint32_t>(n); }
constexpr std::uint32_t kSpace = 0x20, kM = 0x4D, kD = 0x44;

// Wave 0 stands for no wave selected; it is what the tables expect once the last held wave key is
// released or the wave keys are switched off.
HookCommand wave(int w) { return net::cmd::SetActiveFreq{static_cast<std::uint8_t>(w)}; }
const HookCommand kMute{net::cmd::ToggleMute{}}, kDeafen{net::cmd::ToggleDeafen{}}, kBoard{net::cmd::ToggleBoard{}};

// One event of a table row. WavesOff and WavesOn switch the wave keys through
// set_wave_keys_enabled instead of hook_proc, so for them vk and now keep their defaults and are
// not read.
struct Step {
  enum What { Down, Up, WavesOff, WavesOn } what;
  std::uint32_t vk = 0;
  // The default of 10'000 lies after a grace deadline of 0 but before one of 20'000. A row that
  // sets grace_until to 20'000 and gives no times therefore runs wholly inside the grace period.
  std::uint64_t now = 10'000;  // hotkey clock, ms
};
Step down(std::uint32_t vk, std::uint64_t now = 10'000) { return {Step::Down, vk, now}; }
Step up(std::uint32_t vk, std::uint64_t now = 10'000) { return {Step::Up, vk, now}; }

// One row: the bindings, the steps to play and the state expected after the last step. Rows use
// designated initialisers, which have to follow the order of declaration, so moving a field here
// breaks rows that name it.
struct Case {
  const char* what;
  // Code 0 means unbound. The last row sets all three to 0 and expects nothing even from an event
  // whose own code is 0, so an unbound slot must not match by plain equality.
  std::uint32_t ptt = kSpace, mute = kM, deafen = kD;
  bool waves = true;
  // The deadline itself is outside the grace period: with 20'000, push-to-talk pressed at 19'999
  // does not key and at 20'000 it does.
  std::uint64_t grace_until = 0;
  std::vector<Step> steps;
  std::vector<HookCommand> sent;
  // Kept apart from ptt_held because a held wave key also keys the microphone: with F2 down alone,
  // transmit is true while ptt_held stays false.
  bool transmit = false;  // flag after the last step
  bool ptt_held = false;
};

// A config wired to record what the state machine sends. The sender captures this, so a Rig must
// stay where it was built; a copy would still write into the first one's vector.
struct Rig {
  HotkeyConfig cfg;
  std::vector<HookCommand> sent;
  std::vector<bool> transmit_trace;
  // Shared with the config, so a test reads the very flag that the state machine sets.
  std::shared_ptr<std::atomic<bool>> transmit = std::make_shared<std::atomic<bool>>(false);
  Rig() {
    // Needs no lock, because hook_proc is called here on the test's own thread and the command is
    // recorded before the call returns.
    cfg.command_tx = [this](const HookCommand& c) { sent.push_back(c); };
    cfg.transmit_flag = transmit;
  }
};

// A press selects its wave even when a higher one is held; a release falls back to the highest key
// still down and sends only if the selection changes. Take F3 down, F5 down: 3 and 5 are sent.
// Releasing F5 sends 3 again, whereas releasing F3 first sends nothing, since 5 is already
// selected.
TEST(HookState, SequencesAsTheTableSays) {
  const std::vector<Case> cases = {
      {.what = "latest press wins, highest held on release",
       .steps = {down(F(3)), down(F(5)), up(F(5)), up(F(3))},
       .sent = {wave(3), wave(5), wave(3), wave(0)}},
      {.what = "a later lower key wins, then the higher held one",
       .steps = {down(F(5)), down(F(3)), up(F(3)), up(F(5))},
       .sent = {wave(5), wave(3), wave(5), wave(0)}},
      {.what = "releasing the lower of two keeps the higher, no resend",
       .steps = {down(F(3)), down(F(5)), up(F(3)), up(F(5))},
       .sent = {wave(3), wave(5), wave(0)}},
      {.what = "F1 and F10 are the ends of the range",
       .steps = {down(F(1)), down(F(10)), up(F(10)), up(F(1))},
       .sent = {wave(1), wave(10), wave(1), wave(0)}},
      {.what = "auto-repeat of a wave key sends nothing more",
       .steps = {down(F(4)), down(F(4)), down(F(4)), up(F(4))},
       .sent = {wave(4), wave(0)}},
      {.what = "a release of a wave key never pressed sends nothing", .steps = {up(F(6))}, .sent = {}},
      {.what = "auto-repeat of mute, deafen and F11 acts once",
       .steps = {down(kM), down(kM), up(kM), down(kD), down(kD), up(kD), down(F(11)), down(F(11)), up(F(11)),
                 down(F(11))},
       .sent = {kMute, kDeafen, kBoard, kBoard}},
      {.what = "wave keys off: F-keys do nothing", .waves = false, .steps = {down(F(3)), up(F(3))}, .sent = {}},
      {.what = "turning waves off while F4 is held sends 0 once, its release nothing",
       .steps = {down(F(4)), {Step::WavesOff}, up(F(4)), {Step::WavesOff}},
       .sent = {wave(4), wave(0)}},
      {.what = "turning waves off with none selected sends nothing", .steps = {{Step::WavesOff}}, .sent = {}},
      {.what = "a held wave key keys the microphone without push-to-talk",
       .steps = {down(F(2))},
       .sent = {wave(2)},
       .transmit = true},
      {.what = "after the last wave key the push-to-talk state returns",
       .steps = {down(kSpace), down(F(2)), up(F(2))},
       .sent = {wave(2), wave(0)},
       .transmit = true,
       .ptt_held = true},
      {.what = "push-to-talk alone",
       .steps = {down(kSpace), down(kSpace), up(kSpace)},
       .sent = {},
       .transmit = false,
       .ptt_held = false},
      {.what = "push-to-talk down inside grace does not key, its release clears",
       .grace_until = 20'000,
       .steps = {down(kSpace, 19'999)},
       .sent = {},
       .transmit = false,
       .ptt_held = false},
      {.what = "push-to-talk down at the grace deadline keys",
       .grace_until = 20'000,
       .steps = {down(kSpace, 20'000)},
       .sent = {},
       .transmit = true,
       .ptt_held = true},
      {.what = "release inside grace still releases",
       .grace_until = 20'000,
       .steps = {down(kSpace, 5'000), up(kSpace, 5'000)},
       .sent = {},
       .transmit = false,
       .ptt_held = false},
      {.what = "mute and deafen inside grace do nothing; F11 and waves still act",
       .grace_until = 20'000,
       .steps = {down(kM), up(kM), down(kD), up(kD), down(F(11)), down(F(7))},
       .sent = {kBoard, wave(7)},
       .transmit = true},
      {.what = "mute after grace",
       .grace_until = 20'000,
       .steps = {down(kM, 19'000), up(kM, 19'500), down(kM, 21'000)},
       .sent = {kMute}},
      {.what = "one key bound to mute and deafen sends both, mute first",
       .mute = kM, .deafen = kM,
       .steps = {down(kM), down(kM), up(kM), down(kM)},
       .sent = {kMute, kDeafen, kMute, kDeafen}},
      {.what = "one key bound to mute and deafen inside grace sends neither",
       .mute = kM, .deafen = kM, .grace_until = 20'000,
       .steps = {down(kM)},
       .sent = {}},
      {.what = "one key bound to push-to-talk and mute does both",
       .ptt = kM,
       .steps = {down(kM)},
       .sent = {kMute},
       .transmit = true,
       .ptt_held = true},
      {.what = "a wave key bound to mute selects the wave and toggles mute",
       .mute = F(5),
       .steps = {down(F(5)), up(F(5))},
       .sent = {wave(5), kMute, wave(0)}},
      {.what = "unbound keys (code 0) watch nothing",
       .ptt = 0, .mute = 0, .deafen = 0,
       .steps = {down(0), up(0), down(kSpace)},
       .sent = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh Rig for each row, because held keys, the selected wave and the transmit flag would
    // otherwise carry over into the next sequence.
    Rig rig;
    // Bindings and the deadline are stored straight into the config, without start_up, so a row
    // begins with no key held and no reset of earlier state.
    rig.cfg.ptt_vk = c.ptt;
    rig.cfg.mute_vk = c.mute;
    rig.cfg.deafen_vk = c.deafen;
    rig.cfg.wave_keys_enabled = c.waves;
    rig.cfg.grace_until_ms = c.grace_until;
    for (const Step& s : c.steps) {
      switch (s.what) {
        case Step::Down: hotkey::hook_proc(rig.cfg, {s.vk, true}, s.now); break;
        case Step::Up: hotkey::hook_proc(rig.cfg, {s.vk, false}, s.now); break;
        case Step::WavesOff: hotkey::set_wave_keys_enabled(rig.cfg, false); break;
        case Step::WavesOn: hotkey::set_wave_keys_enabled(rig.cfg, true); break;
      }
    }
    // Compares the whole list, so a missing command, an extra one or a wrong order fails alike.
    // The order matters where one key has two jobs: F5 bound to mute must give wave 5 first, then
    // the mute.
    EXPECT_EQ(rig.sent, c.sent);
    EXPECT_EQ(rig.transmit->load(), c.transmit);
    EXPECT_EQ(rig.cfg.ptt_held.load(), c.ptt_held);
  }
}

// With no sender and a null transmit flag the keys must still be tracked: F3 leaves current_wave
// at 3 and Space sets ptt_held. Both events come at time 0, so the default grace deadline must not
// hold push-to-talk back there.
TEST(HookState, WithoutSenderOrFlagNothingBreaks) {
  HotkeyConfig cfg;
  cfg.wave_keys_enabled = true;
  cfg.ptt_vk = kSpace;
  hotkey::hook_proc(cfg, {F(3), true}, 0);
  hotkey::hook_proc(cfg, {kSpace, true}, 0);
  EXPECT_EQ(cfg.current_wave.load(), 3u);
  EXPECT_TRUE(cfg.ptt_held.load());
}

// Names are case-sensitive and must match to the end, so "a", "space" and "F1 " give nothing. The
// number after F may have leading zeros or one plus sign: "F07" is 0x6F + 7 = 0x76. It must lie in
// 1 to 24, and one too long for an integer is refused instead of wrapping. "Num7" gives the
// digit-row code 0x37, the same as "7".
TEST(KeyNames, MapToVirtualKeyCodes) {
  struct Case {
    const char* name;
    // Empty means the name has no key code, which differs from code 0, the value an unbound key
    // has in the config.
    std::optional<std::uint32_t> vk;
  } cases[] = {
      {"Space", 0x20},     {"F12", 0x7B},       {"F07", 0x76},       {"F+3", 0x72},     {"F1", 0x70},
      {"F24", 0x87},       {"F0024", 0x87},     {"Num7", 0x37},      {"7", 0x37},       {"Num0", 0x30},
      {"A", 0x41},         {"Z", 0x5A},         {"Backspace", 0x08}, {"Tab", 0x09},     {"Enter", 0x0D},
      {"Escape", 0x1B},    {"PageUp", 0x21},    {"PageDown", 0x22},  {"End", 0x23},     {"Home", 0x24},
      {"ArrowLeft", 0x25}, {"ArrowUp", 0x26},   {"ArrowRight", 0x27}, {"ArrowDown", 0x28}, {"Insert", 0x2D},
      {"Delete", 0x2E},    {"a", std::nullopt}, {"F25", std::nullopt}, {"", std::nullopt}, {"F0", std::nullopt},
      {"F", 0x46} /* the letter */, {"F+", std::nullopt}, {"F-1", std::nullopt}, {"F++1", std::nullopt},
      {"F99999999999999999999", std::nullopt},  {"Num", std::nullopt}, {"Num10", std::nullopt},
      {"space", std::nullopt}, {"Ш", std::nullopt}, {"F1 ", std::nullopt},
  };
  // The quotes make an empty name or a trailing space visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(hotkey::vk_from_name(c.name), c.vk) << "'" << c.name << "'";
}

// The process's config (what the OS hook reaches without a context pointer)
// is in the registry of process-wide values: a test can start the hotkeys up
// on it, reset it, and start them up again, where before the first start-up
// latched `installed` for the rest of the process.
TEST(HotkeyProcessConfig, ResetLetsATestStartTheProcessHotkeysAgain) {
  // The config outlives a single test, so start from a known state whatever ran before in this
  // process.
  runtime::reset_process_wide();
  HotkeyConfig& cfg = hotkey::config();
  int spawned = 0;
  int sent = 0;
  state::Settings s;
  s.ptt_key = "F12";
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The spawn callback just counts, so no hook thread is started. Of these two calls the first one
  // sets installed, and the second must find it set and not spawn again.
  hotkey::start_up(cfg, [&](const HookCommand&) { ++sent; }, flag, s, [&] { ++spawned; });
  hotkey::start_up(cfg, [&](const HookCommand&) { ++sent; }, flag, s, [&] { ++spawned; });
  EXPECT_EQ(spawned, 1);
  EXPECT_EQ(cfg.ptt_vk.load(), 0x7Bu);

  runtime::reset_process_wide();
  EXPECT_EQ(&hotkey::config(), &cfg);  // the hook thread's reference stays good
  EXPECT_FALSE(cfg.installed.load());
  EXPECT_EQ(cfg.ptt_vk.load(), 0u);
  EXPECT_FALSE(cfg.command_tx);
  EXPECT_FALSE(cfg.transmit_flag);
  // With installed cleared by the reset, this counts as a first call again and spawns a second
  // time.
  hotkey::start_up(cfg, [&](const HookCommand&) { ++sent; }, flag, s, [&] { ++spawned; });
  EXPECT_EQ(spawned, 2);
  // Starting up and resetting send no command by themselves.
  EXPECT_EQ(sent, 0);
  // Drops the sender, which refers to this test's local counter; left in the process's config it
  // would dangle after the return.
  runtime::reset_process_wide();
}

}  // namespace
