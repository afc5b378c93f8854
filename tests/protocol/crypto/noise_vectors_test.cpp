/*
 * Runs both ends of the Noise NN and NK handshakes inside one process, first with fixed keys
 * against published vectors and then with fresh keys through the product wrappers. The steps
 * follow a strict turn: the initiator writes, the responder reads and writes, the initiator reads,
 * and after that both states can become transport sessions. The later tests break one condition at
 * a time, such as the key, a byte, the order or the payload size, and compare the error where its
 * kind matters.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "crypto/crypto_texts.h"
#include "crypto/noise.h"
#include "test_util.h"

namespace crypto {
namespace {

using test::from_hex;
using test::hex32;
using test::to_hex;

// Throws when the file cannot be opened or parsed. GoogleTest turns the exception into a failure
// of the calling test, so missing vectors cannot pass unnoticed.
nlohmann::json load_cacophony() {
  const auto path = test::testdata_dir() / "cacophony-nn-nk.json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return nlohmann::json::parse(in);
}

// The public cacophony vectors for our two protocols: both sides built with
// the vector's prologue and ephemeral keys, every handshake and transport
// message compared byte for byte, and the final handshake hash.
TEST(NoiseVectors, CacophonyNnAndNk) {
  const auto doc = load_cacophony();
  int checked = 0;
  for (const auto& v : doc.at("vectors")) {
    const std::string name = v.at("protocol_name");
    SCOPED_TRACE(name);
    HandshakeConfig ic, rc;
    // Without this check the conditional below would treat an unknown protocol name as NK.
    ASSERT_TRUE(name == noise_protocol_name(NoisePattern::NN) || name == noise_protocol_name(NoisePattern::NK));
    ic.pattern = rc.pattern = name == noise_protocol_name(NoisePattern::NN) ? NoisePattern::NN : NoisePattern::NK;
    ic.role = NoiseRole::Initiator;
    rc.role = NoiseRole::Responder;
    ic.prologue = from_hex(v.at("init_prologue").get<std::string>());
    rc.prologue = from_hex(v.at("resp_prologue").get<std::string>());
    // Fixed ephemeral keys make the handshake repeatable, which a comparison byte for byte needs.
    ic.ephemeral = SecretKey(hex32(v.at("init_ephemeral").get<std::string>()));
    rc.ephemeral = SecretKey(hex32(v.at("resp_ephemeral").get<std::string>()));
    // The two sides get different halves: the initiator the responder's public key, the responder
    // its own private key. NN uses no static keys, so they stay unset.
    if (ic.pattern == NoisePattern::NK) {
      ic.remote_static = hex32(v.at("init_remote_static").get<std::string>());
      rc.local_static = SecretKey(hex32(v.at("resp_static").get<std::string>()));
    }
    auto init = HandshakeState::create(ic);
    auto resp = HandshakeState::create(rc);
    ASSERT_TRUE(init && resp);

    const auto& messages = v.at("messages");
    ASSERT_GE(messages.size(), 2u);
    // Empty until message 1 has been read, because the transport ciphers exist only after split().
    // The transport branch below relies on that order.
    std::optional<std::pair<CipherState, CipherState>> ic_cs, rc_cs;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE("message " + std::to_string(i));
      const Bytes payload = from_hex(messages[i].at("payload").get<std::string>());
      const std::string expected = messages[i].at("ciphertext");
      // Messages alternate, the initiator first.
      const bool from_initiator = i % 2 == 0;
      Bytes wire, read_back;
      // Both patterns have exactly two handshake messages; from index 2 on the vectors hold
      // transport messages.
      if (i < 2) {
        HandshakeState& writer = from_initiator ? *init : *resp;
        HandshakeState& reader = from_initiator ? *resp : *init;
        ASSERT_TRUE(writer.write_message(payload, wire).has_value());
        ASSERT_TRUE(reader.read_message(wire, read_back).has_value());
        if (i == 1) {
          // The hash is final once the second message has been processed, and it is read here
          // before split() ends the handshake.
          EXPECT_EQ(to_hex(init->handshake_hash()), v.at("handshake_hash").get<std::string>());
          EXPECT_EQ(to_hex(resp->handshake_hash()), v.at("handshake_hash").get<std::string>());
          auto a = init->split();
          auto b = resp->split();
          ASSERT_TRUE(a && b);
          ic_cs = std::move(*a);
          rc_cs = std::move(*b);
        }
      } else {
        // split() here returns each side's own view: first is the cipher it sends with, second the
        // one it receives with. The initiator's first therefore pairs with the responder's second,
        // and the other way round.
        CipherState& send = from_initiator ? ic_cs->first : rc_cs->first;
        CipherState& recv = from_initiator ? rc_cs->second : ic_cs->second;
        // The cipher writes through a raw pointer, so the buffer must already have room for the
        // payload and the tag. The decrypted buffer below needs the payload size alone.
        wire.resize(payload.size() + AEAD_TAG_LEN);
        ASSERT_TRUE(send.encrypt_with_ad({}, payload, wire.data()).has_value());
        read_back.resize(payload.size());
        ASSERT_TRUE(recv.decrypt_with_ad({}, wire, read_back.data()).has_value());
      }
      EXPECT_EQ(to_hex(wire), expected);
      EXPECT_EQ(read_back, payload);
      ++checked;
    }
  }
  // A fixed total keeps an empty or shortened vector file from passing with nothing compared.
  EXPECT_EQ(checked, 12);  // two protocols with six messages each
}

// The product path: empty prologue, empty payloads, fresh ephemeral keys.
struct Pair {
  NoiseHandshake client;
  NoiseHandshake server;
};

// For NK both ends come from one key pair, so the client's idea of the server's key is right.
// Construction errors are not handled; the tests for them build their handshakes separately.
Pair make_pair(NoisePattern p) {
  if (p == NoisePattern::NN) return {*initiator_nn(), *responder_nn()};
  auto kp = X25519KeyPair::generate();
  return {*initiator_nk(kp->public_key), *responder_nk(kp->private_key)};
}

TEST(NoiseHandshake, ProductPatternsHaveTheWireSizes) {
  struct Row {
    // In NN the first message is a bare 32-byte ephemeral key, as no shared secret exists yet. NK
    // already has one from the static key, so its empty payload adds a 16-byte tag: 48. The second
    // message is 32 + 16 in both patterns.
    NoisePattern pattern;
    std::size_t m1, m2;
  } rows[] = {{NoisePattern::NN, 32, 48}, {NoisePattern::NK, 48, 48}};
  for (const auto& r : rows) {
    SCOPED_TRACE(noise_protocol_name(r.pattern));
    Pair p = make_pair(r.pattern);
    auto m1 = write_handshake(p.client);
    ASSERT_TRUE(m1.has_value());
    EXPECT_EQ(m1->size(), r.m1);
    ASSERT_TRUE(read_handshake(p.server, *m1).has_value());
    auto m2 = write_handshake(p.server);
    ASSERT_TRUE(m2.has_value());
    EXPECT_EQ(m2->size(), r.m2);
    ASSERT_TRUE(read_handshake(p.client, *m2).has_value());
    // Conversion takes the handshake by move, so p.client and p.server are not used after these
    // two calls.
    auto c = into_transport(std::move(p.client));
    auto s = into_transport(std::move(p.server));
    ASSERT_TRUE(c && s);
    EXPECT_TRUE(c->initiator());
    EXPECT_FALSE(s->initiator());
    EXPECT_EQ(c->handshake_hash(), s->handshake_hash());
    EXPECT_NE(c->handshake_hash(), Bytes32{});
  }
}

// No ephemeral key is given, so each client makes its own and the first messages already differ.
TEST(NoiseHandshake, FreshEphemeralsGiveFreshHashes) {
  Pair a = make_pair(NoisePattern::NN), b = make_pair(NoisePattern::NN);
  auto a1 = write_handshake(a.client), b1 = write_handshake(b.client);
  ASSERT_TRUE(a1 && b1);
  EXPECT_NE(*a1, *b1);
}

TEST(NoiseHandshake, WrongResponderKeyFailsNk) {
  auto real = X25519KeyPair::generate();
  auto other = X25519KeyPair::generate();
  ASSERT_TRUE(real && other);
  auto client = initiator_nk(other->public_key);
  auto server = responder_nk(real->private_key);
  ASSERT_TRUE(client && server);
  auto m1 = write_handshake(*client);
  ASSERT_TRUE(m1.has_value());
  auto r = read_handshake(*server, *m1);
  ASSERT_FALSE(r.has_value());
  // The failure appears when the server reads message 1, as the tag there depends on a secret the
  // two sides do not share.
  EXPECT_EQ(r.error(), CryptoError::noise(texts::NOISE_DECRYPT));
}

TEST(NoiseHandshake, DamagedMessageTwoFails) {
  // First and last byte of the ephemeral key (0, 31) and of the tag (32, 47). A changed key alters
  // both the transcript hash and the shared secret, so it fails at the tag too. Every round builds
  // a new pair, so no round starts from a failed state.
  for (std::size_t byte : {0, 31, 32, 47}) {
    SCOPED_TRACE(byte);
    Pair p = make_pair(NoisePattern::NN);
    auto m1 = write_handshake(p.client);
    ASSERT_TRUE(m1 && read_handshake(p.server, *m1));
    auto m2 = write_handshake(p.server);
    ASSERT_TRUE(m2.has_value());
    (*m2)[byte] ^= 0x01;
    EXPECT_FALSE(read_handshake(p.client, *m2).has_value());
  }
  Pair p = make_pair(NoisePattern::NN);
  ASSERT_TRUE(write_handshake(p.client).has_value());
  // One byte less than an ephemeral key. The client has written first, so the error concerns the
  // length and not the turn.
  auto r = read_handshake(p.client, Bytes(31, 9));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CryptoError::noise(texts::NOISE_HANDSHAKE_TOO_SHORT));
}

TEST(NoiseHandshake, StepsOutOfOrderFail) {
  Pair p = make_pair(NoisePattern::NN);
  // 48 bytes is the right length for message 2, so the refusal can only be about the turn: an
  // initiator must write first and a responder must read first.
  EXPECT_EQ(read_handshake(p.client, Bytes(48, 0)).error(), CryptoError::noise(texts::NOISE_OUT_OF_TURN));
  EXPECT_EQ(write_handshake(p.server).error(), CryptoError::noise(texts::NOISE_OUT_OF_TURN));
  auto early = into_transport(std::move(p.client));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), CryptoError::noise(texts::NOISE_NOT_FINISHED));
  EXPECT_EQ(early.error().display(), "noise: рукопожатие не завершено");
  // NK with neither static key set is refused at construction, before any message is written.
  HandshakeConfig nk_without_key;
  nk_without_key.pattern = NoisePattern::NK;
  auto missing = make_handshake(nk_without_key);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), CryptoError::noise(texts::NOISE_MISSING_KEY));
}

TEST(NoiseHandshake, ServerPayloadBeyondScratchBufferFails) {
  // A server may send a payload with message 2; up to 1,024 bytes are read
  // and dropped, one more fails.
  for (std::size_t size : {std::size_t{0}, std::size_t{1024}, std::size_t{1025}}) {
    SCOPED_TRACE(size);
    Pair p = make_pair(NoisePattern::NK);
    auto m1 = write_handshake(p.client);
    ASSERT_TRUE(m1 && read_handshake(p.server, *m1));
    Bytes m2;
    // write_handshake takes no payload, so the test goes through the underlying state. The size is
    // 32 + size + 16, which is 48 + size.
    ASSERT_TRUE(p.server.state().write_message(Bytes(size, 0x42), m2).has_value());
    EXPECT_EQ(m2.size(), 48 + size);
    auto r = read_handshake(p.client, m2);
    EXPECT_EQ(r.has_value(), size <= HANDSHAKE_BUFFER);
    if (!r) {
      EXPECT_EQ(r.error(), CryptoError::noise(texts::NOISE_HANDSHAKE_BUFFER));
    }
  }
}

TEST(NoiseHandshake, LowOrderEphemeralIsRefused) {
  // An all-zero "public key" makes X25519 give zero; OpenSSL refuses it.
  Pair p = make_pair(NoisePattern::NN);
  // Writing first puts the client in its reading turn. The 48 bytes then have the right length,
  // and the key agreement on the first 32 is what fails.
  ASSERT_TRUE(write_handshake(p.client).has_value());
  auto r = read_handshake(p.client, Bytes(48, 0));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), CryptoError::noise(texts::NOISE_DH));
}

}  // namespace
}  // namespace crypto
