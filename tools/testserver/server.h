#pragma once
// One test-server connection: handshake, then frames of sealed ControlMsgs.
// Blocking POSIX sockets, one thread per connection, written apart from the
// client's own frame code so the two check each other.
//
// What happens is printed on stdout, one line per event, for tests:
//   LISTENING <port> | CONNECTED <n> | HANDSHAKE <nn|nk|plain> |
//   HANDSHAKE-FAILED <text> | LOGIN version=<v> nick=<hex> admin_pass=<absent|present> |
//   ADMIN-PASS <ok|wrong|absent> (with --admin-pass-file) |
//   MSG <tag> | CLOSED <n> | TIME-LIMIT | CONNECTION-LIMIT <n> (the port is closed)

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "fd_frames.h"
#include "messages/codec.h"

namespace testserver {

// How frame bodies are protected. Plain sends encoded messages as they are
// (frame-level tests); the Noise forms do the client's handshake first.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual const char* name() const = 0;
  // Runs the responder side of the handshake on `fd`.
  virtual tl::expected<void, std::string> handshake(int fd) = 0;
  virtual tl::expected<messages::Bytes, std::string> open(const messages::Bytes& body) = 0;
  virtual tl::expected<messages::Bytes, std::string> seal(const messages::Bytes& plain) = 0;
};

class PlainTransport final : public Transport {
 public:
  const char* name() const override { return "plain"; }
  tl::expected<void, std::string> handshake(int) override { return {}; }
  tl::expected<messages::Bytes, std::string> open(const messages::Bytes& b) override { return b; }
  tl::expected<messages::Bytes, std::string> seal(const messages::Bytes& p) override { return p; }
};

struct Config {
  std::uint16_t port = 0;  // 0: any free port
  unsigned time_limit_s = 30;
  // Connections accepted in the process's life. A client's reconnects and
  // failovers each take one, so a small bound ran out within one test run
  // (16 did) and left later connects hanging in the backlog.
  unsigned max_connections = 256;
  unsigned max_frames_per_connection = 100'000;
  std::string transport = "nn";      // nn | nk | plain (frames without Noise, for frame-code tests)
  std::optional<std::string> static_key_hex;  // nk: the responder's private key
  std::vector<std::string> channels = {"Лобби"};
  std::uint32_t app_version = 186;
  std::optional<std::string> reject;  // answer Login with LoginRejected
  std::vector<messages::ControlMsg> script;  // sent after LoginOk
  bool voice = false;  // UdpSecret before LoginOk, a UDP voice port, user lists, a media key per channel on join (hub.h)
  bool voice_exclusive = false;  // --voice-exclusive: those keys come with `exclusive` set
  std::optional<std::string> admin_pass;  // the operator password Login is checked against
  std::string web_origin = "https://talvorin.example";  // where SiteLoginOffer's page lies (accounts.h)
  unsigned history = 0;  // backlog lines per channel: the newest page on join, older pages on request
  std::optional<std::string> admin_nick;  // members signed in under this nickname are listed as admins
  bool dm = false;  // --dm: DmList after LoginOk and RosterAccounts with each user list (dm_polls.h)
};

using TransportFactory = std::unique_ptr<Transport> (*)(const Config&);

// Stdout lines from several connection threads stay whole.
void emit(const std::string& line);

// The ADMIN-PASS line for one Login; nothing without a configured password.
// Only the verdict is printed, never the password.
void report_admin_pass(const Config& cfg, const messages::Login& login);

// Serves one accepted connection until the peer leaves or a limit hits.
void serve_connection(int fd, unsigned index, const Config& cfg, Transport& transport);

}  // namespace testserver
