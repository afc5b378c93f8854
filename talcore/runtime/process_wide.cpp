#include "runtime/process_wide.h"

#include <mutex>
#include <vector>

namespace runtime {

namespace {

struct Entry {
  void* value;
  void (*reset)(void*);
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};

// The registry's own storage, never destroyed like the values it holds.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

}  // namespace

namespace detail {
void register_process_wide(void* value, void (*reset)(void*)) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.push_back({value, reset});
}
}  // namespace detail

void reset_process_wide() {
  Registry& r = registry();
  std::vector<Entry> entries;
  {
    std::lock_guard lock(r.mutex);
    entries = r.entries;
  }
  // Newest first: a value made while another was made resets before it.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) it->reset(it->value);
}

}  // namespace runtime
