#include "net/connection/frame_io.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <optional>
#include <thread>

namespace net {
namespace {

using namespace std::chrono_literals;
using LocalSocket = asio::local::stream_protocol::socket;

Bytes le32(std::uint32_t n) {
  auto a = frame_length_bytes(n);
  return Bytes(a.begin(), a.end());
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes body(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// The reader task over one end of a socket pair; the test feeds the other
// end, then closes it, and looks at what the session would have seen.
struct ReaderRig {
  asio::io_context io;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<LocalSocket> reader = std::make_shared<LocalSocket>(io);
  LocalSocket peer{io};
  std::shared_ptr<std::atomic<std::uint64_t>> last_rx = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<ReaderEnd> why = std::make_shared<ReaderEnd>();
  Receiver<Bytes> frames;
  bool ended = false;

  // bound 0: an unbounded channel to the session.
  explicit ReaderRig(std::size_t bound = 0) {
    asio::local::connect_pair(*reader, peer);
    auto [tx, rx] = bound ? make_channel<Bytes>(bound) : make_unbounded_channel<Bytes>();
    frames = std::move(rx);
    asio::co_spawn(io, read_frames_task(Clocks::manual(clock).mono, clock->mono_now(), reader, last_rx, std::move(tx), why),
                   [this](std::exception_ptr e) {
                     ended = true;
                     if (e) std::rethrow_exception(e);
                   });
  }
  // Writes one piece and lets the reader take what is there.
  void feed(const Bytes& piece) {
    asio::write(peer, asio::buffer(piece));
    io.poll();
  }
  void close_peer() {
    peer.close();
    io.run_for(10s);  // the task ends on its own; the bound guards a hang
  }
  std::vector<Bytes> drain() {
    std::vector<Bytes> out;
    for (;;) {
      auto r = frames.try_recv();
      if (!r) {
        EXPECT_EQ(r.state, RecvState::Closed) << "reader ended but the channel is still open";
        return out;
      }
      out.push_back(std::move(*r.value));
    }
  }
};

struct EdgeCase {
  const char* name;
  std::vector<Bytes> pieces;  // written one after another, the reader polled between
  std::vector<Bytes> delivered;
  const char* why = "";  // the error text the task kept; "" for end of stream
};

TEST(ReadFramesTask, EdgeTable) {
  const Bytes b1 = body(1, 1), b2 = body(2, 2), b300 = body(300, 3), b100 = body(100, 4);
  const Bytes max = body(MAX_FRAME_LEN, 5);
  std::vector<EdgeCase> cases = {
      {"largest frame delivered", {cat({le32(MAX_FRAME_LEN), max})}, {max}},
      {"one byte over the limit ends the task", {cat({le32(MAX_FRAME_LEN + 1), body(64, 0)})}, {}, "некорректная длина кадра"},
      {"a 4 GiB length ends the task", {cat({le32(0xFFFFFFFFu), body(64, 0)})}, {}, "некорректная длина кадра"},
      {"zero length ends the task", {cat({le32(0), b1})}, {}, "некорректная длина кадра"},
      {"close between two frames", {cat({le32(1), b1})}, {b1}},
      {"close after 1 length byte", {cat({le32(2), b2}), Bytes{0x05}}, {b2}},
      {"close after 2 length bytes", {Bytes{0x05, 0x00}}, {}},
      {"close after 3 length bytes", {Bytes{0x05, 0x00, 0x00}}, {}},
      {"short body is never delivered", {cat({le32(100), Bytes(b100.begin(), b100.begin() + 50)})}, {}, "данные оборвались на середине"},
      {"several frames in one segment, in order", {cat({le32(1), b1, le32(2), b2, le32(300), b300})}, {b1, b2, b300}},
      {"a frame after a bad length is not read", {cat({le32(2), b2, le32(0), le32(1), b1})}, {b2}, "некорректная длина кадра"},
  };
  // One frame over many small segments, delivered once and whole.
  {
    Bytes all = cat({le32(300), b300});
    std::vector<Bytes> pieces;
    for (std::size_t i = 0; i < all.size(); i += 7) pieces.emplace_back(all.begin() + i, all.begin() + std::min(all.size(), i + 7));
    cases.push_back({"one frame split over many segments", pieces, {b300}});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderRig rig;
    if (c.pieces.size() == 1 && c.pieces[0].size() > 65536) {
      // Larger than the socket buffer: write from another thread.
      std::thread w([&] { asio::write(rig.peer, asio::buffer(c.pieces[0])); });
      while (rig.frames.size() == 0 && !rig.ended) rig.io.run_one_for(10s);
      w.join();
    } else {
      for (auto& p : c.pieces) rig.feed(p);
    }
    rig.close_peer();
    EXPECT_TRUE(rig.ended);
    EXPECT_EQ(rig.drain(), c.delivered);
    const ReadOutcome why = rig.why->why();
    EXPECT_EQ(why.kind, *c.why ? ReadOutcome::Kind::Error : ReadOutcome::Kind::EndOfStream);
    EXPECT_EQ(why.error.text, c.why);
  }
}

TEST(ReadFramesTask, ReceiveTimeIsZeroUntilTheFirstFrameThenFollowsEachFrame) {
  ReaderRig rig;
  rig.io.poll();
  EXPECT_EQ(rig.last_rx->load(), 0u);
  rig.clock->advance(1234ms);
  rig.feed(cat({le32(1), body(1, 0)}));
  EXPECT_EQ(rig.last_rx->load(), 1234u);
  rig.clock->advance(2500us);  // whole milliseconds, truncated
  rig.feed(cat({le32(1), body(1, 0)}));
  EXPECT_EQ(rig.last_rx->load(), 1236u);
  EXPECT_EQ(rig.frames.size(), 2u);  // the session has taken nothing yet
}

TEST(ReadFramesTask, EndsWhenTheSessionsReceiverIsGone) {
  ReaderRig rig;
  rig.frames.reset();
  rig.feed(cat({le32(1), body(1, 0)}));
  rig.io.run_for(10s);
  EXPECT_TRUE(rig.ended);
}

// The session's bound: a server that sends more than the session has taken
// finds the reader waiting for room (its frames stay in the socket), not
// piling them up; each take lets one more through, in order, none lost.
TEST(ReadFramesTask, AFullChannelMakesTheReaderWaitAndLosesNothing) {
  ReaderRig rig(kFrameQueue);
  constexpr std::size_t kSent = kFrameQueue + 5;
  Bytes all;
  for (std::size_t i = 0; i < kSent; ++i) all = cat({all, le32(3), body(3, static_cast<std::uint8_t>(i))});
  rig.feed(all);
  rig.io.run_for(50ms);
  EXPECT_EQ(rig.frames.size(), kFrameQueue);
  EXPECT_EQ(rig.frames.dropped(), 0u) << "the reader never has a frame refused";
  EXPECT_FALSE(rig.ended);
  std::vector<Bytes> got;
  for (int turn = 0; turn < 1000 && got.size() < kSent; ++turn) {
    if (auto r = rig.frames.try_recv()) got.push_back(std::move(*r.value));
    rig.io.poll();  // the take rang the reader's bell
    EXPECT_LE(rig.frames.size(), kFrameQueue);
  }
  ASSERT_EQ(got.size(), kSent);
  for (std::size_t i = 0; i < kSent; ++i) EXPECT_EQ(got[i], body(3, static_cast<std::uint8_t>(i))) << i;
  rig.close_peer();
  EXPECT_TRUE(rig.ended);
}

struct ReadFrameCase {
  const char* name;
  Bytes input;
  ReadOutcome::Kind kind;
  IoErrorKind error_kind;
  const char* text;
};

TEST(ReadFrame, OutcomeTable) {
  std::vector<ReadFrameCase> cases = {
      {"stream ends at once", {}, ReadOutcome::Kind::EndOfStream, IoErrorKind::Other, ""},
      {"stream ends inside the length", {0x02, 0x00}, ReadOutcome::Kind::EndOfStream, IoErrorKind::Other, ""},
      {"length 0", le32(0), ReadOutcome::Kind::Error, IoErrorKind::InvalidData, "некорректная длина кадра"},
      {"length over the limit", le32(MAX_FRAME_LEN + 1), ReadOutcome::Kind::Error, IoErrorKind::InvalidData,
       "некорректная длина кадра"},
      {"body cut short", cat({le32(100), body(50, 0)}), ReadOutcome::Kind::Error, IoErrorKind::UnexpectedEof,
       "данные оборвались на середине"},
      {"complete frame", cat({le32(3), body(3, 9)}), ReadOutcome::Kind::Frame, IoErrorKind::Other, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    LocalSocket a(io), b(io);
    asio::local::connect_pair(a, b);
    if (!c.input.empty()) asio::write(b, asio::buffer(c.input));
    b.close();
    ReadOutcome out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { out = co_await read_frame(a); }, asio::detached);
    io.run_for(10s);
    EXPECT_EQ(out.kind, c.kind);
    if (c.kind == ReadOutcome::Kind::Error) {
      EXPECT_EQ(out.error.kind, c.error_kind);
      EXPECT_EQ(out.error.text, c.text);
      // The frame layer's own English word stays behind for the log.
      EXPECT_EQ(out.error.detail, c.error_kind == IoErrorKind::UnexpectedEof ? "early eof" : "");
    }
    if (c.kind == ReadOutcome::Kind::Frame) {
      EXPECT_EQ(out.frame, body(3, 9));
    }
  }
}

TEST(WriteFrame, LengthIsLittleEndianBeforeTheBody) {
  asio::io_context io;
  LocalSocket a(io), b(io);
  asio::local::connect_pair(a, b);
  Bytes b300 = body(300, 1);
  tl::expected<void, IoError> res = tl::unexpected(IoError{});
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { res = co_await write_frame(a, b300); }, asio::detached);
  io.run_for(10s);
  ASSERT_TRUE(res.has_value());
  Bytes got(304);
  asio::read(b, asio::buffer(got));
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{0x2C, 0x01, 0x00, 0x00}));
  EXPECT_EQ(Bytes(got.begin() + 4, got.end()), b300);
}

TEST(WriteFrame, BodyAboveTheReadLimitIsStillWrittenAsOneFrame) {
  asio::io_context io;
  LocalSocket a(io), b(io);
  asio::local::connect_pair(a, b);
  Bytes big = body(MAX_FRAME_LEN + 10, 2);
  tl::expected<void, IoError> res = tl::unexpected(IoError{});
  std::thread reader([&] {
    Bytes got(big.size() + 4);
    asio::read(b, asio::buffer(got));
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), le32(MAX_FRAME_LEN + 10));
    EXPECT_TRUE(std::equal(big.begin(), big.end(), got.begin() + 4));
  });
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { res = co_await write_frame(a, big); }, asio::detached);
  io.run_for(10s);
  reader.join();
  EXPECT_TRUE(res.has_value());
}

// A socket end that counts the write calls the frame code makes and hands
// the socket at most `cap` bytes of each (0: the call accepts nothing).
struct MeteredStream {
  LocalSocket& socket;
  std::size_t cap = SIZE_MAX;
  int calls = 0;
  Bytes staged;

  using executor_type = LocalSocket::executor_type;
  executor_type get_executor() { return socket.get_executor(); }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    ++calls;
    staged.assign(std::min(cap, asio::buffer_size(buffers)), 0);
    asio::buffer_copy(asio::buffer(staged), buffers);
    return socket.async_write_some(asio::buffer(staged), std::forward<Token>(token));
  }
};

// Length and body go to the stream in one call, so a small frame leaves
// in one segment; a stream that takes a few bytes at a time still gets
// the whole frame, and one that takes none is WriteZero.
TEST(WriteFrame, LengthAndBodyGoOutTogether) {
  struct Case {
    std::size_t body_len, cap;
    int calls;  // -1: at least two
    bool ok;
  } cases[] = {
      {1, SIZE_MAX, 1, true},
      {300, SIZE_MAX, 1, true},
      {60'000, SIZE_MAX, 1, true},
      {300, 3, -1, true},   // the length itself is cut
      {300, 5, -1, true},   // cut just after the length
      {10, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.body_len << " bytes, " << c.cap << " a call");
    asio::io_context io;
    LocalSocket a(io), b(io);
    asio::local::connect_pair(a, b);
    MeteredStream m{a, c.cap};
    const Bytes sent = body(c.body_len, 4);
    std::optional<tl::expected<void, IoError>> res;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { res = co_await write_frame(m, sent); }, asio::detached);
    io.run_for(10s);
    ASSERT_TRUE(res.has_value()) << "no result within the bound";
    if (!c.ok) {
      ASSERT_FALSE(res->has_value());
      EXPECT_EQ(res->error().kind, IoErrorKind::WriteZero);
      continue;
    }
    ASSERT_TRUE(res->has_value()) << res->error().text;
    if (c.calls > 0) {
      EXPECT_EQ(m.calls, c.calls);
    } else {
      EXPECT_GE(m.calls, 2);
    }
    a.close();  // the reader sees the end after the one frame
    ReadOutcome first, second;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      first = co_await read_frame(b);
      second = co_await read_frame(b);
    }, asio::detached);
    io.restart();
    io.run_for(10s);
    ASSERT_EQ(first.kind, ReadOutcome::Kind::Frame);
    EXPECT_EQ(first.frame, sent);
    EXPECT_EQ(second.kind, ReadOutcome::Kind::EndOfStream);
  }
}

TEST(WriteFrame, PeerGoneIsAnError) {
  asio::io_context io;
  LocalSocket a(io), b(io);
  asio::local::connect_pair(a, b);
  b.close();
  tl::expected<void, IoError> res;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { res = co_await write_frame(a, body(10, 0)); }, asio::detached);
  io.run_for(10s);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, IoErrorKind::Other);
  EXPECT_FALSE(res.error().text.empty());
}

}  // namespace
}  // namespace net
