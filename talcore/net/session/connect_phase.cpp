#include "net/session/connect_phase.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace net {

namespace {

// The attempt reports through a one-item channel; when the phase is gone
// the send fails and the result (its socket too) is released.
asio::awaitable<void> run_attempt(ConnectPhase::Attempt attempt, Sender<ConnectResult> tx,
                                  std::shared_ptr<asio::cancellation_signal> keep_alive) {
  auto result = co_await attempt();
  tx.send(std::move(result));
  (void)keep_alive;
}

// Named apart so that the session's own branch names (session_select.cpp)
// never meet these when the two files compile together.
namespace connect_branch {
enum Branch : std::size_t { kFinished, kDeadline, kCommand, kVoice, kShared, kSpeaking, kVideo };
}

}  // namespace

ConnectPhase::ConnectPhase(asio::any_io_executor ex, MonotonicClock& clock, MonoTime deadline, NetThreadParts& parts, Attempt attempt,
                           std::optional<std::uint64_t> seed)
    : parts_(parts), cancel_(std::make_shared<asio::cancellation_signal>()), sel_(ex, clock, seed) {
  auto [tx, rx] = make_channel<ConnectResult>(1);  // the attempt sends its one result
  result_rx_ = std::move(rx);
  // The branch order is the event order: 0 the attempt, 1 the deadline, 2..6 the channels.
  sel_.add(result_rx_);
  sel_.add_deadline(deadline);
  sel_.add(parts.commands);
  sel_.add(parts.voice_frames);
  sel_.add(parts.shared_sound);
  sel_.add(parts.speaking);
  sel_.add(parts.video);
  asio::co_spawn(ex, run_attempt(std::move(attempt), std::move(tx), cancel_),
                 asio::bind_cancellation_slot(cancel_->slot(), asio::detached));
}

ConnectPhase::~ConnectPhase() {
  if (!finished_) cancel_->emit(asio::cancellation_type::terminal);
}

asio::awaitable<ConnectEvent> ConnectPhase::next() {
  using enum connect_branch::Branch;
  ConnectEvent ev;
  std::size_t k = co_await sel_.next();
  switch (k) {
    case kFinished: {
      ev.kind = ConnectEvent::Kind::Finished;
      auto r = result_rx_.try_recv();
      finished_ = true;
      if (r) {
        ev.result = std::move(r.value);
      } else {
        ev.result = ConnectResult(tl::unexpect, std::string("сбой подключения"));  // the attempt died without a result
      }
      break;
    }
    case kDeadline:
      ev.kind = ConnectEvent::Kind::DeadlinePassed;
      sel_.set_deadline(kDeadline, std::nullopt);
      break;
    case kCommand: {
      ev.kind = ConnectEvent::Kind::Command;
      auto r = parts_.commands.try_recv();
      ev.closed = !r;
      if (r) ev.command = std::move(r.value);
      break;
    }
    case kVoice:
    case kShared: {
      ev.kind = k == kVoice ? ConnectEvent::Kind::VoiceFrame : ConnectEvent::Kind::SharedSoundFrame;
      auto r = (k == kVoice ? parts_.voice_frames : parts_.shared_sound).try_recv();
      ev.closed = !r;
      if (r) ev.frame = std::move(r.value);
      break;
    }
    case kSpeaking: {
      ev.kind = ConnectEvent::Kind::Speaking;
      auto r = parts_.speaking.try_recv();
      ev.closed = !r;
      if (r) ev.speaking = *r.value;
      break;
    }
    case kVideo: {
      ev.kind = ConnectEvent::Kind::VideoFrame;
      auto r = parts_.video.try_recv();
      ev.closed = !r;
      if (r) ev.video = std::move(r.value);
      break;
    }
    default:
      // Nothing left that could fire: report it as the deadline.
      ev.kind = ConnectEvent::Kind::DeadlinePassed;
      break;
  }
  co_return ev;
}

}  // namespace net
