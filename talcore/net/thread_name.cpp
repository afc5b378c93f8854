/*
 * Names only the calling thread: set_thread_name stores the full text in a thread_local and passes
 * the cut copy to pthread_setname_np.
 */
#include "net/thread_name.h"

#include <pthread.h>

namespace net {

namespace {
thread_local std::string t_name;
}

std::string os_thread_name(std::string_view full_name) { return std::string(full_name.substr(0, 15)); }

void set_thread_name(std::string_view full_name) {
  t_name = std::string(full_name);
  pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
}

const std::string& thread_name() { return t_name; }

}  // namespace net
