/*
 * Checks the one-shot seal and open calls and a reusable context against one published
 * ChaCha20-Poly1305 vector. Each test builds its own copy of the vector, so damage done in one
 * cannot reach another. The expected sealed form is the ciphertext followed directly by the tag,
 * compared as hex when sealing and decoded to bytes when opening.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "crypto/aead.h"
#include "test_util.h"

namespace crypto {
namespace {

using test::from_hex;
using test::to_hex;

// RFC 8439 section 2.8.2: "Example and Test Vector for AEAD_CHACHA20_POLY1305".
struct Rfc8439 {
  std::array<std::uint8_t, 32> key{};
  AeadNonce nonce{};
  Bytes ad = from_hex("50515253c0c1c2c3c4c5c6c7");
  std::string_view text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  std::string ciphertext =
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
      "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116";
  std::string tag = "1ae10b594f09e26a7e902ecbd0600691";

  Rfc8439() {
    // Fills the key with 0x80 up to 0x9f, the last byte being 0x80 + 31.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
    // 32-bit constant 07 00 00 00, then the 64-bit IV 40 41 .. 47.
    nonce = {0x07, 0x00, 0x00, 0x00, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  }
  // Borrows the bytes of the string literal behind text, without its terminating zero: 114 bytes,
  // so a sealed message is 114 + 16 = 130.
  ByteView plaintext() const { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }
};

TEST(Aead, SealsRfc8439Vector) {
  Rfc8439 v;
  Bytes sealed = aead_seal(v.key, v.nonce, v.ad, v.plaintext());
  EXPECT_EQ(to_hex(sealed), v.ciphertext + v.tag);
}

TEST(Aead, OpensRfc8439VectorAndRefusesAnyChange) {
  Rfc8439 v;
  const Bytes sealed = from_hex(v.ciphertext + v.tag);
  auto opened = aead_open(v.key, v.nonce, v.ad, sealed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(Bytes(v.plaintext().begin(), v.plaintext().end()), *opened);

  struct Case {
    const char* what;
    std::size_t byte;  // index into sealed, ad or nonce
    int where;         // 0 sealed, 1 ad, 2 nonce, 3 key
  } cases[] = {
      {"first ciphertext byte", 0, 0}, {"last tag byte", sealed.size() - 1, 0}, {"associated data", 3, 1},
      {"nonce constant", 0, 2},        {"nonce IV", 11, 2},                     {"key", 31, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh copies for each case keep the damage to a single bit; for the key case, byte 31 goes
    // from 0x9f to 0x9e and everything else still matches.
    Bytes s = sealed, ad = v.ad;
    AeadNonce nonce = v.nonce;
    auto key = v.key;
    switch (c.where) {
      case 0: s[c.byte] ^= 1; break;
      case 1: ad[c.byte] ^= 1; break;
      case 2: nonce[c.byte] ^= 1; break;
      default: key[c.byte] ^= 1; break;
    }
    EXPECT_FALSE(aead_open(key, nonce, ad, s).has_value());
  }
  // One byte short of the 16-byte tag, so there is not even a whole tag to check.
  EXPECT_FALSE(aead_open(v.key, v.nonce, v.ad, ByteView(sealed).first(15)).has_value());
}

TEST(Aead, OneContextServesManyKeysAndBothDirections) {
  // A reused context must not carry state from one message into the next:
  // alternate keys, directions and a failed open, then check the vector again.
  Rfc8439 v;
  AeadContext ctx;
  ASSERT_TRUE(ctx.valid());
  std::array<std::uint8_t, 32> other{};
  other.fill(0x55);
  // The context writes through bare pointers, so both buffers must have their full size
  // beforehand: 130 bytes sealed, 114 opened.
  Bytes out(v.plaintext().size() + AEAD_TAG_LEN);
  Bytes back(v.plaintext().size());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ctx.set_key(other.data());
    // Leaves in out a blob made under the other key with empty associated data, which the open
    // below must refuse.
    ASSERT_TRUE(ctx.seal(v.nonce, {}, v.plaintext(), out.data()));
    ctx.set_key(v.key.data());
    EXPECT_FALSE(ctx.open(v.nonce, v.ad, out, back.data()));  // wrong key and AD for this blob
    // Sealing straight after the refused open, with no new set_key, shows that the failure left
    // the key usable.
    ASSERT_TRUE(ctx.seal(v.nonce, v.ad, v.plaintext(), out.data()));
    EXPECT_EQ(to_hex(out), v.ciphertext + v.tag);
    ASSERT_TRUE(ctx.open(v.nonce, v.ad, out, back.data()));
    EXPECT_EQ(Bytes(v.plaintext().begin(), v.plaintext().end()), back);
  }
}

}  // namespace
}  // namespace crypto
