// The media receive path against baselines measured in the same run,
// batch by batch interleaved so both see the same machine state:
//
// - BM_Reassemble: a 1080p-sized stream (a 250 KB key frame every 60
//   frames, 40 KB deltas, pieces of 1,100 bytes) filed fragment by
//   fragment through VideoReassembler::push_fragment, against copying the
//   same bytes into one ready buffer per frame (the least any assembly must
//   do; ours also allocates each frame and hands it on).
//   "frag_per_s" is our rate, "vs_copy" the baseline's time over ours.
// - BM_OpenPacket: one datagram (voice of 120 bytes, or a 1,100-byte video
//   piece) through MediaReceiver::handle_input — decode, key copy, opening,
//   hand-over — against bare OpenSSL ChaCha20-Poly1305 opens of the same
//   sealed bytes. keys:1 has one slot; keys:3 has three, every packet under
//   the session key (slot 2, last in slot order); keys:4 has three with the
//   packets alternating between the session key and the previous channel
//   key (slot 1), so the slot that opened the last packet is never the
//   right one and every packet has all three tags checked: the cost of a
//   third-key open with nothing remembered. keys:5 has three slots and two
//   senders taking turns, one under the session key and one under the
//   previous channel key (a key change that reached one sender first): a
//   sender's own remembered slot opens each of its packets at the first
//   tag. "bare" tries the keys one after
//   another as a receiver without the tag check would (1 or 3 keys),
//   "bare1" opens under the right key alone, the least any receiver must
//   spend. "vs_bare" is bare over ours; "x_bare1" is ours over bare1, the
//   multiple of one bare open.
//
// - BM_WrongKey: one wrong key's tag check split into its OpenSSL steps,
//   each against one bare open in the same run (see there).
//
//   build/bench/media_rx_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <openssl/core_dispatch.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <stdexcept>

#include "crypto/media.h"
#include "crypto/media_opener.h"
#include "messages/codec.h"
#include "net/media/media_rx.h"
#include "net/media/video_frag.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

class BareChaChaOpen {
 public:
  BareChaChaOpen() : ctx_(EVP_CIPHER_CTX_new()), cipher_(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)) {
    unsigned char key[32] = {1};
    EVP_CipherInit_ex(ctx_, cipher_, nullptr, key, nullptr, 0);
  }
  ~BareChaChaOpen() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  bool open(const unsigned char* key, const unsigned char* nonce, const unsigned char* in, int n_with_tag, unsigned char* out) {
    int len = 0;
    const int n = n_with_tag - 16;
    EVP_CipherInit_ex(ctx_, nullptr, nullptr, key, nonce, 0);
    EVP_CipherUpdate(ctx_, out, &len, in, n);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<unsigned char*>(in + n));
    return EVP_CipherFinal_ex(ctx_, out + n, &len) == 1;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  EVP_CIPHER* cipher_;
};

Bytes filler(std::size_t n, unsigned salt) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + salt);
  return b;
}

net::MediaRxEnv quiet_env() {
  net::MediaRxEnv env = net::MediaRxEnv::system();
  env.log = {};
  env.push_recent = {};
  return env;
}

// ------------------------------------------------------------ reassembly

void BM_Reassemble(benchmark::State& state) {
  constexpr std::size_t kFrames = 120;
  std::vector<Bytes> frames;
  for (std::size_t f = 0; f < kFrames; ++f) frames.push_back(filler(f % 60 == 0 ? 250'000 : 40'000, static_cast<unsigned>(f)));
  std::size_t fragments = 0;
  for (const auto& f : frames) fragments += (f.size() + net::kVideoPieceBytes - 1) / net::kVideoPieceBytes;

  net::MediaRxEnv env = quiet_env();
  auto [tx, rx] = net::make_channel<net::ReceivedVideoFrame>(256);
  std::vector<Bytes> copies;
  for (const auto& f : frames) copies.emplace_back(f.size(), 0);
  std::uint32_t seq_base = 0;
  double ours_s = 0, copy_s = 0;
  for (auto _ : state) {
    // The receive task owns each opened piece; make them outside the clock.
    std::vector<net::VideoFragment> pieces;
    pieces.reserve(fragments);
    for (std::size_t f = 0; f < kFrames; ++f) {
      const Bytes& d = frames[f];
      const auto n = static_cast<std::uint16_t>((d.size() + net::kVideoPieceBytes - 1) / net::kVideoPieceBytes);
      for (std::uint16_t i = 0; i < n; ++i) {
        const std::size_t off = i * net::kVideoPieceBytes;
        const std::size_t len = std::min(net::kVideoPieceBytes, d.size() - off);
        pieces.push_back({Bytes(d.begin() + off, d.begin() + off + len), 7, seq_base + static_cast<std::uint32_t>(f), i, n, 0,
                          f % 60 == 0, 1, 0});
      }
    }
    net::VideoRxStats stats(env, env.mono->now());
    net::VideoReassembler r(env.mono->now());

    const auto t0 = Clock::now();
    for (auto& p : pieces) r.push_fragment(std::move(p), tx, stats, *env.mono);
    const auto t1 = Clock::now();
    // Baseline: every piece copied into place in its frame's buffer
    // (allocated and touched once, before the run).
    for (std::size_t f = 0; f < kFrames; ++f) {
      const Bytes& d = frames[f];
      for (std::size_t off = 0; off < d.size(); off += net::kVideoPieceBytes)
        std::memcpy(copies[f].data() + off, d.data() + off, std::min(net::kVideoPieceBytes, d.size() - off));
      benchmark::DoNotOptimize(copies[f].data());
    }
    const auto t2 = Clock::now();
    if (stats.frames != kFrames) throw std::runtime_error("frames lost in reassembly");
    while (rx.try_recv()) {
    }
    seq_base += kFrames;
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours_s += a;
    copy_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);
  }
  const double total = static_cast<double>(state.iterations() * fragments);
  state.counters["frag_per_s"] = total / ours_s;
  state.counters["vs_copy"] = copy_s / ours_s;
}

// ------------------------------------------------------------ opening

enum Kind { kVoice = 0, kVideo = 1 };

void BM_OpenPacket(benchmark::State& state) {
  const auto kind = static_cast<Kind>(state.range(0));
  const bool alternate = state.range(1) >= 4;
  const bool two_senders = state.range(1) == 5;
  const auto key_count = static_cast<std::size_t>(alternate ? 3 : state.range(1));
  crypto::Bytes32 keys[3];
  for (int k = 0; k < 3; ++k) keys[k].fill(static_cast<std::uint8_t>(0x10 * (k + 1)));
  // Slots: with 3 keys the channel and previous keys are wrong and the
  // session key (exclusive channel) opens; with 1 key only slot 0 is there.
  auto ks = std::make_shared<net::MediaKeyState>();
  ks->on_login_ok(keys[2]);
  if (key_count == 1) {
    ks->on_channel_media_key(keys[2], false);
  } else {
    ks->on_channel_media_key(keys[0], true);
    ks->on_channel_media_key(keys[1], true);
  }
  // The key each packet is sealed under; with alternation odd packets take
  // the previous channel key (slot 1).
  auto sealing_key = [&](std::size_t i) -> const crypto::Bytes32& { return alternate && i % 2 ? keys[0] : keys[2]; };
  // With two senders the odd packets are the second sender's.
  auto sender_of = [&](std::size_t i) -> std::uint32_t { return two_senders && i % 2 ? 43 : 42; };

  constexpr std::size_t kPackets = 512;
  std::vector<Bytes> datagrams, sealed;
  std::vector<crypto::AeadNonce> nonces;
  const std::size_t payload = kind == kVoice ? 120 : net::kVideoPieceBytes;
  for (std::size_t i = 0; i < kPackets; ++i) {
    const auto seq = static_cast<std::uint32_t>(i + 1);
    const Bytes plain = filler(payload, static_cast<unsigned>(i));
    if (kind == kVoice) {
      messages::VoicePacket p;
      p.user_id = sender_of(i);
      p.seq = seq;
      p.opus = *crypto::seal_voice(sealing_key(i), sender_of(i), seq, plain);
      p.send_ms = 1;
      sealed.push_back(p.opus);
      nonces.push_back(crypto::voice_nonce(sender_of(i), seq));
      datagrams.push_back(*messages::encode_media_packet(messages::MediaPacket(std::in_place_index<1>, p)));
    } else {
      messages::VideoPacket p;
      p.user_id = sender_of(i);
      p.frame_seq = seq;
      p.frag_count = 1;
      p.data = *crypto::seal_video(sealing_key(i), sender_of(i), seq, 0, plain);
      sealed.push_back(p.data);
      nonces.push_back(crypto::video_nonce(sender_of(i), seq, 0));
      datagrams.push_back(*messages::encode_media_packet(messages::MediaPacket(std::in_place_index<2>, p)));
    }
  }

  auto [mtx, mrx] = runtime::make_unbounded_channel<net::ReceivedVoice>();
  auto [vtx, vrx] = net::make_channel<net::ReceivedVideoFrame>(kPackets);
  net::MediaReceiver receiver(mtx, vtx, ks, quiet_env());
  BareChaChaOpen bare;
  Bytes out(payload);
  double ours_s = 0, bare_s = 0, bare1_s = 0;
  std::uint64_t opened_before = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (const auto& d : datagrams) receiver.handle_input(d);
    const auto t1 = Clock::now();
    for (std::size_t i = 0; i < kPackets; ++i) {
      bool ok = false;
      for (std::size_t k = 3 - key_count; k < 3 && !ok; ++k)
        ok = bare.open(keys[k].data(), nonces[i].data(), sealed[i].data(), static_cast<int>(sealed[i].size()), out.data());
      if (!ok) throw std::runtime_error("bare open failed");
      benchmark::DoNotOptimize(out.data());
    }
    const auto t2 = Clock::now();
    for (std::size_t i = 0; i < kPackets; ++i) {
      if (!bare.open(sealing_key(i).data(), nonces[i].data(), sealed[i].data(), static_cast<int>(sealed[i].size()), out.data()))
        throw std::runtime_error("bare open failed");
      benchmark::DoNotOptimize(out.data());
    }
    const auto t3 = Clock::now();
    // Every packet must have opened; empty the outputs outside the clock.
    std::size_t delivered = 0;
    while (mrx.try_recv()) ++delivered;
    while (vrx.try_recv()) ++delivered;
    if (kind == kVoice && receiver.voice_opened() - opened_before != kPackets) throw std::runtime_error("voice not opened");
    if (kind == kVideo && receiver.stats().decrypt_errors != 0) throw std::runtime_error("video not opened");
    opened_before = receiver.voice_opened();
    benchmark::DoNotOptimize(delivered);
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours_s += a;
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    bare1_s += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(a);
  }
  const double ops = static_cast<double>(state.iterations() * kPackets);
  state.counters["ours_ns"] = ours_s / ops * 1e9;
  state.counters["bare_ns"] = bare_s / ops * 1e9;
  state.counters["bare1_ns"] = bare1_s / ops * 1e9;
  state.counters["vs_bare"] = bare_s / ours_s;
  state.counters["x_bare1"] = ours_s / bare1_s;
}

// ------------------------------------------------------------ one wrong key

// The default provider's own ChaCha20 and Poly1305 entry points, called
// without the EVP layer: what a tag check costs OpenSSL's code alone, so
// the EVP calls' own share (parameter queries on every init, the MAC
// size query on every final) shows as the difference. Bench only.
struct ProviderDirect {
  OSSL_FUNC_cipher_newctx_fn* cipher_new = nullptr;
  OSSL_FUNC_cipher_freectx_fn* cipher_free = nullptr;
  OSSL_FUNC_cipher_encrypt_init_fn* cipher_init = nullptr;
  OSSL_FUNC_cipher_cipher_fn* cipher = nullptr;
  OSSL_FUNC_mac_newctx_fn* mac_new = nullptr;
  OSSL_FUNC_mac_freectx_fn* mac_free = nullptr;
  OSSL_FUNC_mac_init_fn* mac_init = nullptr;
  OSSL_FUNC_mac_update_fn* mac_update = nullptr;
  OSSL_FUNC_mac_final_fn* mac_final = nullptr;
  void* cctx = nullptr;
  void* mctx = nullptr;

  static const OSSL_DISPATCH* find(const OSSL_PROVIDER* prov, int op, std::string_view name) {
    int no_cache = 0;
    for (const OSSL_ALGORITHM* a = OSSL_PROVIDER_query_operation(prov, op, &no_cache); a && a->algorithm_names; ++a) {
      std::string_view names = a->algorithm_names;
      if (names.substr(0, names.find(':')) == name) return a->implementation;
    }
    return nullptr;
  }
  template <class F>
  static void take(const OSSL_DISPATCH* d, int id, F*& fn) {
    for (; d != nullptr && d->function_id != 0; ++d)
      if (d->function_id == id) fn = reinterpret_cast<F*>(d->function);
  }
  ProviderDirect(const EVP_CIPHER* chacha, const EVP_MAC* poly) {
    const OSSL_PROVIDER* cp = EVP_CIPHER_get0_provider(chacha);
    const OSSL_PROVIDER* mp = EVP_MAC_get0_provider(poly);
    const OSSL_DISPATCH* c = find(cp, OSSL_OP_CIPHER, "ChaCha20");
    const OSSL_DISPATCH* m = find(mp, OSSL_OP_MAC, "POLY1305");
    take(c, OSSL_FUNC_CIPHER_NEWCTX, cipher_new);
    take(c, OSSL_FUNC_CIPHER_FREECTX, cipher_free);
    take(c, OSSL_FUNC_CIPHER_ENCRYPT_INIT, cipher_init);
    take(c, OSSL_FUNC_CIPHER_CIPHER, cipher);
    take(m, OSSL_FUNC_MAC_NEWCTX, mac_new);
    take(m, OSSL_FUNC_MAC_FREECTX, mac_free);
    take(m, OSSL_FUNC_MAC_INIT, mac_init);
    take(m, OSSL_FUNC_MAC_UPDATE, mac_update);
    take(m, OSSL_FUNC_MAC_FINAL, mac_final);
    if (!cipher_new || !cipher_free || !cipher_init || !cipher || !mac_new || !mac_free || !mac_init || !mac_update ||
        !mac_final)
      throw std::runtime_error("provider entry points");
    cctx = cipher_new(OSSL_PROVIDER_get0_provider_ctx(cp));
    mctx = mac_new(OSSL_PROVIDER_get0_provider_ctx(mp));
    if (cctx == nullptr || mctx == nullptr) throw std::runtime_error("provider contexts");
  }
  ~ProviderDirect() {
    cipher_free(cctx);
    mac_free(mctx);
  }
  ProviderDirect(const ProviderDirect&) = delete;
  ProviderDirect& operator=(const ProviderDirect&) = delete;
  // One tag check, as the opener's: nonce, block 0, Poly1305 over the input.
  void tag(const std::uint8_t* key, const std::uint8_t* iv, const Bytes& mac_input, std::uint8_t* out, std::size_t& out_len) {
    static constexpr std::uint8_t kZero[64] = {};
    std::uint8_t block0[64];
    std::size_t n = 0;
    if (cipher_init(cctx, key, 32, iv, 16, nullptr) != 1 || cipher(cctx, block0, &n, sizeof block0, kZero, 64) != 1 ||
        mac_init(mctx, block0, 32, nullptr) != 1 || mac_update(mctx, mac_input.data(), mac_input.size()) != 1 ||
        mac_final(mctx, out, &out_len, 16) != 1)
      out_len = 0;
    OPENSSL_cleanse(block0, sizeof block0);
  }
};

// What one wrong key costs and where it goes, for 512 video pieces of 1,100
// bytes. Each step is the difference of two loops over the same pieces, the
// second doing one step more, all interleaved batch by batch with one bare
// open: the nonce set (EVP_CipherInit_ex with the key, or with the IV only on
// a context keyed once), block 0 (the Poly1305 key), EVP_MAC_init with that
// key, EVP_MAC_update over the MAC input, EVP_MAC_final with the compare; the
// whole MAC step also as EVP_Q_mac and as a dup of a pre-initialised
// context; "direct_try_ns" is the same check through the provider's own
// entry points (ProviderDirect). Each loop's fastest batch counts (the machine's noise only adds).
// "wrong_ns" is MediaOpener's own cost per wrong key, ((three keys,
// the right one last) - (the right key alone)) / 2; "*_x_bare1" divide by
// one bare open.
void BM_WrongKey(benchmark::State& state) {
  constexpr std::size_t kPieces = 512;
  crypto::Bytes32 right, wrong;
  right.fill(0x30);
  wrong.fill(0x10);
  std::vector<Bytes> sealed, mac_input;
  std::vector<crypto::AeadNonce> nonces;
  std::vector<std::array<std::uint8_t, 16>> ivs;
  for (std::size_t i = 0; i < kPieces; ++i) {
    const auto seq = static_cast<std::uint32_t>(i + 1);
    sealed.push_back(*crypto::seal_video(right, 42, seq, 0, filler(net::kVideoPieceBytes, static_cast<unsigned>(i))));
    nonces.push_back(crypto::video_nonce(42, seq, 0));
    std::array<std::uint8_t, 16> iv{};  // block counter 0, then the nonce
    std::memcpy(iv.data() + 4, nonces.back().data(), 12);
    ivs.push_back(iv);
    // ct | pad16 | len(ad) = 0 | len(ct), as the opener MACs it.
    const std::size_t ct = sealed.back().size() - 16, padded = (ct + 15) / 16 * 16;
    Bytes m(padded + 16, 0);
    std::memcpy(m.data(), sealed.back().data(), ct);
    for (int b = 0; b < 8; ++b) m[padded + 8 + b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(ct) >> (8 * b));
    mac_input.push_back(std::move(m));
  }
  EVP_CIPHER* chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  EVP_MAC* poly = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* keyed = EVP_CIPHER_CTX_new();
  EVP_MAC_CTX* mac = EVP_MAC_CTX_new(poly);
  EVP_MAC_CTX* pre = EVP_MAC_CTX_new(poly);
  static constexpr std::uint8_t kZero[64] = {};
  if (chacha == nullptr || poly == nullptr || cipher == nullptr || keyed == nullptr || mac == nullptr || pre == nullptr ||
      EVP_CipherInit_ex(cipher, chacha, nullptr, kZero, kZero, 1) != 1 ||
      EVP_CipherInit_ex(keyed, chacha, nullptr, wrong.data(), kZero, 1) != 1)
    throw std::runtime_error("OpenSSL contexts");

  std::uint8_t block0[64], tag[16];
  int len = 0;
  std::size_t tag_len = 0;
  unsigned mismatches = 0;
  // The loops; each returns its elapsed seconds.
  auto timed = [&](auto&& body) {
    const auto t0 = Clock::now();
    for (std::size_t i = 0; i < kPieces; ++i) body(i);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  auto nonce = [&](std::size_t i) { EVP_CipherInit_ex(cipher, nullptr, nullptr, wrong.data(), ivs[i].data(), 1); };
  auto nonce_block = [&](std::size_t i) {
    nonce(i);
    EVP_CipherUpdate(cipher, block0, &len, kZero, 64);
  };
  auto compare = [&](std::size_t i) {
    if (tag_len != 16 || CRYPTO_memcmp(tag, sealed[i].data() + sealed[i].size() - 16, 16) != 0) ++mismatches;
  };

  ProviderDirect direct(chacha, poly);
  // Under the right key both ways of checking must give each piece's own
  // tag, or the wrong keys' mismatches below would prove nothing.
  for (std::size_t i = 0; i < kPieces; i += 97) {
    direct.tag(right.data(), ivs[i].data(), mac_input[i], tag, tag_len);
    if (tag_len != 16 || CRYPTO_memcmp(tag, sealed[i].data() + sealed[i].size() - 16, 16) != 0)
      throw std::runtime_error("the provider's tag differs");
    EVP_CipherInit_ex(cipher, nullptr, nullptr, right.data(), ivs[i].data(), 1);
    EVP_CipherUpdate(cipher, block0, &len, kZero, 64);
    EVP_MAC_init(mac, block0, 32, nullptr);
    EVP_MAC_update(mac, mac_input[i].data(), mac_input[i].size());
    EVP_MAC_final(mac, tag, &tag_len, sizeof tag);
    if (tag_len != 16 || CRYPTO_memcmp(tag, sealed[i].data() + sealed[i].size() - 16, 16) != 0)
      throw std::runtime_error("the EVP steps' tag differs");
  }
  crypto::MediaOpener opener;
  const crypto::Bytes32* three[] = {&wrong, &wrong, &right};
  const crypto::Bytes32* one[] = {&right};
  BareChaChaOpen bare;
  Bytes out(net::kVideoPieceBytes);
  double t[12];
  std::fill(std::begin(t), std::end(t), 1e9);
  auto keep = [](double& best, double s) { best = std::min(best, s); };
  for (auto _ : state) {
    unsigned opened = 0;
    keep(t[0], timed([&](std::size_t i) {
      if (!bare.open(right.data(), nonces[i].data(), sealed[i].data(), static_cast<int>(sealed[i].size()), out.data()))
        throw std::runtime_error("bare open failed");
    }));
    keep(t[1], timed(nonce));
    keep(t[2], timed([&](std::size_t i) { EVP_CipherInit_ex(keyed, nullptr, nullptr, nullptr, ivs[i].data(), 1); }));
    keep(t[3], timed(nonce_block));
    keep(t[4], timed([&](std::size_t i) {
      nonce_block(i);
      EVP_MAC_init(mac, block0, 32, nullptr);
    }));
    keep(t[5], timed([&](std::size_t i) {
      nonce_block(i);
      EVP_MAC_init(mac, block0, 32, nullptr);
      EVP_MAC_update(mac, mac_input[i].data(), mac_input[i].size());
    }));
    keep(t[6], timed([&](std::size_t i) {
      nonce_block(i);
      EVP_MAC_init(mac, block0, 32, nullptr);
      EVP_MAC_update(mac, mac_input[i].data(), mac_input[i].size());
      EVP_MAC_final(mac, tag, &tag_len, sizeof tag);
      compare(i);
    }));
    keep(t[7], timed([&](std::size_t i) {
      nonce_block(i);
      EVP_Q_mac(nullptr, "POLY1305", nullptr, nullptr, nullptr, block0, 32, mac_input[i].data(), mac_input[i].size(), tag,
                sizeof tag, &tag_len);
      compare(i);
    }));
    keep(t[8], timed([&](std::size_t i) {
      nonce_block(i);
      EVP_MAC_CTX* d = EVP_MAC_CTX_dup(pre);
      EVP_MAC_init(d, block0, 32, nullptr);
      EVP_MAC_update(d, mac_input[i].data(), mac_input[i].size());
      EVP_MAC_final(d, tag, &tag_len, sizeof tag);
      EVP_MAC_CTX_free(d);
      compare(i);
    }));
    const double with_wrong = timed([&](std::size_t i) {
      if (opener.open(three, nonces[i], {}, sealed[i], out) == 2u) ++opened;
    });
    keep(t[9], with_wrong);
    keep(t[10], timed([&](std::size_t i) {
      if (opener.open(one, nonces[i], {}, sealed[i], out) == 0u) ++opened;
    }));
    keep(t[11], timed([&](std::size_t i) {
      direct.tag(wrong.data(), ivs[i].data(), mac_input[i], tag, tag_len);
      compare(i);
    }));
    if (opened != 2 * kPieces) throw std::runtime_error("opener did not open");
    state.SetIterationTime(with_wrong);
  }
  OPENSSL_cleanse(block0, sizeof block0);
  // Every wrong-key tag must have differed from the piece's own.
  if (mismatches != 4 * kPieces * state.iterations()) throw std::runtime_error("a wrong key's tag matched");
  EVP_MAC_CTX_free(pre);
  EVP_MAC_CTX_free(mac);
  EVP_CIPHER_CTX_free(keyed);
  EVP_CIPHER_CTX_free(cipher);
  EVP_MAC_free(poly);
  EVP_CIPHER_free(chacha);

  const double per = 1e9 / static_cast<double>(kPieces);
  const double bare1 = t[0] * per;
  auto put = [&](const char* name, double ns) {
    state.counters[name] = ns;
    state.counters[std::string(name).replace(std::string(name).size() - 3, 3, "_x_bare1")] = ns / bare1;
  };
  state.counters["bare1_ns"] = bare1;
  put("nonce_ns", t[1] * per);
  put("nonce_iv_only_ns", t[2] * per);
  put("block0_ns", (t[3] - t[1]) * per);
  put("mac_init_ns", (t[4] - t[3]) * per);
  put("mac_update_ns", (t[5] - t[4]) * per);
  put("mac_final_ns", (t[6] - t[5]) * per);
  put("try_ns", t[6] * per);
  put("q_mac_ns", (t[7] - t[3]) * per);
  put("dup_mac_ns", (t[8] - t[3]) * per);
  put("wrong_ns", (t[9] - t[10]) / 2 * per);
  put("direct_try_ns", t[11] * per);
}

BENCHMARK(BM_Reassemble)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPacket)->ArgsProduct({{kVoice, kVideo}, {1, 3, 4}})->ArgNames({"video", "keys"})->UseManualTime();
BENCHMARK(BM_OpenPacket)->ArgsProduct({{kVoice, kVideo}, {5}})->ArgNames({"video", "keys"})->UseManualTime();
BENCHMARK(BM_WrongKey)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
