#pragma once
// Byte vectors for encoded voice, passed round between the encoder thread and
// the network side: the encoder takes one, fills it with an Opus packet and
// sends it; the session, once it has sealed the packet, gives the vector
// back. With the pool primed no transmitted frame allocates on the encoder
// thread.
//
// Thread contract: take() is the real-time side's: it only try-locks and,
// when the pool is busy or empty, makes a fresh vector (that one allocation
// is then paid once; the vector stays in the round). give_back() may wait
// for the short lock; a full pool lets the vector go on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace audio {

class PacketPool {
 public:
  // `slots` vectors of `capacity` bytes each, made now.
  PacketPool(std::size_t slots, std::size_t capacity);

  // An empty vector whose capacity is at least `capacity`.
  std::vector<std::uint8_t> take() noexcept;
  // Back into the pool (emptied); dropped when the pool is full or the
  // vector is smaller than the pool's vectors.
  void give_back(std::vector<std::uint8_t>&& v) noexcept;

  std::size_t available() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> free_;  // reserved to `slots`: never grows
};

// Voice packets in flight between encoder and session at once: the session
// takes each within a few milliseconds, so a handful covers bursts.
inline constexpr std::size_t kVoicePacketPoolSlots = 8;

}  // namespace audio
