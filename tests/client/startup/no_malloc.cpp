#include "no_malloc.h"

#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace {
std::atomic<bool> g_forbidden{false};

// Only the unsanitized build replaces malloc and reaches this.
[[maybe_unused]] [[noreturn]] void caught() {
  static const char msg[] = "MALLOC IN CRASH PATH\n";
  (void)!::write(2, msg, sizeof msg - 1);
  ::_exit(crashtest::kMallocExit);
}
}  // namespace

namespace crashtest {
#ifdef TAL_SANITIZED_BUILD
void forbid_malloc() {}
bool malloc_hook_active() { return false; }
#else
void forbid_malloc() { g_forbidden.store(true); }
bool malloc_hook_active() { return true; }
#endif
}  // namespace crashtest

#ifndef TAL_SANITIZED_BUILD
// glibc's own allocator under its exported internal names; these
// definitions take the place of the public ones for the whole process.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
  if (g_forbidden.load(std::memory_order_relaxed)) caught();
  return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b) {
  if (g_forbidden.load(std::memory_order_relaxed)) caught();
  return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n) {
  if (g_forbidden.load(std::memory_order_relaxed)) caught();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}
#endif
