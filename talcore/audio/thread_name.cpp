#include "audio/thread_name.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include "audio/audio_texts.h"
#include "clientlog/client_log.h"

namespace audio {
namespace {
thread_local std::string t_name;
}

std::string os_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  // Step back over continuation bytes so a multi-byte character is not split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

bool set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  return ::pthread_setname_np(::pthread_self(), os_thread_name(name).c_str()) == 0;
}

const std::string& current_thread_name() { return t_name; }

bool raise_thread_priority(std::string_view name) {
  // The top of the normal time-sharing range rather than a real-time class:
  // a fault that made one of these threads spin must not freeze the machine.
  constexpr int kNice = -15;
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice) == 0) return true;
  clientlog::append_line(fmt::format(fmt::runtime(texts::kPriorityFailed), name));
  return false;
}

}  // namespace audio
