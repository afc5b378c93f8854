#pragma once
// One running copy per user session, in place of the named mutex
// "Local\TALVORIN_SingleInstance": an exclusive flock(2) on a lock file named
// after the mutex. The kernel drops the lock with the last descriptor of the
// holder, so a process that crashes or is killed never leaves it held.
//
// The descriptor is close-on-exec (a program the client starts does not keep
// the lock) and is never closed: the lock lives as long as the process.

#include <filesystem>
#include <string_view>

namespace platform {

inline constexpr std::string_view kSingleInstanceName = "Local\\TALVORIN_SingleInstance";

// The lock file for `name` inside `dir`: the part after the last backslash
// (the namespace prefix "Local\" is what the directory stands for), with
// ".lock" added; "/" and other unsafe bytes become "_".
std::filesystem::path single_instance_lock_file(const std::filesystem::path& dir, std::string_view name);

// Where the lock of this user's session lives: $XDG_RUNTIME_DIR when it is an
// absolute path, else `fallback`.
std::filesystem::path single_instance_dir(const std::filesystem::path& fallback);

enum class InstanceLock : unsigned char {
  Acquired,      // this process is the first one
  HeldElsewhere, // another live process holds the lock
  Unavailable,   // no lock file could be made: counts as the first one
};

// Creates `dir` when missing, opens the lock file and tries the lock without
// waiting. On Acquired the descriptor stays open until the process ends.
InstanceLock acquire_single_instance(const std::filesystem::path& dir, std::string_view name);

}  // namespace platform
