/*
 * Checks the sealing of voice, app audio and video payloads, the voice hello MAC and the login
 * proof transcript against bytes fixed in the tests. The three media kinds share one table from
 * nonce_cases(), whose rows pair a hand-written nonce with seal and open callbacks. Several tests
 * loop over that table, so a row added there is picked up by them. The remaining tests call the
 * functions directly and cover damaged input, the search for a key among several, and known
 * outputs.
 */
#include <gtest/gtest.h>

#include <functional>

#include "crypto/crypto_texts.h"
#include "crypto/media.h"
#include "test_util.h"

namespace crypto {
namespace {

using test::from_hex;
using test::to_hex;

// Bytes count up from fill and wrap modulo 256: key_of(0x20) is 20 21 .. 3f. Different fills give
// different keys.
Bytes32 key_of(std::uint8_t fill) {
  Bytes32 k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(fill + i);
  return k;
}

// Twenty bytes, so a sealed copy is 36 bytes long: 20 of ciphertext and a 16-byte tag.
const Bytes OPUS = from_hex("fc0102030405060708090a0b0c0d0e0f10111213");

// user_id 4,294,967,298 has high 32 bits 1 and low 32 bits 2; seq and
// frame_seq 5, frag_index 3. Each row seals through the public operation and
// must equal a bare AEAD seal under the nonce bytes written out by hand.
struct NonceCase {
  const char* kind;
  std::string nonce_hex;
  AeadNonce built;
  std::function<tl::expected<Bytes, CryptoError>(const Bytes32&, ByteView)> seal;
  std::function<tl::expected<Bytes, CryptoError>(const Bytes32&, ByteView)> open;
};

std::vector<NonceCase> nonce_cases() {
  // uid is 2^32 + 2, so the narrowing below leaves 2. Voice writes all 64 bits into its nonce
  // (02000000 01000000) while the other two kinds write the low half alone. Byte 10 then keeps the
  // rows apart: 00 for voice at this seq, 40 for app audio, 80 for video. Both constants are
  // constexpr, so the lambdas can use them without a capture.
  constexpr std::uint64_t uid = 4'294'967'298ULL;
  constexpr auto low = static_cast<std::uint32_t>(uid);
  return {
      {"voice", "020000000100000005000000", voice_nonce(uid, 5),
       [](const Bytes32& k, ByteView p) { return seal_voice(k, uid, 5, p); },
       [](const Bytes32& k, ByteView p) { return open_voice(k, uid, 5, p); }},
      {"app audio", "020000000500000000004000", app_audio_nonce(low, 5),
       [](const Bytes32& k, ByteView p) { return seal_app_audio(k, low, 5, p); },
       [](const Bytes32& k, ByteView p) { return open_app_audio(k, low, 5, p); }},
      {"video", "020000000500000003008000", video_nonce(low, 5, 3),
       [](const Bytes32& k, ByteView p) { return seal_video(k, low, 5, 3, p); },
       [](const Bytes32& k, ByteView p) { return open_video(k, low, 5, 3, p); }},
  };
}

TEST(MediaSeal, NoncesFollowTheDatagramFields) {
  const Bytes32 key = key_of(0x20);
  for (const auto& c : nonce_cases()) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(to_hex(c.built), c.nonce_hex);
    AeadNonce literal{};
    Bytes n = from_hex(c.nonce_hex);
    std::copy(n.begin(), n.end(), literal.begin());
    auto sealed = c.seal(key, OPUS);
    ASSERT_TRUE(sealed.has_value());
    // Equality with the direct seal shows that the operation adds no associated data and no header
    // of its own.
    EXPECT_EQ(*sealed, aead_seal(key, literal, {}, OPUS));
    EXPECT_EQ(sealed->size(), OPUS.size() + 16);
    auto opened = c.open(key, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, OPUS);
  }
}

// The key and the ids are the same in all nine pairings, so the nonce layout alone must make the
// tag check fail for the six mismatched ones.
TEST(MediaSeal, PayloadOpensOnlyAsItsOwnKind) {
  const Bytes32 key = key_of(0x20);
  auto cases = nonce_cases();
  for (const auto& sealer : cases) {
    auto sealed = sealer.seal(key, OPUS);
    ASSERT_TRUE(sealed.has_value());
    for (const auto& opener : cases) {
      SCOPED_TRACE(std::string(sealer.kind) + " opened as " + opener.kind);
      // kind is a const char*, so == compares addresses. That works because both rows come from
      // the one vector above, and literals with different text have different addresses.
      EXPECT_EQ(opener.open(key, *sealed).has_value(), sealer.kind == opener.kind);
    }
  }
}

TEST(MediaSeal, EmptyFrameIsTheTagAlone) {
  const Bytes32 key = key_of(1);
  for (const auto& c : nonce_cases()) {
    SCOPED_TRACE(c.kind);
    // Success with an empty result has to stay distinct from failure, hence the has_value() check
    // before empty().
    auto sealed = c.seal(key, {});
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), 16u);
    auto opened = c.open(key, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());
  }
}

TEST(MediaSeal, ShortOrDamagedPayloadFailsWithVoiceCipher) {
  const Bytes32 key = key_of(7);
  auto sealed = seal_video(key, 9, 1, 0, OPUS);
  ASSERT_TRUE(sealed.has_value());
  // Lengths 0 to 15 cannot hold even the 16-byte tag, so they must be refused with an error before
  // any tag could be compared.
  for (std::size_t len = 0; len <= 15; ++len) {
    SCOPED_TRACE(len);
    auto r = open_video(key, 9, 1, 0, ByteView(*sealed).first(len));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), CryptoError::voice_cipher());
  }
  Bytes flipped = *sealed;
  // Byte 4 lies in the ciphertext, not in the tag. The next two checks leave the payload whole and
  // change the key, then frag_index, which is part of the nonce.
  flipped[4] ^= 0x10;
  EXPECT_FALSE(open_video(key, 9, 1, 0, flipped).has_value());
  EXPECT_FALSE(open_video(key_of(8), 9, 1, 0, *sealed).has_value());
  EXPECT_FALSE(open_video(key, 9, 1, 1, *sealed).has_value());
  EXPECT_EQ(CryptoError::voice_cipher().display(), "ошибка шифрования голоса");
}

TEST(MediaSeal, ReceiverFindsTheKeyAmongThree) {
  // The media receiver holds the session voice key and the current and
  // previous channel keys and tries them in order.
  const Bytes32 keys[3] = {key_of(0x10), key_of(0x30), key_of(0x50)};
  // With right = 2, two opens must fail before the third succeeds, which also shows that a failed
  // open leaves the sealed bytes usable.
  for (int right = 0; right < 3; ++right) {
    SCOPED_TRACE(right);
    auto sealed = seal_video(keys[right], 77, 1000, 12, OPUS);
    ASSERT_TRUE(sealed.has_value());
    int opened_with = -1;
    for (int k = 0; k < 3 && opened_with < 0; ++k) {
      auto r = open_video(keys[k], 77, 1000, 12, *sealed);
      if (r) {
        opened_with = k;
        EXPECT_EQ(*r, OPUS);
      }
    }
    EXPECT_EQ(opened_with, right);
  }
}

TEST(VoiceHelloMac, MatchesIndependentAeadAndChangesWithCounter) {
  // Recipe: python3-cryptography ChaCha20Poly1305(bytes(range(32))).encrypt(
  //   struct.pack('<Q', c) + b'\0' * 4, b'', struct.pack('<QQ', 0x0102030405060708, c)) for c = 9, 10.
  const Bytes32 secret = key_of(0);
  const std::uint64_t session = 0x0102030405060708ULL;
  // The recipe encrypts an empty plaintext, so the output is the tag alone: 16 bytes, 32 hex
  // digits.
  EXPECT_EQ(to_hex(voice_hello_mac(secret, session, 9)), "f3d6406b7d600d81e2d39e996bcc6290");
  EXPECT_EQ(to_hex(voice_hello_mac(secret, session, 10)), "0e9030e2cc54b74f5743f43ffa7028bc");
  EXPECT_EQ(voice_hello_mac(secret, session, 9), voice_hello_mac(secret, session, 9));
  // The session is associated data and not part of the nonce, so this pair differs in
  // authenticated data alone.
  EXPECT_NE(voice_hello_mac(secret, session, 9), voice_hello_mac(secret, session + 1, 9));
}

TEST(LoginProofTranscript, LengthPrefixedFields) {
  Bytes32 hash{};
  for (std::size_t i = 0; i < 32; ++i) hash[i] = static_cast<std::uint8_t>(0xa0 + i);
  const Bytes token = from_hex("616263");  // "abc"
  const Bytes nonce = from_hex("0102");
  const Bytes t = login_proof_transcript(hash, token, nonce);
  // Lengths are four little-endian bytes before their field. The label has 21 characters, hence
  // 15000000, and the hash has 32 bytes, hence 20000000.
  const std::string expected = "15000000" + to_hex(Bytes{'L', 'a', 'd', 'a', 'k', 's', '/', 'l', 'o', 'g', 'i', 'n',
                                                        '-', 'p', 'r', 'o', 'o', 'f', '/', 'v', '2'}) +
                               "20000000" + to_hex(hash) + "03000000616263" + "020000000102";
  EXPECT_EQ(to_hex(t), expected);
  EXPECT_EQ(t.size(), t.capacity());  // reserved at exactly its size

  // Empty fields keep their length prefix, so the transcript ends in two zero lengths and totals
  // 69 bytes.
  const Bytes bare = login_proof_transcript(hash, {}, {});
  ASSERT_EQ(bare.size(), 4 + 21 + 4 + 32 + 4 + 4u);
  EXPECT_EQ(to_hex(ByteView(bare).last(8)), "0000000000000000");
}

}  // namespace
}  // namespace crypto
