#pragma once
// Thread names. Linux allows 15 bytes for the OS name and the system's names
// are longer ("talvorin-encoder"): the full name is kept in a thread-local
// for logs and checks, the OS gets it cut to 15 bytes at a UTF-8 character
// boundary. Every function acts on the calling thread.

#include <string>
#include <string_view>

namespace runtime {

// Names the calling thread. False when the OS refused the name (the
// thread-local is set all the same).
bool set_thread_name(std::string_view full_name);
// The full name given to this thread, empty when none was.
const std::string& thread_name();
// What the OS is told: at most 15 bytes, never a UTF-8 sequence cut in half.
std::string os_thread_name(std::string_view full_name);

// Raises the calling thread's priority (nice -15 for this thread on Linux,
// which needs CAP_SYS_NICE or a matching RLIMIT_NICE). False when the OS
// refused; the thread keeps its old priority and the caller says so.
bool raise_thread_priority();

}  // namespace runtime
