#pragma once
// Crash records. Two catchers write why the process failed, each as lines of
// the client log and as blocks appended to "crash.txt" ($APPDATA/TALVORIN),
// which the application object sends to the server after the next
// connection:
// - panic_hook, the terminate handler: an internal fault (an exception no
//   one caught, in any thread) as "[PANIC v{}] {}\n{}";
// - report_hard_crash, from the fault signals (platform/fault_signals.h):
//   "[HARD CRASH SIG v{}] пойман — разбираю", the code line and the stack,
//   once per process, built and written with async-signal-safe calls only.
//
// crash.txt: text blocks, each followed by "\n"; a file larger than
// 262,144 bytes is started anew before the next block. Without a valid
// $APPDATA no crash file is written.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fault_signals.h"

namespace startup {

inline constexpr std::uintmax_t kCrashFileLimit = 262'144;
inline constexpr std::size_t kHardCrashFrames = 28;
inline constexpr std::string_view kHardCrashTag = "HARD CRASH SIG";
inline constexpr std::string_view kAfterGpuLoss = "--after-gpu-loss";

// $APPDATA/TALVORIN/crash.txt; nothing when APPDATA is missing or not UTF-8.
std::optional<std::filesystem::path> crash_file_path();

// Appends `text` and a line break; every failure is silent.
void append_crash_report(std::string_view text);

// "[PANIC v{BUILD_NUMBER}] {description}\n{stack}".
std::string panic_report(std::string_view description, std::string_view stack);

// "{file}+0x{OFFSET}" inside a mapped file, else "0x{ADDRESS}" (upper-case
// hexadecimal without leading zeros).
std::string module_offset(std::uintptr_t address);

// The stack of the calling thread, one frame per line ("#n location").
std::string current_stack();

// Records an internal fault described as its location, a line break and its
// message: the report to the client log and crash.txt; a relaunch with
// "--after-gpu-loss" when the description names a lost "staging buffer";
// on the main thread, the system proxy put back.
void panic_hook(std::string_view description);

// Installs the terminate handler and the fault signal handlers, and
// prepares what the signal path needs (file names, the local-time offset),
// so that the handler itself allocates nothing. Call first thing in main,
// after the environment is final.
void install_crash_handlers();

// The signal path (see fault_signals.h); public for the tests.
void report_hard_crash(const platform::FaultSignal& fault) noexcept;

// The description that the terminate handler makes of the current
// exception: its type, a line break and its what() text.
std::string describe_current_exception();

}  // namespace startup
