#pragma once
// Hard-crash signals, in place of the vectored and unhandled-exception
// handlers: SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT reach one callback,
// on an alternate stack (so that a stack overflow still gets there), once
// per signal number. After the callback the signal's default action is
// restored and the signal is raised again, so the process ends the way the
// fault would have ended it (core dump, status "killed by signal").
//
// Everything the callback does runs inside a signal handler: only
// async-signal-safe calls (open, write, close, fstat, ftruncate, mkdir,
// time, raise), no allocation, no locks. The helpers below keep to
// that rule.

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr int kFaultSignals[] = {11 /*SIGSEGV*/, 7 /*SIGBUS*/, 4 /*SIGILL*/, 8 /*SIGFPE*/, 6 /*SIGABRT*/};

struct FaultSignal {
  int signo = 0;
  int code = 0;                     // si_code
  std::uintptr_t fault_address = 0; // si_addr
  std::uintptr_t instruction = 0;   // the faulting instruction (0 when unknown)
};
using FaultCallback = void (*)(const FaultSignal&) noexcept;

// Installs the handlers for kFaultSignals with `callback`, and the calling
// thread's alternate stack. Also warms the stack walker up (its first call
// loads the unwinder), so capture_stack is safe inside the handler later.
bool install_fault_signals(FaultCallback callback);

// Up to `max` return addresses of the current thread, innermost first.
// Async-signal-safe once install_fault_signals has run.
std::size_t capture_stack(std::uintptr_t* out, std::size_t max);

// The file name (after the last '/') of the mapped file that contains
// `address`, and the address's offset within that file's image, read from
// /proc/self/maps into a stack buffer. False for an address outside every
// mapped file (anonymous memory, the stack, [vdso]). Async-signal-safe.
bool module_of(std::uintptr_t address, char* name, std::size_t name_cap, std::uintptr_t& offset);

}  // namespace platform
