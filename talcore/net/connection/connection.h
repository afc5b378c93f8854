#pragma once
// Turning a server address into a logged-in, encrypted control connection:
// resolve, TCP connect (address by address), the two-message Noise
// handshake over frames (NK against the pinned key for the own servers,
// NN elsewhere), transport mode, then Login. The answer to Login arrives
// later through the frame reader. Asio header: network code only.
//
// Thread contract: runs inside the session on the loop context; the
// returned connection belongs to the session (writer and NoiseSession) and
// to its frame reader task (reader).

#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "crypto/noise.h"
#include "messages/control_msg.h"
#include "net/connection/io_error.h"

namespace net {

using Socket = asio::ip::tcp::socket;

// The sending half: releasing it shuts the sending direction down, so the
// server sees the end of the client's stream.
class FrameWriter {
 public:
  explicit FrameWriter(std::shared_ptr<Socket> s) : socket_(std::move(s)) {}
  FrameWriter(FrameWriter&&) noexcept = default;
  FrameWriter& operator=(FrameWriter&&) noexcept = default;
  ~FrameWriter();
  Socket& stream() { return *socket_; }

 private:
  std::shared_ptr<Socket> socket_;
};

struct ServerConnection {
  FrameWriter writer;
  std::shared_ptr<Socket> reader;  // the same socket, for the frame reader task
  crypto::NoiseSession noise;
};

struct ConnectOptions {
  std::vector<std::string> own_hosts;  // default: the build's two own host names
  crypto::Bytes32 pinned_key{};        // default: the build's pinned server key
  static ConnectOptions from_build();
};

inline constexpr std::size_t UDP_TOKEN_LEN = 16;
using UdpToken = std::array<std::uint8_t, UDP_TOKEN_LEN>;

// One encrypted frame: encode, seal with the sending cipher, write the u32
// length and the blob. The session calls it one message at a time.
asio::awaitable<tl::expected<void, IoError>> send_frame(FrameWriter& writer, crypto::NoiseSession& noise, const messages::ControlMsg& msg);
// The same for a message encoded already (messages::encode_control_msg):
// seal and write.
asio::awaitable<tl::expected<void, IoError>> send_encoded_frame(FrameWriter& writer, crypto::NoiseSession& noise, std::span<const std::uint8_t> encoded);

// The texts of its failures are the session's end reasons.
asio::awaitable<tl::expected<ServerConnection, std::string>> connect_and_login(std::string nickname, std::optional<std::string> admin_pass,
                                                                              std::string address, UdpToken udp_token,
                                                                              ConnectOptions options);

bool is_own_host_in(std::string_view address, const std::vector<std::string>& own_hosts);

}  // namespace net
