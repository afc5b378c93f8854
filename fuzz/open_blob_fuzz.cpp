// Fuzz target: the sealed-blob parser. Each input is handled twice on a fixed
// pair of transport sessions (fixed ephemeral keys, so runs are repeatable):
//   1. opened as a received blob as it stands: chunk lengths, stray tails and
//      forged tags must be refused without a crash;
//   2. sealed as a plaintext and opened on the peer: it must come back equal.
//
// Speed: the pair is made once per process, not per input: its handshake
// (four X25519 operations and the hashing around them) cost far more than
// opening a short blob. A transport cipher's state is its key and its
// counter, and the key never changes after the split, so setting the
// counters back to 0 before each step gives every step the very state a new
// pair would have: no input leaves anything behind for the next one.
// Inputs are bounded to kMaxInputLen bytes (see max_len.h); blobs of more than
// one chunk (65,519 bytes of plaintext) are left to the unit tests and to
// the replay of the committed seed, which is not bounded.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "crypto/blob.h"
#include "crypto/noise.h"
#include "max_len.h"

namespace {

// Enough for a dozen chunk headers, tails and tags; the cost of a run grows
// with its length, and the parser's branches are all reached well below it.
constexpr std::size_t kMaxInputLen = 1024;

struct Pair {
  crypto::NoiseSession initiator;
  crypto::NoiseSession responder;
};

crypto::SecretKey fixed_key(std::uint8_t base) {
  std::array<std::uint8_t, 32> k;
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(base + 3 * i);
  return crypto::SecretKey(k);
}

Pair make_pair() {
  crypto::HandshakeConfig ic;
  ic.ephemeral = fixed_key(1);
  crypto::HandshakeConfig rc;
  rc.role = crypto::NoiseRole::Responder;
  rc.ephemeral = fixed_key(101);
  auto i = crypto::make_handshake(ic);
  auto r = crypto::make_handshake(rc);
  if (!i || !r) std::abort();
  auto m1 = crypto::write_handshake(*i);
  if (!m1 || !crypto::read_handshake(*r, *m1)) std::abort();
  auto m2 = crypto::write_handshake(*r);
  if (!m2 || !crypto::read_handshake(*i, *m2)) std::abort();
  auto si = crypto::into_transport(std::move(*i));
  auto sr = crypto::into_transport(std::move(*r));
  if (!si || !sr) std::abort();
  return Pair{std::move(*si), std::move(*sr)};
}

Pair& shared_pair() {
  static Pair p = make_pair();
  return p;
}

// Back to the state right after the handshake.
void rewind(Pair& p) {
  p.initiator.send().set_nonce(0);
  p.initiator.receive().set_nonce(0);
  p.responder.send().set_nonce(0);
  p.responder.receive().set_nonce(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::add_default_max_len(argc, argv, kMaxInputLen);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crypto::ByteView in(data, size);
  Pair& p = shared_pair();
  rewind(p);
  {
    auto opened = crypto::open_blob(p.responder, in);
    (void)opened;  // almost always refused; it must just not misbehave
  }
  rewind(p);
  {
    auto sealed = crypto::seal_blob(p.initiator, in);
    if (!sealed || sealed->size() != crypto::sealed_blob_size(size)) std::abort();
    auto back = crypto::open_blob(p.responder, *sealed);
    if (!back || *back != crypto::Bytes(in.begin(), in.end())) {
      std::fprintf(stderr, "a sealed blob of %zu bytes did not open to itself\n", size);
      std::abort();
    }
  }
  return 0;
}
