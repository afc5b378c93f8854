// Blob sealing and media opening against a bare OpenSSL ChaCha20-Poly1305
// loop over the same bytes, measured in the same run and interleaved batch by
// batch so both see the same machine state. The counter "vs_bare" is the
// throughput of our operation divided by the bare loop's (1.0 = no overhead);
// the reported time is that of one batch of ours alone, "ours_ns" and
// "bare_ns" the time of one operation.
//
//   build/bench/crypto_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <stdexcept>

#include "crypto/blob.h"
#include "crypto/media.h"
#include "crypto/media_opener.h"
#include "crypto/noise.h"

namespace {

using Clock = std::chrono::steady_clock;
using crypto::Bytes;
using crypto::ByteView;

// The baseline: one context keyed once, per message only the nonce, the
// cipher and the tag, into a buffer allocated once.
class BareChaCha {
 public:
  BareChaCha() : ctx_(EVP_CIPHER_CTX_new()), cipher_(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)) {
    unsigned char key[32] = {1};
    EVP_CipherInit_ex(ctx_, cipher_, nullptr, key, nullptr, 1);
  }
  ~BareChaCha() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  void set_key(const unsigned char* key) { EVP_CipherInit_ex(ctx_, nullptr, nullptr, key, nullptr, -1); }
  void seal(const unsigned char* nonce, const unsigned char* in, int n, unsigned char* out) {
    int len = 0;
    EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, 1);
    EVP_CipherUpdate(ctx_, out, &len, in, n);
    EVP_CipherFinal_ex(ctx_, out + n, &len);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, 16, out + n);
  }
  bool open(const unsigned char* nonce, const unsigned char* in, int n_with_tag, unsigned char* out) {
    int len = 0;
    const int n = n_with_tag - 16;
    EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, nonce, 0);
    EVP_CipherUpdate(ctx_, out, &len, in, n);
    EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, 16, const_cast<unsigned char*>(in + n));
    return EVP_CipherFinal_ex(ctx_, out + n, &len) == 1;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  EVP_CIPHER* cipher_;
};

std::pair<crypto::NoiseSession, crypto::NoiseSession> sessions() {
  auto c = crypto::initiator_nn();
  auto s = crypto::responder_nn();
  auto m1 = crypto::write_handshake(*c);
  if (!crypto::read_handshake(*s, *m1)) throw std::runtime_error("handshake");
  auto m2 = crypto::write_handshake(*s);
  if (!crypto::read_handshake(*c, *m2)) throw std::runtime_error("handshake");
  return {std::move(*crypto::into_transport(std::move(*c))), std::move(*crypto::into_transport(std::move(*s)))};
}

Bytes filler(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

// Runs ours and the bare loop in alternating batches of `reps` operations.
template <class Ours, class Bare>
void compare(benchmark::State& state, std::size_t bytes_per_op, Ours ours, Bare bare) {
  const std::size_t reps = std::max<std::size_t>(1, (256 * 1024) / std::max<std::size_t>(bytes_per_op, 1));
  double ours_s = 0, bare_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (std::size_t i = 0; i < reps; ++i) ours();
    auto t1 = Clock::now();
    for (std::size_t i = 0; i < reps; ++i) bare();
    auto t2 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    ours_s += a;
    bare_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(a);  // one iteration is one batch of ours
  }
  const double ops = static_cast<double>(state.iterations() * reps);
  state.SetBytesProcessed(static_cast<std::int64_t>(ops * static_cast<double>(bytes_per_op)));
  state.counters["ours_ns"] = ours_s / ops * 1e9;
  state.counters["bare_ns"] = bare_s / ops * 1e9;
  state.counters["vs_bare"] = bare_s / ours_s;
}

void nonce_of(std::uint64_t n, unsigned char out[12]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<unsigned char>(n >> (8 * i));
}

void BM_SealBlob(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto [client, server] = sessions();
  const Bytes plain = filler(n);
  BareChaCha bare;
  Bytes out(crypto::sealed_blob_size(n));
  std::uint64_t bare_nonce = 0;
  compare(
      state, n,
      [&] {
        auto blob = crypto::seal_blob(client, plain);
        benchmark::DoNotOptimize(blob->data());
      },
      [&] {
        std::size_t at = 0;
        for (std::size_t start = 0;;) {
          const std::size_t len = std::min(crypto::BLOB_PIECE_MAX, n - start);
          unsigned char nonce[12];
          nonce_of(bare_nonce++, nonce);
          bare.seal(nonce, plain.data() + start, static_cast<int>(len), out.data() + at + 4);
          at += 4 + len + 16;
          start += len;
          if (start >= n) break;
        }
        benchmark::DoNotOptimize(out.data());
      });
}

void BM_OpenBlob(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto [client, server] = sessions();
  const Bytes plain = filler(n);
  const Bytes blob = *crypto::seal_blob(client, plain);
  BareChaCha bare;
  Bytes out(n);
  // The same chunk layout sealed under the bare loop's own key, since the
  // session's keys stay inside it.
  Bytes bare_blob(blob.size());
  std::vector<std::pair<std::size_t, std::size_t>> chunks;  // offset, length with tag
  for (std::size_t p = 0, start = 0, k = 0; p < blob.size(); ++k) {
    const std::size_t c = blob[p] | blob[p + 1] << 8 | blob[p + 2] << 16 | std::size_t{blob[p + 3]} << 24;
    unsigned char nonce[12];
    nonce_of(k, nonce);
    bare.seal(nonce, plain.data() + start, static_cast<int>(c - 16), bare_blob.data() + p + 4);
    chunks.emplace_back(p + 4, c);
    start += c - 16;
    p += 4 + c;
  }
  compare(
      state, n,
      [&] {
        server.receive().set_nonce(0);
        auto opened = crypto::open_blob(server, blob);
        if (!opened) throw std::runtime_error("open_blob failed");
        benchmark::DoNotOptimize(opened->data());
      },
      [&] {
        std::size_t at = 0;
        std::uint64_t k = 0;
        for (auto [off, len] : chunks) {
          unsigned char nonce[12];
          nonce_of(k++, nonce);
          if (!bare.open(nonce, bare_blob.data() + off, static_cast<int>(len), out.data() + at)) {
            throw std::runtime_error("bare open failed");
          }
          at += len - 16;
        }
        benchmark::DoNotOptimize(out.data());
      });
}

// A 1,100-byte video fragment opened by the media receiver, which tries its
// keys in order; with 3 keys the right one is the last.
void BM_OpenVideo(benchmark::State& state) {
  const auto key_count = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t FRAGMENT = 1'100;
  crypto::Bytes32 keys[3];
  for (int k = 0; k < 3; ++k) keys[k].fill(static_cast<std::uint8_t>(0x10 * (k + 1)));
  const crypto::Bytes32& right = keys[key_count - 1];
  const Bytes plain = filler(FRAGMENT);
  const Bytes sealed = *crypto::seal_video(right, 42, 1000, 7, plain);
  const crypto::AeadNonce nonce = crypto::video_nonce(42, 1000, 7);
  BareChaCha bare;
  Bytes out(FRAGMENT);
  compare(
      state, FRAGMENT,
      [&] {
        for (std::size_t k = 0; k < key_count; ++k) {
          auto r = crypto::open_video(keys[k], 42, 1000, 7, sealed);
          if (r) {
            benchmark::DoNotOptimize(r->data());
            return;
          }
        }
        throw std::runtime_error("no key opened the fragment");
      },
      [&] {
        for (std::size_t k = 0; k < key_count; ++k) {
          bare.set_key(keys[k].data());
          if (bare.open(nonce.data(), sealed.data(), static_cast<int>(sealed.size()), out.data())) {
            benchmark::DoNotOptimize(out.data());
            return;
          }
        }
        throw std::runtime_error("no key opened the fragment");
      });
}

// The same fragment through MediaOpener, which checks each key's tag before
// it decrypts once, against a bare open under the right key alone (with 3
// keys the right one is the last). "x_bare1" is our time over that one open.
void BM_OpenVideoTagFirst(benchmark::State& state) {
  const auto key_count = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t FRAGMENT = 1'100;
  crypto::Bytes32 keys[3];
  for (int k = 0; k < 3; ++k) keys[k].fill(static_cast<std::uint8_t>(0x10 * (k + 1)));
  const crypto::Bytes32& right = keys[key_count - 1];
  const crypto::Bytes32* tried[3] = {&keys[0], &keys[1], &keys[2]};
  const Bytes plain = filler(FRAGMENT);
  const Bytes sealed = *crypto::seal_video(right, 42, 1000, 7, plain);
  const crypto::AeadNonce nonce = crypto::video_nonce(42, 1000, 7);
  crypto::MediaOpener opener;
  BareChaCha bare;
  bare.set_key(right.data());
  Bytes ours_out, out(FRAGMENT);
  compare(
      state, FRAGMENT,
      [&] {
        if (!opener.open(std::span(tried, key_count), nonce, {}, sealed, ours_out))
          throw std::runtime_error("no key opened the fragment");
        benchmark::DoNotOptimize(ours_out.data());
      },
      [&] {
        if (!bare.open(nonce.data(), sealed.data(), static_cast<int>(sealed.size()), out.data()))
          throw std::runtime_error("bare open failed");
        benchmark::DoNotOptimize(out.data());
      });
  state.counters["x_bare1"] = state.counters["ours_ns"] / state.counters["bare_ns"];
}

BENCHMARK(BM_SealBlob)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime();
BENCHMARK(BM_OpenBlob)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseManualTime();
BENCHMARK(BM_OpenVideo)->Arg(1)->Arg(3)->ArgName("keys")->UseManualTime();
BENCHMARK(BM_OpenVideoTagFirst)->Arg(1)->Arg(3)->ArgName("keys")->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
