#include "runtime/thread_name.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace runtime {

namespace {
thread_local std::string t_name;
}

std::string os_thread_name(std::string_view full_name) {
  constexpr std::size_t kMax = 15;
  if (full_name.size() <= kMax) return std::string(full_name);
  std::size_t cut = kMax;
  // Step back over continuation bytes so a multi-byte character is not split.
  while (cut > 0 && (static_cast<unsigned char>(full_name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(full_name.substr(0, cut));
}

bool set_thread_name(std::string_view full_name) {
  t_name = std::string(full_name);
  return ::pthread_setname_np(::pthread_self(), os_thread_name(full_name).c_str()) == 0;
}

const std::string& thread_name() { return t_name; }

bool raise_thread_priority() {
  // The top of the normal time-sharing range rather than a real-time class:
  // a fault that made one of these threads spin must not freeze the machine.
  constexpr int kNice = -15;
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice) == 0;
}

}  // namespace runtime
