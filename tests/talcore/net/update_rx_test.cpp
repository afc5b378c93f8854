// Reception of a pushed build: the flag that gates it, the 128 MiB bound at
// the byte, length and FNV-1a on the last piece, restarts, and the
// signature made by the openssl command line with the build tree's update
// test key, checked by the real update-key check before the installer sees
// the build.

#include "net/transfers/update_rx.h"

#include <gtest/gtest.h>

#include <random>

#include "files/fnv1a.h"
#include "sign/openssl_oracle.h"
#include "sign/sign.h"
#include "support/scratch.h"
#include "transfer_rig.h"

namespace net {
namespace {

using messages::Bytes;

using test::random_bytes;

// Puts a receiver together from TransferRig's state, repaint and log sinks plus an installer that
// only records what it is given. The installer lambda captures this, so a rig has to stay where it
// was constructed; a copy or move would still write into the old object. Tests that must get past
// the signature check assign a lambda returning true to env.verify; the others run with the
// default one.
struct UpdateRig : test::TransferRig {
  std::vector<Bytes> installed;
  std::optional<std::string> install_error;
  UpdateRxEnv env{state, repaint, log_sink, {},
                  std::make_shared<const std::function<tl::expected<void, std::string>(std::vector<std::uint8_t>)>>(
                      [this](std::vector<std::uint8_t> b) -> tl::expected<void, std::string> {
                        // Recorded before the error is returned, so a failing installation still
                        // shows up as one call with its bytes.
                        installed.push_back(std::move(b));
                        if (install_error) return tl::unexpected(*install_error);
                        return {};
                      })};
  // Starts as true, as if the user had already asked for the build. Tests of unrequested pieces
  // set it to false first. The handlers change this flag and the buffer through the arguments they
  // are given.
  bool receiving = true;
  Bytes buffer;

  state::UpdateStatus status() {
    return read([](const state::State& st) { return st.update; });
  }
  // The build in pieces of `piece` bytes.
  void push(const Bytes& build, std::size_t piece, std::uint64_t hash) {
    // Numbering begins at 0 on each call, and a piece numbered 0 starts the buffer afresh, so a
    // second push on one rig is a restart and not a continuation.
    std::uint32_t seq = 0;
    // For 200,000 bytes in pieces of 49,152 this sends four full pieces (196,608 bytes) and a
    // fifth of 3,392, which carries the last flag. An empty build sends nothing, and a piece size
    // of 0 would never end the loop.
    for (std::size_t off = 0; off < build.size(); off += piece, ++seq) {
      const std::size_t n = std::min(piece, build.size() - off);
      on_update_chunk(env, receiving, buffer,
                      messages::ClientUpdateChunk{seq, off + n >= build.size(), build.size(), hash,
                                                  Bytes(build.begin() + static_cast<std::ptrdiff_t>(off),
                                                        build.begin() + static_cast<std::ptrdiff_t>(off + n))});
    }
  }
};

// openssl signs the file with the build tree's update test key.
Bytes openssl_signature(const Bytes& build, const tal_test::ScratchDir& dir) {
  // The signing tool reads from disk, so the build has to be written out first, byte for byte; the
  // scratch directory must outlive this call.
  const auto file = dir.path() / "build.bin";
  tal_test::write_file(file, std::string(build.begin(), build.end()));
  const std::string hex = tal_test::openssl_sign(TAL_UPDATE_TEST_KEY, file, dir.path());
  // The helper answers in hex, while the receiver takes raw bytes: 128 hex digits become the 64
  // bytes the caller asserts.
  const std::string raw = tal_test::hex_bytes(hex);
  return Bytes(raw.begin(), raw.end());
}

// Takes one signed build through four fresh rigs. Each altered copy keeps its correct length and
// gets a hash of its own, so it passes the check on the last piece and can be stopped only at the
// signature.
TEST(UpdateReception, BuildSignedByOpensslReachesTheInstallerAndAFlippedByteDoesNot) {
  if (!sign::kUpdateKeyIsTestKey) GTEST_SKIP() << "built with a publisher key: no private half to sign with";
  tal_test::ScratchDir dir;
  const Bytes build = random_bytes(200'000, 1);
  const Bytes signature = openssl_signature(build, dir);
  // Asserted before the cases run: with another length, the rejections below could come from the
  // length and say nothing about the flipped byte.
  ASSERT_EQ(signature.size(), 64u);

  struct Case {
    const char* name;
    std::optional<std::size_t> flip;  // the byte changed after signing
  };
  const Case cases[] = {{"as signed", std::nullopt}, {"first byte", 0}, {"middle", 100'000}, {"last byte", 199'999}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig rig;
    Bytes served = build;
    // XOR with 1 inverts the lowest bit, so the byte differs from the signed one whatever its
    // value was.
    if (c.flip) served[*c.flip] ^= 0x01;
    rig.push(served, 49'152, files::fnv1a64(served));  // the hash matches what is served: only the signature tells
    // The last piece leaves the status at full progress. Neither the installer nor the log is
    // reached until the signature arrives.
    EXPECT_EQ(rig.status(), state::UpdateStatus::progress(200'000, 200'000));
    EXPECT_TRUE(rig.receiving);  // complete, waiting for the signature
    on_update_signature(rig.env, rig.receiving, rig.buffer, signature);
    EXPECT_FALSE(rig.receiving);
    // Capacity is compared rather than size, because clear() would empty the vector and still keep
    // its allocation.
    EXPECT_EQ(rig.buffer.capacity(), 0u);  // the build's memory goes with the reception
    if (!c.flip) {
      ASSERT_EQ(rig.installed.size(), 1u);
      EXPECT_EQ(rig.installed[0], build);
      EXPECT_EQ(rig.log, std::vector<std::string>{"[update] применяю раздачу сервера, 200000 байт"});
    } else {
      EXPECT_TRUE(rig.installed.empty());
      EXPECT_EQ(rig.status(), state::UpdateStatus::message("подпись обновления неверна — отклонено"));
      EXPECT_EQ(rig.log, std::vector<std::string>{"[update] подпись раздачи не сошлась — отклонено"});
    }
  }
}

// The real check stays in place and the hash is right, so the refusal comes from the 63-byte
// signature, one byte short of 64. The user sees the same message as for a signature that does not
// match.
TEST(UpdateReception, SignatureOfTheWrongLengthIsRejected) {
  UpdateRig rig;
  const Bytes build = random_bytes(1000, 2);
  rig.push(build, 1000, files::fnv1a64(build));
  on_update_signature(rig.env, rig.receiving, rig.buffer, Bytes(63, 0));
  EXPECT_TRUE(rig.installed.empty());
  EXPECT_EQ(rig.status(), state::UpdateStatus::message("подпись обновления неверна — отклонено"));
}

// Follows an installer's error text to both outputs: unchanged in the status, and after a prefix
// in the log. The reception ends just as it does after a success.
TEST(UpdateReception, InstallerFailureIsShownAndLogged) {
  UpdateRig rig;
  rig.install_error = "не удалось заменить файл";
  // Lets the 64 zero bytes below pass as a signature, so the test needs no private key and also
  // runs in a build with a publisher key.
  rig.env.verify = [](auto, auto) { return true; };
  const Bytes build = random_bytes(5000, 3);
  rig.push(build, 4096, files::fnv1a64(build));
  on_update_signature(rig.env, rig.receiving, rig.buffer, Bytes(64, 0));
  EXPECT_EQ(rig.installed.size(), 1u);
  EXPECT_EQ(rig.status(), state::UpdateStatus::message("не удалось заменить файл"));
  // The order matters: the line announcing the installation comes before the one reporting its
  // failure.
  EXPECT_EQ(rig.log, (std::vector<std::string>{"[update] применяю раздачу сервера, 5000 байт",
                                                "[update] установка не удалась: не удалось заменить файл"}));
  EXPECT_FALSE(rig.receiving);
}

// Sends 128 × 1,048,576 = 134,217,728 bytes, which must be accepted, and then one byte more, which
// must be refused. Both builds repeat a single random MiB, so the source data stays small while
// the receiver's buffer grows to full size.
TEST(UpdateReception, BoundOf128MiBHoldsAtTheByte) {
  constexpr std::size_t kMiB = 1'048'576;
  const Bytes mib = random_bytes(kMiB, 4);
  for (const std::uint64_t size : {std::uint64_t{134'217'728}, std::uint64_t{134'217'729}}) {
    SCOPED_TRACE(size);
    UpdateRig rig;
    rig.env.verify = [](auto, auto) { return true; };
    std::uint64_t hash = files::kFnvOffsetBasis;
    // Rounds up: the size at the limit gives 128 pieces, the one above it 129, the last holding a
    // single byte.
    const std::uint64_t pieces = (size + kMiB - 1) / kMiB;
    // The hash is carried from piece to piece over the same bytes that are sent below, so it is
    // correct for both sizes and a refusal can be blamed on the size alone.
    for (std::uint64_t i = 0; i < pieces; ++i) hash = files::fnv1a64_update(hash, std::span(mib.data(), std::min<std::uint64_t>(kMiB, size - i * kMiB)));
    for (std::uint64_t i = 0; i < pieces; ++i) {
      const std::size_t n = std::min<std::uint64_t>(kMiB, size - i * kMiB);
      on_update_chunk(rig.env, rig.receiving, rig.buffer,
                      messages::ClientUpdateChunk{static_cast<std::uint32_t>(i), i + 1 == pieces, size, hash,
                                                  Bytes(mib.begin(), mib.begin() + static_cast<std::ptrdiff_t>(n))});
    }
    if (size == 134'217'728) {
      EXPECT_TRUE(rig.receiving);
      EXPECT_EQ(rig.buffer.size(), size);
      // Nothing is logged at the limit yet, since the line about applying the build is written
      // when the signature arrives.
      EXPECT_TRUE(rig.log.empty());
      on_update_signature(rig.env, rig.receiving, rig.buffer, Bytes(64, 0));
      ASSERT_EQ(rig.installed.size(), 1u);
      EXPECT_EQ(rig.installed[0].size(), size);
    } else {
      EXPECT_FALSE(rig.receiving);
      EXPECT_EQ(rig.buffer.capacity(), 0u);  // the memory is given back
      EXPECT_EQ(rig.status(), state::UpdateStatus::message("обновление неправдоподобно велико — отклонено"));
      EXPECT_EQ(rig.log, std::vector<std::string>{"[update] раздача сервера превысила 134217728 байт — приём прерван"});
      // Later pieces are ignored.
      const auto rev = rig.revision();
      // Numbered 0 on purpose: such a piece would restart a reception that was still open. An
      // unchanged revision shows that the state was not written to at all.
      on_update_chunk(rig.env, rig.receiving, rig.buffer, messages::ClientUpdateChunk{0, false, size, hash, {1, 2, 3}});
      EXPECT_EQ(rig.revision(), rev);
      EXPECT_TRUE(rig.buffer.empty());
    }
  }
}

// Separates the two checks made on the last piece. One row has the full length and a wrong hash;
// the other has a hash that fits its 2000 bytes but a declared total of 3000. Both give the same
// status and differ in the logged counts.
TEST(UpdateReception, DamageOnTheLastPieceIsReportedWithBothCounts) {
  struct Case {
    const char* name;
    std::size_t sent;
    std::uint64_t total;
    bool right_hash;
    std::string line;
  };
  const Case cases[] = {
      {"hash differs", 3000, 3000, false, "[update] целостность нарушена: получено 3000 из 3000 байт"},
      {"short", 2000, 3000, true, "[update] целостность нарушена: получено 2000 из 3000 байт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRig rig;
    const Bytes build = random_bytes(c.sent, 5);
    // XOR with 0x100 flips one bit, which guarantees a hash different from the true one.
    const std::uint64_t hash = files::fnv1a64(build) ^ (c.right_hash ? 0 : 0x100);
    on_update_chunk(rig.env, rig.receiving, rig.buffer, messages::ClientUpdateChunk{0, true, c.total, hash, build});
    EXPECT_EQ(rig.log, std::vector<std::string>{c.line});
    EXPECT_EQ(rig.status(), state::UpdateStatus::message("целостность обновления нарушена"));
    EXPECT_FALSE(rig.receiving);
    EXPECT_TRUE(rig.buffer.empty());
    // A signature after it finds an empty buffer and only ends the reception.
    const auto rev = rig.revision();
    on_update_signature(rig.env, rig.receiving, rig.buffer, Bytes(64, 0));
    EXPECT_EQ(rig.revision(), rev);
    EXPECT_TRUE(rig.installed.empty());
  }
}

// The first half sends a piece with nothing wrong but its timing; the second sends number 0 twice
// within one reception.
TEST(UpdateReception, UnrequestedPiecesChangeNothingAndAFirstPieceRestarts) {
  UpdateRig rig;
  rig.receiving = false;
  // Complete in itself: numbered 0, marked last, right length, right hash. The false flag is the
  // one reason to ignore it.
  on_update_chunk(rig.env, rig.receiving, rig.buffer, messages::ClientUpdateChunk{0, true, 3, files::fnv1a64(Bytes{1, 2, 3}), {1, 2, 3}});
  EXPECT_EQ(rig.revision(), 0u);
  EXPECT_TRUE(rig.buffer.empty());

  rig.receiving = true;
  rig.env.verify = [](auto, auto) { return true; };
  const Bytes build = random_bytes(6000, 6);
  const std::uint64_t hash = files::fnv1a64(build);
  // These 4000 foreign bytes must vanish when number 0 comes again. Had they been kept, the buffer
  // would end at 4000 + 3000 + 3000 = 10,000 bytes instead of 6000 and fail the check on the last
  // piece.
  on_update_chunk(rig.env, rig.receiving, rig.buffer, messages::ClientUpdateChunk{0, false, 6000, hash, random_bytes(4000, 7)});
  on_update_chunk(rig.env, rig.receiving, rig.buffer, messages::ClientUpdateChunk{0, false, 6000, hash, Bytes(build.begin(), build.begin() + 3000)});
  on_update_chunk(rig.env, rig.receiving, rig.buffer, messages::ClientUpdateChunk{1, true, 6000, hash, Bytes(build.begin() + 3000, build.end())});
  EXPECT_TRUE(rig.log.empty());
  on_update_signature(rig.env, rig.receiving, rig.buffer, Bytes(64, 0));
  ASSERT_EQ(rig.installed.size(), 1u);
  EXPECT_EQ(rig.installed[0], build);
}

// A requested reception with an empty buffer: the flag drops, and neither a status nor a log line
// tells of it.
TEST(UpdateReception, SignatureBeforeAnyPieceOnlyEndsTheReception) {
  UpdateRig rig;
  on_update_signature(rig.env, rig.receiving, rig.buffer, Bytes(64, 0));
  EXPECT_FALSE(rig.receiving);
  EXPECT_EQ(rig.revision(), 0u);
  EXPECT_TRUE(rig.log.empty());
}

// Unlike a piece, this answer is handled whatever the flag says. The handler is not given the
// buffer, so its contents stay with the caller.
TEST(UpdateReception, NotServedIsReportedEvenUnasked) {
  for (bool asked : {true, false}) {
    UpdateRig rig;
    rig.receiving = asked;
    rig.buffer = {1, 2};
    on_update_unavailable(rig.env, rig.receiving);
    EXPECT_FALSE(rig.receiving);
    EXPECT_EQ(rig.buffer, (Bytes{1, 2}));  // the buffer is not touched
    EXPECT_EQ(rig.status(), state::UpdateStatus::message("сервер не раздаёт обновление"));
    EXPECT_EQ(rig.log, std::vector<std::string>{"[update] сервер анонсировал версию, но раздать бинарь не смог"});
  }
}

}  // namespace
}  // namespace net
