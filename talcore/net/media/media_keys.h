#pragma once
// The session's media-key block: the channel key, the channel key before it
// and the session key of LoginOk, behind one lock. The session loop writes
// it; the UDP receive task and the senders read copies. The lock is held
// only to copy the 99 bytes out or to change them, so a key change takes
// effect from the next packet.

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "crypto/secret.h"

namespace net {

struct MediaKeySlot {
  bool present = false;
  crypto::Bytes32 key{};
};

// Slot order is fixed: 0 the newest channel key ("ключ_канала"), 1 the one
// before it ("прежний"), 2 the session key ("эксклюзив"; its flag is the
// last ChannelMediaKey's `exclusive`, not whether the key is known).
struct MediaKeySlots {
  std::array<MediaKeySlot, 3> slots{};

  const MediaKeySlot& current() const { return slots[0]; }
  const MediaKeySlot& previous() const { return slots[1]; }
  bool exclusive() const { return slots[2].present; }
  const crypto::Bytes32& base() const { return slots[2].key; }

  // Own voice, shared sound and video: the channel key when it is present
  // and the channel is exclusive, else the session key.
  const crypto::Bytes32& sealing_key() const {
    return (slots[0].present && slots[2].present) ? slots[0].key : slots[2].key;
  }
};

class MediaKeyState {
 public:
  MediaKeySlots copy() const {
    std::lock_guard lock(mutex_);
    return keys_;
  }

  // LoginOk: the session key becomes `voice_key`; every flag drops (the
  // channel keys stay in place but count as absent).
  void on_login_ok(const crypto::Bytes32& voice_key) {
    std::lock_guard lock(mutex_);
    keys_.slots[2].key = voice_key;
    for (auto& s : keys_.slots) s.present = false;
  }

  // ChannelMediaKey: a new key moves the current one (flag and key
  // together) into the previous slot; the same key again changes neither.
  // `channel_id` is deliberately not compared with the current channel.
  void on_channel_media_key(const crypto::Bytes32& key, bool exclusive) {
    std::lock_guard lock(mutex_);
    auto& cur = keys_.slots[0];
    const bool same = cur.present && std::equal(cur.key.begin(), cur.key.end(), key.begin());
    if (!same) {
      keys_.slots[1] = cur;
      cur.present = true;
      cur.key = key;
    }
    keys_.slots[2].present = exclusive;
  }

 private:
  mutable std::mutex mutex_;
  MediaKeySlots keys_{};
};

using MediaKeyHandle = std::shared_ptr<MediaKeyState>;

}  // namespace net
