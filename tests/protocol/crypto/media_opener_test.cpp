// MediaOpener against the published AEAD vector and against OpenSSL's own
// ChaCha20-Poly1305: the tag check must agree with a real open for every
// length of ciphertext and associated data (both paddings), and only the key
// that verifies may reach the decrypt step.

#include "crypto/media_opener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "crypto/media.h"
#include "crypto/media_decrypt_count.h"
#include "test_util.h"

namespace crypto {
namespace {

using test::from_hex;
using test::to_hex;

// RFC 8439 section 2.8.2, "Example and Test Vector for AEAD_CHACHA20_POLY1305".
struct Rfc8439Vector {
  Bytes32 key{};
  AeadNonce nonce = {0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  Bytes ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  std::string_view text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  Bytes sealed = from_hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");

  Rfc8439Vector() {
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  Bytes plaintext() const { return {text.begin(), text.end()}; }
};

Bytes32 filled(std::uint8_t b) {
  Bytes32 k{};
  k.fill(b);
  return k;
}

TEST(MediaOpener, OpensTheRfc8439VectorUnderTheThirdKeyWithOneDecrypt) {
  Rfc8439Vector v;
  const Bytes32 wrong1 = filled(0x11), wrong2 = filled(0x22);
  const Bytes32* keys[] = {&wrong1, &wrong2, &v.key};
  MediaOpener opener;
  ASSERT_TRUE(opener.valid());
  Bytes out;
  const std::uint64_t before = media_decrypt_count();
  auto index = opener.open(keys, v.nonce, v.ad, v.sealed, out);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(*index, 2u);
  EXPECT_EQ(out, v.plaintext());
  EXPECT_EQ(media_decrypt_count() - before, 1u);  // the two wrong keys never decrypted
}

TEST(MediaOpener, NothingVerifiesNothingDecryptsAndTheBufferIsUntouched) {
  Rfc8439Vector v;
  const Bytes32 wrong1 = filled(0x11), wrong2 = filled(0x22);
  struct Case {
    const char* what;
    std::size_t byte;
    int where;  // 0 sealed, 1 ad, 2 nonce, 3 key, 4 only wrong keys, 5 shorter than the tag
  } cases[] = {
      {"first ciphertext byte", 0, 0}, {"last ciphertext byte", v.sealed.size() - 17, 0},
      {"first tag byte", v.sealed.size() - 16, 0}, {"last tag byte", v.sealed.size() - 1, 0},
      {"associated data", 11, 1}, {"nonce constant", 0, 2}, {"nonce IV", 11, 2}, {"key", 0, 3},
      {"only wrong keys", 0, 4}, {"15 bytes", 0, 5},
  };
  MediaOpener opener;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes s = v.sealed, ad = v.ad;
    AeadNonce nonce = v.nonce;
    Bytes32 key = v.key;
    switch (c.where) {
      case 0: s[c.byte] ^= 1; break;
      case 1: ad[c.byte] ^= 0x80; break;
      case 2: nonce[c.byte] ^= 1; break;
      case 3: key[c.byte] ^= 1; break;
      case 4: key = wrong2; break;
      default: s.resize(15); break;
    }
    const Bytes32* keys[] = {&wrong1, &key};
    Bytes out = from_hex("abcdef");
    const std::uint64_t before = media_decrypt_count();
    EXPECT_FALSE(opener.open(keys, nonce, ad, s, out).has_value());
    EXPECT_EQ(media_decrypt_count(), before);
    EXPECT_EQ(to_hex(out), "abcdef");
  }
  Bytes out;
  EXPECT_FALSE(opener.open({}, v.nonce, v.ad, v.sealed, out).has_value());
  // After all those refusals the same opener still opens the vector.
  const Bytes32* keys[] = {&v.key};
  ASSERT_TRUE(opener.open(keys, v.nonce, v.ad, v.sealed, out).has_value());
  EXPECT_EQ(out, v.plaintext());
}

TEST(MediaOpener, AgreesWithOpenSslAeadForEveryPaddingOfCiphertextAndAd) {
  // Lengths around each 16-byte boundary of both paddings and of the
  // ChaCha20 64-byte block, each sealed by OpenSSL's AEAD under the second
  // key, with one bit of the tag flipped as the refusing twin.
  const Bytes32 first = filled(0x3c), second = filled(0xc3);
  const Bytes32* keys[] = {&first, &second};
  MediaOpener opener;
  Bytes out;
  for (std::size_t ad_len : {0, 1, 15, 16, 17, 32}) {
    for (std::size_t len : {0, 1, 15, 16, 17, 31, 32, 63, 64, 65, 120, 1100}) {
      SCOPED_TRACE(testing::Message() << "ad " << ad_len << " ct " << len);
      Bytes ad(ad_len), pt(len);
      for (std::size_t i = 0; i < ad_len; ++i) ad[i] = static_cast<std::uint8_t>(i * 13 + 1);
      for (std::size_t i = 0; i < len; ++i) pt[i] = static_cast<std::uint8_t>(i * 7 + len);
      AeadNonce nonce{};
      nonce[0] = static_cast<std::uint8_t>(len);
      nonce[11] = static_cast<std::uint8_t>(ad_len);
      Bytes sealed = aead_seal(second, nonce, ad, pt);
      auto index = opener.open(keys, nonce, ad, sealed, out);
      ASSERT_TRUE(index.has_value());
      EXPECT_EQ(*index, 1u);
      EXPECT_EQ(out, pt);
      sealed.back() ^= 0x01;
      EXPECT_EQ(aead_open(second, nonce, ad, sealed).has_value(), opener.open(keys, nonce, ad, sealed, out).has_value());
    }
  }
}

Bytes hex_or_empty(const std::string& s) { return s == "-" ? Bytes{} : from_hex(s); }

TEST(MediaOpener, OpensWhatPythonCryptographySealedUnderAnyOfThreeKeys) {
  std::ifstream in(test::testdata_dir() / "media-open-vectors.txt");
  ASSERT_TRUE(in) << "testdata/media-open-vectors.txt missing";
  MediaOpener opener;
  Bytes out;
  std::string line;
  int rows = 0, refused = 0;
  while (std::getline(in, line)) {
    SCOPED_TRACE(testing::Message() << "line " << rows + 1);
    std::istringstream f(line);
    std::string k[3], nonce_hex, ad, sealed, pt;
    int want = 0;
    ASSERT_TRUE(f >> k[0] >> k[1] >> k[2] >> nonce_hex >> ad >> sealed >> want >> pt);
    const Bytes32 keys[3] = {test::hex32(k[0]), test::hex32(k[1]), test::hex32(k[2])};
    const Bytes32* tried[] = {&keys[0], &keys[1], &keys[2]};
    AeadNonce nonce{};
    const Bytes n = from_hex(nonce_hex);
    std::copy(n.begin(), n.end(), nonce.begin());
    const std::uint64_t before = media_decrypt_count();
    auto index = opener.open(tried, nonce, hex_or_empty(ad), from_hex(sealed), out);
    if (want < 0) {
      EXPECT_FALSE(index.has_value());
      EXPECT_EQ(media_decrypt_count(), before);
      ++refused;
    } else {
      ASSERT_TRUE(index.has_value());
      EXPECT_EQ(*index, static_cast<std::size_t>(want));
      EXPECT_EQ(out, hex_or_empty(pt));
      EXPECT_EQ(media_decrypt_count() - before, 1u);
    }
    ++rows;
  }
  EXPECT_EQ(rows, 36);
  EXPECT_EQ(refused, 18);
}

TEST(MediaOpener, KeepsOneBufferAcrossOpens) {
  const Bytes32 key = filled(0x42);
  const Bytes32* keys[] = {&key};
  MediaOpener opener;
  Bytes out;
  out.reserve(1100);
  const std::uint8_t* at = out.data();
  for (std::uint32_t seq = 1; seq <= 4; ++seq) {
    const Bytes pt(seq * 200, static_cast<std::uint8_t>(seq));
    const Bytes sealed = *seal_voice(key, 7, seq, pt);
    ASSERT_TRUE(opener.open(keys, voice_nonce(7, seq), {}, sealed, out).has_value());
    EXPECT_EQ(out, pt);
    EXPECT_EQ(out.data(), at);
  }
}

TEST(MediaOpener, OpensInPlaceOrLeavesTheSealedBytesAsTheyWere) {
  Rfc8439Vector v;
  const Bytes32 wrong = filled(0x11);
  const Bytes32* keys[] = {&wrong, &v.key};
  MediaOpener opener;
  Bytes buffer = v.sealed;
  buffer[0] ^= 0x01;
  EXPECT_FALSE(opener.open(keys, v.nonce, v.ad, buffer, buffer).has_value());
  buffer[0] ^= 0x01;
  EXPECT_EQ(buffer, v.sealed);
  const std::uint8_t* at = buffer.data();
  ASSERT_TRUE(opener.open(keys, v.nonce, v.ad, buffer, buffer).has_value());
  EXPECT_EQ(buffer, v.plaintext());
  EXPECT_EQ(buffer.data(), at);
}

// The opener keeps a keyed context per key it has seen, at most kKeySlots:
// with more keys than slots in turn, a key whose bytes change in the same
// place (a rotation), and sets that mix remembered and new keys, every open
// agrees with OpenSSL's AEAD, names the right index and refuses what no
// key of the set sealed.
TEST(MediaOpener, KeysComingAndGoingBeyondItsSlotsOpenAsAFreshOpenerWould) {
  constexpr std::size_t kKeys = MediaOpener::kKeySlots + 3;
  Bytes32 pool[kKeys];
  for (std::size_t k = 0; k < kKeys; ++k) pool[k] = filled(static_cast<std::uint8_t>(0x11 * (k + 1)));
  MediaOpener opener;
  Bytes out;
  std::uint32_t x = 99;
  auto next = [&](std::uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  int opened = 0, refused = 0;
  for (std::uint32_t seq = 1; seq <= 400; ++seq) {
    SCOPED_TRACE(testing::Message() << "packet " << seq);
    if (seq % 97 == 0) pool[next(kKeys)][5] ^= 0x5a;  // a key replaced in place
    const std::size_t n = 1 + next(3);
    std::vector<const Bytes32*> set;
    while (set.size() < n) {
      const Bytes32* k = &pool[next(kKeys)];
      if (std::find(set.begin(), set.end(), k) == set.end()) set.push_back(k);
    }
    // Sealed under a key of the set, or (one in five) under one outside it.
    const bool outside = next(5) == 0 && n < kKeys;
    const Bytes32* sealer = set[next(static_cast<std::uint32_t>(n))];
    if (outside) {
      for (auto& k : pool)
        if (std::find(set.begin(), set.end(), &k) == set.end()) sealer = &k;
    }
    const Bytes pt(1 + next(1200), static_cast<std::uint8_t>(seq));
    const Bytes sealed = *seal_video(*sealer, 3, seq, 0, pt);
    auto index = opener.open(set, video_nonce(3, seq, 0), {}, sealed, out);
    if (outside) {
      EXPECT_FALSE(index.has_value());
      ++refused;
    } else {
      ASSERT_TRUE(index.has_value());
      EXPECT_EQ(set[*index], sealer);
      EXPECT_EQ(out, pt);
      ++opened;
    }
  }
  EXPECT_GT(opened, 250);
  EXPECT_GT(refused, 30);
}

// More keys in one open than the opener has contexts: every key is still
// tried, so the last of them opens, and a set with none of the sealer's
// keys refuses.
TEST(MediaOpener, MoreKeysThanItsContextsAreAllTried) {
  constexpr std::size_t kKeys = MediaOpener::kKeySlots + 2;
  Bytes32 pool[kKeys];
  const Bytes32* set[kKeys];
  for (std::size_t k = 0; k < kKeys; ++k) {
    pool[k] = filled(static_cast<std::uint8_t>(0x21 * (k + 1)));
    set[k] = &pool[k];
  }
  MediaOpener opener;
  Bytes out;
  for (std::uint32_t seq = 1; seq <= 3; ++seq) {
    SCOPED_TRACE(seq);
    const Bytes pt(100, static_cast<std::uint8_t>(seq));
    const Bytes sealed = *seal_video(pool[kKeys - 1], 3, seq, 0, pt);
    EXPECT_EQ(opener.open(set, video_nonce(3, seq, 0), {}, sealed, out), std::optional<std::size_t>(kKeys - 1));
    EXPECT_EQ(out, pt);
    EXPECT_FALSE(opener.open(std::span(set, kKeys - 1), video_nonce(3, seq, 0), {}, sealed, out).has_value());
  }
}

}  // namespace
}  // namespace crypto
