#pragma once
// The session's one wait: eleven sources polled from a random start on
// every turn, exactly one event per turn (sealed frames, commands, the
// speaking flag, voice, shared sound, video, the pacing sleep, the upload
// step, the internal channel, the token-login sleep and the keepalive
// tick). A source that has closed yields its empty event once and is then
// dropped for the rest of the session: a closed media channel must not
// wake the session again, or the loop would spin once the encoder is gone.
// Asio header: network code only.
//
// Thread contract: owned by the session task; the channels may be fed from
// any thread.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "messages/control_msg.h"
#include "net/base/runtime_names.h"
#include "net/session/connection_loop.h"
#include "runtime/select.h"

namespace net {

inline constexpr std::chrono::seconds kKeepaliveInterval{8};

struct SelectEvent {
  // Branch order; AllDisabled when nothing could ever fire.
  enum class Kind : unsigned char {
    Frame,
    Command,
    Speaking,
    Voice,
    SharedSound,
    Video,
    PacingDue,
    UploadStep,
    Internal,
    TokenTimer,
    KeepaliveTick,
    AllDisabled,
  };
  Kind kind = Kind::AllDisabled;
  std::optional<Bytes> bytes;  // Frame, Voice, SharedSound; none: closed
  std::optional<NetCommand> command;  // none: the channel is closed
  std::optional<std::uint8_t> speaking;
  std::optional<EncodedVideoFrame> video;
  std::optional<messages::ControlMsg> internal;
  MonoTime tick{};  // KeepaliveTick: the instant the tick was due
};

// What the session decides before each turn.
struct SelectTurn {
  std::optional<MonoTime> pacing_due;  // none: branch 6 disabled
  bool upload_pending = false;         // branch 7
  std::optional<MonoTime> token_due;   // none: branch 9 disabled
};

class SessionSelect {
 public:
  SessionSelect(asio::any_io_executor ex, MonotonicClock& clock, Receiver<Bytes>& frames, NetThreadParts& parts,
                Receiver<messages::ControlMsg>& internal, MonoTime first_tick, std::optional<std::uint64_t> seed = std::nullopt);
  SessionSelect(const SessionSelect&) = delete;
  SessionSelect& operator=(const SessionSelect&) = delete;

  // One turn: waits for one event. The keepalive keeps its schedule across
  // turns: ticks missed while a handler waited come one per turn at once.
  asio::awaitable<SelectEvent> next(const SelectTurn& turn);

  // Turns taken so far (what an idle session costs).
  std::uint64_t turns() const { return turns_; }
  MonoTime next_tick() const { return next_tick_; }

 private:
  Receiver<Bytes>& frames_;
  NetThreadParts& parts_;
  Receiver<messages::ControlMsg>& internal_;
  Select sel_;
  MonoTime next_tick_;
  std::uint64_t turns_ = 0;
};

}  // namespace net
