// Token login: which message (or log line) each case produces, and the
// version-2 signature checked by python3-nacl over a transcript rebuilt in
// Python from its definition.

#include "net/connection/token_login.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>

namespace net {
namespace {

std::string hex(messages::ByteView b) {
  std::string s;
  for (auto c : b) s += fmt::format("{:02x}", c);
  return s;
}

// A device key over a real Ed25519 key from a fixed seed.
class FakeDeviceKey final : public DeviceKey {
 public:
  enum class Mode { Bound, BindOk, BindFails };
  explicit FakeDeviceKey(Mode m) : mode_(m) {
    std::uint8_t seed[32];
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i * 3 + 1);
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  }
  ~FakeDeviceKey() override { EVP_PKEY_free(key_); }
  bool is_bound(std::string_view) override { return mode_ == Mode::Bound; }
  asio::awaitable<tl::expected<void, std::string>> bind(std::string) override {
    ++binds;
    if (mode_ == Mode::BindFails) co_return tl::unexpected(std::string("провайдер недоступен"));
    co_return tl::expected<void, std::string>{};
  }
  std::string sign_hex(messages::ByteView bytes) override {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    std::uint8_t sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, bytes.data(), bytes.size());
    EVP_MD_CTX_free(ctx);
    return hex({sig, len});
  }
  std::string public_key_hex() override { return public_hex(); }
  std::string public_hex() const {
    std::uint8_t pub[32];
    std::size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_, pub, &len);
    return hex({pub, len});
  }
  int binds = 0;

 private:
  Mode mode_;
  EVP_PKEY* key_;
};

constexpr const char* kToken = "секретный-токен-42";
constexpr const char* kNonce = "nonce-5f2a";

HandshakeHash test_hash(std::uint8_t base) {
  HandshakeHash h;
  for (int i = 0; i < 32; ++i) h[i] = static_cast<std::uint8_t>(base + i);
  return h;
}

struct Outcome {
  std::vector<messages::ControlMsg> sent;
  std::vector<std::string> log;
  int binds = 0;
};

Outcome run_task(FakeDeviceKey::Mode mode, bool own, std::optional<HandshakeHash> hash, std::shared_ptr<FakeDeviceKey>* keep = nullptr) {
  asio::io_context io;
  auto key = std::make_shared<FakeDeviceKey>(mode);
  auto [tx, rx] = make_unbounded_channel<messages::ControlMsg>();
  Outcome out;
  asio::co_spawn(io, token_login_task(kToken, kNonce, tx, own, hash, key, [&](std::string_view l) { out.log.emplace_back(l); }),
                 asio::detached);
  tx.reset();
  io.run();
  while (auto m = rx.try_recv()) out.sent.push_back(std::move(*m.value));
  out.binds = key->binds;
  if (keep) *keep = key;
  return out;
}

TEST(TokenLogin, DecisionTable) {
  using M = FakeDeviceKey::Mode;
  enum class Sent { V2, V1, RawToken, Nothing };
  const std::string bind_own = "[auth] ключ не привязан (провайдер недоступен) — вход на официальный сервер сырым токеном";
  const std::string bind_foreign = "[auth] ключ не привязан (провайдер недоступен) — чужому серверу токен не отдаём, вход отложен";
  const std::string no_hash_foreign = "[auth] подпись без привязки к соединению не отправлена — чужому серверу токен не отдаём";
  struct Case {
    M mode;
    bool own;
    bool hash;
    Sent sent;
    std::string log;
    int binds;
  } cases[] = {
      {M::Bound, true, true, Sent::V2, "", 0},          {M::Bound, true, false, Sent::V1, "", 0},
      {M::Bound, false, true, Sent::V2, "", 0},         {M::Bound, false, false, Sent::Nothing, no_hash_foreign, 0},
      {M::BindOk, true, true, Sent::V2, "", 1},         {M::BindOk, true, false, Sent::V1, "", 1},
      {M::BindOk, false, true, Sent::V2, "", 1},        {M::BindOk, false, false, Sent::Nothing, no_hash_foreign, 1},
      {M::BindFails, true, true, Sent::RawToken, bind_own, 1},
      {M::BindFails, true, false, Sent::RawToken, bind_own, 1},
      {M::BindFails, false, true, Sent::Nothing, bind_foreign, 1},
      {M::BindFails, false, false, Sent::Nothing, bind_foreign, 1},
  };
  const std::string id = token_id(kToken);
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("mode {} own {} hash {}", int(c.mode), c.own, c.hash));
    auto out = run_task(c.mode, c.own, c.hash ? std::optional(test_hash(1)) : std::nullopt);
    EXPECT_EQ(out.binds, c.binds);
    EXPECT_EQ(out.log, c.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.log});
    switch (c.sent) {
      case Sent::Nothing: EXPECT_TRUE(out.sent.empty()); break;
      case Sent::V2:
        ASSERT_EQ(out.sent.size(), 1u);
        ASSERT_TRUE(out.sent[0].holds<messages::AuthTokenProofV2>());
        EXPECT_EQ(out.sent[0].as<messages::AuthTokenProofV2>().token_id, id);
        EXPECT_EQ(out.sent[0].as<messages::AuthTokenProofV2>().sig.size(), 128u);
        break;
      case Sent::V1:
        ASSERT_EQ(out.sent.size(), 1u);
        ASSERT_TRUE(out.sent[0].holds<messages::AuthTokenProof>());
        EXPECT_EQ(out.sent[0].as<messages::AuthTokenProof>().token_id, id);
        break;
      case Sent::RawToken:
        ASSERT_EQ(out.sent.size(), 1u);
        ASSERT_TRUE(out.sent[0].holds<messages::AuthToken>());
        EXPECT_EQ(out.sent[0].as<messages::AuthToken>().token, kToken);
        break;
    }
    // Neither the token nor its id ever reaches the log.
    for (auto& l : out.log) {
      EXPECT_EQ(l.find(kToken), std::string::npos);
      EXPECT_EQ(l.find(id), std::string::npos);
    }
  }
}

TEST(TokenLogin, TokenIdIsTheHexSha256OfTheTokenBytes) {
  // sha256("abc"), FIPS 180-2 example.
  EXPECT_EQ(token_id("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(token_id(kToken), token_id(kToken));
  EXPECT_EQ(token_id(kToken).size(), 64u);
}

TEST(TokenLogin, OtherServersAlwaysGetTheConnectionBoundProof) {
  const auto h = test_hash(9);
  EXPECT_EQ(proof_hash_for("10.0.0.5:7001", false, h), h);  // even without UdpSecret
  EXPECT_EQ(proof_hash_for("10.0.0.5:7001", true, h), h);
  EXPECT_EQ(proof_hash_for("talvorin.example:7001", true, h), h);
  EXPECT_EQ(proof_hash_for("talvorin.example:7001", false, h), std::nullopt);
}

// Verifies with python3-nacl; the transcript is rebuilt in Python from its
// definition: u32le length + label, u32le 32 + hash, u32le length + token id,
// u32le length + nonce.
std::string nacl_verify(const std::string& pub, const std::string& sig, const std::string& message_expr) {
  std::string script = fmt::format(
      "import struct,nacl.signing,nacl.exceptions\n"
      "def s(b): return struct.pack('<I',len(b))+b\n"
      "h=bytes(range(1,33))\n"
      "tid='{}'.encode(); nonce='{}'.encode()\n"
      "msg={}\n"
      "try:\n"
      "  nacl.signing.VerifyKey(bytes.fromhex('{}')).verify(msg, bytes.fromhex('{}')); print('OK')\n"
      "except nacl.exceptions.BadSignatureError: print('BAD')\n",
      token_id(kToken), kNonce, message_expr, pub, sig);
  // One file per call: ctest runs the tests of this binary as parallel processes.
  std::string path = ::testing::TempDir() + "/verify_proof_XXXXXX";
  int fd = mkstemp(path.data());
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  FILE* p = popen(("/usr/bin/python3 " + path).c_str(), "r");
  char buf[64] = {};
  std::string out = std::fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  std::remove(path.c_str());
  return out;
}

TEST(TokenLogin, VersionTwoSignatureVerifiesWithNaclOverItsTranscriptOnly) {
  std::shared_ptr<FakeDeviceKey> key;
  auto out = run_task(FakeDeviceKey::Mode::Bound, false, test_hash(1), &key);
  ASSERT_EQ(out.sent.size(), 1u);
  const auto& sig = out.sent[0].as<messages::AuthTokenProofV2>().sig;
  const std::string transcript = "s(b'Ladaks/login-proof/v2')+s(h)+s(tid)+s(nonce)";
  EXPECT_EQ(nacl_verify(key->public_hex(), sig, transcript), "OK\n");
  // Bound to this connection: another handshake hash, or the bare nonce, fails.
  EXPECT_EQ(nacl_verify(key->public_hex(), sig, "s(b'Ladaks/login-proof/v2')+s(bytes(32))+s(tid)+s(nonce)"), "BAD\n");
  EXPECT_EQ(nacl_verify(key->public_hex(), sig, "nonce"), "BAD\n");
}

TEST(TokenLogin, NonceOnlyProofToAnOwnServerVerifiesOverTheNonce) {
  std::shared_ptr<FakeDeviceKey> key;
  auto out = run_task(FakeDeviceKey::Mode::Bound, true, std::nullopt, &key);
  ASSERT_EQ(out.sent.size(), 1u);
  EXPECT_EQ(nacl_verify(key->public_hex(), out.sent[0].as<messages::AuthTokenProof>().sig, "nonce"), "OK\n");
}

TEST(TokenLogin, ProofForAnEndedSessionIsDropped) {
  asio::io_context io;
  auto key = std::make_shared<FakeDeviceKey>(FakeDeviceKey::Mode::Bound);
  auto [tx, rx] = make_unbounded_channel<messages::ControlMsg>();
  rx.reset();  // the session is gone
  bool done = false;
  asio::co_spawn(io, token_login_task(kToken, kNonce, tx, true, std::nullopt, key, [](std::string_view) {}),
                 [&](std::exception_ptr e) { done = !e; });
  io.run();
  EXPECT_TRUE(done);
}

TEST(TokenLogin, KeyBindingAfterLoginLogsOnlyAFailure) {
  for (auto mode : {FakeDeviceKey::Mode::BindOk, FakeDeviceKey::Mode::BindFails}) {
    asio::io_context io;
    std::vector<std::string> log;
    asio::co_spawn(io,
                   check_key_binding_task(kToken, std::make_shared<FakeDeviceKey>(mode), [&](std::string_view l) { log.emplace_back(l); }),
                   asio::detached);
    io.run();
    if (mode == FakeDeviceKey::Mode::BindOk) {
      EXPECT_TRUE(log.empty());
    } else {
      EXPECT_EQ(log, std::vector<std::string>{"[auth] ключ устройства к токену не привязан: провайдер недоступен"});
    }
  }
}

// The gate's rule in one run: the first token starts a task; tokens while
// it runs replace each other, and the task takes the newest after the
// spacing; the token asked last is never asked again; the task ends when
// nothing waits, and a new token starts another.
TEST(KeyBindingGate, OneRequestPerTokenChangeAndLaterTokensCoalesced) {
  KeyBindingGate gate;
  using C = KeyBindingGate::Clock;
  const C::time_point t0 = C::now();
  EXPECT_EQ(gate.next_start(), C::time_point::min()) << "the first request need not wait";
  ASSERT_TRUE(gate.offer("а"));
  EXPECT_EQ(gate.begin(t0), std::optional<std::string>("а"));
  EXPECT_FALSE(gate.offer("б"));
  EXPECT_FALSE(gate.offer("в"));
  EXPECT_EQ(gate.next_start(), t0 + kKeyBindingSpacing);
  EXPECT_EQ(gate.begin(t0 + kKeyBindingSpacing), std::optional<std::string>("в")) << "the newest, not the first kept";
  EXPECT_EQ(gate.begin(t0 + 2 * kKeyBindingSpacing), std::nullopt) << "nothing waits: the task ends";
  EXPECT_FALSE(gate.offer("в")) << "the token asked last";
  ASSERT_TRUE(gate.offer("г"));
  EXPECT_EQ(gate.next_start(), t0 + 2 * kKeyBindingSpacing) << "spaced from the last start, also from idle";
  EXPECT_EQ(gate.begin(t0 + 2 * kKeyBindingSpacing), std::optional<std::string>("г"));
  EXPECT_FALSE(gate.offer("д"));
  EXPECT_FALSE(gate.offer("г")) << "back to the token being asked: the kept one is dropped";
  EXPECT_EQ(gate.begin(t0 + 3 * kKeyBindingSpacing), std::nullopt);
  EXPECT_TRUE(gate.offer("д")) << "a new token after the task ended starts another";
}

}  // namespace
}  // namespace net
