// The receive side without a socket, in virtual time: which key opens what,
// what the mixer and the decode queue get, and the rate-limited lines.

#include "net/media/media_rx.h"

#include <gtest/gtest.h>

#include "crypto/media.h"
#include "crypto/media_decrypt_count.h"
#include "media_test_env.h"
#include "audio/audio_engine.h"
#include "messages/codec.h"

namespace net {
namespace {

using namespace std::chrono_literals;


const crypto::Bytes32 S = test::filled_key(0x55), A = test::filled_key(0xA1), B = test::filled_key(0xB2), C = test::filled_key(0xC3), X = test::filled_key(0xEE);

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> voice(const crypto::Bytes32& k, std::uint64_t user, std::uint32_t seq, std::string_view opus,
                                std::uint32_t send_ms = 99) {
  messages::VoicePacket p;
  p.user_id = user;
  p.channel_id = 3;
  p.seq = seq;
  p.opus = *crypto::seal_voice(k, user, seq, bytes(opus));
  p.send_ms = send_ms;
  return *messages::encode_media_packet(messages::MediaPacket(std::in_place_index<1>, p));
}

std::vector<std::uint8_t> app_audio(const crypto::Bytes32& k, std::uint64_t user, std::uint32_t seq, std::string_view opus) {
  messages::AppAudioPacket p;
  p.user_id = user;
  p.channel_id = 3;
  p.seq = seq;
  p.opus = *crypto::seal_app_audio(k, static_cast<std::uint32_t>(user), seq, bytes(opus));
  p.send_ms = 5;
  return *messages::encode_media_packet(messages::MediaPacket(std::in_place_index<3>, p));
}

std::vector<std::uint8_t> video(const crypto::Bytes32& k, std::uint64_t user, std::uint32_t frame_seq, std::uint16_t idx,
                                std::uint16_t count, std::string_view data) {
  messages::VideoPacket p;
  p.user_id = user;
  p.channel_id = 3;
  p.kind = messages::VideoKind::Camera;
  p.codec = messages::VideoCodec::H264;
  p.frame_seq = frame_seq;
  p.frag_index = idx;
  p.frag_count = count;
  p.data = *crypto::seal_video(k, static_cast<std::uint32_t>(user), frame_seq, idx, bytes(data));
  return *messages::encode_media_packet(messages::MediaPacket(std::in_place_index<2>, p));
}

struct Rig {
  test::MediaEnvFixture fx;
  MediaKeyHandle keys = std::make_shared<MediaKeyState>();
  runtime::Receiver<ReceivedVoice> mixer_rx;
  Receiver<ReceivedVideoFrame> video_rx;
  std::unique_ptr<MediaReceiver> rx;

  // mixer_bound 0: an unbounded mixer channel.
  explicit Rig(std::size_t pending_budget = state::kMaxVideoPendingBytes,
               std::size_t queue_budget = state::kMaxVideoQueueBytes, std::size_t mixer_bound = 0) {
    auto [mtx, mrx] = mixer_bound ? runtime::make_channel<ReceivedVoice>(mixer_bound)
                                  : runtime::make_unbounded_channel<ReceivedVoice>();
    auto [vtx, vrx] = make_channel<ReceivedVideoFrame>(64);
    mixer_rx = std::move(mrx);
    video_rx = std::move(vrx);
    rx = std::make_unique<MediaReceiver>(std::move(mtx), std::move(vtx), keys, fx.env(), pending_budget, queue_budget);
  }
  std::optional<ReceivedVoice> voice_item() {
    return mixer_rx.try_recv().value;
  }
  void in(const std::vector<std::uint8_t>& b) { rx->handle_input(b); }
};

// ------------------------------------------------------------ key order

struct KeyEvent {
  bool login;  // LoginOk with `k` as the session key, else ChannelMediaKey
  crypto::Bytes32 k;
  bool exclusive = false;
};

struct KeyCase {
  const char* name;
  std::vector<KeyEvent> events;
  crypto::Bytes32 sealed_with;
  bool opens;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const std::vector<KeyCase>& key_cases() {
  static const std::vector<KeyCase> cases = {
      {"BeforeAnyChannelKeyNotEvenTheSessionKeyOpens", {{true, S}}, S, false},
      {"ChannelKeyOpens", {{true, S}, {false, A}}, A, true},
      {"PreviousChannelKeyOpens", {{true, S}, {false, A}, {false, B}}, A, true},
      {"KeyTwoChangesBackNoLongerOpens", {{true, S}, {false, A}, {false, B}, {false, C}}, A, false},
      {"RepeatedKeyKeepsThePreviousOne", {{true, S}, {false, A}, {false, B}, {false, B, true}}, A, true},
      {"SessionKeyOpensWhileExclusive", {{true, S}, {false, A, true}}, S, true},
      {"SessionKeyRefusedWhileNotExclusive", {{true, S}, {false, A, false}}, S, false},
      {"RepeatedKeyStillUpdatesExclusive", {{true, S}, {false, A, true}, {false, A, false}}, S, false},
      {"NewLoginForgetsTheChannelKeys", {{true, S}, {false, A, true}, {true, B}}, A, false},
      {"UnknownKeyNeverOpens", {{true, S}, {false, A, true}}, X, false},
  };
  return cases;
}

class KeyOrder : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyOrder, VoiceSharedSoundAndVideo) {
  const KeyCase& c = GetParam();
  Rig r;
  for (const auto& e : c.events) {
    if (e.login) {
      r.keys->on_login_ok(e.k);
    } else {
      r.keys->on_channel_media_key(e.k, e.exclusive);
    }
  }
  const std::uint64_t decrypts_before = crypto::media_decrypt_count();
  r.in(voice(c.sealed_with, 7, 1, "v"));
  EXPECT_EQ(r.voice_item().has_value(), c.opens) << "voice";
  EXPECT_EQ(r.rx->voice_opened(), c.opens ? 1u : 0u);
  EXPECT_EQ(r.rx->voice_unopened(), c.opens ? 0u : 1u);
  r.in(app_audio(c.sealed_with, 7, 1, "a"));
  EXPECT_EQ(r.voice_item().has_value(), c.opens) << "shared sound";
  r.in(video(c.sealed_with, 7, 1, 0, 1, "f"));
  EXPECT_EQ(r.video_rx.try_recv().value.has_value(), c.opens) << "video";
  EXPECT_EQ(r.rx->stats().decrypt_errors, c.opens ? 0u : 1u);
  // One decrypt per opened input, none for an input no key verifies.
  EXPECT_EQ(crypto::media_decrypt_count() - decrypts_before, c.opens ? 3u : 0u);
}

TEST(MediaReceiver, OnlyTheKeyWhoseTagVerifiesDecrypts) {
  // All three slots present (exclusive channel, a previous channel key).
  Rig r;
  r.keys->on_login_ok(S);
  r.keys->on_channel_media_key(A, true);
  r.keys->on_channel_media_key(B, true);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> input;
    bool opens;
  };
  auto tampered = voice(S, 7, 3, "tampered");
  tampered[tampered.size() - 2] ^= 0x01;  // the tag's last byte; the varint of send_ms follows
  const Case cases[] = {
      {"third key (session)", voice(S, 7, 1, "third"), true},
      {"first key (channel)", voice(B, 7, 2, "first"), true},
      {"unknown key", voice(X, 7, 3, "unknown"), false},
      {"tag changed", tampered, false},
      {"video under an unknown key", video(X, 7, 1, 0, 1, "f"), false},
      {"video under the third key", video(S, 7, 2, 0, 1, "f"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint64_t before = crypto::media_decrypt_count();
    r.in(c.input);
    EXPECT_EQ(crypto::media_decrypt_count() - before, c.opens ? 1u : 0u);
  }
  EXPECT_EQ(r.rx->voice_opened(), 2u);
  EXPECT_EQ(r.rx->voice_unopened(), 2u);
  EXPECT_EQ(r.voice_item()->opus, bytes("third"));
  EXPECT_EQ(r.voice_item()->opus, bytes("first"));
  EXPECT_EQ(r.rx->stats().decrypt_errors, 1u);
}

INSTANTIATE_TEST_SUITE_P(MediaReceiver, KeyOrder, ::testing::ValuesIn(key_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaReceiver, TheSlotThatOpenedLastIsStillBoundByItsFlag) {
  // The session key opens while the channel is exclusive and becomes the
  // slot checked first; once the channel is no longer exclusive it must stop
  // opening although it was the last slot that opened.
  Rig r;
  r.keys->on_login_ok(S);
  r.keys->on_channel_media_key(A, true);
  r.in(voice(S, 7, 1, "session"));
  r.in(voice(A, 7, 2, "channel"));
  r.in(voice(S, 7, 3, "session again"));
  EXPECT_EQ(r.rx->voice_opened(), 3u);
  r.keys->on_channel_media_key(A, false);
  const std::uint64_t before = crypto::media_decrypt_count();
  r.in(voice(S, 7, 4, "refused"));
  EXPECT_EQ(r.rx->voice_unopened(), 1u);
  EXPECT_EQ(crypto::media_decrypt_count(), before);
  r.in(voice(A, 7, 5, "channel"));
  EXPECT_EQ(r.rx->voice_opened(), 4u);
  for (const char* want : {"session", "channel", "session again", "channel"}) {
    auto v = r.voice_item();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->opus, bytes(want));
  }
  // A key change puts a new key into slot 0: the previous key, now slot 1,
  // still opens after slot 0 opened last.
  r.keys->on_channel_media_key(B, false);
  r.in(voice(B, 7, 6, "new"));
  r.in(voice(A, 7, 7, "old"));
  EXPECT_EQ(r.rx->voice_opened(), 6u);
}

// ------------------------------------------------------------ routing

// Each video sender's last slot is tried first: two senders taking turns
// under different keys (a key change that reached one of them first) cost
// one tag check a piece once each has opened one, and each piece comes out
// as it was sealed.
TEST(MediaReceiver, EachVideoSenderRemembersItsOwnSlot) {
  Rig r;
  r.keys->on_login_ok(S);
  r.keys->on_channel_media_key(A, true);
  r.keys->on_channel_media_key(B, true);  // slots: B, A, S
  // Sender 7 seals under the session key (last slot), 8 under A (middle).
  for (std::uint32_t seq = 1; seq <= 2; ++seq) {
    r.in(video(S, 7, seq, 0, 1, "s7"));
    r.in(video(A, 8, seq, 0, 1, "a8"));
  }
  while (r.video_rx.try_recv()) {
  }
  const std::uint64_t checks = crypto::media_tag_check_count();
  for (std::uint32_t seq = 3; seq <= 12; ++seq) {
    SCOPED_TRACE(seq);
    r.in(video(S, 7, seq, 0, 1, "s7-" + std::to_string(seq)));
    r.in(video(A, 8, seq, 0, 1, "a8-" + std::to_string(seq)));
    auto f7 = r.video_rx.try_recv().value;
    auto f8 = r.video_rx.try_recv().value;
    ASSERT_TRUE(f7 && f8);
    EXPECT_EQ(f7->user_id, 7u);
    EXPECT_EQ(f7->data, bytes("s7-" + std::to_string(seq)));
    EXPECT_EQ(f8->user_id, 8u);
    EXPECT_EQ(f8->data, bytes("a8-" + std::to_string(seq)));
  }
  EXPECT_EQ(crypto::media_tag_check_count() - checks, 20u);
  EXPECT_EQ(r.rx->stats().decrypt_errors, 0u);
  EXPECT_EQ(r.rx->remembered_senders(), 2u);
}

// The remembered slot only orders the tries: when the keys change under it
// the piece opens under the slot its key now sits in, a key that left every
// slot opens nothing, and a piece under a key the receiver never had is
// refused for a sender whose slot is remembered.
TEST(MediaReceiver, ARememberedVideoSlotFallsBackWhenTheKeysChange) {
  struct Step {
    const char* what;
    std::optional<crypto::Bytes32> new_key;  // ChannelMediaKey before the piece (exclusive)
    bool login = false;                      // LoginOk with S before the piece
    crypto::Bytes32 sealed_with;
    bool opens;
  };
  const std::vector<Step> steps = {
      {"channel key A opens", A, false, A, true},
      {"A moved to the previous slot still opens", B, false, A, true},
      {"the new key B opens", std::nullopt, false, B, true},
      {"a key never had is refused", std::nullopt, false, X, false},
      {"the session key opens while exclusive", std::nullopt, false, S, true},
      {"B again after the session key", std::nullopt, false, B, true},
      {"A gone after key C: refused", C, false, A, false},
      {"B in the previous slot opens", std::nullopt, false, B, true},
      {"after a new login no channel key opens", std::nullopt, true, C, false},
      {"nor the session key", std::nullopt, false, S, false},
      {"a fresh channel key opens", A, false, A, true},
  };
  Rig r;
  r.keys->on_login_ok(S);
  std::uint64_t errors = 0;
  std::uint32_t seq = 1;  // a refused piece's frame is never filed: the next piece takes its number
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    if (st.login) r.keys->on_login_ok(S);
    if (st.new_key) r.keys->on_channel_media_key(*st.new_key, true);
    const std::string text = std::string("piece ") + std::to_string(seq);
    r.in(video(st.sealed_with, 7, seq, 0, 1, text));
    auto f = r.video_rx.try_recv().value;
    EXPECT_EQ(f.has_value(), st.opens);
    if (f) EXPECT_EQ(f->data, bytes(text));
    if (f) ++seq;
    if (!st.opens) ++errors;
    EXPECT_EQ(r.rx->stats().decrypt_errors, errors);
  }
}

// ------------------------------------------------------------ remembered slots, every kind

enum class Kind { Voice, SharedSound, Video };
const char* kind_name(Kind k) { return k == Kind::Voice ? "voice" : k == Kind::SharedSound ? "shared sound" : "video"; }

// One packet of `kind`; `forge` flips a bit of the sealed payload's tag.
std::vector<std::uint8_t> packet(Kind kind, const crypto::Bytes32& k, std::uint64_t user, std::uint32_t seq,
                                 std::string_view text, bool forge = false) {
  const auto low = static_cast<std::uint32_t>(user);
  if (kind == Kind::Video) {
    messages::VideoPacket p;
    p.user_id = user;
    p.frame_seq = seq;
    p.frag_count = 1;
    p.data = *crypto::seal_video(k, low, seq, 0, bytes(text));
    if (forge) p.data.back() ^= 0x01;
    return *messages::encode_media_packet(messages::MediaPacket(std::in_place_index<2>, p));
  }
  messages::VoicePacket p;
  p.user_id = user;
  p.seq = seq;
  p.send_ms = 1;
  p.opus = kind == Kind::Voice ? *crypto::seal_voice(k, user, seq, bytes(text)) : *crypto::seal_app_audio(k, low, seq, bytes(text));
  if (forge) p.opus.back() ^= 0x01;
  if (kind == Kind::Voice) return *messages::encode_media_packet(messages::MediaPacket(std::in_place_index<1>, p));
  messages::AppAudioPacket a;
  static_cast<messages::VoicePacket&>(a) = p;
  return *messages::encode_media_packet(messages::MediaPacket(std::in_place_index<3>, a));
}

// What came out of the receiver for one input of `kind`: the opened bytes
// and their sender, or nothing.
std::optional<std::pair<std::uint64_t, std::vector<std::uint8_t>>> output(Rig& r, Kind kind) {
  if (kind == Kind::Video) {
    auto f = r.video_rx.try_recv().value;
    if (!f) return std::nullopt;
    return std::pair{f->user_id, f->data};
  }
  auto v = r.voice_item();
  if (!v) return std::nullopt;
  EXPECT_EQ(v->shared, kind == Kind::SharedSound);
  return std::pair{v->user_id, v->opus};
}

// The refusals each kind counts: voice and video count theirs, shared sound
// drops its own without a count.
std::uint64_t refusals(Rig& r, Kind kind) {
  return kind == Kind::Voice ? r.rx->voice_unopened() : kind == Kind::Video ? r.rx->stats().decrypt_errors : 0;
}

class RememberedSlot : public ::testing::TestWithParam<Kind> {};

// Two senders taking turns under different keys, for voice and shared
// sound as for video: once each has opened a packet, each costs one tag
// check, and each packet comes out as its sender sealed it.
TEST_P(RememberedSlot, EachSenderOfTheKindRemembersItsOwnSlot) {
  const Kind kind = GetParam();
  Rig r;
  r.keys->on_login_ok(S);
  r.keys->on_channel_media_key(A, true);
  r.keys->on_channel_media_key(B, true);  // slots: B, A, S
  for (std::uint32_t seq = 1; seq <= 2; ++seq) {
    r.in(packet(kind, S, 7, seq, "s7"));
    r.in(packet(kind, A, 8, seq, "a8"));
  }
  while (output(r, kind)) {
  }
  const std::uint64_t checks = crypto::media_tag_check_count();
  for (std::uint32_t seq = 3; seq <= 12; ++seq) {
    SCOPED_TRACE(seq);
    const std::string s7 = "s7-" + std::to_string(seq), a8 = "a8-" + std::to_string(seq);
    r.in(packet(kind, S, 7, seq, s7));
    r.in(packet(kind, A, 8, seq, a8));
    auto first = output(r, kind), second = output(r, kind);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, 7u);
    EXPECT_EQ(first->second, bytes(s7));
    EXPECT_EQ(second->first, 8u);
    EXPECT_EQ(second->second, bytes(a8));
  }
  EXPECT_EQ(crypto::media_tag_check_count() - checks, 20u);
  EXPECT_EQ(refusals(r, kind), 0u);
  EXPECT_EQ(r.rx->remembered_senders(), 2u);
}

// A sender whose key changes mid-stream still opens, first under the slot
// its old key moved to, then under the new key; a forged packet or one under
// a key never had, claiming that sender, is refused with no decrypt and
// counted as its kind counts, and leaves the sender's slot as it was: the
// next genuine packet opens at the first tag check.
TEST_P(RememberedSlot, AKeyChangeMidStreamOpensAndForgeriesUnderTheRememberedKeyFail) {
  const Kind kind = GetParam();
  struct Step {
    const char* what;
    std::optional<crypto::Bytes32> new_key;  // ChannelMediaKey (exclusive) before the packet
    crypto::Bytes32 sealed_with;
    bool forge;
    bool opens;
    std::optional<std::uint64_t> tag_checks;  // when the count is the point
  };
  const std::vector<Step> steps = {
      {"under the channel key A", A, A, false, true, std::nullopt},
      {"A remembered: one check", std::nullopt, A, false, true, 1},
      {"key B arrives, the sender still seals under A", B, A, false, true, std::nullopt},
      {"A remembered in its new slot: one check", std::nullopt, A, false, true, 1},
      {"the sender moves to B mid-stream", std::nullopt, B, false, true, std::nullopt},
      {"B remembered: one check", std::nullopt, B, false, true, 1},
      {"a forged packet under the remembered B", std::nullopt, B, true, false, 3},
      {"a packet under a key never had", std::nullopt, X, false, false, 3},
      {"B still remembered after the refusals: one check", std::nullopt, B, false, true, 1},
      {"the session key, present while exclusive", std::nullopt, S, false, true, std::nullopt},
      {"a forged packet under the remembered session key", std::nullopt, S, true, false, 3},
  };
  Rig r;
  r.keys->on_login_ok(S);
  std::uint64_t refused = 0;
  std::uint32_t seq = 1;  // moves on only with an opened packet (a video frame is filed only then)
  for (const auto& st : steps) {
    SCOPED_TRACE(testing::Message() << kind_name(kind) << ": " << st.what);
    if (st.new_key) r.keys->on_channel_media_key(*st.new_key, true);
    const std::string text = "packet " + std::to_string(seq);
    const std::uint64_t checks = crypto::media_tag_check_count(), decrypts = crypto::media_decrypt_count();
    r.in(packet(kind, st.sealed_with, 7, seq, text, st.forge));
    if (st.tag_checks) EXPECT_EQ(crypto::media_tag_check_count() - checks, *st.tag_checks);
    EXPECT_EQ(crypto::media_decrypt_count() - decrypts, st.opens ? 1u : 0u);
    auto out = output(r, kind);
    ASSERT_EQ(out.has_value(), st.opens);
    if (out) {
      EXPECT_EQ(out->first, 7u);
      EXPECT_EQ(out->second, bytes(text));
      ++seq;
    } else if (kind != Kind::SharedSound) {
      ++refused;
    }
    EXPECT_EQ(refusals(r, kind), refused);
  }
  if (kind == Kind::SharedSound) EXPECT_EQ(r.rx->app_audio_opened(), 8u);
}

INSTANTIATE_TEST_SUITE_P(MediaReceiver, RememberedSlot, ::testing::Values(Kind::Voice, Kind::SharedSound, Kind::Video),
                         [](const auto& info) {
                           return std::string(info.param == Kind::Voice         ? "Voice"
                                              : info.param == Kind::SharedSound ? "SharedSound"
                                                                                : "Video");
                         });

// A sender is one sender whatever it sends: the slot its voice opened under
// is the first one tried for its video, though another sender's packet
// under another key came in between.
TEST(MediaReceiver, ASendersVoiceTeachesTheSlotItsVideoIsTriedUnder) {
  Rig r;
  r.keys->on_login_ok(S);
  r.keys->on_channel_media_key(A, true);
  r.keys->on_channel_media_key(B, true);  // slots: B, A, S
  r.in(packet(Kind::Voice, S, 7, 1, "voice of 7"));
  r.in(packet(Kind::Voice, B, 9, 1, "voice of 9"));
  const std::uint64_t checks = crypto::media_tag_check_count();
  r.in(packet(Kind::Video, S, 7, 1, "video of 7"));
  EXPECT_EQ(crypto::media_tag_check_count() - checks, 1u);
  auto f = r.video_rx.try_recv().value;
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, bytes("video of 7"));
  EXPECT_EQ(r.rx->voice_opened(), 2u);
}

TEST(MediaReceiver, MixerGetsTheSenderSequenceStampsAndKind) {
  Rig r;
  r.keys->on_login_ok(S);
  r.keys->on_channel_media_key(A, false);
  r.in(voice(A, 4'294'967'298ull, 5, "hello", 777));
  auto v = r.voice_item();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->opus, bytes("hello"));
  EXPECT_EQ(v->user_id, 4'294'967'298ull);
  EXPECT_EQ(v->seq, 5u);
  EXPECT_EQ(v->send_ms, 777u);
  EXPECT_EQ(v->recv_ms, r.fx.recv_stamp);
  EXPECT_FALSE(v->shared);

  // The older form (no send_ms) arrives with send_ms 0.
  auto legacy = voice(A, 8, 9, "old", 1);
  legacy.pop_back();  // the one-byte varint of send_ms
  r.in(legacy);
  v = r.voice_item();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->send_ms, 0u);
  EXPECT_EQ(v->seq, 9u);

  // Shared sound keeps the full user id although only its low half seals.
  r.in(app_audio(A, (1ull << 32) | 9, 1, "app"));
  v = r.voice_item();
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->shared);
  EXPECT_EQ(v->user_id, (1ull << 32) | 9);
  EXPECT_EQ(r.rx->app_audio_opened(), 1u);
}

// The mixer's queue at the engine's bound, with a mixer that takes nothing:
// a server sending faster than the mixer plays loses the packets past the
// bound (the newest), each counted, and the receive side never waits.
TEST(MediaReceiver, AFullMixerQueueDropsTheNewestPacketsAndCountsThem) {
  Rig r(state::kMaxVideoPendingBytes, state::kMaxVideoQueueBytes, audio::kMixerQueue);
  r.keys->on_login_ok(S);
  r.keys->on_channel_media_key(A, false);
  constexpr std::uint32_t kExtra = 40;
  for (std::uint32_t seq = 0; seq < audio::kMixerQueue + kExtra; ++seq)
    r.in(seq % 2 ? voice(A, 4, seq, "v") : app_audio(A, 4, seq, "a"));
  EXPECT_EQ(r.mixer_rx.size(), audio::kMixerQueue);
  EXPECT_EQ(r.mixer_rx.dropped(), kExtra);
  EXPECT_EQ(r.rx->voice_opened() + r.rx->app_audio_opened(), audio::kMixerQueue + kExtra) << "every packet was opened";
  auto first = r.voice_item();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 0u) << "the oldest waiting packet stays";
  std::uint32_t last = 0;
  while (auto v = r.voice_item()) last = v->seq;
  EXPECT_EQ(last, audio::kMixerQueue - 1) << "the packets past the bound are the ones lost";
  // Room again: the next packet goes through.
  r.in(voice(A, 4, 5000, "v"));
  auto next = r.voice_item();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->seq, 5000u);
}

TEST(MediaReceiver, VoiceSealedAsSharedSoundOrVideoDoesNotOpen) {
  // The nonces differ per kind, so a payload cannot be replayed as another.
  Rig r;
  r.keys->on_login_ok(S);
  r.keys->on_channel_media_key(A, false);
  auto v = voice(A, 7, 1, "v");
  v[0] = 3;  // same record, shared-sound tag
  r.in(v);
  EXPECT_FALSE(r.voice_item());
  EXPECT_EQ(r.rx->app_audio_opened(), 0u);
}

TEST(MediaReceiver, HellosAndGarbageLeaveNoTrace) {
  Rig r;
  messages::VoiceHello h;
  h.session_id = 300;
  messages::VoiceHelloV2 h2;
  r.in(*messages::encode_media_packet(messages::MediaPacket(std::in_place_index<0>, h)));
  r.in(*messages::encode_media_packet(messages::MediaPacket(std::in_place_index<4>, h2)));
  r.in({0xFF, 0x00, 0x01});
  r.in({});
  EXPECT_FALSE(r.voice_item());
  EXPECT_EQ(r.rx->voice_unopened(), 0u);
  EXPECT_EQ(r.rx->stats().fragments, 0u);
  EXPECT_TRUE(r.fx.lines->log_copy().empty());
  EXPECT_TRUE(r.fx.lines->ring_copy().empty());
}

TEST(MediaReceiver, MixerGoneDropsSilentlyAndGoesOn) {
  Rig r;
  r.keys->on_channel_media_key(A, false);
  r.mixer_rx.reset();
  r.in(voice(A, 7, 1, "v"));
  r.in(voice(A, 7, 2, "v"));
  EXPECT_EQ(r.rx->voice_opened(), 2u);
}

// ------------------------------------------------------------ lines

TEST(MediaReceiver, UndecryptableVoiceLineAndRingLineAtMostEvery30Seconds) {
  Rig r;
  r.in(voice(S, 7, 1, "v"));
  const std::string first =
      "[voice-rx] НЕ РАСШИФРОВАН голос от #7: подошло=0 мимо=1 ключ_канала=false прежний=false эксклюзив=false";
  ASSERT_EQ(r.fx.lines->log_copy(), std::vector<std::string>{first});
  EXPECT_EQ(r.fx.lines->ring_copy(), std::vector<std::string>{"ТЕЛ-ГОЛОС-КЛЮЧ: " + first});

  r.fx.clock->advance(29'999ms);
  r.keys->on_channel_media_key(A, true);
  r.in(voice(A, 7, 2, "ok"));
  r.in(voice(X, 9, 3, "v"));
  EXPECT_EQ(r.fx.lines->log_copy().size(), 1u);
  r.fx.clock->advance(1ms);
  r.in(voice(X, 9, 4, "v"));
  const auto log = r.fx.lines->log_copy();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], "[voice-rx] НЕ РАСШИФРОВАН голос от #9: подошло=1 мимо=3 ключ_канала=true прежний=false эксклюзив=true");
  EXPECT_EQ(r.fx.lines->ring_copy().size(), 2u);
}

TEST(MediaReceiver, SharedSoundLineOnEveryHundredthPacket) {
  Rig r;
  r.keys->on_channel_media_key(A, false);
  for (std::uint32_t i = 1; i <= 99; ++i) r.in(app_audio(A, 7, i, "a"));
  EXPECT_TRUE(r.fx.lines->log_copy().empty());
  r.in(app_audio(A, 7, 100, "a"));
  r.in(app_audio(A, 7, 101, "a"));
  r.in(app_audio(X, 7, 102, "a"));  // not opened: no count, no line
  EXPECT_EQ(r.fx.lines->log_copy(), std::vector<std::string>{"[app-rx] звук трансляции от #7: принято кадров 100"});
  EXPECT_EQ(r.rx->app_audio_opened(), 101u);
}

TEST(MediaReceiver, ReadErrorLineAtMostEvery5SecondsWithTheCountSinceTheLast) {
  Rig r;
  r.rx->read_failed("Connection refused");
  r.fx.clock->advance(1s);
  r.rx->read_failed("Connection refused");
  r.fx.clock->advance(1s);
  r.rx->read_failed("Connection refused");
  r.fx.clock->advance(3s);  // 5 s after the first line
  r.rx->read_failed("Connection refused");
  EXPECT_EQ(r.fx.lines->log_copy(), (std::vector<std::string>{"[media-rx] ошибка приёма UDP: Connection refused (подряд 1)",
                                                               "[media-rx] ошибка приёма UDP: Connection refused (подряд 3)"}));
}

// ------------------------------------------------------------ window and sweep

TEST(MediaReceiver, UnopenedVideoNeverClosesTheWindowButTheNextOtherInputDoes) {
  Rig r;
  r.keys->on_channel_media_key(A, false);
  for (int i = 0; i < 5; ++i) {
    r.in(video(X, 7, 1, 0, 1, "f"));
    r.fx.clock->advance(1s);
  }
  EXPECT_EQ(r.rx->stats().fragments, 5u);
  EXPECT_TRUE(r.fx.lines->log_copy().empty());
  r.in({0xFF});  // garbage still runs the window check
  EXPECT_EQ(r.rx->stats().fragments, 0u);
  const auto log = r.fx.lines->log_copy();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].starts_with("[video-rx] фрагментов=5 собрано_кадров=0 брошено=0 дешифр_ошибок=5 ")) << log[0];
  EXPECT_EQ(r.fx.loss.read(wall_ms(r.fx.clock->wall())), 25);  // 1 s gaps
}

TEST(MediaReceiver, ImpossibleFragmentCountIsDroppedWithoutAReassembler) {
  Rig r;
  r.keys->on_channel_media_key(A, false);
  r.in(video(A, 7, 1, 0, 0, "f"));
  r.in(video(A, 7, 1, 0, 8193, "f"));
  EXPECT_EQ(r.rx->reassemblers(), 0u);
  EXPECT_EQ(r.rx->stats().fragments, 2u);
  EXPECT_EQ(r.rx->stats().decrypt_errors, 0u);
  r.in(video(A, 7, 1, 0, 8192, "f"));  // the largest count is a frame like any other
  EXPECT_EQ(r.rx->reassemblers(), 1u);
}

TEST(MediaReceiver, SilentSenderLosesItsReassemblerAtTheWindowCloseAfter10Seconds) {
  Rig r;
  r.keys->on_channel_media_key(A, false);
  r.in(video(A, 5, 100, 0, 1, "f100"));
  ASSERT_TRUE(r.video_rx.try_recv());
  ASSERT_NE(r.rx->reassembler(5), nullptr);
  EXPECT_EQ(r.rx->reassembler(5)->last, 100u);

  r.fx.clock->advance(9s);
  r.in(voice(A, 1, 1, "v"));  // window closes (9 s), the sender is 9 s quiet: kept
  EXPECT_NE(r.rx->reassembler(5), nullptr);
  r.fx.clock->advance(3s);
  r.in(voice(A, 1, 2, "v"));  // next close at 12 s: removed
  EXPECT_EQ(r.rx->reassembler(5), nullptr);

  // Starts afresh: a frame far behind the old `last` is delivered at once.
  r.in(video(A, 5, 60, 0, 1, "f60"));
  auto f = r.video_rx.try_recv().value;
  ASSERT_TRUE(f);
  EXPECT_EQ(f->frame_seq, 60u);
  EXPECT_EQ(f->data, bytes("f60"));
}

// ------------------------------------------------------------ byte bounds

TEST(MediaReceiverBounds, AFragmentLongerThanAPieceOrEmptyIsRefused) {
  Rig r;
  r.keys->on_channel_media_key(A, false);
  const std::string piece(kVideoPieceBytes, 'p');
  r.in(video(A, 5, 1, 0, 2, piece + "x"));  // one byte over the datagram's piece
  EXPECT_EQ(r.rx->reassembler(5) ? r.rx->reassembler(5)->pending.size() : 0u, 0u);
  r.in(video(A, 5, 1, 0, 2, ""));
  EXPECT_EQ(r.rx->reassembler(5) ? r.rx->reassembler(5)->pending.size() : 0u, 0u);
  r.in(video(A, 5, 1, 0, 2, piece));  // a full piece is a fragment like any other
  r.in(video(A, 5, 1, 1, 2, "end"));
  auto f = r.video_rx.try_recv().value;
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data.size(), kVideoPieceBytes + 3);
}

TEST(MediaReceiverBounds, FramesThatNeverCompleteFromManySendersStayWithinThePendingBudget) {
  constexpr std::size_t kBudget = 4u << 20;
  Rig r(kBudget);
  r.keys->on_channel_media_key(A, false);
  const std::string piece(kVideoPieceBytes, 'p');
  // Each frame claims 8,192 pieces and gets 20: a slot table and 22 KB per
  // frame, 20 frames per sender, 100 senders (more than are kept at once).
  for (std::uint64_t user = 1; user <= 100; ++user) {
    for (std::uint32_t seq = 1; seq <= 20; ++seq)
      for (std::uint16_t i = 0; i < 20; ++i) r.in(video(A, user, seq, i, kMaxVideoFragments, piece));
    ASSERT_LE(r.rx->video_pending_bytes(), kBudget) << "sender " << user;
  }
  EXPECT_LE(r.rx->reassemblers(), MediaReceiver::kMaxVideoSenders);
  std::size_t held = 0;
  for (std::uint64_t user = 1; user <= 100; ++user)
    if (auto* ra = r.rx->reassembler(user)) held += ra->held_bytes();
  EXPECT_EQ(held, r.rx->video_pending_bytes()) << "the running total agrees with the reassemblers";
  EXPECT_GT(r.rx->stats().dropped, 0u);
  // A real sender still gets its frame through.
  r.in(video(A, 500, 1, 0, 1, "ok"));
  bool seen = false;
  while (auto f = r.video_rx.try_recv().value) seen = seen || f->user_id == 500;
  EXPECT_TRUE(seen);
}

TEST(MediaReceiverBounds, TheDecoderQueueHoldsItsByteBudgetAndGivesItBackWhenFramesGo) {
  Rig r(state::kMaxVideoPendingBytes, 3 * kVideoPieceBytes);
  r.keys->on_channel_media_key(A, false);
  const std::string piece(kVideoPieceBytes, 'p');
  for (std::uint32_t seq = 1; seq <= 5; ++seq) r.in(video(A, 5, seq, 0, 1, piece));
  std::vector<ReceivedVideoFrame> got;
  while (auto f = r.video_rx.try_recv().value) got.push_back(std::move(*f));
  ASSERT_EQ(got.size(), 3u) << "three pieces' worth fit";
  EXPECT_EQ(r.rx->video_queue_budget().used(), 3 * kVideoPieceBytes);
  EXPECT_EQ(r.rx->stats().frames, 5u) << "refused frames still count as assembled";
  got.clear();  // the decoder is done with them
  EXPECT_EQ(r.rx->video_queue_budget().used(), 0u);
  r.in(video(A, 5, 6, 0, 1, piece));
  EXPECT_TRUE(r.video_rx.try_recv().value);
}

}  // namespace
}  // namespace net
