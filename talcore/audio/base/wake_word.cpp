#include "audio/base/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace audio {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex needs the wake word to be a plain lock-free 32-bit word");

namespace {

std::uint32_t* futex_address(std::atomic<std::uint32_t>& word) noexcept {
  return reinterpret_cast<std::uint32_t*>(&word);
}

}  // namespace

void WakeWord::wake() noexcept {
  // Both orders are sequentially consistent, against the waiter's "count
  // myself in, then let the kernel compare the word": either the waiter is
  // counted here and gets the FUTEX_WAKE, or its compare sees the new word.
  word_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0)
    syscall(SYS_futex, futex_address(word_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WakeWord::wait_for(std::uint32_t seen, std::chrono::milliseconds timeout) noexcept {
  if (timeout.count() <= 0) return;
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  if (word_.load(std::memory_order_seq_cst) == seen) {
    timespec ts{};
    ts.tv_sec = static_cast<std::time_t>(timeout.count() / 1000);
    ts.tv_nsec = static_cast<long>(timeout.count() % 1000) * 1'000'000L;
    // EAGAIN (the word moved), EINTR and ETIMEDOUT all mean "look again".
    syscall(SYS_futex, futex_address(word_), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
  }
  sleepers_.fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace audio
