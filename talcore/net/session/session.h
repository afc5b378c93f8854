#pragma once
// One connected session with the server: the connect phase under its 15 s
// deadline, then one loop over the eleven sources of SessionSelect until an
// end reason comes (SessionEnd). The session alone writes the connection;
// the frame reader and the UDP receive task it starts never outlive it.
//
// The real seams (the server-message dispatcher, the UDP receive task and
// the transfer steps) are called through SessionHooks, so each can be
// replaced in tests; an empty one is the build's own. SessionOptions starts
// with the build's own (default_session_hooks).
// Asio header: network code only.
//
// Thread contract: runs on the loop context of "talvorin-net"; hooks are
// called on it and must not block.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/playback/intake.h"
#include "crypto/secret.h"
#include "messages/control_msg.h"
#include "net/base/runtime_names.h"
#include "net/connection/connection.h"
#include "net/session/connection_loop.h"
#include "net/connection/key_binding_gate.h"
#include "net/media/media_keys.h"
#include "net/ports/device_key.h"
#include "net/media/video_send_queue.h"

namespace net {

struct SessionContext;

inline constexpr std::chrono::milliseconds kSilenceLimitMs{30'000};
inline constexpr std::chrono::milliseconds kTokenGrace{1'500};
inline constexpr std::chrono::seconds kTokenUnarmed{3'600};
inline constexpr std::chrono::milliseconds kReturnPatience{9'000};
inline constexpr std::chrono::seconds kHoldLogEvery{5};
inline constexpr std::chrono::seconds kVideoStatsEvery{3};
inline constexpr std::uint64_t kProxyRetryMs = 6'000;
inline constexpr std::uint8_t kProxyMaxRequests = 3;
inline constexpr int kUdpSocketReceiveBuffer = 4'194'304;
inline constexpr int kUdpSocketSendBuffer = 131'072;
// A datagram that finds the send buffer full is tried again this often.
inline constexpr int kUdpSendRetries = 20;
inline constexpr std::chrono::milliseconds kUdpSendRetryPause{1};

// Where the user is to be put back after a reconnect.
struct ReturnTarget {
  enum class Kind : unsigned char { None, ById, ByName };
  Kind kind = Kind::None;
  std::uint32_t channel_id = 0;  // ById
  std::string name;              // ByName
  std::optional<std::string> password;
};

// The last return request sent.
struct ReturnRequest {
  bool by_id = false;
  std::uint32_t channel_id = 0;
  std::optional<std::string> name;
};

// The join request in flight: by id, by name, or by PIN (neither).
struct PendingJoin {
  std::optional<std::uint32_t> channel_id;
  std::optional<std::string> name;
  std::optional<std::string> password;
};

// What the UDP receive task is started with.
struct UdpReceiveArgs {
  asio::any_io_executor executor;  // the runtime's media context, where the task reads its copy of the socket
  std::function<void(std::string_view)> log;
  std::shared_ptr<asio::ip::udp::socket> socket;
  MediaKeyHandle keys;
  std::uint64_t session_id = 0;
  std::uint64_t user_id = 0;
  UdpToken udp_token{};
  std::optional<crypto::Bytes32> udp_secret;
  std::uint64_t hello_counter = 0;
  Sender<audio::ReceivedVoicePacket> mixer_tx;
  Sender<ReceivedVideoFrame> video_tx;
  Receiver<Bytes> tcp_media;  // media the server sends inside TcpMedia
  std::shared_ptr<audio::MixerIntake> intake;  // the mixer's pace; none: each datagram as it lands
};
// Stops the started task (called at most once).
using UdpTaskAbort = std::function<void()>;

// The seams of the session: the parts a test may replace. A seam left empty
// is the build's own (with_own_seams), so no message is ever dropped for
// want of one. Everything else the session does (tones, the return to the
// channel, the notice rule, the viewers' loss, video fragmenting, the
// command step) it calls directly.
struct SessionHooks {
  // The dispatcher; true when the server finally refused the session.
  std::function<bool(const messages::ControlMsg&, const StateHandle&, const RepaintHook&)> apply_server_msg;
  // The UDP receive task.
  std::function<UdpTaskAbort(UdpReceiveArgs)> start_udp_receive;
  // The commands that start a chunked upload (UploadFile, UploadMap), handed
  // on by the command step.
  std::function<asio::awaitable<std::optional<SessionEnd>>(SessionContext&, NetCommand)> upload_command;
  // Transfer messages the session consumes (avatar, file, map and update
  // pieces; tags 24, 27, 28, 30, 31, 40, 125).
  std::function<asio::awaitable<std::optional<SessionEnd>>(SessionContext&, messages::ControlMsg&)> transfer;
  // The upload branch of the select: whether an upload waits, and one chunk.
  std::function<bool(const SessionContext&)> upload_pending;
  std::function<asio::awaitable<std::optional<SessionEnd>>(SessionContext&)> upload_step;
};

// The build's own seams: the dispatcher, the UDP receive task and the
// transfer steps (received pieces, the upload branch and the upload
// commands; net/session_transfers.h).
SessionHooks default_session_hooks();

// `given` with each empty seam replaced by the build's own.
SessionHooks with_own_seams(SessionHooks given);

struct SessionOptions {
  ConnectOptions connect = ConnectOptions::from_build();
  SessionHooks hooks = default_session_hooks();
  std::shared_ptr<DeviceKey> device_key;  // none: token proofs are not made
  // The device-key binding after account logins, shared by every session
  // run with these options (and their copies).
  std::shared_ptr<KeyBindingGate> key_binding = std::make_shared<KeyBindingGate>();
  // The recent-lines ring the keepalive ships as telemetry. Empty:
  // clientlog::take_recent.
  std::function<std::vector<std::string>()> take_recent;
  std::optional<std::uint64_t> select_seed;  // fixed random start order (tests)
  std::shared_ptr<std::atomic<std::uint64_t>> turns;  // counts select turns when set
};

asio::awaitable<SessionEnd> run_session(SessionArgs& args, const SessionOptions& options);

// A SessionRunner over run_session with fixed options.
SessionRunner session_runner(SessionOptions options);

// The host part of "host:port" (the text before the last ':'), or all of it.
std::string voice_host(std::string_view address);

}  // namespace net
