/*
 * Runs one server connection from the connect attempt to the reason it ended, which the caller
 * receives as a SessionEnd. While connecting, a ConnectPhase delivers the result, the deadline and
 * user commands. After that a detached task reads frames into a channel, and a single Select loop
 * serves those frames, commands and the keepalive tick while discarding media. Server messages
 * reach the shared state through apply_minimal, and session_command decides in both stages whether
 * a command ends the session.
 */
#include "net/minimal_session.h"

#include <asio/this_coro.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "crypto/blob.h"
#include "messages/codec.h"
#include "net/connect_phase.h"
#include "net/frame_io.h"
#include "net/net_texts.h"
#include "net/runtime.h"

namespace net {

namespace {

UdpToken fresh_udp_token() {
  UdpToken t{};
  // RAND_bytes reports success with 1; anything else throws, so a zero-filled token is never
  // returned.
  if (RAND_bytes(t.data(), static_cast<int>(t.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return t;
}

// Free functions, not lambdas: GCC 12 mishandles by-value parameters of
// lambda coroutines.
asio::awaitable<ConnectResult> attempt(std::string nick, std::optional<std::string> admin, std::string address, UdpToken token,
                                       ConnectOptions options) {
  co_return co_await connect_and_login(std::move(nick), std::move(admin), std::move(address), token, std::move(options));
}

// Applies the few server messages this session knows; true ends it (refusal).
bool apply_minimal(const messages::ControlMsg& msg, SessionArgs& a) {
  // A refusal sets the failed status here, before returning true, because the caller then just
  // ends the session as refused.
  auto& p = a.parts;
  if (auto* ok = msg.get_if<messages::LoginOk>()) {
    update_state(p.state, p.repaint, [&](state::State& st) {
      st.conn_status = state::ConnStatus::connected();
      st.own_user = ok->your_user;
      st.session_id = ok->session_id;
      st.channel_list = ok->channels;
      // An empty channel list leaves current_channel as it was, since front() needs at least one
      // element.
      if (!ok->channels.empty()) st.current_channel = ok->channels.front().id;
      if (ok->server_app_version > kOwnAppVersion) st.update = state::UpdateStatus::available(ok->server_app_version);
    });
    return false;
  }
  if (auto* no = msg.get_if<messages::LoginRejected>()) {
    a.services.write_log(fmt::format("[net] сервер отказал во входе: {}", no->reason));
    set_conn_status(p.state, p.repaint, state::ConnStatus::failed(fmt::format("отказ: {}", no->reason)));
    return true;
  }
  if (auto* kicked = msg.get_if<messages::Kicked>()) {
    a.services.write_log(fmt::format("[net] отключён сервером: {}", kicked->reason));
    set_conn_status(p.state, p.repaint, state::ConnStatus::failed(fmt::format("Отключён: {}", kicked->reason)));
    return true;
  }
  return false;
}

// Takes the command by value so that the Connect strings can be moved into the result. An empty
// result means the session goes on, which is how other commands get dropped.
std::optional<SessionEnd> session_command(std::optional<NetCommand> c) {
  if (!c) return SessionEnd::stop();  // every sender gone: nobody to serve
  if (auto* conn = std::get_if<cmd::Connect>(&*c))
    return SessionEnd::switch_to(std::move(conn->address), std::move(conn->nickname), std::move(conn->admin_pass));
  if (std::holds_alternative<cmd::Disconnect>(*c)) return SessionEnd::stop();
  return std::nullopt;
}

}  // namespace

asio::awaitable<SessionEnd> run_minimal_session(SessionArgs& a, ConnectOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto& p = a.parts;
  auto& clock = *a.services.clocks.mono;
  set_session_server(p.state, p.repaint, a.address);
  // Clears the round-trip time an earlier session may have left in the state.
  update_state(p.state, p.repaint, [](state::State& st) { st.rtt_ms.reset(); });

  std::optional<ServerConnection> conn;
  {
    // The token is made once, when the lambda is created, so any attempt started through it
    // carries the same one. The enclosing block destroys the phase before the main loop starts to
    // read the command channel itself.
    ConnectPhase phase(ex, clock, clock.now() + kConnectDeadline, p,
                       [&, token = fresh_udp_token()] { return attempt(a.nickname, a.admin_pass, a.address, token, options); });
    while (!conn) {
      ConnectEvent ev = co_await phase.next();
      switch (ev.kind) {
        case ConnectEvent::Kind::Finished:
          if (!*ev.result) co_return SessionEnd::lost(ev.result->error());
          conn.emplace(std::move(**ev.result));
          break;
        case ConnectEvent::Kind::DeadlinePassed:
          co_return SessionEnd::lost(std::string(texts::kConnectTimeout));
        case ConnectEvent::Kind::Command:
          // A closed command channel is passed on as an empty command and so stops the session.
          // Commands that don't end it leave the attempt running.
          if (auto end = session_command(ev.closed ? std::nullopt : std::move(ev.command))) co_return std::move(*end);
          break;
        default:
          break;  // media while connecting is thrown away
      }
    }
  }

  const MonoTime ref = clock.now();
  // Holds milliseconds since ref. It starts at 0, so the silence limit runs from ref even if no
  // frame ever arrives. It is shared because the detached reader may outlive this coroutine.
  auto last_rx = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto [frames_tx, frames_rx] = make_channel<Bytes>();
  spawn_detached(a.services.workers, read_frames_task(a.services.clocks.mono, ref, conn->reader, last_rx, std::move(frames_tx)));
  // Built right after the reader is spawned, so whichever co_return is taken below shuts the
  // socket down. The error_code overload keeps the destructor from throwing, and the error is
  // ignored because the session is over anyway.
  struct CloseOnExit {
    std::shared_ptr<Socket> s;
    ~CloseOnExit() {
      std::error_code ec;
      s->shutdown(Socket::shutdown_both, ec);  // ends the reader task
    }
  } closer{conn->reader};

  Select sel(ex, clock);
  const std::size_t kFrames = sel.add(frames_rx);
  const std::size_t kCommands = sel.add(p.commands);
  // The media branch at the end of the loop names these four sources by their numbers, 2 to 5, so
  // the order of the add calls must match it.
  sel.add(p.voice_frames);
  sel.add(p.shared_sound);
  sel.add(p.speaking);
  sel.add(p.video);
  const std::size_t kTick = sel.add_deadline(clock.now() + kKeepaliveEvery);
  for (;;) {
    std::size_t k = co_await sel.next();
    if (k == kFrames) {
      auto r = frames_rx.try_recv();
      // The sending end was moved into the reader task, so a wake-up with nothing to receive means
      // that the reader has ended.
      if (!r) co_return SessionEnd::lost("сервер закрыл соединение");
      auto plain = crypto::open_blob(conn->noise, *r.value);
      // A frame that can't be opened or decoded ends the session as lost instead of being skipped.
      if (!plain) co_return SessionEnd::lost("ошибка расшифровки");
      auto msg = messages::decode_control_msg(*plain);
      if (!msg) co_return SessionEnd::lost("ошибка декодирования");
      if (apply_minimal(*msg, a)) co_return SessionEnd::refused();
    } else if (k == kCommands) {
      auto r = p.commands.try_recv();
      if (auto end = session_command(r ? std::move(r.value) : std::nullopt)) co_return std::move(*end);
    } else if (k == kTick) {
      auto since = ms_since(ref, clock.now());
      // Silence is noticed on a tick, not at the exact limit: with the last frame at 1,000 ms, the
      // tick at 24,000 passes and the one at 32,000 ends the session. The limit is added to
      // last_rx, not last_rx subtracted from since, because the reader may store a later time in
      // between and the unsigned difference would wrap.
      if (since > last_rx->load() + static_cast<std::uint64_t>(kSilenceLimit.count()))
        co_return SessionEnd::lost("сервер не отвечает — обрыв связи");
      if (auto s = co_await send_frame(conn->writer, conn->noise, messages::Ping{}); !s)
        co_return SessionEnd::lost(fmt::format("обрыв соединения: {}", s.error().text));
      // Counted from the end of the send, so a slow Ping pushes the next tick back.
      sel.set_deadline(kTick, clock.now() + kKeepaliveEvery);
    } else if (k == Select::npos) {
      co_return SessionEnd::stop();
    } else {
      // Media: no media path in this session.
      if (k == 2) p.voice_frames.try_recv();
      // One waiting item is taken per wake-up and thrown away, so media doesn't pile up in its
      // channels.
      if (k == 3) p.shared_sound.try_recv();
      if (k == 4) p.speaking.try_recv();
      if (k == 5) p.video.try_recv();
    }
  }
}

SessionRunner minimal_session_runner(ConnectOptions options) {
  // The options are copied into the runner and again into each session, but the SessionArgs are
  // held by reference and must live until the coroutine finishes.
  return [options](SessionArgs& a) { return run_minimal_session(a, options); };
}

}  // namespace net
