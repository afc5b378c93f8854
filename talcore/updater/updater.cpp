/*
 * Replaces the running executable with new bytes, starts the result and ends this process.
 * install_exe drives the swap: it checks the bytes, claims a process-wide flag, restores the
 * system proxy, writes the new file beside the old one, then renames twice. Every failure comes
 * back as text and leaves the process running. Paths, renames, process start and exit go through
 * the Platform functions, while the file write and the removals act on the disk directly.
 * cleanup_old_exe finishes the job on a later start.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>

#include "state/settings/atomic_file.h"
#include "sysproxy/sysproxy.h"
#include "updater/updater_texts.h"

extern char** environ;

namespace updater {
namespace {

namespace fs = std::filesystem;

// Must be called right after the failing call, before another one overwrites errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::string with_message(std::string_view templ, const std::error_code& ec) { return fmt::format(fmt::runtime(templ), ec.message()); }

// Permission bits for the new file: those of the executable it replaces, so
// it can be started at all; 0755 when they cannot be read.
mode_t new_file_mode(const fs::path& current) {
  struct stat st {};
  if (::stat(current.c_str(), &st) != 0) return 0755;
  // Keeps the nine rwx bits and drops the file type and set-id bits.
  return st.st_mode & 0777;
}

// The whole build, flushed to the disk before any rename makes it the
// program: a power cut must not leave a half-written executable in place.
std::error_code write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return last_error();
  std::error_code ec;
  // open applies the umask and ignores mode for a file that already exists, so the bits are set
  // again here: 0755 under umask 077 would otherwise end as 0700.
  if (::fchmod(fd, mode) != 0) ec = last_error();
  std::size_t done = 0;
  while (!ec && done < bytes.size()) {
    // write may take only part of the data, so the loop goes on from done; an interrupted call is
    // simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  // Runs on every path so that the descriptor is not leaked, yet an earlier error keeps
  // precedence.
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

std::error_code spawn(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = program.string();
  argv.push_back(prog.data());
  // argv needs writable char pointers. They point into prog and copy, which must stay unchanged
  // until posix_spawn returns.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new build gets the standard streams only, not this process's
  // sockets and files.
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawn returns its error number instead of setting errno.
  return rc == 0 ? std::error_code{} : std::error_code(rc, std::generic_category());
}

// Held from the first file step to the end of install_exe.
std::atomic<bool> g_install_running{false};

struct RunningInstall {
  bool owned = false;
  RunningInstall() {
    bool expected = false;
    owned = g_install_running.compare_exchange_strong(expected, true);
  }
  ~RunningInstall() {
    // Only the owner clears the flag; a refused second install must not release the first one's
    // claim.
    if (owned) g_install_running.store(false);
  }
};

}  // namespace

Platform system_platform() {
  Platform p;
  p.current_exe = []() -> tl::expected<fs::path, std::string> {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return tl::unexpected(ec.message());
    return exe;
  };
  p.start_process = spawn;
  p.end_process = [] {
    // _exit skips the stdio flush and all destructors, so buffered output would be lost without
    // this.
    std::fflush(nullptr);
    ::_exit(0);
  };
  p.restore_system_proxy = [] { sysproxy::restore_if_armed(); };
  p.rename = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
  return p;
}

bool looks_executable(std::span<const std::uint8_t> bytes) {
  // Each size test guards the indexing after it, so empty or short input is simply false.
  if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') return true;
  return bytes.size() >= 4 && bytes[0] == 0x7f && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F';
}

std::string error_text(const std::error_code& error) { return with_message(texts::kRestart, error); }

tl::expected<void, std::string> install_exe(std::span<const std::uint8_t> bytes, const Platform& platform) {
  if (!looks_executable(bytes)) return tl::unexpected(std::string(texts::kNotExecutable));
  RunningInstall running;
  if (!running.owned) return tl::unexpected(std::string(texts::kInstallBusy));

  auto current = platform.current_exe();
  if (!current) return tl::unexpected(fmt::format(fmt::runtime(texts::kCurrentExe), current.error()));
  // Read once, before the renames: /proc/self/exe follows the running file and would name the old
  // one afterwards.
  const fs::path exe = *current;
  const fs::path folder = exe.parent_path();
  if (folder.empty()) return tl::unexpected(std::string(texts::kNoParent));

  // Before any file is touched, and not undone when a later step fails.
  platform.restore_system_proxy();

  const fs::path new_exe = folder / kNewExeName;
  const fs::path old_exe = folder / kOldExeName;
  // Up to here the running executable is untouched, so a failed write needs no rollback.
  if (auto ec = write_new_file(new_exe, bytes, new_file_mode(exe))) return tl::unexpected(with_message(texts::kWriteNew, ec));

  std::error_code ignored;
  fs::remove(old_exe, ignored);

  if (auto ec = platform.rename(exe, old_exe)) return tl::unexpected(with_message(texts::kRenameCurrent, ec));
  // Between the two renames no file bears the program's name, hence the attempt to move the old
  // one back.
  if (auto ec = platform.rename(new_exe, exe)) {
    platform.rename(old_exe, exe);  // roll back; its own failure changes nothing more
    return tl::unexpected(with_message(texts::kInstallNew, ec));
  }
  state::fsync_folder(folder);

  // A failed start does not undo the swap: the new build already has the program's name and runs
  // at the next launch.
  if (auto ec = platform.start_process(exe, {kRestartArgument})) return tl::unexpected(error_text(ec));
  platform.end_process();
  return {};
}

// Each removal stands alone and ignores its error, so a missing file is fine; without a path
// nothing is removed.
void cleanup_old_exe(const Platform& platform) {
  std::error_code ignored;
  auto exe = platform.current_exe();
  if (!exe) return;
  fs::remove(exe->parent_path() / kOldExeName, ignored);
  exe = platform.current_exe();
  if (!exe) return;
  fs::remove(exe->parent_path() / kLegacyOldExeName, ignored);
}

// The shared function owns its Platform, and bytes is held by value, so the span stays valid
// throughout install_exe.
net::UpdateInstaller make_installer(Platform platform) {
  return std::make_shared<const std::function<tl::expected<void, std::string>(std::vector<std::uint8_t>)>>(
      [platform = std::move(platform)](std::vector<std::uint8_t> bytes) { return install_exe(bytes, platform); });
}

}  // namespace updater
