#include "net/session/session.h"

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/udp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/rand.h>

#include "audio/playback/mixer.h"
#include "audio/base/wire_clock.h"
#include "clientlog/client_log.h"
#include "clientlog/recent_lines.h"
#include "crypto/blob.h"
#include "crypto/media.h"
#include "messages/codec.h"
#include "net/dispatch/channel_return.h"
#include "net/session/command_step.h"
#include "net/session/connect_phase.h"
#include "net/dispatch/dispatch.h"
#include "net/connection/frame_io.h"
#include "net/connection/net_texts.h"
#include "net/session/outgoing_lines.h"
#include "net/base/runtime.h"
#include "net/session/session_context.h"
#include "net/dispatch/session_state_ops.h"
#include "net/base/state_ops.h"
#include "net/session/session_select.h"
#include "net/session/session_texts.h"
#include "net/connection/token_login.h"
#include "net/media/tones.h"
#include "net/media/video_frag.h"
#include "runtime/use_tuple.h"

namespace net {

namespace {

using runtime::use_tuple;
using End = std::optional<SessionEnd>;

UdpToken fresh_udp_token() {
  UdpToken t{};
  if (RAND_bytes(t.data(), static_cast<int>(t.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  return t;
}

template <class T>
void drain(Receiver<T>& rx) {
  while (rx.try_recv()) {
  }
}

// The session's bodies mostly read; the proxy retry record (proxy_request,
// proxy_answered) is written here too, and it moves no revision.
template <class F>
auto with_state(SessionContext& c, F&& f) {
  return c.parts.state->change_quietly([&](state::State& st) { return f(st); });
}

std::uint64_t wall_now_ms(const SessionContext& c) { return wall_ms(*c.services.clocks.wall); }

// Free functions, not lambdas: GCC 12 mishandles by-value parameters of
// lambda coroutines.
asio::awaitable<ConnectResult> attempt(std::string nick, std::optional<std::string> admin, std::string address, UdpToken token,
                                       ConnectOptions options) {
  co_return co_await connect_and_login(std::move(nick), std::move(admin), std::move(address), token, std::move(options));
}

// The commands that end a session wherever it is.
End ending_command(std::optional<NetCommand>& c) {
  if (!c) return SessionEnd::stop();  // every sender gone: nobody to serve
  if (auto* conn = std::get_if<cmd::Connect>(&*c))
    return SessionEnd::switch_to(std::move(conn->address), std::move(conn->nickname), std::move(conn->admin_pass));
  if (std::holds_alternative<cmd::Disconnect>(*c)) return SessionEnd::stop();
  return std::nullopt;
}

// The commands that need no server, served in the connect phase; everything
// else waits for a session and is dropped here.
void serve_serverless_command(const NetServices& sv, NetThreadParts& p, const NetCommand& c) {
  if (std::holds_alternative<cmd::DiscoverLan>(c)) {
    spawn_lan_discovery(sv, p.state, p.repaint);
  } else if (std::holds_alternative<cmd::RefreshServers>(c)) {
    spawn_server_list_fetch(sv, p.state, p.repaint);
  } else if (std::holds_alternative<cmd::CheckUpdate>(c)) {
    spawn_version_check(sv, p.state, p.repaint);
  } else if (std::holds_alternative<cmd::ToggleMute>(c)) {
    if (sv.toggle_mute_or_deafen) sv.toggle_mute_or_deafen(ToggleTarget::Microphone);
  } else if (std::holds_alternative<cmd::ToggleDeafen>(c)) {
    if (sv.toggle_mute_or_deafen) sv.toggle_mute_or_deafen(ToggleTarget::Playback);
  } else if (std::holds_alternative<cmd::InstallUpdate>(c)) {
    serve_install_update(sv, p.state, p.repaint, p.installer);
  } else {
    hold_unsent(p.state, p.repaint, c);  // a chat line is kept, not dropped
  }
}

SessionEnd lost(std::string_view text) { return SessionEnd::lost(std::string(text)); }

// The frame channel closed: a stream that ended at a frame boundary (or
// inside a length) is the server closing; a read error (bad length, a body
// cut short, the system's error) ends the session with its own text, as a
// failed write does.
SessionEnd reader_gone(const ReadOutcome& why) {
  if (why.kind == ReadOutcome::Kind::Error) return lost_connection(why.error);
  return lost(texts::kServerClosed);
}

// ---------------------------------------------------------------- media out

asio::awaitable<void> send_datagram(SessionContext& c, const Bytes& bytes) {
  if (!c.udp_socket) co_return;
  // The socket is non-blocking and sits where no reactor is run for it
  // (NetServices::parked): the send is done here, on this thread, and
  // wakes no other. A full send buffer is tried again a few times, a
  // millisecond apart, then the datagram is given up: late media is lost
  // media. Media sends never end the session.
  for (int attempt = 0;; ++attempt) {
    std::error_code ec;
    c.udp_socket->send(asio::buffer(bytes), 0, ec);
    if ((ec != asio::error::would_block && ec != asio::error::try_again) || attempt == kUdpSendRetries) co_return;
    co_await runtime::sleep_until(c.clock(), c.clock().now() + kUdpSendRetryPause);
  }
}

// One encoded MediaPacket: inside TcpMedia while the server has switched
// us to TCP, else as a datagram when the voice channel is up.
asio::awaitable<void> send_media(SessionContext& c, const Bytes& encoded, bool over_tcp) {
  if (over_tcp) {
    const messages::ControlMsg out = messages::MediaOverTcp{encoded};
    (void)co_await c.send(out);
  } else {
    co_await send_datagram(c, encoded);
  }
}

asio::awaitable<void> send_hello(SessionContext& c, bool repeat) {
  if (!c.udp_socket || !c.session_id) co_return;
  messages::MediaPacket pkt;
  if (c.udp_secret) {
    if (repeat) c.hello_counter += 1;
    pkt = messages::VoiceHelloV2{*c.session_id, c.hello_counter, crypto::voice_hello_mac(*c.udp_secret, *c.session_id, c.hello_counter)};
  } else {
    pkt = messages::VoiceHello{*c.session_id, c.udp_token};
  }
  auto enc = messages::encode_media_packet(pkt);
  if (!enc) co_return;
  co_await send_datagram(c, *enc);
}

bool hold_log_due(SessionContext& c) {
  const MonoTime now = c.now();
  if (c.last_hold_log && now - *c.last_hold_log < kHoldLogEvery) return false;
  c.last_hold_log = now;
  return true;
}

asio::awaitable<End> on_speaking(SessionContext& c, std::optional<std::uint8_t> v) {
  if (!v) co_return std::nullopt;
  set_self_speaking(c.parts.state, c.parts.repaint, *v != 0);
  const messages::ControlMsg out = messages::SetSpeaking{*v != 0};
  if (auto s = co_await c.send(out); !s) co_return lost_connection(s.error());
  co_return std::nullopt;
}

asio::awaitable<void> on_audio_frame(SessionContext& c, std::optional<Bytes> frame, bool shared) {
  // A voice packet's vector goes back to the encoder's pool however this
  // ends: sealing copies what it needs.
  struct GiveBack {
    std::optional<Bytes>& frame;
    audio::PacketPool* pool;
    ~GiveBack() {
      if (pool && frame) pool->give_back(std::move(*frame));
    }
  } give_back{frame, shared ? nullptr : c.parts.audio.packet_pool.get()};
  if (!(shared ? c.media_allowed : c.voice_allowed)) {
    if (!shared && hold_log_due(c)) c.log(fmt::format(fmt::runtime(texts::kLogVoiceHeld), c.current_channel));
    co_return;
  }
  if (!frame || !c.user_id || !c.voice_key) co_return;
  const crypto::Bytes32 key = c.media_keys->copy().sealing_key();
  std::uint32_t seq;
  if (shared) {
    c.shared_seq += 1;
    if (c.shared_seq == 0) c.shared_seq = 1;
    seq = c.shared_seq;
  } else {
    c.voice_seq += 1;  // wraps to 0
    seq = c.voice_seq;
  }
  auto sealed = shared ? crypto::seal_app_audio(key, static_cast<std::uint32_t>(*c.user_id), seq, *frame)
                       : crypto::seal_voice(key, *c.user_id, seq, *frame);
  if (!sealed) co_return;
  messages::VoicePacket vp{*c.user_id, c.current_channel, seq, std::move(*sealed), audio::now_ms()};
  messages::MediaPacket pkt;
  if (shared) {
    messages::AppAudioPacket ap;
    static_cast<messages::VoicePacket&>(ap) = std::move(vp);
    pkt = std::move(ap);
  } else {
    pkt = std::move(vp);
  }
  auto enc = messages::encode_media_packet(pkt);
  if (!enc) co_return;
  co_await send_media(c, *enc, c.tcp_fallback);
}

void on_video(SessionContext& c, std::optional<EncodedVideoFrame> frame) {
  if (!c.media_allowed) {
    if (hold_log_due(c)) c.log(fmt::format(fmt::runtime(texts::kLogVideoHeld), c.current_channel));
    return;
  }
  if (!frame || !c.user_id || !c.voice_key) return;
  c.video_seq += 1;
  if (c.video_seq == 0) c.video_seq = 1;
  auto& st = c.video_stats;
  st.frames_queued += 1;
  st.bytes_queued += frame->data.size();
  const MonoTime now = c.now();
  VideoQueueEntry e;
  e.frame = QueuedVideoFrame{std::move(frame->data), c.video_seq, c.current_channel, frame->kind, frame->key, frame->codec, frame->rot};
  e.enqueued_at = now;
  enqueue_video(c.video_queue, std::move(e), now, st);
  if (now - st.window_start >= kVideoStatsEvery && st.frames_queued != 0) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const auto per = [&](std::chrono::nanoseconds t) { return static_cast<std::uint64_t>(duration_cast<microseconds>(t).count()) / st.frames_queued; };
    std::string drops = st.frames_dropped == 0 ? std::string()
                                               : fmt::format(fmt::runtime(texts::kLogVideoStatsDrops), st.frames_dropped, st.key_frames_dropped);
    c.log(fmt::format(fmt::runtime(texts::kLogVideoStats), st.frames_queued, st.fragments_built, st.bytes_queued / 1024, per(st.seal_time),
                      per(st.send_time), drops));
    st = VideoSendStats{};
    st.window_start = now;
  }
}

asio::awaitable<void> on_pacing(SessionContext& c) {
  if (!c.paced_frame) {
    if (!c.user_id || !c.voice_key) {
      c.video_queue.clear();
      co_return;
    }
    auto f = take_video_to_send(c.video_queue, c.now(), c.video_stats);
    if (!f) co_return;
    const crypto::Bytes32 key = c.media_keys->copy().sealing_key();
    const auto t0 = std::chrono::steady_clock::now();
    VideoSendBatch p = build_video_packets(*f, *c.user_id, key, c.loss_level, c.tcp_fallback, c.now());
    c.video_stats.seal_time += std::chrono::steady_clock::now() - t0;
    c.video_stats.fragments_built += p.fragments;
    if (p.packets.empty()) co_return;
    c.paced_frame = std::move(p);
  }
  VideoSendBatch& p = *c.paced_frame;
  const BurstRange r = next_burst(p);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = r.first; i < r.last; ++i) co_await send_media(c, p.packets[i], p.via_tcp);
  c.video_stats.send_time += std::chrono::steady_clock::now() - t0;
  if (finish_burst(p, r, c.now())) c.paced_frame.reset();
}

// ---------------------------------------------------------------- voice channel

// The socket on `socket_ex` (where no reactor waits for it); the name
// lookup on the caller's own.
asio::awaitable<tl::expected<std::shared_ptr<asio::ip::udp::socket>, std::string>> open_voice_socket(
    asio::any_io_executor socket_ex, const std::string& host, const std::string& port) {
  using Result = tl::expected<std::shared_ptr<asio::ip::udp::socket>, std::string>;
  auto ex = co_await asio::this_coro::executor;
  auto sock = std::make_shared<asio::ip::udp::socket>(socket_ex);
  std::error_code ec;
  sock->open(asio::ip::udp::v4(), ec);  // Asio opens it close-on-exec and registers it
  if (ec) co_return Result(tl::unexpect, oserr::russian_text(ec));
  std::error_code ignored;
  sock->set_option(asio::socket_base::receive_buffer_size(kUdpSocketReceiveBuffer), ignored);
  sock->set_option(asio::socket_base::send_buffer_size(kUdpSocketSendBuffer), ignored);
  sock->non_blocking(true, ec);
  if (ec) co_return Result(tl::unexpect, oserr::russian_text(ec));
  sock->bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) co_return Result(tl::unexpect, oserr::russian_text(ec));
  asio::ip::udp::resolver resolver(ex);
  auto [rec, results] = co_await resolver.async_resolve(asio::ip::udp::v4(), host, port, use_tuple);
  if (rec) co_return Result(tl::unexpect, oserr::russian_text(rec));
  std::error_code last = asio::error::host_not_found;
  for (const auto& r : results) {
    sock->connect(r.endpoint(), last);
    if (!last) co_return sock;
  }
  std::error_code close_ec;
  sock->close(close_ec);
  co_return Result(tl::unexpect, oserr::russian_text(last));
}

asio::awaitable<End> on_login_ok(SessionContext& c, const messages::LoginOk& ok) {
  c.session_id = ok.session_id;
  c.user_id = ok.your_user;
  c.voice_key = ok.voice_key;
  c.media_keys->on_login_ok(ok.voice_key);
  if (c.held_token && !c.fed_nonce) c.token_deadline = c.now() + kTokenGrace;
  c.parts.speaking_resend->store(true);

  // No structured bindings and no co_await inside an initializer in this
  // coroutine: GCC 12 miscompiles both.
  auto tcp_channel = make_channel<Bytes>(kTcpMediaQueue);
  c.tcp_media_tx = std::move(tcp_channel.first);
  c.tcp_fallback = false;
  clear_tcp_fallback(c.parts.state, c.parts.repaint);
  if (c.udp_abort) std::exchange(c.udp_abort, nullptr)();
  if (c.udp_socket) {
    std::error_code ignored;
    c.udp_socket->close(ignored);
    c.udp_socket.reset();
  }
  // The ids of this login are handed out afresh: a stream the mixer keeps
  // under one of them belongs to whoever had it before.
  c.parts.audio.mixer_tx.send(audio::forget_all_streams());
  c.channel_users.clear();
  c.hello_counter = 1;

  std::string port = std::to_string(ok.voice_port);
  // The receive task reads a copy of the socket on the media context: the
  // reactor that sees a datagram wakes the thread that takes it.
  const asio::any_io_executor media_ex = c.services.media ? c.services.media : c.services.workers;
  const asio::any_io_executor socket_ex = c.services.parked ? c.services.parked : media_ex;
  auto sock = co_await open_voice_socket(socket_ex, c.host, port);
  if (sock) {
    c.udp_socket = *sock;
    co_await send_hello(c, false);
    {
      UdpReceiveArgs a;
      a.executor = media_ex;
      a.log = c.services.log;
      a.socket = c.udp_socket;
      a.keys = c.media_keys;
      a.session_id = *c.session_id;
      a.user_id = *c.user_id;
      a.udp_token = c.udp_token;
      a.udp_secret = c.udp_secret;
      a.hello_counter = c.hello_counter;
      a.mixer_tx = c.parts.audio.mixer_tx;
      a.video_tx = c.parts.video_frames_tx;
      a.tcp_media = std::move(tcp_channel.second);
      a.intake = c.parts.audio.intake;
      c.udp_abort = c.hooks.start_udp_receive(std::move(a));
    }
  } else {
    c.log(fmt::format(fmt::runtime(texts::kLogVoiceChannelDown), sock.error()));
  }

  struct Flags {
    bool muted, voice_active, video_active;
  };
  const Flags f = c.parts.voice_prefs->read([](const state::VoicePrefs& v) { return Flags{v.muted, v.voice_active, v.video_active}; });
  if (f.muted) {
    const messages::ControlMsg out = messages::SetMuted{true};
    if (auto s = co_await c.send(out); !s) co_return lost_connection(s.error());
  }
  if (!ok.channels.empty()) {
    const messages::ControlMsg out = messages::RequestChatHistory{ok.channels.front().id};
    (void)co_await c.send(out);
  }
  {
    const messages::ControlMsg out = messages::SetVoiceActive{f.voice_active};
    if (auto s = co_await c.send(out); !s) co_return lost_connection(s.error());
  }
  if (!f.video_active) {
    const messages::ControlMsg out = messages::SetVideoActive{false};
    if (auto s = co_await c.send(out); !s) co_return lost_connection(s.error());
  }
  sync_voice_active(c.parts.state, c.parts.repaint, f.voice_active);
  co_return std::nullopt;
}

// ---------------------------------------------------------------- return to channel

// Messages are built into named values before they are awaited: GCC 12
// destroys temporaries of a co_await expression twice.
asio::awaitable<tl::expected<void, IoError>> send_voice_off(SessionContext& c) {
  const messages::ControlMsg out = messages::SetVoiceActive{false};
  co_return co_await c.send(out);
}

struct ReturnOutcome {
  std::optional<ReturnRequest> sent;  // none: nothing to send
};

asio::awaitable<tl::expected<ReturnOutcome, SessionEnd>> return_to_channel(SessionContext& c, const ReturnTarget& t) {
  using Result = tl::expected<ReturnOutcome, SessionEnd>;
  if (t.kind == ReturnTarget::Kind::None) co_return ReturnOutcome{};
  ReturnRequest req;
  tl::expected<void, IoError> s;
  if (t.kind == ReturnTarget::Kind::ById) {
    c.log(fmt::format(fmt::runtime(texts::kLogReturnById), t.channel_id));
    const messages::ControlMsg out = messages::JoinChannel{t.channel_id, t.password};
    s = co_await c.send(out);
    req.by_id = true;
    req.channel_id = t.channel_id;
  } else {
    c.log(fmt::format(fmt::runtime(texts::kLogReturnByName), t.name));
    const messages::ControlMsg out = messages::JoinChannelByName{t.name, t.password};
    s = co_await c.send(out);
    req.name = t.name;
  }
  if (!s) co_return Result(tl::unexpect, lost_connection(s.error()));
  co_return ReturnOutcome{std::move(req)};
}

void record_return(SessionContext& c, const ReturnTarget& t, ReturnRequest req) {
  PendingJoin pj;
  if (req.by_id) {
    pj.channel_id = req.channel_id;
  } else {
    pj.name = req.name;
  }
  pj.password = t.password;
  c.pending_join = std::move(pj);
  c.last_return = std::move(req);
}

// Where the return goes (under the State lock).
ReturnTarget rejoin_target_locked(const state::State& st) {
  ReturnTarget out;
  auto t = rejoin_target(st);
  if (!t) return out;
  if (auto* id = std::get_if<RejoinById>(&t->target)) {
    out.kind = ReturnTarget::Kind::ById;
    out.channel_id = id->id;
    out.password = id->password;
  } else {
    auto& name = std::get<RejoinByName>(t->target);
    out.kind = ReturnTarget::Kind::ByName;
    out.name = name.name;
    out.password = name.password;
  }
  return out;
}

bool remember_desired(SessionContext& c, std::uint32_t id, const std::optional<std::string>& password) {
  return remember_desired_channel(c.parts.state, c.parts.repaint, id, password);
}

bool abandon_return(SessionContext& c, std::string_view reason) {
  return abandon_channel_return(c.parts.state, c.parts.repaint, *c.parts.voice_prefs, reason);
}

// voice_allowed and media_allowed for the session's current channel.
void refresh_allowed(SessionContext& c, const state::State& st) {
  c.voice_allowed = !st.desired || st.is_desired_channel(c.current_channel);
  c.media_allowed = st.rejoin_allowed(c.current_channel);
}

// ---------------------------------------------------------------- channel proxy

asio::awaitable<End> proxy_rerequest(SessionContext& c) {
  const std::uint64_t now_ms = wall_now_ms(c);
  std::optional<std::uint32_t> ask = with_state(c, [&](state::State& st) -> std::optional<std::uint32_t> {
    if (!st.current_channel) return std::nullopt;
    const std::uint32_t ch = st.resolve_room(*st.current_channel);
    if (!st.channel_list.empty() && ch == st.channel_list.front().id) return std::nullopt;
    if (st.proxy_answered == ch) return std::nullopt;
    const bool same = st.proxy_request && st.proxy_request->channel == ch;
    if (same && (st.proxy_request->tries >= kProxyMaxRequests || now_ms - st.proxy_request->at_ms < kProxyRetryMs)) return std::nullopt;
    const std::uint8_t tries = same ? static_cast<std::uint8_t>(st.proxy_request->tries + 1) : 1;
    st.proxy_request = state::ProxyRequest{now_ms, ch, tries};
    return ch;
  });
  if (!ask) co_return std::nullopt;
  const messages::ControlMsg out = messages::RequestChannelProxy{*ask};
  if (auto s = co_await c.send(out); !s) co_return lost_connection(s.error());
  co_return std::nullopt;
}

// ---------------------------------------------------------------- incoming frames
//
// A decoded server message goes through these steps, in this order:
//   arrival     its on() overload below: what the session itself does with
//               the message before anything else sees it (replies, its own
//               records), and whether it stays with the session;
//   transfers   the pieces of transfers go whole to the transfer step;
//   tone gate   whether notification tones may sound now;
//   tones       the tone step (State still holds what the message replaces);
//   dispatch    net::apply_server_msg, one overload per message;
//   return      after_dispatch: the return-to-channel procedure, fed by the
//               IncomingNotes the arrival step wrote.
// A message the session does not act on takes the generic overload.

// What follows a message's arrival step.
struct Arrival {
  enum class Next : unsigned char {
    Dispatch,   // tones, dispatch, return to channel
    Consumed,   // the session has done all there is to do
    Transfers,  // handed whole to the transfer step
  };
  Next next = Next::Dispatch;
  End end;  // the session ends (nothing follows)
};

asio::awaitable<Arrival> arrived(Arrival a) { co_return a; }
asio::awaitable<Arrival> go_on() { return arrived(Arrival{}); }
asio::awaitable<Arrival> consumed() { return arrived(Arrival{Arrival::Next::Consumed, std::nullopt}); }
asio::awaitable<Arrival> to_transfers() { return arrived(Arrival{Arrival::Next::Transfers, std::nullopt}); }

// ---- the generic overload: the session does nothing on arrival
template <class T>
asio::awaitable<Arrival> on(SessionContext&, const T&) {
  return go_on();
}

// ---- login and the session's keys
asio::awaitable<Arrival> on(SessionContext& c, const messages::LoginOk& ok) {
  if (auto end = co_await on_login_ok(c, ok)) co_return Arrival{Arrival::Next::Consumed, std::move(end)};
  if (!ok.channels.empty()) c.current_channel = ok.channels.front().id;
  c.notes.logged_in = true;
  c.notes.may_return = true;
  co_return Arrival{};
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::ChannelMediaKey& mk) {
  c.media_keys->on_channel_media_key(mk.key, mk.exclusive);
  return go_on();
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::FedChallenge& fc) {
  c.fed_nonce = fc.nonce;
  if (auto token = std::exchange(c.held_token, std::nullopt)) {
    if (c.options.device_key) {
      auto hash = proof_hash_for(c.args.address, c.udp_secret.has_value(), c.conn->noise.handshake_hash());
      spawn_token_login(c.services, c.args.address, *token, fc.nonce, c.internal_tx, hash, c.options.device_key);
    }
  }
  return go_on();
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::UdpSecret& us) {
  c.udp_secret = us.secret;
  return go_on();
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::AuthResult& ar) {
  if (!ar.ok) co_return Arrival{};
  if (ar.email) {
    const messages::ControlMsg out = messages::RequestDmList{};
    (void)co_await c.send(out);
    with_state(c, [](state::State& st) {
      st.proxy_request.reset();
      st.proxy_answered.reset();
      return 0;
    });
  }
  // The gate outlives the session: a reconnecting storm is one storm.
  if (ar.token && c.options.device_key && c.options.key_binding && c.options.key_binding->offer(*ar.token))
    spawn_detached(c.services.workers, key_binding_run(c.options.key_binding, c.options.device_key, c.services.log));
  co_return Arrival{};
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::Pong&) {
  if (auto sent = std::exchange(c.ping_sent_at, std::nullopt)) {
    const auto d = c.now() - *sent;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto sub = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs).count();
    set_rtt(c.parts.state, c.parts.repaint, static_cast<std::uint32_t>(secs.count() * 1000 + sub / 1'000'000));
  }
  return go_on();
}

// ---- media the server relays over the control connection
asio::awaitable<Arrival> on(SessionContext& c, const messages::MediaOverTcp& tm) {
  if (!c.tcp_fallback) {
    c.tcp_fallback = true;
    c.log(texts::kLogTcpFallback);
    set_tcp_fallback(c.parts.state, c.parts.repaint);
  }
  if (c.tcp_media_tx) (void)c.tcp_media_tx->try_send(tm.data);  // full: dropped, counted by the channel
  return consumed();
}

// ---- channels and joins
asio::awaitable<Arrival> on(SessionContext& c, const messages::UserListUpdate& ul) {
  const auto cur = with_state(c, [](state::State& st) { return st.current_channel; });
  if (cur != ul.channel_id) {
    const messages::ControlMsg out = messages::RequestChatHistory{ul.channel_id};
    (void)co_await c.send(out);
  }
  c.current_channel = ul.channel_id;
  c.notes.user_list_channel = ul.channel_id;
  // A member gone from the list (or the whole list, on a move to another
  // channel) is no longer heard: his streams go, so that whoever speaks
  // under the id next starts clean.
  std::vector<std::uint64_t> now_listed;
  now_listed.reserve(ul.users.size());
  for (const auto& u : ul.users) now_listed.push_back(u.user_id);
  std::sort(now_listed.begin(), now_listed.end());
  for (std::uint64_t id : c.channel_users)
    if (!std::binary_search(now_listed.begin(), now_listed.end(), id)) c.parts.audio.mixer_tx.send(audio::forget_user_streams(id));
  c.channel_users = std::move(now_listed);
  co_return Arrival{};
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::ChannelListUpdate&) {
  c.notes.may_return = true;
  return go_on();
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::RoomListUpdate& rl) {
  c.notes.room_list_parent = rl.parent;
  c.notes.may_return = true;
  return go_on();
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::ChannelJoinDenied& jd) {
  c.notes.denied_channel = jd.channel_id;
  return go_on();
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::PinJoined& pj) {
  if (c.pending_join) {
    c.pending_join->password = pj.password;
  } else {
    c.join_confirmation = JoinConfirmation{pj.channel_id, pj.password};
  }
  return go_on();
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::Notice& n) {
  if (auto name = missing_channel_name(n.text)) c.notes.missing_channel_name = std::string(*name);
  return go_on();
}

asio::awaitable<Arrival> on(SessionContext& c, const messages::VideoQualityWanted&) {
  c.notes.quality_wanted = true;
  return go_on();
}

// ---- pieces of transfers (avatars, files, maps, the pushed build)
asio::awaitable<Arrival> on(SessionContext&, const messages::AvatarPiece&) { return to_transfers(); }
asio::awaitable<Arrival> on(SessionContext&, const messages::ClientUpdateUnavailable&) { return to_transfers(); }
asio::awaitable<Arrival> on(SessionContext&, const messages::ClientUpdateChunk&) { return to_transfers(); }
asio::awaitable<Arrival> on(SessionContext&, const messages::ClientUpdateSignature&) { return to_transfers(); }
asio::awaitable<Arrival> on(SessionContext&, const messages::FilePiece&) { return to_transfers(); }
asio::awaitable<Arrival> on(SessionContext&, const messages::FileUnavailable&) { return to_transfers(); }
asio::awaitable<Arrival> on(SessionContext&, const messages::FileDeleted&) { return to_transfers(); }

// ---- after the dispatcher: the return to the desired channel

// A new login starts the return afresh.
void restart_return(SessionContext& c) {
  c.last_return = ReturnRequest{};
  c.return_retried = false;
  c.return_started = c.now();
}

// Does the user list of `ch` confirm our own join request (or the desired
// channel)? Under the State lock, after the dispatcher has applied the list.
void confirm_join(SessionContext& c, std::uint32_t ch) {
  with_state(c, [&](state::State& st) {
    const auto first_is = [&](std::uint32_t id) { return !st.channel_list.empty() && st.channel_list.front().id == id; };
    bool confirmed = false;
    if (c.pending_join) {
      const PendingJoin& pj = *c.pending_join;
      if (pj.channel_id) {
        confirmed = *pj.channel_id == ch;
      } else if (pj.name) {
        if (const auto* listed = st.find_channel(st.resolve_room(ch))) {
          confirmed = listed->name == *pj.name;
        } else {
          confirmed = !first_is(ch);
        }
      } else {
        confirmed = !first_is(ch);
      }
    }
    if (confirmed) {
      c.join_confirmation = JoinConfirmation{ch, std::move(c.pending_join->password)};
      c.pending_join.reset();
    } else if (st.desired && st.is_desired_channel(ch) && (!c.last_return.by_id || c.last_return.channel_id == ch)) {
      c.join_confirmation = JoinConfirmation{ch, std::nullopt};
    }
    return 0;
  });
}

// Whether the user is away from the desired place, and where the return
// goes when this message may start one.
void look_for_return(SessionContext& c) {
  with_state(c, [&](state::State& st) {
    refresh_allowed(c, st);
    c.away_from_desired = false;
    if (st.desired) {
      if (!st.current_channel) {
        c.away_from_desired = true;
      } else {
        const std::uint32_t r = st.resolve_room(*st.current_channel);
        if (r != st.desired->channel_id) {
          c.away_from_desired = true;
        } else if (const auto* listed = st.find_channel(r)) {
          c.away_from_desired = listed->name != st.desired->channel_name;
        }
      }
    }
    c.rejoin_target = c.notes.may_return ? rejoin_target_locked(st) : ReturnTarget{};
    if (c.notes.quality_wanted) c.loss_level = recent_wanted_loss(st);
    return 0;
  });
  if (c.away_from_desired && !c.return_started) {
    c.return_started = c.now();
    c.return_retried = false;
  }
}

// Why the return is given up after this message, if it is.
std::optional<std::string_view> return_refused(const SessionContext& c) {
  if (!c.away_from_desired) return std::nullopt;
  const auto& d = c.notes.denied_channel;
  const auto& m = c.notes.missing_channel_name;
  if (d && ((c.last_return.by_id && c.last_return.channel_id == *d) || (c.last_return.name && (!c.pending_join || !c.pending_join->channel_id))))
    return texts::kReturnDenied;
  if (m && c.last_return.name && *m == *c.last_return.name) return texts::kReturnChannelGone;
  return std::nullopt;
}

asio::awaitable<End> after_dispatch(SessionContext& c) {
  if (c.notes.logged_in) restart_return(c);
  if (c.notes.user_list_channel) confirm_join(c, *c.notes.user_list_channel);
  // Remember a confirmed join.
  if (c.join_confirmation && remember_desired(c, c.join_confirmation->channel_id, c.join_confirmation->password)) {
    c.join_confirmation.reset();
    c.return_started.reset();
  }
  // A remembered room that the room list no longer holds.
  if (c.notes.room_list_parent) {
    std::optional<VanishedRoom> gone;
    forget_vanished_room(c.parts.state, c.parts.repaint, *c.notes.room_list_parent, gone);
    if (gone) c.log(fmt::format(fmt::runtime(texts::kLogRoomGone), gone->room_name, gone->channel_name));
  }
  look_for_return(c);
  // Send the return; the same request is never sent twice in a row.
  const ReturnTarget& t = c.rejoin_target;
  const bool repeated = (t.kind == ReturnTarget::Kind::ById && c.last_return.by_id && c.last_return.channel_id == t.channel_id) ||
                        (t.kind == ReturnTarget::Kind::ByName && c.last_return.name == t.name);
  if (t.kind != ReturnTarget::Kind::None && !repeated) {
    auto r = co_await return_to_channel(c, t);
    if (!r) co_return std::move(r.error());
    if (r->sent) record_return(c, t, std::move(*r->sent));
  }
  // Giving the return up.
  const std::optional<std::string_view> reason = return_refused(c);
  if (c.notes.denied_channel || c.notes.missing_channel_name) c.pending_join.reset();
  if (reason) {
    c.return_started.reset();
    if (abandon_return(c, *reason))
      if (auto s = co_await send_voice_off(c); !s) co_return lost_connection(s.error());
    with_state(c, [&](state::State& st) {
      refresh_allowed(c, st);
      return 0;
    });
  }
  // The channel's proxy, now that the channel may have changed.
  co_return co_await proxy_rerequest(c);
}

asio::awaitable<End> on_frame(SessionContext& c, std::optional<Bytes> frame) {
  using namespace messages;
  if (!frame) co_return reader_gone(c.reader_end->why());
  if (c.stalled) {
    c.stalled = false;
    c.log(texts::kLogStallOver);
    update_state(c.parts.state, c.parts.repaint, [](state::State& st) { st.server_stalled = false; });
  }
  auto plain = crypto::open_blob(c.conn->noise, *frame);
  if (!plain) co_return lost(texts::kDecryptFailed);
  auto decoded = decode_control_msg(*plain);
  if (!decoded) co_return lost(texts::kDecodeFailed);
  ControlMsg& msg = *decoded;

  c.notes = IncomingNotes{};
  const auto arrive = [&](const auto& m) { return on(c, m); };
  Arrival a = co_await msg.visit(arrive);
  if (a.end) co_return std::move(a.end);
  if (a.next == Arrival::Next::Consumed) co_return std::nullopt;
  if (a.next == Arrival::Next::Transfers) {
    co_return co_await c.hooks.transfer(c, msg);
  }

  // The tone gate.
  c.tones_suppressed = c.parts.voice_prefs->read([](const state::VoicePrefs& v) {
    return !state::notification_tones_allowed(v.deafened, v.notify_sound, v.notify_dnd_in_call, v.voice_active);
  });
  play_event_tones(msg, c.parts.state, c.parts.audio.cmd_tx, c.user_id, c.args.nickname, c.first_list_seen, c.parts.speaking_resend,
                   c.tones_suppressed);
  if (c.hooks.apply_server_msg(msg, c.parts.state, c.parts.repaint)) co_return SessionEnd::refused();
  co_return co_await after_dispatch(c);
}

// ---------------------------------------------------------------- timers

asio::awaitable<End> on_keepalive(SessionContext& c) {
  // Return supervision.
  if (c.return_started) {
    const bool still_out = with_state(c, [](state::State& st) { return st.desired.has_value() && !st.in_desired_channel(); });
    const bool overdue = c.now() - *c.return_started > kReturnPatience;
    if (still_out && overdue && !c.return_retried) {
      c.return_retried = true;
      c.return_started = c.now();
      c.last_return = ReturnRequest{};
      const ReturnTarget t = with_state(c, [&](state::State& st) { return rejoin_target_locked(st); });
      auto r = co_await return_to_channel(c, t);
      if (!r) co_return std::move(r.error());
      if (r->sent) record_return(c, t, std::move(*r->sent));
    } else if (still_out && overdue) {
      c.return_started.reset();
      if (abandon_return(c, texts::kReturnNoAnswer))
        if (auto s = co_await send_voice_off(c); !s) co_return lost_connection(s.error());
    } else if (!still_out) {
      c.return_started.reset();
    }
  }
  // Flags.
  with_state(c, [&](state::State& st) {
    refresh_allowed(c, st);
    c.loss_level = recent_wanted_loss(st);
    return 0;
  });
  // Telemetry: lines whose send fails are lost; the ring is empty either way.
  auto lines = c.options.take_recent ? c.options.take_recent() : clientlog::take_recent();
  for (auto& line : lines) {
    const messages::ControlMsg out = messages::Feedback{1, std::move(line), std::nullopt};
    (void)co_await c.send(out);
  }
  // The channel's proxy.
  if (auto end = co_await proxy_rerequest(c)) co_return end;
  // Silence.
  const std::uint64_t since = ms_since(c.started_at, c.now());
  const std::uint64_t rx = c.last_rx_ms->load(std::memory_order_relaxed);
  const std::uint64_t silence = since > rx ? since - rx : 0;
  if (silence > static_cast<std::uint64_t>(kSilenceLimitMs.count())) {
    c.log(fmt::format(fmt::runtime(texts::kLogSilence), silence));
    co_return lost(texts::kServerSilent);
  }
  // A sound server answers every Ping within one interval: a whole one with
  // nothing at all is a stall the user must see now, not when the silence
  // limit ends the session.
  if (!c.stalled && silence >= static_cast<std::uint64_t>(std::chrono::milliseconds(kKeepaliveInterval).count())) {
    c.stalled = true;
    c.log(fmt::format(fmt::runtime(texts::kLogStalled), silence));
    update_state(c.parts.state, c.parts.repaint, [](state::State& st) { st.server_stalled = true; });
  }
  // Ping.
  const messages::ControlMsg ping = messages::Ping{};
  if (auto s = co_await c.send(ping); !s) co_return lost_connection(s.error());
  c.ping_sent_at = c.now();
  // The voice channel's hello.
  co_await send_hello(c, true);
  co_return std::nullopt;
}

asio::awaitable<End> on_token_timer(SessionContext& c) {
  auto token = std::exchange(c.held_token, std::nullopt);
  if (!token) co_return std::nullopt;
  if (is_own_host_in(c.args.address, c.options.connect.own_hosts)) {
    const messages::ControlMsg out = messages::AuthToken{std::move(*token)};
    if (auto s = co_await c.send(out); !s) co_return lost_connection(s.error());
  } else {
    c.log(texts::kLogNoNonce);  // a raw token never goes to another operator's server
  }
  co_return std::nullopt;
}

asio::awaitable<End> on_command(SessionContext& c, std::optional<NetCommand> cmd) {
  if (auto end = ending_command(cmd)) co_return end;
  if (auto* lt = std::get_if<cmd::LoginWithToken>(&*cmd)) {
    if (c.fed_nonce) {
      if (c.options.device_key) {
        auto hash = proof_hash_for(c.args.address, c.udp_secret.has_value(), c.conn->noise.handshake_hash());
        spawn_token_login(c.services, c.args.address, lt->token, *c.fed_nonce, c.internal_tx, hash, c.options.device_key);
      }
    } else {
      c.held_token = std::move(lt->token);
      if (c.session_id) c.token_deadline = c.now() + kTokenGrace;
    }
    co_return std::nullopt;
  }
  co_return co_await command_step(c, std::move(*cmd));
}

// ---------------------------------------------------------------- the loop

SelectTurn prepare_turn(SessionContext& c) {
  SelectTurn t;
  if (c.paced_frame) {
    t.pacing_due = c.paced_frame->next_send_at;
  } else if (!c.video_queue.empty()) {
    t.pacing_due = c.now();
  }
  t.upload_pending = c.hooks.upload_pending(c);
  if (c.held_token && !c.fed_nonce) t.token_due = c.token_deadline;
  return t;
}

asio::awaitable<SessionEnd> session_loop(SessionContext& c, SessionSelect& sel) {
  for (;;) {
    SelectEvent ev = co_await sel.next(prepare_turn(c));
    if (c.options.turns) c.options.turns->fetch_add(1, std::memory_order_relaxed);
    End end;
    switch (ev.kind) {
      case SelectEvent::Kind::Frame: end = co_await on_frame(c, std::move(ev.bytes)); break;
      case SelectEvent::Kind::Command: end = co_await on_command(c, std::move(ev.command)); break;
      case SelectEvent::Kind::Speaking: end = co_await on_speaking(c, ev.speaking); break;
      case SelectEvent::Kind::Voice: co_await on_audio_frame(c, std::move(ev.bytes), false); break;
      case SelectEvent::Kind::SharedSound: co_await on_audio_frame(c, std::move(ev.bytes), true); break;
      case SelectEvent::Kind::Video: on_video(c, std::move(ev.video)); break;
      case SelectEvent::Kind::PacingDue: co_await on_pacing(c); break;
      case SelectEvent::Kind::UploadStep:
        end = co_await c.hooks.upload_step(c);
        break;
      case SelectEvent::Kind::Internal:
        if (auto s = co_await c.send(*ev.internal); !s) end = lost_connection(s.error());
        break;
      case SelectEvent::Kind::TokenTimer: end = co_await on_token_timer(c); break;
      case SelectEvent::Kind::KeepaliveTick: end = co_await on_keepalive(c); break;
      case SelectEvent::Kind::AllDisabled:
        // The frame, command and keepalive branches never close for good
        // without an event that ends the session first.
        end = lost(texts::kServerClosed);
        break;
    }
    if (end) co_return std::move(*end);
  }
}

// Ends the side tasks the session started, whatever way it leaves.
struct Teardown {
  SessionContext& c;
  std::shared_ptr<Socket> reader;
  ~Teardown() {
    std::error_code ignored;
    if (reader) reader->shutdown(Socket::shutdown_both, ignored);  // ends the reader task
    c.tcp_media_tx.reset();  // the receive task ends with its relay channel
    if (c.udp_abort) std::exchange(c.udp_abort, nullptr)();
    if (c.udp_socket) c.udp_socket->close(ignored);
    // The next session hands the user ids out again.
    c.parts.audio.mixer_tx.send(audio::forget_all_streams());
  }
};

}  // namespace

SessionEnd lost_connection(const IoError& e) {
  std::string reason = fmt::format(fmt::runtime(texts::kWriteFailed), e.text);
  if (!e.detail.empty()) clientlog::append_line(fmt::format(fmt::runtime(texts::kLogConnectError), "сеанс", reason, e.detail));
  return SessionEnd::lost(std::move(reason));
}

asio::awaitable<tl::expected<void, IoError>> SessionContext::send(const messages::ControlMsg& msg) {
  co_return co_await send_frame(conn->writer, conn->noise, msg);
}

asio::awaitable<tl::expected<void, IoError>> SessionContext::send_encoded(const Bytes& encoded) {
  co_return co_await send_encoded_frame(conn->writer, conn->noise, encoded);
}

std::string voice_host(std::string_view address) {
  auto colon = address.rfind(':');
  return std::string(colon == std::string_view::npos ? address : address.substr(0, colon));
}

asio::awaitable<SessionEnd> run_session(SessionArgs& a, const SessionOptions& options) {
  auto ex = co_await asio::this_coro::executor;
  auto& p = a.parts;
  SessionContext c(a, options);
  MonotonicClock& clock = c.clock();

  // Start: nothing produced before this session leaves in it.
  drain(p.voice_frames);
  drain(p.shared_sound);
  drain(p.speaking);
  drain(p.video);
  c.video_stats.window_start = clock.now();
  c.udp_token = fresh_udp_token();
  set_session_server(p.state, p.repaint, a.address);

  {
    ConnectPhase phase(ex, clock, clock.now() + kConnectDeadline, p,
                       [&, token = c.udp_token] { return attempt(a.nickname, a.admin_pass, a.address, token, options.connect); },
                       options.select_seed);
    while (!c.conn) {
      ConnectEvent ev = co_await phase.next();
      if (options.turns) options.turns->fetch_add(1, std::memory_order_relaxed);
      switch (ev.kind) {
        case ConnectEvent::Kind::Finished:
          if (!*ev.result) co_return SessionEnd::lost(ev.result->error());
          c.conn.emplace(std::move(**ev.result));
          break;
        case ConnectEvent::Kind::DeadlinePassed:
          co_return lost(texts::kConnectTimeout);
        case ConnectEvent::Kind::Command: {
          std::optional<NetCommand> cmd = ev.closed ? std::nullopt : std::move(ev.command);
          if (auto end = ending_command(cmd)) co_return std::move(*end);
          serve_serverless_command(a.services, p, *cmd);
          break;
        }
        default:
          break;  // media while connecting is thrown away
      }
    }
  }

  // After connect.
  // Bounded: the reader waits for room, so a server that sends faster than
  // the session takes waits in its own socket (frame_io.h).
  auto frames = make_channel<Bytes>(kFrameQueue);
  c.frames_rx = std::move(frames.second);
  c.started_at = clock.now();
  c.last_rx_ms->store(0);
  spawn_detached(a.services.workers,
                 read_frames_task(a.services.clocks.mono, c.started_at, c.conn->reader, c.last_rx_ms, std::move(frames.first), c.reader_end));
  Teardown teardown{c, c.conn->reader};
  c.host = voice_host(a.address);
  clear_rtt(c.parts.state, c.parts.repaint);
  auto internal = make_unbounded_channel<messages::ControlMsg>();  // bounded by its producers: session_context.h
  c.internal_tx = std::move(internal.first);
  c.internal_rx = std::move(internal.second);
  c.token_deadline = clock.now() + kTokenUnarmed;

  SessionSelect sel(ex, clock, c.frames_rx, p, c.internal_rx, clock.now(), options.select_seed);
  co_return co_await session_loop(c, sel);
}

SessionRunner session_runner(SessionOptions options) {
  return [options = std::move(options)](SessionArgs& a) { return run_session(a, options); };
}

}  // namespace net
