/*
 * Drives install_exe and cleanup_old_exe in a scratch folder and compares the resulting files,
 * error texts and order of calls. A Rig supplies a Platform whose callbacks record what happens
 * along the path: the system proxy is restored, the new build is written beside the executable,
 * the running file is renamed aside, the new one takes its name, then it is started and the old
 * process ended. Failure cases break one step through a Rig field or the folder itself and check
 * what the earlier steps left behind. The last test runs the swap in real processes and waits for
 * the record the restarted one writes.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "support/run_command.h"
#include "support/scratch.h"

namespace updater {
namespace {

namespace fs = std::filesystem;
using tal_test::read_file;
using tal_test::write_file;

// The folder's files and their contents.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  // Comparing the whole map catches stray files as well as wrong contents. A directory gets a
  // marker text because it cannot be read as a file.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
  return out;
}

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// The running executable is "talvorin" in a scratch folder; nothing starts
// or ends for real. Renames are real unless `fail_rename_to` names a target.
struct Rig {
  // Declared before exe, whose initialiser takes its path from this folder.
  tal_test::ScratchDir dir;
  fs::path exe = dir.path() / "talvorin";
  int restores = 0;
  int ends = 0;
  std::vector<std::pair<fs::path, std::vector<std::string>>> started;
  // Empty by default, which start_process reports as success.
  std::error_code start_error;
  std::optional<fs::path> fail_rename_to;
  std::vector<std::string> events;  // restore / rename / start / end, in order

  Rig() {
    write_file(exe, "OLD BUILD");
    // An unusual mode, so a test can tell that the new file took it over from the old one and did
    // not just get the default.
    fs::permissions(exe, fs::perms(0750));
  }

  // The callbacks hold a pointer to this Rig, so it must outlive the Platform. They read its
  // fields when called, so a change made after this still takes effect.
  Platform platform() {
    Platform p;
    p.current_exe = [this]() -> tl::expected<fs::path, std::string> { return exe; };
    p.start_process = [this](const fs::path& prog, const std::vector<std::string>& args) {
      events.push_back("start");
      started.emplace_back(prog, args);
      return start_error;
    };
    p.end_process = [this] {
      events.push_back("end");
      ++ends;
    };
    p.restore_system_proxy = [this] {
      events.push_back("restore");
      ++restores;
    };
    p.rename = [this](const fs::path& from, const fs::path& to) {
      events.push_back("rename " + from.filename().string() + " -> " + to.filename().string());
      // Fails only the move of the new file onto the target. The rollback renames the kept old
      // file to the same target, so a check on the target alone would break the rollback as well.
      if (fail_rename_to && *fail_rename_to == to && from.filename() == kNewExeName) return std::make_error_code(std::errc::permission_denied);
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec;
    };
    return p;
  }
};

// Only the leading bytes decide: "MZ" alone is enough, while the ELF mark needs all four of its
// bytes. A refused file must leave the folder, the proxy and the running program as they were, so
// the check comes before the first callback.
TEST(InstallExe, PlausibilityDecidesBeforeAnythingIsTouched) {
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"one M", "M", false},
      {"ZM", "ZM", false},
      {"mz lower case", "mz..", false},
      {"ELF cut short", "\x7f" "EL", false},
      {"MZ alone", "MZ", true},
      {"MZ build", "MZ\x90\x00 new build", true},
      {"ELF build", "\x7f" "ELF\x02\x01 new build", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const auto before = files_in(rig.dir.path());
    auto r = install_exe(bytes_of(c.bytes), rig.platform());
    if (!c.accepted) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "скачанный файл не похож на исполняемый (.exe)");
      EXPECT_EQ(files_in(rig.dir.path()), before);
      EXPECT_EQ(rig.restores, 0);
      EXPECT_TRUE(rig.events.empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(files_in(rig.dir.path()), (std::map<std::string, std::string>{{"talvorin", c.bytes}, {kOldExeName, "OLD BUILD"}}));
  }
}

// The proxy is restored first, while the old process is still there to do it, and the process ends
// only after the new one has been started. An old file kept from an earlier update is replaced by
// the rename and does not block the swap.
TEST(InstallExe, SwapsKeepsOldAndRestartsWithExactlyUpdated) {
  Rig rig;
  write_file(rig.dir.path() / kOldExeName, "LEFTOVER OF AN EARLIER UPDATE");
  auto r = install_exe(bytes_of("MZ new"), rig.platform());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(files_in(rig.dir.path()), (std::map<std::string, std::string>{{"talvorin", "MZ new"}, {kOldExeName, "OLD BUILD"}}));
  // The new file can be started like the one it replaces.
  EXPECT_EQ(tal_test::mode_of(rig.exe), 0750u);
  ASSERT_EQ(rig.started.size(), 1u);
  EXPECT_EQ(rig.started[0].first, rig.exe);
  EXPECT_EQ(rig.started[0].second, std::vector<std::string>{"--updated"});
  EXPECT_EQ(rig.events, (std::vector<std::string>{"restore", std::string("rename talvorin -> ") + kOldExeName,
                                                   std::string("rename ") + kNewExeName + " -> talvorin", "start", "end"}));
}

// Each case breaks a later or earlier step and lists the files that remain. If the final rename
// fails, the old build gets its name back and the new file stays beside it. If only the restart
// fails, the swap is not undone. The process must not end in any of them, as no new one is
// running.
TEST(InstallExe, FailuresLeaveKnownFileStates) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::string error;
    std::map<std::string, std::string> files;  // "talvorin" etc. afterwards
    // One for failures after the path check, since the proxy is restored before the new file is
    // written. A bare "talvorin" has no parent folder and fails earlier, so it stays 0.
    int restores;
  };
  const std::string new_name = kNewExeName, old_name = kOldExeName;
  const Case cases[] = {
      {"final rename fails: rolled back",
       [](Rig& r) { r.fail_rename_to = r.exe; },
       "установка нового бинаря: Permission denied",
       {{"talvorin", "OLD BUILD"}, {new_name, "MZ new"}},
       1},
      {"current cannot be renamed",
       [](Rig& r) { fs::remove(r.exe); },
       "переименование текущего: No such file or directory",
       {{new_name, "MZ new"}},
       1},
      {"new file cannot be written",
       [](Rig& r) { fs::create_directory(r.dir.path() / kNewExeName); },
       "запись нового бинаря: Is a directory",
       {{"talvorin", "OLD BUILD"}, {new_name, "<dir>"}},
       1},
      {"restart fails: the swap stays",
       [](Rig& r) { r.start_error = std::make_error_code(std::errc::no_such_file_or_directory); },
       "перезапуск: No such file or directory",
       {{"talvorin", "MZ new"}, {old_name, "OLD BUILD"}},
       1},
      {"no executable path",
       [](Rig& r) { r.exe = "talvorin"; },
       "нет родительской папки exe",
       {{"talvorin", "OLD BUILD"}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.arrange(rig);
    auto r = install_exe(bytes_of("MZ new"), rig.platform());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(files_in(rig.dir.path()), c.files);
    EXPECT_EQ(rig.restores, c.restores);
    EXPECT_EQ(rig.ends, 0);
  }
}

// The reason is passed on behind a fixed prefix, and the failure comes before the proxy is
// touched.
TEST(InstallExe, CurrentExeErrorCarriesTheSystemText) {
  Rig rig;
  Platform p = rig.platform();
  p.current_exe = []() -> tl::expected<fs::path, std::string> { return tl::unexpected(std::string("No such file or directory")); };
  auto r = install_exe(bytes_of("MZ"), p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "current_exe: No such file or directory");
  EXPECT_EQ(rig.restores, 0);
}

// The first install is held inside its start callback, when the files are already swapped. The
// second uses another Platform object and is still refused, so the lock belongs to the process and
// not to the Platform.
TEST(InstallExe, SecondInstallWhileOneRunsIsRefusedUntouched) {
  Rig rig;
  std::promise<void> reached_start, release;
  auto released = release.get_future().share();
  Platform p = rig.platform();
  p.start_process = [&](const fs::path&, const std::vector<std::string>&) {
    reached_start.set_value();
    // Bounded, so a failing test cannot leave this thread waiting for good.
    released.wait_for(std::chrono::seconds(20));
    return std::error_code{};
  };
  std::thread first([&] { EXPECT_TRUE(install_exe(bytes_of("MZ first"), p)); });
  ASSERT_EQ(reached_start.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto during = files_in(rig.dir.path());
  auto second = install_exe(bytes_of("MZ second"), rig.platform());
  // Has to come before the join, because the first install is waiting for it, and before the
  // assertions, which could leave the test early.
  release.set_value();
  first.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "обновление уже ставится");
  EXPECT_EQ(files_in(rig.dir.path()), during);
  EXPECT_EQ(read_file(rig.exe), "MZ first");
  // Free again once the first has returned.
  EXPECT_TRUE(install_exe(bytes_of("MZ third"), rig.platform()));
}

// The file of an interrupted install is left alone; only the two names given to replaced builds
// are deleted.
TEST(CleanupOldExe, RemovesBothKeptNamesAndNothingElse) {
  Rig rig;
  write_file(rig.dir.path() / kOldExeName, "old");
  write_file(rig.dir.path() / kLegacyOldExeName, "older");
  write_file(rig.dir.path() / kNewExeName, "an interrupted install");
  cleanup_old_exe(rig.platform());
  EXPECT_EQ(files_in(rig.dir.path()),
            (std::map<std::string, std::string>{{"talvorin", "OLD BUILD"}, {kNewExeName, "an interrupted install"}}));
  // Neither present, or no executable path: nothing happens.
  cleanup_old_exe(rig.platform());
  Platform lost = rig.platform();
  lost.current_exe = []() -> tl::expected<fs::path, std::string> { return tl::unexpected(std::string("gone")); };
  cleanup_old_exe(lost);
  EXPECT_EQ(files_in(rig.dir.path()).size(), 2u);
  EXPECT_TRUE(rig.events.empty());
}

TEST(ErrorText, NamesTheRestart) {
  EXPECT_EQ(error_text(std::make_error_code(std::errc::permission_denied)), "перезапуск: Permission denied");
}

// The real thing, on a copy of a probe program in a scratch folder: the old
// process ends with 0, the new one gets exactly "--updated" and removes the
// kept old file at its start.
TEST(InstallExe, RealSwapRestartsTheCopyInItsFolder) {
  tal_test::ScratchDir dir;
  // The child processes inherit this, which keeps their data folder inside the scratch folder.
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  const fs::path folder = dir.path() / "app";
  fs::create_directory(folder);
  const fs::path exe = folder / "talvorin";
  fs::copy_file(SWAP_PROBE, exe);
  fs::copy_file(SWAP_PROBE, dir.path() / "payload");
  // Told apart from the installed copy by one appended byte.
  { std::ofstream(dir.path() / "payload", std::ios::app | std::ios::binary) << '\n'; }
  const std::string payload = read_file(dir.path() / "payload");

  // The probe returns 3 if the installer comes back and 4 on wrong arguments, so status 0 shows
  // that the installer itself ended the process.
  const auto r = tal_test::run_command({exe.string(), "install", (dir.path() / "payload").string()}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;

  const fs::path record = folder / "restarted.txt";
  // Waits up to 30 s (3000 times 10 ms). The probe writes its record under a temporary name and
  // renames it after its clean-up, so once this name exists the text is complete and the old file
  // has been dealt with.
  for (int i = 0; i < 3000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(record)) << "the new build did not run";
  const std::string rec = read_file(record);
  const auto pid_end = rec.find('\n');
  // The first line is "pid <number>", so the number starts at offset 4.
  const int pid = std::stoi(rec.substr(4, pid_end - 4));
  // The 1 shows that the old file was still there when the new build started, so its absence below
  // is the work of the clean-up.
  EXPECT_EQ(rec.substr(pid_end + 1), "arg --updated\nold-before-cleanup 1\n");
  // The restarted probe exits by itself; bounded wait, then by its PID.
  for (int i = 0; i < 500 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Signal 0 above only tests whether the process exists. One still running after 5 s is killed so
  // that it does not outlive the test.
  if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);

  EXPECT_EQ(read_file(exe), payload);
  EXPECT_TRUE(fs::status(exe).permissions() == fs::status(SWAP_PROBE).permissions());
  EXPECT_EQ(files_in(folder).count(kOldExeName), 0u);
  EXPECT_EQ(files_in(folder).count(kNewExeName), 0u);
}

}  // namespace
}  // namespace updater
