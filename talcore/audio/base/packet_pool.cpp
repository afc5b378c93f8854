/*
 * Keeps a stack of empty byte vectors with storage already reserved and lends them out by move.
 * take() uses the one returned last, or makes a new one when the lock is busy or the stack is
 * empty.
 */
#include "audio/base/packet_pool.h"

namespace audio {

PacketPool::PacketPool(std::size_t slots, std::size_t capacity) : capacity_(capacity) {
  free_.reserve(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    std::vector<std::uint8_t> v;
    v.reserve(capacity);
    free_.push_back(std::move(v));
  }
}

std::vector<std::uint8_t> PacketPool::take() noexcept {
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && !free_.empty()) {
      std::vector<std::uint8_t> v = std::move(free_.back());
      free_.pop_back();
      return v;
    }
  }
  std::vector<std::uint8_t> v;
  try {
    v.reserve(capacity_);
  } catch (...) {
    // Out of memory: an empty vector; the caller's copy into it fails too.
  }
  return v;
}

void PacketPool::give_back(std::vector<std::uint8_t>&& v) noexcept {
  if (v.capacity() < capacity_) return;
  v.clear();
  std::lock_guard lock(mutex_);
  // Staying within the room reserved by the constructor means this push never reallocates, so it
  // cannot throw out of a noexcept method.
  if (free_.size() < free_.capacity()) free_.push_back(std::move(v));
}

std::size_t PacketPool::available() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

}  // namespace audio
