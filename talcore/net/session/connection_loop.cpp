/*
 * Keeps the network side running between sessions as a small state machine: each state coroutine
 * of Loop does its work and returns the state to enter next. idle() waits for a target,
 * connect_once() runs one session on it and sorts its end, and on_lost() decides between waiting,
 * another server and giving up. target_ and the three counters carry the history from state to
 * state. A LoopWait exists only while idle or backing off, so it never reads the channels
 * alongside a running session.
 */
#include "net/session/connection_loop.h"

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "net/connection/net_texts.h"
#include "net/session/outgoing_lines.h"
#include "net/base/runtime_names.h"
#include "runtime/select.h"
#include "service_constants.h"

namespace net {

namespace {

struct Target {
  std::string address;
  std::string nickname;
  std::optional<std::string> admin_pass;
};

// The loop's own wait: the command channel and the four media channels,
// plus the back-off deadline while backing off.
class LoopWait {
 public:
  // Branch numbers follow the order of the add calls in the constructor: 0 is commands, 1 to 4 the
  // media channels, then the deadline. The switch in next() relies on this, so both change
  // together.
  static constexpr std::size_t kCommands = 0;

  LoopWait(asio::any_io_executor ex, NetThreadParts& p, MonotonicClock& clock, std::optional<std::uint64_t> seed)
      : parts_(p), sel_(ex, clock, seed) {
    sel_.add(p.commands);
    sel_.add(p.voice_frames);
    sel_.add(p.shared_sound);
    sel_.add(p.speaking);
    sel_.add(p.video);
    deadline_ = sel_.add_deadline();
  }
  void set_deadline(std::optional<MonoTime> d) { sel_.set_deadline(deadline_, d); }

  enum class Event { Command, DeadlinePassed, CommandsClosed };
  struct Outcome {
    Event event;
    // Filled only with Event::Command; callers dereference it on the strength of the event alone.
    std::optional<NetCommand> command;
  };
  // Media items are taken and thrown away here; closed media channels drop
  // out of the select and are never looked at again.
  asio::awaitable<Outcome> next() {
    for (;;) {
      std::size_t k = co_await sel_.next();
      if (k == Select::npos) co_return Outcome{Event::CommandsClosed, {}};
      if (k == deadline_) co_return Outcome{Event::DeadlinePassed, {}};
      if (k == kCommands) {
        auto r = parts_.commands.try_recv();
        if (r.state == RecvState::Closed) co_return Outcome{Event::CommandsClosed, {}};
        if (r) co_return Outcome{Event::Command, std::move(r.value)};
        continue;
      }
      switch (k) {
        case 1: parts_.voice_frames.try_recv(); break;
        case 2: parts_.shared_sound.try_recv(); break;
        case 3: parts_.speaking.try_recv(); break;
        case 4: parts_.video.try_recv(); break;
      }
    }
  }

 private:
  NetThreadParts& parts_;
  Select sel_;
  std::size_t deadline_;
};

class Loop {
 public:
  Loop(NetThreadParts& p, const NetServices& sv, SessionRunner run, LoopOptions opt)
      : p_(p), sv_(sv), run_(std::move(run)), opt_(std::move(opt)) {
    if (opt_.main_server.empty()) opt_.main_server = std::string(service::kMainServerAddress);
  }

  // A flat loop rather than states calling each other, so reconnecting for hours nests no
  // coroutine frames.
  asio::awaitable<void> run() {
    ex_ = co_await asio::this_coro::executor;
    State st = State::Idle;
    for (;;) {
      switch (st) {
        case State::Idle: st = co_await idle(); break;
        case State::Connecting: st = co_await connect_once(); break;
        case State::BackingOff: st = co_await back_off(); break;
        case State::Ended: co_return;
      }
    }
  }

 private:
  enum class State { Idle, Connecting, BackingOff, Ended };

  void status(state::ConnStatus s) { set_conn_status(p_.state, p_.repaint, std::move(s)); }
  void forget_channel() { clear_desired_channel(p_.state, p_.repaint); }
  // Every new target comes from the user (Connect) or the session (Switch):
  // either way the failover is over and its notice goes.
  void take_target(Target t) {
    if (failover_) {
      failover_.reset();
      set_failover_notice(p_.state, p_.repaint, std::nullopt);
    }
    target_ = std::move(t);
    // backoff_n_ needs no reset here, since on_lost() sets it before each wait.
    attempt_ = 0;
    failures_ = 0;
  }

  // The commands that need no server; true when served.
  bool serve_idle_command(const NetCommand& c) {
    if (std::holds_alternative<cmd::DiscoverLan>(c)) {
      spawn_lan_discovery(sv_, p_.state, p_.repaint);
    } else if (std::holds_alternative<cmd::RefreshServers>(c)) {
      spawn_server_list_fetch(sv_, p_.state, p_.repaint);
    } else if (std::holds_alternative<cmd::ToggleMute>(c)) {
      if (sv_.toggle_mute_or_deafen) sv_.toggle_mute_or_deafen(ToggleTarget::Microphone);
    } else if (std::holds_alternative<cmd::ToggleDeafen>(c)) {
      if (sv_.toggle_mute_or_deafen) sv_.toggle_mute_or_deafen(ToggleTarget::Playback);
    } else if (std::holds_alternative<cmd::CheckUpdate>(c)) {
      spawn_version_check(sv_, p_.state, p_.repaint);
    } else if (std::holds_alternative<cmd::InstallUpdate>(c)) {
      serve_install_update(sv_, p_.state, p_.repaint, p_.installer);
    } else {
      hold_unsent(p_.state, p_.repaint, c);  // a chat line is kept, not dropped
      return false;
    }
    return true;
  }

  asio::awaitable<State> idle() {
    LoopWait wait(ex_, p_, *sv_.clocks.mono, opt_.select_seed);
    for (;;) {
      auto o = co_await wait.next();
      if (o.event == LoopWait::Event::CommandsClosed) co_return State::Ended;
      if (o.event != LoopWait::Event::Command) continue;
      if (auto* c = std::get_if<cmd::Connect>(&*o.command)) {
        take_target(Target{std::move(c->address), std::move(c->nickname), std::move(c->admin_pass)});
        co_return State::Connecting;
      }
      serve_idle_command(*o.command);  // everything else, Disconnect too, is dropped
    }
  }

  // Runs one session to its end and maps that end to the next state. target_ must be set on entry;
  // it stays set through Connecting and BackingOff and is emptied on every way back to Idle.
  asio::awaitable<State> connect_once() {
    if (attempt_ == 0) {
      status(state::ConnStatus::connecting());
    } else {
      status(state::ConnStatus::reconnecting(fmt::format(fmt::runtime(texts::kAttempt), attempt_)));
    }
    sv_.write_log(fmt::format(fmt::runtime(texts::kLogConnecting), target_->address, attempt_ + 1));
    // Taken before the session starts, so the length on_lost() judges includes connecting: an
    // attempt that runs into the 15 s connect deadline stays under the 16 s limit and counts as a
    // quick loss.
    const MonoTime started = sv_.clocks.mono->now();
    SessionArgs args{target_->address, target_->nickname, target_->admin_pass, p_, sv_};
    SessionEnd end = co_await run_(args);

    // Whatever the end: the session's holds are gone; clear what belonged to it.
    p_.ptt_key_held->store(false);
    reset_session_state(p_.state, p_.repaint);
    // Both settings are keyed by user id, and the next login hands ids out afresh: a kept entry
    // would mute someone else or change their volume.
    p_.voice_prefs->set(&state::VoicePrefs::user_volumes, std::map<std::uint64_t, float>{});
    p_.voice_prefs->set(&state::VoicePrefs::muted_users, std::set<std::uint64_t>{});

    switch (end.kind) {
      case SessionEnd::Kind::Stop:
        forget_channel();
        status(state::ConnStatus::idle());
        target_.reset();
        co_return State::Idle;
      case SessionEnd::Kind::Refused:
        forget_channel();  // the dispatcher has set the refusal status
        target_.reset();
        co_return State::Idle;
      case SessionEnd::Kind::Switch:
        // Compared before take_target() overwrites the old address. The same address keeps the
        // remembered channel, so the new session can return to it.
        if (end.address != target_->address) forget_channel();
        take_target(Target{std::move(end.address), std::move(end.nickname), std::move(end.admin_pass)});
        co_return State::Connecting;
      case SessionEnd::Kind::Lost:
        break;
    }
    co_return on_lost(end.reason, sv_.clocks.mono->now() - started);
  }

  // Picks what follows a loss. Quick losses on the main server, from attempt_ 0: the first gives
  // backoff_n_ 0 and attempt_ 1, a 1 s wait; the second gives 1 and 2, a 2 s wait; losing the
  // tenth reconnect makes attempt_ 11, which ends the tries.
  State on_lost(const std::string& reason, MonoDuration d) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    sv_.write_log(fmt::format(fmt::runtime(texts::kLogSessionEnded), target_->address, secs, reason));
    // A session of more than 16 s clears the record: counting restarts with a 1 s wait shown as
    // attempt 1, and earlier failures no longer push towards a failover.
    if (d > kLongSession) {
      attempt_ = 1;
      failures_ = 0;
      backoff_n_ = 0;
      return State::BackingOff;
    }
    backoff_n_ = attempt_;
    failures_ += 1;
    attempt_ += 1;
    // The main server never fails over to itself; there only the attempt limit below ends the
    // tries.
    if (failures_ >= kFailuresBeforeFailover && target_->address != opt_.main_server) {
      // The notice, the status and the log line name the server being left, so they come before
      // target_->address is overwritten.
      failover_ = state::FailoverNotice{target_->address, reason, opt_.main_server};
      set_failover_notice(p_.state, p_.repaint, failover_);
      status(state::ConnStatus::reconnecting(fmt::format(fmt::runtime(texts::kFailingOver), target_->address)));
      sv_.write_log(fmt::format(fmt::runtime(texts::kLogFailover), target_->address, opt_.main_server));
      forget_channel();
      // The nickname goes along; the admin password was meant for the old
      // server's operator and is not handed to another one.
      target_->address = opt_.main_server;
      target_->admin_pass.reset();
      // Cleared so that the main server gets a full set of reconnects of its own.
      attempt_ = 0;
      failures_ = 0;
      return State::Connecting;
    }
    if (attempt_ > MAX_RECONNECTS) {
      sv_.write_log(fmt::format(fmt::runtime(texts::kLogGiveUp), MAX_RECONNECTS, target_->address, reason));
      forget_channel();
      status(state::ConnStatus::failed(
          failover_ ? fmt::format(fmt::runtime(texts::kGaveUpAfterFailover), failover_->from, failover_->reason, target_->address, reason)
                    : fmt::format(fmt::runtime(texts::kGaveUp), target_->address, reason)));
      target_.reset();
      return State::Idle;
    }
    return State::BackingOff;
  }

  asio::awaitable<State> back_off() {
    // A backoff_n_ of 3 gives 1 << 3 = 8 s; from 4 on the cap holds the wait at 16 s.
    const auto delay = std::chrono::seconds(1u << std::min<std::uint32_t>(backoff_n_, 4));
    status(state::ConnStatus::reconnecting(fmt::format(fmt::runtime(texts::kBackingOff), delay.count(), attempt_)));
    LoopWait wait(ex_, p_, *sv_.clocks.mono, opt_.select_seed);
    // Set once, outside the loop: commands served during the wait do not postpone the retry.
    wait.set_deadline(sv_.clocks.mono->now() + delay);
    for (;;) {
      auto o = co_await wait.next();
      switch (o.event) {
        case LoopWait::Event::CommandsClosed: co_return State::Ended;
        case LoopWait::Event::DeadlinePassed: co_return State::Connecting;
        case LoopWait::Event::Command: break;
      }
      if (auto* c = std::get_if<cmd::Connect>(&*o.command)) {
        // Must precede the move of c->address below, which would leave nothing reliable to
        // compare.
        if (c->address != target_->address) forget_channel();
        take_target(Target{std::move(c->address), std::move(c->nickname), std::move(c->admin_pass)});
        co_return State::Connecting;
      }
      if (std::holds_alternative<cmd::Disconnect>(*o.command)) {
        if (failover_) {
          failover_.reset();
          set_failover_notice(p_.state, p_.repaint, std::nullopt);
        }
        forget_channel();
        status(state::ConnStatus::idle());
        target_.reset();
        co_return State::Idle;
      }
      serve_idle_command(*o.command);
    }
  }

  NetThreadParts& p_;
  const NetServices& sv_;
  SessionRunner run_;
  LoopOptions opt_;
  asio::any_io_executor ex_;
  std::optional<Target> target_;
  std::optional<state::FailoverNotice> failover_;  // while the main server stands in for the user's
  // Reconnects counted for this target; 0 means the first try.
  std::uint32_t attempt_ = 0;
  // Quick losses since the target was set or a long session ended.
  std::uint32_t failures_ = 0;
  // Exponent of the next wait, one behind attempt_.
  std::uint32_t backoff_n_ = 0;
};

}  // namespace

asio::awaitable<void> run_connection_loop(NetThreadParts& parts, const NetServices& services, SessionRunner run_session,
                                          LoopOptions options) {
  // The loop holds references to parts and services, so both must outlive this coroutine. It
  // returns once the command channel has closed.
  Loop loop(parts, services, std::move(run_session), std::move(options));
  co_await loop.run();
}

}  // namespace net
