// Our initiator against dissononce (python3-dissononce, an independent Noise
// implementation) as the responder, over loopback TCP with u32-LE frames.
// The test starts /usr/bin/python3 itself, bounds every wait and stops the
// process it started by its PID.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crypto/blob.h"
#include "crypto/frame.h"
#include "crypto/noise.h"
#include "test_util.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace crypto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int PEER_TIMEOUT_S = 30;  // the responder's own bound on its whole run

// Owns the child process and the read end of a pipe attached to its stdout. A failed pipe or spawn
// leaves pid_ at -1, which started() reports, so a test must check that before it reads lines.
class Responder {
 public:
  explicit Responder(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child runs these actions in the order they were added: the write end must become stdout
    // before both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<std::string> argv_s = {"/usr/bin/python3",
                                       (std::filesystem::path(std::getenv("TAL_SOURCE_DIR")) / "tests" / "protocol" /
                                        "crypto" / "noise_responder.py")
                                           .string(),
                                       "--timeout", std::to_string(PEER_TIMEOUT_S)};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // These pointers refer into the strings of argv_s, so they are taken after the last insert,
    // which could have moved the strings. posix_spawn needs the null at the end.
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    // posix_spawn returns an error number instead of setting errno, and pid_ has no defined value
    // after a failure, so it is reset here.
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its copy of the write end. Otherwise the pipe would stay open after
    // the child exits and read_line would wait for its timeout instead of seeing the end.
    close(fds[1]);
    out_ = fds[0];
  }

  ~Responder() {
    if (out_ >= 0) close(out_);
    // SIGKILL cannot be ignored, so the waitpid that reaps the child does not hang on a stuck
    // script. After a successful wait_exit pid_ is -1 and this is skipped, since the system may
    // have given that PID to another process.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  // One line of the responder's stdout, or nullopt at its end or after the timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 15s) {
    // The deadline is fixed once, so a line that arrives in many small pieces still gets the
    // timeout as a total and not per read.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // The buffer is searched before polling because one read can bring several lines; whatever
      // follows the newline stays in buf_ for the next call.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[256];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      // At the end of the stream an unfinished line stays in buf_ and is not returned.
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit code, waiting at most the timeout; -1 if it had to be killed.
  int wait_exit(std::chrono::milliseconds timeout = 15s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child still runs, so the loop looks again every
      // 10 ms until the deadline.
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // The child is reaped now, so the destructor must not signal this PID. Death by a signal
        // has no exit code and is reported as -1.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(10'000);
    }
    return -1;  // the destructor kills it
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

// A blocking TCP client on the loopback address. The constructor does not throw on failure, so
// connected() has to be checked before any frame is sent.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    // After 20 seconds without progress a blocked recv or send returns -1, so a silent peer fails
    // the test instead of hanging it.
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Connection() { close(fd_); }

  bool connected() const { return connected_; }
  // Closes the sending direction alone: the peer sees the end of the stream while its replies can
  // still be read.
  void finish_sending() { shutdown(fd_, SHUT_WR); }

  bool send_frame(ByteView payload) {
    Bytes frame;
    append_frame(frame, payload);
    std::size_t at = 0;
    while (at < frame.size()) {
      // send may take part of a large frame, so the loop continues from at. MSG_NOSIGNAL turns a
      // closed peer into an error return; the default SIGPIPE would end the whole test program.
      const ssize_t n = ::send(fd_, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }

  // One frame's payload; nullopt at end of stream, on a timeout or on a
  // refused length.
  std::optional<Bytes> read_frame() {
    std::uint8_t head[FRAME_HEADER];
    if (!read_exact(head, sizeof head)) return std::nullopt;
    auto len = parse_frame_length(head);
    if (!len) {
      // A refused length is recorded as a test failure, while a plain end of stream is not,
      // because the wrong-key test expects one. A length of zero gives an empty payload, not
      // nullopt.
      ADD_FAILURE() << len.error();
      return std::nullopt;
    }
    Bytes payload(*len);
    if (!read_exact(payload.data(), payload.size())) return std::nullopt;
    return payload;
  }

 private:
  // TCP keeps no message boundaries, so one recv may deliver part of the request. A return of 0
  // means the peer closed, and the bytes read so far are given up.
  bool read_exact(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      const ssize_t r = recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
};

// "PORT 4567" gives 4567. A missing line or another prefix gives -1, which the callers' check for
// a positive port catches.
int port_of(const std::optional<std::string>& line) {
  if (!line || line->rfind("PORT ", 0) != 0) return -1;
  return std::stoi(line->substr(5));
}

// With seed 1 the bytes start 1, 132, 7, 138. As 131 is odd, 256 neighbouring bytes are all
// different, so a shifted or swapped piece would show.
Bytes noise_pattern_bytes(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 131 + seed);
  return b;
}

struct InteropCase {
  const char* name;
  NoisePattern pattern;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it the parameter
// would appear as raw bytes.
void PrintTo(const InteropCase& c, std::ostream* os) { *os << c.name; }

class NoiseInterop : public testing::TestWithParam<InteropCase> {};

TEST_P(NoiseInterop, HandshakeAndBlobsWithDissononce) {
  const InteropCase& c = GetParam();
  std::vector<std::string> args = {"--pattern", c.pattern == NoisePattern::NN ? "NN" : "NK"};
  std::optional<X25519KeyPair> server_key;
  // NK assumes that the initiator knows the responder's static public key beforehand, so the pair
  // is made here: the private half goes to the script and the public half to initiator_nk.
  if (c.pattern == NoisePattern::NK) {
    server_key = *X25519KeyPair::generate();
    args.push_back("--static");
    args.push_back(test::to_hex(server_key->private_key.array()));
  }
  Responder peer(args);
  ASSERT_TRUE(peer.started()) << "cannot start /usr/bin/python3 (scripts/setup installs python3-dissononce)";
  // The port line has to come first, as the responder chooses the port and the connection needs
  // it.
  const int port = port_of(peer.read_line());
  ASSERT_GT(port, 0) << "the responder printed no port; is python3-dissononce installed?";

  Connection conn(port);
  ASSERT_TRUE(conn.connected());
  auto hs = c.pattern == NoisePattern::NN ? initiator_nn() : initiator_nk(server_key->public_key);
  ASSERT_TRUE(hs.has_value());
  auto m1 = write_handshake(*hs);
  ASSERT_TRUE(m1.has_value());
  ASSERT_TRUE(conn.send_frame(*m1));
  auto m2 = conn.read_frame();
  ASSERT_TRUE(m2.has_value());
  // 32 bytes of ephemeral key and the 16-byte tag of an empty payload.
  EXPECT_EQ(m2->size(), 48u);
  ASSERT_TRUE(read_handshake(*hs, *m2).has_value());
  auto session = into_transport(std::move(*hs));
  ASSERT_TRUE(session.has_value());

  auto hash_line = peer.read_line();
  ASSERT_TRUE(hash_line.has_value());
  // The hash covers the handshake transcript, so equal values show that both implementations
  // processed the same prologue, keys and messages.
  EXPECT_EQ(*hash_line, "HASH " + test::to_hex(session->handshake_hash()));

  // 65,519 bytes and a 16-byte tag make 65,535, the longest message Noise allows; 65,520 is one
  // byte past that.
  const std::size_t sizes[] = {0, 1, 65'519, 65'520, 1'048'256};
  std::uint8_t seed = 1;
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    const Bytes plain = noise_pattern_bytes(n, seed++);
    // Noise counts messages in each direction, so blobs must be opened in the order they were
    // sealed. The loop finishes one round trip before it starts the next.
    auto blob = seal_blob(*session, plain);
    ASSERT_TRUE(blob.has_value());
    ASSERT_TRUE(conn.send_frame(*blob));
    auto back = conn.read_frame();
    ASSERT_TRUE(back.has_value()) << "no reply; the responder said: " << peer.read_line(1s).value_or("");
    EXPECT_EQ(back->size(), sealed_blob_size(n));
    EXPECT_NE(*back, *blob);  // sealed again under the other direction's key
    auto opened = open_blob(*session, *back);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(*opened, plain);
  }
  // The end of our stream tells the responder to finish; its count of 5 must match the number of
  // sizes above.
  conn.finish_sending();
  EXPECT_EQ(peer.read_line(), "DONE 5");
  EXPECT_EQ(peer.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Patterns, NoiseInterop,
                         testing::Values(InteropCase{"NN", NoisePattern::NN}, InteropCase{"NK", NoisePattern::NK}),
                         [](const testing::TestParamInfo<InteropCase>& i) { return std::string(i.param.name); });

// In NK the first message is already encrypted under a secret that involves the responder's static
// key. The wrong public key therefore shows up at the responder, which reports it, sends nothing
// back and exits with code 3.
TEST(NoiseInteropNk, WrongResponderKeyFailsTheHandshake) {
  auto real = X25519KeyPair::generate();
  auto wrong = X25519KeyPair::generate();
  ASSERT_TRUE(real && wrong);
  Responder peer({"--pattern", "NK", "--static", test::to_hex(real->private_key.array())});
  ASSERT_TRUE(peer.started());
  const int port = port_of(peer.read_line());
  ASSERT_GT(port, 0);
  Connection conn(port);
  ASSERT_TRUE(conn.connected());
  auto hs = initiator_nk(wrong->public_key);
  ASSERT_TRUE(hs.has_value());
  auto m1 = write_handshake(*hs);
  ASSERT_TRUE(m1 && conn.send_frame(*m1));
  auto line = peer.read_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->rfind("HANDSHAKE_FAIL", 0), 0u) << *line;
  EXPECT_FALSE(conn.read_frame().has_value());  // no message 2 ever comes
  EXPECT_EQ(peer.wait_exit(), 3);
}

}  // namespace
}  // namespace crypto
