/*
 * Turns whichever source is ready into one SelectEvent. The constructor registers the sources
 * once, and the index the wait returns picks the case that fills the event. Each call of next()
 * arms the pacing, upload and token deadlines from the caller's SelectTurn, waits, then takes the
 * item out of the ready channel. The keepalive schedule and the turn count carry over between
 * calls.
 */
#include "net/session/session_select.h"

namespace net {

namespace {
// These values must match the order of the add calls in the constructor: a source inserted in one
// place only shifts every later index, and events would be read from the wrong channel.
enum Branch : std::size_t {
  kFrame,
  kCommand,
  kSpeaking,
  kVoice,
  kSharedSound,
  kVideo,
  kPacing,
  kUpload,
  kInternal,
  kToken,
  kKeepalive,
};
}  // namespace

SessionSelect::SessionSelect(asio::any_io_executor ex, MonotonicClock& clock, Receiver<Bytes>& frames, NetThreadParts& parts,
                             Receiver<messages::ControlMsg>& internal, MonoTime first_tick, std::optional<std::uint64_t> seed)
    : frames_(frames), parts_(parts), internal_(internal), sel_(ex, clock, seed), next_tick_(first_tick) {
  // Added in branch order: the index is the branch.
  sel_.add(frames_);
  sel_.add(parts_.commands);
  sel_.add(parts_.speaking);
  sel_.add(parts_.voice_frames);
  sel_.add(parts_.shared_sound);
  sel_.add(parts_.video);
  // Added without a time: next() sets or disables it from SelectTurn before each wait.
  sel_.add_deadline();  // pacing
  sel_.add_deadline();  // upload step: always due while enabled
  sel_.add(internal_);
  sel_.add_deadline();  // token login
  sel_.add_deadline(first_tick);
}

asio::awaitable<SelectEvent> SessionSelect::next(const SelectTurn& turn) {
  sel_.set_enabled(kPacing, turn.pacing_due.has_value());
  sel_.set_deadline(kPacing, turn.pacing_due);
  sel_.set_enabled(kUpload, turn.upload_pending);
  // The minimum time is already past on any clock reading, so a pending upload is due at once, yet
  // still competes with the other ready sources.
  sel_.set_deadline(kUpload, turn.upload_pending ? std::optional<MonoTime>(MonoTime::min()) : std::nullopt);
  sel_.set_enabled(kToken, turn.token_due.has_value());
  sel_.set_deadline(kToken, turn.token_due);
  sel_.set_deadline(kKeepalive, next_tick_);

  for (;;) {
    const std::size_t k = co_await sel_.next();
    // Counts wakes, not events: the closed internal channel adds a turn without returning.
    ++turns_;
    SelectEvent ev;
    switch (k) {
      case kFrame: {
        ev.kind = SelectEvent::Kind::Frame;
        // A failed receive leaves bytes empty, and the event still goes out: that is how the
        // caller learns of the closure.
        if (auto r = frames_.try_recv()) ev.bytes = std::move(r.value);
        co_return ev;
      }
      case kCommand: {
        ev.kind = SelectEvent::Kind::Command;
        if (auto r = parts_.commands.try_recv()) ev.command = std::move(r.value);
        co_return ev;
      }
      case kSpeaking: {
        ev.kind = SelectEvent::Kind::Speaking;
        if (auto r = parts_.speaking.try_recv()) ev.speaking = *r.value;
        co_return ev;
      }
      case kVoice:
      case kSharedSound: {
        ev.kind = k == kVoice ? SelectEvent::Kind::Voice : SelectEvent::Kind::SharedSound;
        if (auto r = (k == kVoice ? parts_.voice_frames : parts_.shared_sound).try_recv()) ev.bytes = std::move(r.value);
        co_return ev;
      }
      case kVideo: {
        ev.kind = SelectEvent::Kind::Video;
        if (auto r = parts_.video.try_recv()) ev.video = std::move(r.value);
        co_return ev;
      }
      case kPacing:
        ev.kind = SelectEvent::Kind::PacingDue;
        co_return ev;
      case kUpload:
        ev.kind = SelectEvent::Kind::UploadStep;
        co_return ev;
      case kInternal: {
        // A closed internal channel is no event: it drops out and the
        // wait goes on.
        auto r = internal_.try_recv();
        if (!r) continue;
        ev.kind = SelectEvent::Kind::Internal;
        ev.internal = std::move(r.value);
        co_return ev;
      }
      case kToken:
        ev.kind = SelectEvent::Kind::TokenTimer;
        co_return ev;
      case kKeepalive:
        ev.kind = SelectEvent::Kind::KeepaliveTick;
        ev.tick = next_tick_;
        // Steps from the due time, not from now. A tick due at 8 s whose handler runs until 25 s
        // leaves 16 s and 24 s overdue, then 32 s.
        next_tick_ += kKeepaliveInterval;
        sel_.set_deadline(kKeepalive, next_tick_);
        co_return ev;
      default:
        ev.kind = SelectEvent::Kind::AllDisabled;
        co_return ev;
    }
  }
}

}  // namespace net
