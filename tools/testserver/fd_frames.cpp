/*
 * Moves whole frames over a stream socket, which may deliver or accept any part of them at a time.
 * read_frame uses read_exact twice, for the length and then for the body; write_frame repeats its
 * gathered send until both are out. Nothing here locks, and a failure part way leaves the stream
 * inside a frame, so the descriptor cannot be used for further frames.
 */
#include "fd_frames.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "messages/constants.h"

namespace testserver {

namespace {

// Gathers n bytes over as many recv calls as it takes. False means the peer ended the stream
// before all of them came, even if some had; an error is a failed recv.
tl::expected<bool, std::string> read_exact(int fd, std::uint8_t* p, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::recv(fd, p + done, n - done, 0);
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::string(std::strerror(errno)));
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

tl::expected<FrameBytes, std::string> read_frame(int fd) {
  std::uint8_t len[4];
  auto ok = read_exact(fd, len, 4);
  if (!ok) return tl::unexpected(ok.error());
  if (!*ok) return tl::unexpected(std::string("closed"));
  // The bytes 2C 01 00 00 give 44 + 256 = 300. The top byte is cast first because a value of 128
  // or more shifted by 24 does not fit an int.
  std::uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | std::uint32_t(len[3]) << 24;
  // Checked before the body is allocated, so a bad length cannot ask for up to 4 GB.
  if (n == 0 || n > messages::MAX_FRAME) return tl::unexpected(fmt::format("bad frame length {}", n));
  FrameBytes body(n);
  ok = read_exact(fd, body.data(), n);
  if (!ok) return tl::unexpected(ok.error());
  if (!*ok) return tl::unexpected(std::string("closed inside a frame"));
  return body;
}

tl::expected<void, std::string> write_frame(int fd, const FrameBytes& body) {
  auto n = static_cast<std::uint32_t>(body.size());
  std::uint8_t len[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                         static_cast<std::uint8_t>(n >> 24)};
  // iovec has no const form; sendmsg only reads the bytes.
  iovec parts[2] = {{len, sizeof len}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
  iovec* at = parts;
  // An empty body sends just its length, a frame that read_frame refuses.
  std::size_t count = body.empty() ? 1 : 2;
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = at;
    msg.msg_iovlen = count;
    // Without MSG_NOSIGNAL a write to a connection the peer has closed would raise SIGPIPE and by
    // default end the process; now it comes back as an error.
    ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::string(std::strerror(errno)));
    }
    if (r == 0) return tl::unexpected(std::string("send accepted nothing"));
    // Skip what went out: whole parts first, then into the part cut short.
    auto sent = static_cast<std::size_t>(r);
    // With a 10 byte body and 7 bytes accepted, the 4 of the length are skipped and 3 remain, so
    // the next send starts at body byte 3 with 7 to go. The count is tested first, as `at` points
    // past the array once both parts are out.
    while (count > 0 && sent >= at->iov_len) {
      sent -= at->iov_len;
      ++at;
      --count;
    }
    if (count > 0) {
      at->iov_base = static_cast<std::uint8_t*>(at->iov_base) + sent;
      at->iov_len -= sent;
    }
  }
  return {};
}

bool set_no_delay(int fd) {
  int one = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

}  // namespace testserver
