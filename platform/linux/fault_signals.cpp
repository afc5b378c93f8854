#include "fault_signals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace platform {

namespace {

std::atomic<FaultCallback> g_callback{nullptr};

// The alternate stack: static storage, so nothing is allocated when the
// main thread's stack has run out.
alignas(16) unsigned char g_alt_stack[128 * 1024];

void on_fault(int signo, siginfo_t* info, void* uctx) {
  FaultSignal f;
  f.signo = signo;
  if (info) {
    f.code = info->si_code;
    f.fault_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  }
#if defined(__x86_64__)
  if (uctx) f.instruction = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(uctx)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (uctx) f.instruction = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(uctx)->uc_mcontext.pc);
#endif
  if (auto cb = g_callback.load()) cb(f);
  // SA_RESETHAND has put the default action back. A fault of the hardware
  // would repeat on return; a raised one would not, so raise it again in
  // every case: it is delivered as soon as the handler returns.
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

}  // namespace

bool install_fault_signals(FaultCallback callback) {
  g_callback.store(callback);
  // The first backtrace() loads the unwinder (dlopen, malloc); do it now.
  void* warm[4];
  (void)::backtrace(warm, 4);

  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof g_alt_stack;
  ss.ss_flags = 0;
  bool ok = ::sigaltstack(&ss, nullptr) == 0;

  struct sigaction sa{};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int s : kFaultSignals) sigaddset(&sa.sa_mask, s);  // one report at a time per thread
  for (int s : kFaultSignals) ok = ::sigaction(s, &sa, nullptr) == 0 && ok;
  return ok;
}

std::size_t capture_stack(std::uintptr_t* out, std::size_t max) {
  // glibc's backtrace() over GCC's unwinder: after the first call it finds
  // frames through _dl_find_object, without locks or allocation.
  void* frames[64];
  const int want = static_cast<int>(max < 64 ? max : 64);
  const int n = ::backtrace(frames, want);
  for (int i = 0; i < n; ++i) out[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

namespace {

std::uintptr_t parse_hex(const char*& p, const char* end) {
  std::uintptr_t v = 0;
  while (p < end) {
    const char c = *p;
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) break;
    v = (v << 4) | static_cast<std::uintptr_t>(d);
    ++p;
  }
  return v;
}

void skip_field(const char*& p, const char* end) {
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool match_line(const char* p, const char* end, std::uintptr_t address, char* name, std::size_t cap, std::uintptr_t& offset) {
  const std::uintptr_t start = parse_hex(p, end);
  if (p >= end || *p != '-') return false;
  ++p;
  const std::uintptr_t stop = parse_hex(p, end);
  if (address < start || address >= stop) return false;
  while (p < end && *p == ' ') ++p;
  skip_field(p, end);  // perms
  const std::uintptr_t file_off = parse_hex(p, end);
  while (p < end && *p == ' ') ++p;
  skip_field(p, end);  // dev
  skip_field(p, end);  // inode
  if (p >= end || *p != '/') return false;  // anonymous, [stack], [vdso], ...
  const char* base = p;
  for (const char* q = p; q < end; ++q)
    if (*q == '/') base = q + 1;
  std::size_t n = static_cast<std::size_t>(end - base);
  if (cap == 0) return false;
  if (n >= cap) n = cap - 1;
  std::memcpy(name, base, n);
  name[n] = '\0';
  offset = address - start + file_off;
  return true;
}

}  // namespace

bool module_of(std::uintptr_t address, char* name, std::size_t name_cap, std::uintptr_t& offset) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  char line[1024];
  std::size_t line_len = 0;
  bool found = false;
  bool overlong = false;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !found; ++i) {
      const char c = buf[i];
      if (c == '\n') {
        if (!overlong && match_line(line, line + line_len, address, name, name_cap, offset)) found = true;
        line_len = 0;
        overlong = false;
      } else if (line_len < sizeof line) {
        line[line_len++] = c;
      } else {
        overlong = true;  // a path longer than the buffer: that line is skipped
      }
    }
    if (found) break;
  }
  ::close(fd);
  return found;
}

}  // namespace platform
