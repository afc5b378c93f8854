// The hook thread end to end: a fake keyboard, the real X11 hook under an
// Xvfb of the test's own driven by xdotool, a hook that cannot be installed,
// and the application's start-up of the hotkeys.

#include "hotkey/hook_thread.h"
#include "hotkey/hook_state.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fake/fake_keyboard_hook.h"
#include "linux/x11_keysyms.h"
#include "support/scratch.h"
#include "xvfb.h"

namespace {

using hotkey::HookCommand;

// Collects what the hook sends, from the hook thread.
class Sink {
 public:
  // The returned function holds a pointer to this Sink, so the Sink must outlive the hook thread.
  // The tests declare it before the thread, which is then destroyed, and joined, first.
  hotkey::CommandSender sender() {
    return [this](const HookCommand& c) {
      std::lock_guard lock(mutex_);
      got_.push_back(c);
      cv_.notify_all();
    };
  }
  // Returns a copy of everything received so far, not just what is new, once n commands are in. On
  // timeout it returns the shorter list, so a lost command shows up as a failed comparison and not
  // as a hang.
  std::vector<HookCommand> wait_for(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting as well, so commands that came in before this call
    // are counted.
    cv_.wait_for(lock, limit, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<HookCommand> got_;
};

std::vector<HookCommand> waves(std::initializer_list<int> w) {
  std::vector<HookCommand> out;
  for (int x : w) out.push_back(net::cmd::SetActiveFreq{static_cast<std::uint8_t>(x)});
  return out;
}

TEST(HookThread, FeedsTheStateMachineFromTheKeyboard) {
  hotkey::HotkeyConfig cfg;
  Sink sink;
  cfg.command_tx = sink.sender();
  cfg.wave_keys_enabled = true;
  // The raw pointer stays here to push keys, while ownership passes to the unique_ptr made in the
  // factory. The factory may therefore run only once, and fake is good only as long as the hook
  // thread keeps its hook.
  auto* fake = new platform::fake::FakeKeyboardHook;
  auto thread = hotkey::HookThread::start(cfg, [fake] {
    return tl::expected<std::unique_ptr<platform::KeyboardHook>, platform::PlatformError>(
        std::unique_ptr<platform::KeyboardHook>(fake));
  });
  ASSERT_TRUE(thread->wait_installed(std::chrono::seconds(5)));
  // 0x71 is F2, so the press selects wave 2 and the release goes back to 0.
  for (auto [vk, down] : {std::pair{0x71u, true}, {0x71u, false}}) fake->push({vk, down});
  EXPECT_EQ(sink.wait_for(2), waves({2, 0}));
}

// APPDATA points into the scratch folder, so the client log is written where the test can read it.
TEST(HookThread, AHookThatCannotBeInstalledIsLoggedAndTheThreadEnds) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  std::filesystem::create_directories(dir.path() / "TALVORIN");
  hotkey::HotkeyConfig cfg;
  auto thread = hotkey::HookThread::start(cfg, [] {
    return tl::expected<std::unique_ptr<platform::KeyboardHook>, platform::PlatformError>(
        tl::unexpected(platform::PlatformError{platform::PlatformError::Code::HookUnavailable, "нет"}));
  });
  EXPECT_FALSE(thread->wait_installed(std::chrono::seconds(5)));
  // Joining first means that the thread has finished its logging before the file is read.
  thread.reset();  // joins
  EXPECT_NE(tal_test::read_file(dir.path() / "TALVORIN" / "client.log")
                .find("[hotkey] не удалось установить low-level хук клавиатуры"),
            std::string::npos);
}

// No X server is expected on this display number; the failure must come back as an error value
// that a caller can tell apart by its code.
TEST(HookThread, NoDisplayMeansNoHook) {
  auto hook = platform::make_keyboard_hook(":9999");
  ASSERT_FALSE(hook.has_value());
  EXPECT_EQ(hook.error().code, platform::PlatformError::Code::HookUnavailable);
}

// Runs the whole path: xdotool feeds a private X server, the real hook reports the keys on its
// thread, and the state machine sends commands to the Sink.
TEST(X11KeyboardHook, XdotoolWaveKeysReachTheSinkInOrder) {
  tal_test::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  hotkey::HotkeyConfig cfg;
  Sink sink;
  cfg.command_tx = sink.sender();
  cfg.wave_keys_enabled = true;
  cfg.mute_vk = 0x4D;  // M
  auto transmit = std::make_shared<std::atomic<bool>>(false);
  cfg.transmit_flag = transmit;
  const std::string display = xvfb.display();
  {
    // The factory captures its own copy of the display name, so it does not depend on a local of
    // this test while the hook thread uses it.
    auto thread = hotkey::HookThread::start(cfg, [display] { return platform::make_keyboard_hook(display); });
    ASSERT_TRUE(thread->wait_installed(std::chrono::seconds(10)));
    const std::string cmd = "DISPLAY=" + display + " xdotool keydown F3 keydown F5 keyup F5 keyup F3";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // xdotool may exit before the hook has seen the keys, hence the wait. F5 up falls back to the
    // still held F3, which gives 3, 5, 3, 0.
    EXPECT_EQ(sink.wait_for(4), waves({3, 5, 3, 0}));
    // No wave key and no push-to-talk is held any more. The flag is read as soon as the last
    // command is in, so it has to be cleared no later than that command is sent.
    EXPECT_FALSE(transmit->load());
    // Letters arrive by their unshifted symbol: Shift+m is still the M key.
    const std::string mute = "DISPLAY=" + display + " xdotool keydown shift key m keyup shift";
    ASSERT_EQ(std::system(mute.c_str()), 0);
    // The Sink keeps the four wave commands, so the mute is the fifth. Shift itself is bound to
    // nothing and adds none.
    auto got = sink.wait_for(5);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4], (HookCommand{net::cmd::ToggleMute{}}));
  }  // the hook stops before its display goes away
}

// Both cases of a Latin letter give one code, as a binding is to a key and not to a character.
// Function keys map by offset: 0xffd5 is 23 above F1's 0xffbe, so it becomes 0x70 + 23 = 0x87, and
// the next symbol has no code.
TEST(X11Keysyms, MapToVirtualKeyCodes) {
  using platform::linux_backend::vk_from_keysym;
  struct Case {
    std::uint32_t keysym;  // X11/keysymdef.h
    std::optional<std::uint32_t> vk;
  } cases[] = {
      {0x0061, 0x41} /* a */,        {0x0041, 0x41} /* A */,      {0x007a, 0x5A} /* z */,
      {0x0030, 0x30} /* 0 */,        {0x0039, 0x39} /* 9 */,      {0xffb7, 0x67} /* KP_7 */,
      {0xffbe, 0x70} /* F1 */,       {0xffc7, 0x79} /* F10 */,    {0xffc8, 0x7A} /* F11 */,
      {0xffd5, 0x87} /* F24 */,      {0x0020, 0x20} /* space */,  {0xff1b, 0x1B} /* Escape */,
      {0xff0d, 0x0D} /* Return */,   {0xff08, 0x08} /* BackSpace */, {0xff51, 0x25} /* Left */,
      {0xff54, 0x28} /* Down */,     {0xff55, 0x21} /* Prior */,  {0xffff, 0x2E} /* Delete */,
      {0xffe1, 0xA0} /* Shift_L */,  {0xffe4, 0xA3} /* Control_R */, {0x0000, std::nullopt} /* NoSymbol */,
      {0x06c1, std::nullopt} /* Cyrillic_a: not a key code of its own */, {0xffd6, std::nullopt} /* F25 */,
  };
  for (const Case& c : cases) EXPECT_EQ(vk_from_keysym(c.keysym), c.vk) << std::hex << c.keysym;
}

TEST(HotkeyStartUp, FirstCallSpawnsOnceAndEveryCallAppliesTheSettings) {
  hotkey::HotkeyConfig cfg;
  Sink sink;
  int spawned = 0;
  // Starts out true, like mute_down below, so that finding it false afterwards proves that
  // start_up clears stale key state.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  state::Settings s;
  s.ptt_key = "F12";
  s.mute_key = "M";
  // A name that vk_from_name does not know ends up as code 0, which leaves the function unbound.
  s.deafen_key = "nope";
  s.radio_keys = true;
  cfg.mute_down = true;
  hotkey::start_up(cfg, sink.sender(), flag, s, [&] { ++spawned; });
  EXPECT_EQ(spawned, 1);
  EXPECT_EQ(cfg.ptt_vk.load(), 0x7Bu);
  EXPECT_EQ(cfg.mute_vk.load(), 0x4Du);
  EXPECT_EQ(cfg.deafen_vk.load(), 0u);
  EXPECT_FALSE(flag->load());
  EXPECT_FALSE(cfg.mute_down.load());
  EXPECT_TRUE(cfg.wave_keys_enabled.load());

  // A second application object: no second thread, the first sender stays.
  hotkey::hook_proc(cfg, {0x72, true}, 0);
  auto other_flag = std::make_shared<std::atomic<bool>>(false);
  // The second call must still apply its settings. F3 is held at this point, so switching the wave
  // keys off sends wave 0, and it goes through the first sender.
  s.radio_keys = false;
  hotkey::start_up(cfg, [](const HookCommand&) { FAIL() << "the first sender must stay"; }, other_flag, s,
                   [&] { ++spawned; });
  EXPECT_EQ(spawned, 1);
  EXPECT_EQ(cfg.transmit_flag, flag);
  EXPECT_EQ(sink.wait_for(2), waves({3, 0}));  // F3, then the wave keys switched off
}

}  // namespace

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

namespace {

// The hook only observes: the window that has the focus still receives
// every key while the hook reports it.
TEST(X11KeyboardHook, TheFocusedWindowStillGetsTheKeys) {
  tal_test::Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0);
  // Selected before the window is mapped, or the MapNotify that the loop below waits for could be
  // missed.
  XSelectInput(dpy, win, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
  XMapWindow(dpy, win);
  XEvent ev;
  for (int i = 0; i < 100; ++i) {  // bounded wait for the map
    XNextEvent(dpy, &ev);
    if (ev.type == MapNotify) break;
  }
  // X refuses the focus to a window that is not viewable, which is why the map is awaited first.
  // XSync then makes sure that the server has handled the request before xdotool sends keys.
  XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
  XSync(dpy, False);

  hotkey::HotkeyConfig cfg;
  Sink sink;
  cfg.command_tx = sink.sender();
  cfg.wave_keys_enabled = true;
  const std::string display = xvfb.display();
  std::vector<std::pair<int, KeySym>> seen;  // event type, key symbol
  {
    auto thread = hotkey::HookThread::start(cfg, [display] { return platform::make_keyboard_hook(display); });
    ASSERT_TRUE(thread->wait_installed(std::chrono::seconds(10)));
    ASSERT_EQ(std::system(("DISPLAY=" + display + " xdotool keydown F3 keyup F3").c_str()), 0);
    EXPECT_EQ(sink.wait_for(2), waves({3, 0}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      // XNextEvent blocks when nothing is queued, which would defeat the deadline. XPending also
      // counts events already read from the socket, so poll is reached only when Xlib's own queue
      // is empty.
      if (XPending(dpy) == 0) {
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      XNextEvent(dpy, &ev);
      // Skips other events, such as those from the structure mask. Index 0 asks for the unshifted
      // symbol of the key.
      if (ev.type == KeyPress || ev.type == KeyRelease) seen.emplace_back(ev.type, XLookupKeysym(&ev.xkey, 0));
    }
  }
  XCloseDisplay(dpy);
  EXPECT_EQ(seen, (std::vector<std::pair<int, KeySym>>{{KeyPress, XK_F3}, {KeyRelease, XK_F3}}));
}

}  // namespace
