#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "crypto/blob.h"
#include "crypto/crypto_texts.h"
#include "crypto/frame.h"
#include "test_util.h"

namespace crypto {
namespace {

Bytes pattern_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint32_t> chunk_lengths(const Bytes& blob) {
  std::vector<std::uint32_t> out;
  for (std::size_t p = 0; p + 4 <= blob.size(); p += 4 + out.back()) out.push_back(u32_at(blob, p));
  return out;
}

std::vector<std::uint32_t> repeat(std::uint32_t v, std::size_t n, std::vector<std::uint32_t> tail = {}) {
  std::vector<std::uint32_t> out(n, v);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

bool frame_accepted(std::uint64_t len) {
  std::uint8_t h[FRAME_HEADER];
  for (int i = 0; i < 4; ++i) h[i] = static_cast<std::uint8_t>(len >> (8 * i));
  auto r = parse_frame_length(h);
  if (r) {
    EXPECT_EQ(*r, len);
  } else {
    EXPECT_EQ(r.error(), "некорректная длина кадра");
  }
  return r.has_value();
}

// One row per edge case of blobs and frames. A row with a plaintext size seals
// it on a fresh session pair, checks the layout and the frame bound, applies
// the damage (if any) and opens the result on the other side. A row without
// one checks only a frame length field.
struct Case {
  const char* name;
  std::optional<std::size_t> plaintext;
  std::vector<std::uint32_t> chunks;  // expected chunk lengths of the sealed blob
  std::function<void(Bytes&)> damage;
  const char* error;  // the text of the open failure, or nullptr for success
  std::uint64_t frame_length = 0;
  bool frame_ok = true;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"empty plaintext", 0, {16}, nullptr, nullptr},
      {"one byte", 1, {17}, nullptr, nullptr},
      {"one full piece", 65'519, {65'535}, nullptr, nullptr},
      {"one byte past a piece", 65'520, {65'535, 17}, nullptr, nullptr},
      {"largest message that fits a frame", 1'048'256, repeat(65'535, 15, {65'487}), nullptr, nullptr},
      {"one byte more is refused as a frame", 1'048'257, repeat(65'535, 15, {65'488}), nullptr, nullptr, 0, false},
      {"one stray byte", 5, {21}, [](Bytes& b) { b.push_back(0); }, texts::BLOB_TAIL},
      {"two stray bytes", 5, {21}, [](Bytes& b) { b.insert(b.end(), {1, 2}); }, texts::BLOB_TAIL},
      {"three stray bytes", 70'000, {65'535, 4'497},
       [](Bytes& b) { b.insert(b.end(), {1, 2, 3}); }, texts::BLOB_TAIL},
      {"chunk length zero", 5, {21}, [](Bytes& b) { put_u32(b, 0, 0); }, texts::BROKEN_CHUNK},
      {"trailing chunk length zero", 5, {21}, [](Bytes& b) { b.insert(b.end(), {0, 0, 0, 0}); },
       texts::BROKEN_CHUNK},
      {"chunk runs past the payload", 5, {21}, [](Bytes& b) { put_u32(b, 0, 22); }, texts::BROKEN_CHUNK},
      {"chunk cut short", 65'520, {65'535, 17}, [](Bytes& b) { b.pop_back(); }, texts::BROKEN_CHUNK},
      {"chunk of one byte", 5, {21}, [](Bytes& b) { b = {1, 0, 0, 0, 0xaa}; }, texts::NOISE_MESSAGE_TOO_SHORT},
      {"chunk of fifteen bytes", 5, {21}, [](Bytes& b) { b.resize(4 + 15); put_u32(b, 0, 15); },
       texts::NOISE_MESSAGE_TOO_SHORT},
      {"chunk above 65,535 bytes", 65'520, {65'535, 17},
       [](Bytes& b) {
         // Merge both chunks into one of 65,536 bytes: well formed as a
         // structure, too long as a Noise message.
         Bytes merged(4 + 65'536, 0x5a);
         put_u32(merged, 0, 65'536);
         b = std::move(merged);
       },
       texts::NOISE_MESSAGE_TOO_LONG},
      {"flipped tag bit", 5, {21}, [](Bytes& b) { b.back() ^= 0x80; }, texts::NOISE_DECRYPT},
      {"second chunk damaged", 65'520, {65'535, 17}, [](Bytes& b) { b[b.size() - 17] ^= 1; }, texts::NOISE_DECRYPT},
      {"chunks swapped", 65'520 + 65'519, {65'535, 65'535, 17},
       [](Bytes& b) {
         Bytes first(b.begin(), b.begin() + 65'539);
         b.erase(b.begin(), b.begin() + 65'539);
         b.insert(b.begin() + 65'539, first.begin(), first.end());
       },
       texts::NOISE_DECRYPT},
      {"frame length 0", std::nullopt, {}, nullptr, nullptr, 0, false},
      {"frame length 1", std::nullopt, {}, nullptr, nullptr, 1, true},
      {"frame length 1,048,576", std::nullopt, {}, nullptr, nullptr, 1'048'576, true},
      {"frame length 1,048,577", std::nullopt, {}, nullptr, nullptr, 1'048'577, false},
      {"frame length 2^32 - 1", std::nullopt, {}, nullptr, nullptr, 0xffff'ffff, false},
  };
  return all;
}

TEST(SealedBlob, EdgeCases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    if (!c.plaintext) {
      EXPECT_EQ(frame_accepted(c.frame_length), c.frame_ok);
      continue;
    }
    auto [client, server] = test::session_pair();
    const Bytes plain = pattern_bytes(*c.plaintext);
    auto blob = seal_blob(client, plain);
    ASSERT_TRUE(blob.has_value()) << blob.error().display();
    EXPECT_EQ(blob->size(), sealed_blob_size(plain.size()));
    EXPECT_EQ(blob->size(), plain.size() + 20 * c.chunks.size());
    EXPECT_EQ(chunk_lengths(*blob), c.chunks);
    EXPECT_EQ(client.send().nonce(), c.chunks.size());
    EXPECT_EQ(frame_accepted(blob->size()), c.frame_ok);

    if (c.damage) c.damage(*blob);
    auto opened = open_blob(server, *blob);
    if (c.error == nullptr) {
      ASSERT_TRUE(opened.has_value()) << opened.error().display();
      EXPECT_EQ(*opened, plain);
      EXPECT_EQ(server.receive().nonce(), c.chunks.size());
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error(), CryptoError::noise(c.error));
      EXPECT_EQ(opened.error().display(), std::string("noise: ") + c.error);
    }
  }
}

TEST(SealedBlob, EmptyPayloadOpensToEmptyPlaintext) {
  auto [client, server] = test::session_pair();
  auto opened = open_blob(server, {});
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
  EXPECT_EQ(server.receive().nonce(), 0u);
  auto blob = seal_blob(client, {});
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(test::to_hex(ByteView(*blob).first(4)), "10000000");
}

TEST(SealedBlob, BlobsOpenOnlyInOrder) {
  auto [client, server] = test::session_pair();
  auto first = seal_blob(client, pattern_bytes(10));
  auto second = seal_blob(client, pattern_bytes(20));
  ASSERT_TRUE(first && second);
  auto wrong = open_blob(server, *second);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), CryptoError::noise(texts::NOISE_DECRYPT));
  // The failed chunk left the counter alone: the right order still works.
  EXPECT_EQ(server.receive().nonce(), 0u);
  ASSERT_TRUE(open_blob(server, *first).has_value());
  auto ok = open_blob(server, *second);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, pattern_bytes(20));
}

TEST(SealedBlob, CounterNeverUsesTheLastNonce) {
  constexpr std::uint64_t last = ~std::uint64_t{0};
  auto [client, server] = test::session_pair();
  client.send().set_nonce(last - 1);
  server.receive().set_nonce(last - 1);
  auto one = seal_blob(client, pattern_bytes(3));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(client.send().nonce(), last);
  auto none = seal_blob(client, pattern_bytes(3));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), CryptoError::noise(texts::NOISE_NONCE_EXHAUSTED));
  // A blob needing two chunks from nonce 2^64 - 2 fails whole.
  client.send().set_nonce(last - 1);
  EXPECT_FALSE(seal_blob(client, pattern_bytes(65'520)).has_value());

  ASSERT_TRUE(open_blob(server, *one).has_value());
  EXPECT_EQ(server.receive().nonce(), last);
  auto refused = open_blob(server, *one);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), CryptoError::noise(texts::NOISE_NONCE_EXHAUSTED));
}

// The fuzz target keeps one session pair for a whole run and sets its
// counters back to 0 before each input: that must give the very state the
// pair had after the handshake, whatever the earlier inputs did to it
// (blobs sealed, blobs opened, forged chunks refused halfway).
TEST(SealedBlob, CountersSetBackToZeroRepeatTheFirstBlobs) {
  auto [client, server] = test::session_pair();
  auto first = seal_blob(client, pattern_bytes(70'000));
  auto second = seal_blob(client, pattern_bytes(300));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(open_blob(server, *first).has_value());
  Bytes forged = *second;
  forged.back() ^= 1;
  EXPECT_FALSE(open_blob(server, forged).has_value());
  Bytes cut = *first;
  cut.resize(cut.size() - 100);  // the first chunk opens, the second is cut short
  EXPECT_FALSE(open_blob(server, cut).has_value());

  client.send().set_nonce(0);
  server.receive().set_nonce(0);
  auto again = seal_blob(client, pattern_bytes(70'000));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  auto opened = open_blob(server, *first);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  EXPECT_EQ(*opened, pattern_bytes(70'000));
  EXPECT_EQ(server.receive().nonce(), 2u);
  // Without setting it back, the counter has moved on and the same blob is
  // refused: the check above is not one that passes on any state.
  EXPECT_FALSE(open_blob(server, *first).has_value());
}

TEST(SealedBlob, BothDirectionsUseTheirOwnKeys) {
  auto [client, server] = test::session_pair();
  auto up = seal_blob(client, pattern_bytes(100));
  auto down = seal_blob(server, pattern_bytes(100));
  ASSERT_TRUE(up && down);
  EXPECT_NE(*up, *down);  // same counter, same plaintext, different keys
  // A blob never opens with its own sender's receive state.
  EXPECT_FALSE(open_blob(client, *up).has_value());
  EXPECT_TRUE(open_blob(client, *down).has_value());
  EXPECT_TRUE(open_blob(server, *up).has_value());
}

TEST(Frame, AppendWritesLittleEndianLength) {
  Bytes out;
  append_frame(out, Bytes(0x0102, 0xee));
  ASSERT_EQ(out.size(), 4u + 0x0102);
  EXPECT_EQ(test::to_hex(ByteView(out).first(5)), "02010000ee");
}

}  // namespace
}  // namespace crypto
