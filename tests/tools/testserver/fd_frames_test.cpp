// The test server's blocking frame I/O: a frame leaves in one send (seen on
// a SOCK_SEQPACKET pair, where each send is one record), large frames
// survive partial sends, and the accepted TCP socket can switch Nagle off.

#include "fd_frames.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace testserver {
namespace {

// Byte i is seed + 13 * i cut to eight bits, so seed 3 gives 3, 16, 29. As 13 is odd, the pattern
// repeats only after 256 bytes and shows most lost or shifted pieces.
FrameBytes body(std::size_t n, std::uint8_t seed) {
  FrameBytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

// Owns both ends and closes those that are not negative. A test that closes an end itself must set
// its entry to -1.
struct Pair {
  int fd[2] = {-1, -1};
  explicit Pair(int type) { EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fd), 0); }
  ~Pair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
};

TEST(FdFrames, AFrameIsOneSendOfLengthAndBody) {
  for (std::size_t n : {1u, 300u, 40'000u}) {
    SCOPED_TRACE(n);
    Pair p(SOCK_SEQPACKET);
    const FrameBytes sent = body(n, 3);
    ASSERT_TRUE(write_frame(p.fd[0], sent).has_value());
    // One record holds everything one send wrote; a second send would be a
    // second record.
    FrameBytes rec(n + 64);
    // The write has already returned, so the record is waiting and MSG_DONTWAIT turns a missing
    // one into a failure instead of a hang.
    const ssize_t got = ::recv(p.fd[1], rec.data(), rec.size(), MSG_DONTWAIT);
    ASSERT_EQ(got, static_cast<ssize_t>(n + 4));
    // The length is little-endian and counts the body alone: 300 travels as 2C 01 00 00.
    EXPECT_EQ(rec[0] | rec[1] << 8 | rec[2] << 16 | rec[3] << 24, static_cast<int>(n));
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), rec.begin() + 4));
    // The writer's end is still open, so an empty queue gives -1 here, not the 0 of a closed peer.
    EXPECT_LT(::recv(p.fd[1], rec.data(), rec.size(), MSG_DONTWAIT), 0) << "a second record";
  }
}

TEST(FdFrames, AFrameLargerThanTheSocketBufferArrivesWhole) {
  Pair p(SOCK_STREAM);
  int small = 4096;
  ASSERT_EQ(::setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const FrameBytes sent = body(1'000'000, 7);  // many partial sends
  tl::expected<FrameBytes, std::string> got = tl::unexpected(std::string("not read"));
  // The reader must run beside the write: a million bytes do not fit the socket buffers, and
  // write_frame would block for good.
  std::thread reader([&] { got = read_frame(p.fd[1]); });
  auto w = write_frame(p.fd[0], sent);
  // Joined before the assertions, since a failed ASSERT returns and destroying a joinable thread
  // ends the process. It also makes reading `got` free of a race.
  reader.join();
  ASSERT_TRUE(w.has_value()) << w.error();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, sent);
}

TEST(FdFrames, ReadRefusesBadLengthsAndReportsTheEnd) {
  struct Case {
    FrameBytes bytes;
    std::string error;
  } cases[] = {
      {{0, 0, 0, 0}, "bad frame length 0"},
      {{0x01, 0x00, 0x10, 0x00}, "bad frame length 1048577"},
      {{}, "closed"},
      {{5, 0, 0, 0, 1, 2}, "closed inside a frame"},
  };
  // Shutting down the writing side lets read_frame meet the end of the stream instead of waiting
  // for more bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Pair p(SOCK_STREAM);
    if (!c.bytes.empty()) { ASSERT_EQ(::send(p.fd[0], c.bytes.data(), c.bytes.size(), 0), static_cast<ssize_t>(c.bytes.size())); }
    ::shutdown(p.fd[0], SHUT_WR);
    auto r = read_frame(p.fd[1]);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(FdFrames, WriteToAGonePeerIsAnErrorNotASignal) {
  Pair p(SOCK_STREAM);
  ::close(p.fd[1]);
  p.fd[1] = -1;
  auto w = write_frame(p.fd[0], body(10, 1));
  ASSERT_FALSE(w.has_value());
  EXPECT_FALSE(w.error().empty());
}

// Gives 0 or the option's value, and -1 when the option cannot be read.
int nodelay_of(int fd) {
  int v = -1;
  socklen_t len = sizeof v;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &len) != 0) return -1;
  return v;
}

TEST(FdFrames, NoDelayIsSwitchedOnForATcpSocket) {
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);
  // The port was left 0, so the kernel chose one at bind; getsockname puts it into addr for the
  // connect below.
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  int cfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(cfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int afd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(afd, 0);
  EXPECT_EQ(nodelay_of(afd), 0);  // Nagle is on until switched off
  EXPECT_TRUE(set_no_delay(afd));
  EXPECT_EQ(nodelay_of(afd), 1);
  Pair unix_pair(SOCK_STREAM);
  EXPECT_FALSE(set_no_delay(unix_pair.fd[0])) << "not a TCP socket";
  ::close(afd);
  ::close(cfd);
  ::close(lfd);
}

}  // namespace
}  // namespace testserver
