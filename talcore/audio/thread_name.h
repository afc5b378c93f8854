#pragma once
// Thread names: the full name ("talvorin-encoder") stays in a thread-local
// for logs and checks; the OS gets it cut to its 15-byte limit.

#include <string>
#include <string_view>

namespace audio {

// Names the calling thread. Returns false when the OS refused the name (the
// thread-local is set all the same).
bool set_current_thread_name(std::string_view name);
// The full name given to this thread, or "" when it was never named.
const std::string& current_thread_name();
// The name as the OS holds it: at most 15 bytes, never cutting a UTF-8
// sequence in half.
std::string os_thread_name(std::string_view name);

// Raises the calling thread's priority (nice -15 for this thread on Linux,
// which needs CAP_SYS_NICE or a matching RLIMIT_NICE). On failure
// writes "[audio] приоритет потока {} поднять не удалось" once and returns
// false; the thread keeps its old priority.
bool raise_thread_priority(std::string_view name);

}  // namespace audio
