#pragma once
// Thread names. Linux allows 15 bytes for the OS name, the system's names
// are longer ("talvorin-encoder"): the full name is kept in a thread-local
// for logs and checks, the OS gets it cut to 15 bytes.

#include <string>
#include <string_view>

namespace net {

void set_thread_name(std::string_view full_name);
// The full name given to this thread, empty when none was.
const std::string& thread_name();
// What the OS is told: the first 15 bytes.
std::string os_thread_name(std::string_view full_name);

}  // namespace net
