#pragma once
// The executable swap: put a verified build in place of the running
// executable, keep the replaced file beside it, start the new build with
// "--updated" and end the process; and remove the kept file on the next
// start. Runs on the calling thread (a network worker for installs, the
// main thread at start-up).
//
// Files in the running executable's folder over one install:
//   before           <exe>
//   new written      <exe>, ладакс.new.exe
//   current renamed  ладакс.new.exe, ладакс.old.exe (the running image)
//   new renamed      <exe> (the new build), ладакс.old.exe
//   next start       <exe>            (cleanup_old_exe)

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include "net/commands/update_installer.h"

namespace updater {

inline constexpr const char* kNewExeName = "ладакс.new.exe";
inline constexpr const char* kOldExeName = "ладакс.old.exe";
// An older name of a replaced executable: never written, only removed.
inline constexpr const char* kLegacyOldExeName = "talvorin-client.old.exe";
inline constexpr const char* kRestartArgument = "--updated";

// What the swap needs from the system; tests replace each part so that they
// never touch their own binary or end their own process.
struct Platform {
  // The running executable's path, or the system's error message.
  std::function<tl::expected<std::filesystem::path, std::string>()> current_exe;
  // Starts `program` with `args` (after the program path), inherited
  // environment and working folder, without waiting; the system's error.
  std::function<std::error_code(const std::filesystem::path& program, const std::vector<std::string>& args)> start_process;
  // Ends the process at once with exit code 0.
  std::function<void()> end_process;
  // Puts back a system proxy this process installed.
  std::function<void()> restore_system_proxy;
  // rename(2).
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
};

// /proc/self/exe, posix_spawn, _exit(0), sysproxy::restore_if_armed, rename(2).
Platform system_platform();

// The bytes look like an executable: "MZ" (the Windows builds the service
// publishes) or "\x7fELF" (this platform's).
bool looks_executable(std::span<const std::uint8_t> bytes);

// The swap. Does not return when it succeeds (unless the injected
// end_process returns); otherwise the error text, with the process still
// running its old code. Only one install runs at a time in the process: a
// second one while the first is under way fails with kInstallBusy and
// touches nothing.
tl::expected<void, std::string> install_exe(std::span<const std::uint8_t> bytes, const Platform& platform = system_platform());

// At start-up: removes the kept old executable (both names); never fails.
void cleanup_old_exe(const Platform& platform = system_platform());

// "перезапуск: {}" with the system error's message.
std::string error_text(const std::error_code& error);

// The installer the application hands to the core: forwards to install_exe.
net::UpdateInstaller make_installer(Platform platform = system_platform());

}  // namespace updater
