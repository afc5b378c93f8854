#pragma once
// The frame rule of the control connection: a u32 little-endian length N,
// then N bytes. Readers accept 1..MAX_FRAME_LEN; writers do not check (the
// limit is the reader's). Used for the two handshake messages and for every
// sealed control message after them.
//
// Templates over any Asio stream, so the TCP halves of a connection and the
// socket pairs of tests run the same code. Asio header: network code only.
//
// Thread contract: one reader and one writer per stream at a time; they may
// run on different threads (the two directions of one socket).

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <tl/expected.hpp>
#include <vector>

#include "net/base/runtime_names.h"
#include "runtime/select.h"
#include "net/connection/frame_texts.h"
#include "net/connection/io_error.h"

namespace net {

inline constexpr std::uint32_t MAX_FRAME_LEN = 1'048'576;

using Bytes = std::vector<std::uint8_t>;

struct ReadOutcome {
  enum class Kind : unsigned char { Frame, EndOfStream, Error };
  Kind kind = Kind::EndOfStream;
  Bytes frame;    // Frame
  IoError error;  // Error

  static ReadOutcome end() { return {}; }
  static ReadOutcome fail(IoErrorKind k, std::string_view text, std::string_view detail = {}) {
    return {Kind::Error, {}, IoError{k, std::string(text), std::string(detail)}};
  }
};

// Why the reader task ended: end of stream, or the read error with its kind
// and text. The task keeps it before it closes the frame channel, so the
// session, once it sees the channel closed, ends with the real cause rather
// than a bare "closed". Written on the reader's thread and read on the
// session's: a lock, cheap next to a frame, keeps that plain.
class ReaderEnd {
 public:
  void keep(ReadOutcome why) {
    why.frame = {};
    std::lock_guard lock(mutex_);
    why_ = std::move(why);
  }
  ReadOutcome why() const {
    std::lock_guard lock(mutex_);
    return why_;
  }

 private:
  mutable std::mutex mutex_;
  ReadOutcome why_;  // end of stream until the task says otherwise
};

inline std::array<std::uint8_t, 4> frame_length_bytes(std::uint64_t n) {
  auto v = static_cast<std::uint32_t>(n);  // the low 32 bits; the reader enforces the limit
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

// Writes all of `buf`; a write that accepts 0 bytes is WriteZero.
template <class Stream>
asio::awaitable<tl::expected<void, IoError>> write_all(Stream& s, std::span<const std::uint8_t> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto [ec, n] = co_await s.async_write_some(asio::buffer(buf.data() + done, buf.size() - done), asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return tl::unexpected(IoError::from(ec));
    if (n == 0) co_return tl::unexpected(IoError{IoErrorKind::WriteZero, std::string(oserr::cause_text(oserr::Cause::Reset)), std::string(texts::kWriteZero)});
    done += n;
  }
  co_return tl::expected<void, IoError>{};
}

// One frame: the length and the body handed to the stream together, so a
// frame that fits the socket buffer leaves in one system call and one TCP
// segment (two small writes meet the peer's delayed ACK). Partial writes
// continue until all is written; a write that accepts 0 bytes is WriteZero.
// On failure the stream is at an undefined position; write nothing more on it.
template <class Stream>
asio::awaitable<tl::expected<void, IoError>> write_frame(Stream& s, std::span<const std::uint8_t> body) {
  auto len = frame_length_bytes(body.size());
  const std::array<asio::const_buffer, 2> parts{asio::buffer(len), asio::buffer(body.data(), body.size())};
  auto [ec, n] = co_await asio::async_write(s, parts, asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) co_return tl::unexpected(IoError::from(ec));
  // async_write stops early, without an error, only on a write of 0 bytes.
  if (n < len.size() + body.size()) co_return tl::unexpected(IoError{IoErrorKind::WriteZero, std::string(oserr::cause_text(oserr::Cause::Reset)), std::string(texts::kWriteZero)});
  co_return tl::expected<void, IoError>{};
}

// Reads exactly `out.size()` bytes. Returns the count read before the
// stream ended (== size on success) or the error.
template <class Stream>
asio::awaitable<tl::expected<std::size_t, std::error_code>> read_exact(Stream& s, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto [ec, n] = co_await s.async_read_some(asio::buffer(out.data() + done, out.size() - done), asio::experimental::as_tuple(asio::use_awaitable));
    done += n;
    if (ec == asio::error::eof) co_return done;
    if (ec) co_return tl::unexpected(ec);
  }
  co_return done;
}

template <class Stream>
asio::awaitable<ReadOutcome> read_frame(Stream& s) {
  std::array<std::uint8_t, 4> len{};
  auto got = co_await read_exact(s, len);
  if (!got) co_return ReadOutcome{ReadOutcome::Kind::Error, {}, IoError::from(got.error())};
  if (*got < len.size()) co_return ReadOutcome::end();
  const std::uint32_t n = std::uint32_t(len[0]) | std::uint32_t(len[1]) << 8 | std::uint32_t(len[2]) << 16 | std::uint32_t(len[3]) << 24;
  if (n == 0 || n > MAX_FRAME_LEN) co_return ReadOutcome::fail(IoErrorKind::InvalidData, texts::kBadFrameLength);
  ReadOutcome out{ReadOutcome::Kind::Frame, Bytes(n, 0), {}};
  auto body = co_await read_exact(s, out.frame);
  if (!body) co_return ReadOutcome{ReadOutcome::Kind::Error, {}, IoError::from(body.error())};
  if (*body < n) co_return ReadOutcome::fail(IoErrorKind::UnexpectedEof, oserr::cause_text(oserr::Cause::Truncated), texts::kEarlyEof);
  co_return out;
}

// Whole milliseconds from `ref` to `now` (0 when now is earlier).
inline std::uint64_t ms_since(MonoTime ref, MonoTime now) {
  if (now <= ref) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - ref).count());
}

// The session's reading task: one frame body per item on `frames`, the
// receive time stored before each hand-over. Ends on end of stream, on any
// error and when the session's receiver is gone; on the first two it keeps
// the outcome in `why` before ending. Ending drops `frames`, which closes
// the channel for the session.
//
// `frames` is bounded (kFrameQueue for the session) and this task is its
// only sender: while it is full the task waits for room before it reads
// on, so the socket, not memory, holds what the server sends ahead.
inline constexpr std::size_t kFrameQueue = 16;
template <class Stream>
asio::awaitable<void> read_frames_task(std::shared_ptr<MonotonicClock> clock, MonoTime ref, std::shared_ptr<Stream> reader,
                                       std::shared_ptr<std::atomic<std::uint64_t>> last_rx_ms, Sender<Bytes> frames,
                                       std::shared_ptr<ReaderEnd> why) {
  runtime::Select room(co_await asio::this_coro::executor, *clock);
  room.add(frames.room());
  for (;;) {
    ReadOutcome r = co_await read_frame(*reader);
    if (r.kind != ReadOutcome::Kind::Frame) {
      why->keep(std::move(r));
      co_return;  // `frames` goes with the coroutine, after `why` is kept
    }
    last_rx_ms->store(ms_since(ref, clock->now()), std::memory_order_relaxed);
    co_await room.next();  // room, or the receiver gone (then the send fails)
    if (frames.try_send(std::move(r.frame)) != SendResult::Ok) co_return;
  }
}

}  // namespace net
