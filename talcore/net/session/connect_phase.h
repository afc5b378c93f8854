#pragma once
// The session's connect phase: the one in-flight connect_and_login raced
// against the connect deadline and the session's input channels, so that
// commands are served and media drained while the connection is made.
// next() is one round of that race (connect_select): seven branches polled
// from a random start, exactly one outcome per call. A command that does
// not end the session leaves the attempt and the deadline untouched.
// Destroying the phase abandons an unfinished attempt: its socket closes
// and a pending name lookup is forgotten. Asio header: network code only.
//
// Thread contract: owned by the session task on the loop context.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "net/connection/connection.h"
#include "net/session/connection_loop.h"
#include "net/base/runtime_names.h"
#include "runtime/select.h"

namespace net {

using ConnectResult = tl::expected<ServerConnection, std::string>;

struct ConnectEvent {
  enum class Kind : unsigned char { Finished, DeadlinePassed, Command, VoiceFrame, SharedSoundFrame, Speaking, VideoFrame };
  Kind kind = Kind::DeadlinePassed;
  bool closed = false;  // the branch's channel is closed (no item)
  std::optional<ConnectResult> result;
  std::optional<NetCommand> command;
  std::optional<Bytes> frame;  // voice or shared sound
  std::optional<std::uint8_t> speaking;
  std::optional<EncodedVideoFrame> video;
};

inline constexpr std::chrono::seconds kConnectDeadline{15};

class ConnectPhase {
 public:
  using Attempt = std::function<asio::awaitable<ConnectResult>()>;

  ConnectPhase(asio::any_io_executor ex, MonotonicClock& clock, MonoTime deadline, NetThreadParts& parts, Attempt attempt,
               std::optional<std::uint64_t> seed = std::nullopt);
  ~ConnectPhase();
  ConnectPhase(const ConnectPhase&) = delete;
  ConnectPhase& operator=(const ConnectPhase&) = delete;

  asio::awaitable<ConnectEvent> next();

 private:
  NetThreadParts& parts_;
  Receiver<ConnectResult> result_rx_;
  std::shared_ptr<asio::cancellation_signal> cancel_;
  Select sel_;
  bool finished_ = false;
};

}  // namespace net
