// The entry's parts without a display: the switch dispatch, the instance
// switches, the single-instance lock (util-linux flock(1) as the other
// holder and as the witness that a killed holder leaves nothing held), and
// the embedded icon (its PNG header read by Python's struct).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "scratch.h"
#include "single_instance.h"
#include "startup/icon.h"
#include "startup/startup.h"
#include "fake/fake_screen_capture.h"

namespace {

using tal_test::ScratchDir;

int sh(const std::string& cmd) {
  const int st = std::system(cmd.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(StartupSwitches, OneDispatchInTheOrderOfPrecedence) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> code;
    const char* out_has;
    const char* err_has;
  };
  const std::vector<Case> cases{
      {{"talvorin", "--verify-update", "a", "--gen-update-key"}, 0, "", ""},  // the key generator wins
      {{"talvorin", "--sign-update"}, 2, "", "использование: --sign-update <путь-к-exe> <приватный-ключ-hex>"},
      {{"talvorin", "--sign-update", "only-one"}, 2, "", "использование: --sign-update <путь-к-exe> <приватный-ключ-hex>"},
      {{"talvorin", "--sign-update", "/nonexistent/file", std::string(64, 'a')}, 1, "", "не прочитать /nonexistent/file"},
      {{"talvorin", "--sign-update", "/nonexistent/file", "not-a-key"}, 1, "", "плохой приватный ключ (нужно 64 hex-символа)"},
      {{"talvorin", "--verify-update", "only-one"}, 2, "", "использование: --verify-update <путь-к-exe> <подпись-hex>"},
      {{"talvorin", "--verify-update", "/nonexistent/file", "abc"}, 2, "", "не прочитать /nonexistent/file"},
      {{"talvorin", "talvorin://join?ch=A"}, std::nullopt, "", ""},
      {{"talvorin", "--multi", "--updated"}, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(startup::run_tool_switch(c.args, in, out, err), c.code);
    EXPECT_THAT(out.str(), ::testing::HasSubstr(c.out_has));
    EXPECT_THAT(err.str(), ::testing::HasSubstr(c.err_has));
  }
  // The generator's three lines.
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(startup::run_tool_switch(std::vector<std::string>{"x", "--gen-update-key", "--verify-update"}, in, out, err), 0);
  const std::string printed = out.str();
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
}

// "--bench-h265" runs the real codec benchmark (minutes of libx265 at up
// to 7680×4320), so it is run by hand, not here.
// "--bench-screen" on a scripted 2560×1440 screen without the fast path:
// its lines go to client.log, in order, and nothing starts.
TEST(StartupSwitches, ScreenBenchmarkWritesItsLinesToTheClientLogAndEndsWithZero) {
  ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  auto script = std::make_shared<platform::fake::ScreenScript>();
  script->primary = platform::ScreenRegion{0, 0, 2560, 1440};
  script->create_fallback = platform::CaptureError{0, "нет расширения MIT-SHM"};
  std::istringstream in;
  std::ostringstream out, err;
  EXPECT_EQ(startup::run_tool_switch(std::vector<std::string>{"talvorin", "--bench-screen"}, in, out, err,
                                     platform::fake::fake_screen_capture(script)),
            0);
  std::ifstream log(dir.path() / "TALVORIN" / "client.log");
  std::vector<std::string> lines;
  for (std::string l; std::getline(log, l);) lines.push_back(l.substr(std::min(l.size(), l.find(" [") + 1)));  // past the time
  const std::vector<std::string> want{
      "[bench] старт замера захвата+кодирования экрана",
      "[xshm] недоступен (откат на XGetImage): нет расширения MIT-SHM (0x00000000)",
      "[bench] XShm НЕдоступен (откат на XGetImage)",
      "[bench] готово",
  };
  auto it = lines.begin();
  for (const auto& w : want) {
    it = std::find(it, lines.end(), w);
    ASSERT_NE(it, lines.end()) << w << "\n" << ::testing::PrintToString(lines);
  }
  const auto has_prefix = [&](std::string_view p) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(p, 0) == 0; });
  };
  EXPECT_EQ(has_prefix("[bench] RAW full XGetImage 2560x1440: grab="), 1);
  EXPECT_EQ(has_prefix("[bench] XGetImage ур=1 960x528: grab="), 1);
  EXPECT_EQ(has_prefix("[bench] XGetImage ур=2 1920x1072: grab="), 1);
  EXPECT_EQ(has_prefix("[bench] XGetImage ур=3 2560x1440: grab="), 1);
  EXPECT_EQ(has_prefix("[start]"), 0);
  EXPECT_TRUE(out.str().empty());
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->plain_calls.size(), 96u);
}

TEST(StartupSwitches, InstanceSwitchesAreWholeCaseSensitiveArguments) {
  auto sw = startup::instance_switches(std::vector<std::string>{"p", "--multi", "--after-gpu-loss"});
  EXPECT_TRUE(sw.multi && sw.after_gpu_loss && !sw.updated);
  sw = startup::instance_switches(std::vector<std::string>{"p", "--Updated", "--multi=1", "x--updated"});
  EXPECT_FALSE(sw.multi || sw.updated || sw.after_gpu_loss);
  EXPECT_TRUE(startup::instance_switches(std::vector<std::string>{"--updated"}).updated);  // the program path counts too
}

TEST(SingleInstance, LockFileNamedAfterTheMutexInsideTheGivenFolder) {
  EXPECT_EQ(platform::single_instance_lock_file("/run/u", platform::kSingleInstanceName), "/run/u/TALVORIN_SingleInstance.lock");
  EXPECT_EQ(platform::single_instance_lock_file("/d", "Global\\a/../b c"), "/d/a_.._b_c.lock");
  EXPECT_EQ(platform::single_instance_lock_file("/d", "Local\\.."), "/d/_...lock");
  {
    tal_test::EnvOverride rt("XDG_RUNTIME_DIR", "/run/user/77");
    EXPECT_EQ(platform::single_instance_dir("/fallback"), "/run/user/77");
  }
  tal_test::EnvOverride rel("XDG_RUNTIME_DIR", "relative");
  EXPECT_EQ(platform::single_instance_dir("/fallback"), "/fallback");
}

TEST(SingleInstance, OneHolderAtATimeAndAKilledHolderLeavesNothingHeld) {
  ScratchDir dir;
  const auto folder = dir.path() / "run";
  const std::string file = platform::single_instance_lock_file(folder, platform::kSingleInstanceName).string();
  // Another process holds it (flock(1)): this one is a second copy.
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const auto r = platform::acquire_single_instance(folder, platform::kSingleInstanceName);
    if (r != platform::InstanceLock::Acquired) ::_exit(3);
    ::pause();  // until killed
    ::_exit(0);
  }
  // Wait for the file first: before the child has made its folder, flock(1)
  // fails to open it, which is not the child holding it.
  ASSERT_EQ(sh("for i in $(seq 200); do if [ -e '" + file + "' ] && ! flock -n '" + file +
               "' true 2>/dev/null; then exit 0; fi; sleep 0.05; done; exit 1"),
            0)
      << "flock(1) sees the child's lock";
  EXPECT_EQ(platform::acquire_single_instance(folder, platform::kSingleInstanceName), platform::InstanceLock::HeldElsewhere);
  // The holder dies without any clean-up: the kernel releases the lock.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  int st = 0;
  ASSERT_EQ(::waitpid(holder, &st, 0), holder);
  EXPECT_EQ(sh("flock -n '" + file + "' true"), 0);
  EXPECT_EQ(platform::acquire_single_instance(folder, platform::kSingleInstanceName), platform::InstanceLock::Acquired);
  EXPECT_NE(sh("flock -n '" + file + "' true"), 0) << "now this process holds it";
  // A second try in the same process is another open file: held elsewhere.
  EXPECT_EQ(platform::acquire_single_instance(folder, platform::kSingleInstanceName), platform::InstanceLock::HeldElsewhere);
}

TEST(SingleInstance, NoLockFileCountsAsTheFirstCopy) {
  ScratchDir dir;
  tal_test::write_file(dir.path() / "file", "x");
  EXPECT_EQ(platform::acquire_single_instance(dir.path() / "file" / "below", platform::kSingleInstanceName),
            platform::InstanceLock::Unavailable);
  // A symbolic link in place of the lock file is not followed.
  const auto folder = dir.path() / "run";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(dir.path() / "elsewhere", platform::single_instance_lock_file(folder, platform::kSingleInstanceName));
  EXPECT_EQ(platform::acquire_single_instance(folder, platform::kSingleInstanceName), platform::InstanceLock::Unavailable);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere"));
}

TEST(StartupIcon, EmbeddedPictureIs512SquareRgbAndScalesTo32) {
  ScratchDir dir;
  const auto png = startup::embedded_icon_png();
  const auto file = dir.path() / "icon.png";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Width, height, bit depth and colour type from the IHDR chunk.
  EXPECT_EQ(sh("/usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],\"rb\").read(); "
               "w,h,b,t=struct.unpack(\">IIBB\", d[16:26]); sys.exit(0 if d[:8]==b\"\\x89PNG\\r\\n\\x1a\\n\" and (w,h,b,t)==(512,512,8,2) else 1)' '" +
               file.string() + "'"),
            0);
  auto icon = startup::decode_icon(png);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 512u);
  EXPECT_EQ(icon->rgba.size(), 512u * 512 * 4);
  const auto small = startup::scale_icon(*icon, 32);
  EXPECT_EQ(small.width, 32u);
  EXPECT_EQ(small.height, 32u);
  EXPECT_EQ(small.rgba.size(), 4096u);
  EXPECT_EQ(small.rgba[3], 255);  // opaque
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(startup::decode_icon(junk));
}

}  // namespace
