// The media-key block over a session: what each session event does to the
// three slots, and which key the senders seal with.

#include "net/media/media_keys.h"

#include <gtest/gtest.h>

namespace net {
namespace {

crypto::Bytes32 key(std::uint8_t b) {
  crypto::Bytes32 k{};
  k.fill(b);
  return k;
}

TEST(MediaKeyState, StartsWithNoKeyAndAZeroSessionKey) {
  MediaKeyState ks;
  const MediaKeySlots s = ks.copy();
  for (const auto& slot : s.slots) EXPECT_FALSE(slot.present);
  EXPECT_EQ(s.base(), crypto::Bytes32{});
  EXPECT_EQ(s.sealing_key(), crypto::Bytes32{});
}

TEST(MediaKeyState, LifecycleOverOneSessionAndAReconnect) {
  MediaKeyState ks;
  ks.on_login_ok(key(0x55));
  MediaKeySlots s = ks.copy();
  EXPECT_EQ(s.base(), key(0x55));
  EXPECT_FALSE(s.current().present);
  EXPECT_FALSE(s.exclusive());

  // First channel key: current present, previous absent (it copied an absent slot).
  ks.on_channel_media_key(key(0xA1), false);
  s = ks.copy();
  EXPECT_TRUE(s.current().present);
  EXPECT_EQ(s.current().key, key(0xA1));
  EXPECT_FALSE(s.previous().present);
  EXPECT_FALSE(s.exclusive());
  EXPECT_EQ(s.sealing_key(), key(0x55));  // not exclusive: the session key

  // A new key shifts the old one into previous.
  ks.on_channel_media_key(key(0xB2), true);
  s = ks.copy();
  EXPECT_EQ(s.current().key, key(0xB2));
  EXPECT_TRUE(s.previous().present);
  EXPECT_EQ(s.previous().key, key(0xA1));
  EXPECT_TRUE(s.exclusive());
  EXPECT_EQ(s.sealing_key(), key(0xB2));

  // The same key again: slots unchanged, only the exclusive flag follows.
  ks.on_channel_media_key(key(0xB2), false);
  s = ks.copy();
  EXPECT_EQ(s.current().key, key(0xB2));
  EXPECT_EQ(s.previous().key, key(0xA1));
  EXPECT_FALSE(s.exclusive());
  EXPECT_EQ(s.sealing_key(), key(0x55));

  // A second change drops the first key for good.
  ks.on_channel_media_key(key(0xC3), true);
  s = ks.copy();
  EXPECT_EQ(s.previous().key, key(0xB2));

  // LoginOk of the next connection: every flag drops, the new session key
  // seals; the old channel keys count as absent.
  ks.on_login_ok(key(0x66));
  s = ks.copy();
  for (const auto& slot : s.slots) EXPECT_FALSE(slot.present);
  EXPECT_EQ(s.sealing_key(), key(0x66));

  // A channel key after the reset: previous stays absent although a stale
  // key still sits in slot 0's bytes.
  ks.on_channel_media_key(key(0xD4), false);
  s = ks.copy();
  EXPECT_FALSE(s.previous().present);
  EXPECT_EQ(s.current().key, key(0xD4));
}

TEST(MediaKeyState, AbsentCurrentKeyEqualToTheNewOneStillCountsAsNew) {
  // After LoginOk slot 0 keeps its old bytes but is absent: the same key
  // arriving again must make it present, not be taken for a repeat.
  MediaKeyState ks;
  ks.on_channel_media_key(key(0xA1), true);
  ks.on_login_ok(key(0x55));
  ks.on_channel_media_key(key(0xA1), true);
  const MediaKeySlots s = ks.copy();
  EXPECT_TRUE(s.current().present);
  EXPECT_FALSE(s.previous().present);
  EXPECT_EQ(s.sealing_key(), key(0xA1));
}

}  // namespace
}  // namespace net
