#pragma once
// The session loop's test rig: an in-process server on loopback (FakeServer:
// NN or NK responder, then sealed frames, every client message decoded into
// `got`) and SessionRig, which runs one session in virtual time. The
// server's frames are real; every timing rule of the session reads a
// ManualClock that the test moves. The io_context is only run for short
// real slices so loopback bytes can arrive.

#include "net/session/session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <deque>
#include <fstream>

#include "crypto/blob.h"
#include "crypto/noise.h"
#include "messages/codec.h"
#include "net/connection/frame_io.h"
#include "net/base/runtime_names.h"
#include "runtime/select.h"
#include "support/scratch.h"

namespace net::testrig {

using namespace std::chrono_literals;

// The server side: NN responder, then sealed frames. Writes are made
// synchronously from the test thread between slices of the io_context.
class FakeServer {
 public:
  // `nk`: answer as an own server (NK with the test build's static key).
  explicit FakeServer(asio::io_context& io, bool handshake = true, bool nk = false)
      : io_(io), acc_(io, {asio::ip::address_v4::loopback(), 0}), udp_(io, {asio::ip::address_v4::loopback(), 0}), nk_(nk) {
    asio::co_spawn(io, serve(this, handshake), asio::detached);
  }
  std::string address() const { return fmt::format("127.0.0.1:{}", acc_.local_endpoint().port()); }
  std::uint16_t voice_port() const { return udp_.local_endpoint().port(); }

  void send(const messages::ControlMsg& m) {
    auto enc = messages::encode_control_msg(m);
    ASSERT_TRUE(enc);
    send_sealed(*enc);
  }
  // Any plaintext, sealed as one frame (it need not decode as a message).
  void send_sealed(const Bytes& plain) {
    auto sealed = crypto::seal_blob(*noise_, plain);
    ASSERT_TRUE(sealed);
    // One write: a split one would wait for the peer's delayed ACK (Nagle).
    auto len = frame_length_bytes(sealed->size());
    Bytes frame(len.begin(), len.end());
    frame.insert(frame.end(), sealed->begin(), sealed->end());
    if (writing_) return enqueue(std::move(frame));  // behind the queue, whole
    asio::write(*sock_, asio::buffer(frame));
  }
  // Bytes as they are, no frame rule: a hostile server's lengths and junk.
  void send_raw(const Bytes& bytes) { asio::write(*sock_, asio::buffer(bytes)); }
  // Ends the server's sending side: the client reads the end of the stream.
  void shutdown_send() { sock_->shutdown(asio::ip::tcp::socket::shutdown_send); }
  // Closes with a reset (no lingering): the client's read fails.
  void reset() {
    sock_->set_option(asio::socket_base::linger(true, 0));
    sock_->close();
  }
  // Sends without blocking, for floods: the frames leave from the
  // io_context while the rig slices, so the single-threaded test never
  // waits on a full socket. While frames are queued, send() queues too.
  void queue(const messages::ControlMsg& m) {
    auto enc = messages::encode_control_msg(m);
    ASSERT_TRUE(enc);
    auto sealed = crypto::seal_blob(*noise_, *enc);
    ASSERT_TRUE(sealed);
    auto len = frame_length_bytes(sealed->size());
    Bytes frame(len.begin(), len.end());
    frame.insert(frame.end(), sealed->begin(), sealed->end());
    enqueue(std::move(frame));
  }
  std::size_t queued_bytes() const { return queued_; }
  bool connected() const { return noise_.has_value(); }
  // Tags of what the client sent, in order.
  std::vector<std::size_t> tags() const {
    std::vector<std::size_t> t;
    for (auto& m : got) t.push_back(m.index());
    return t;
  }
  std::size_t count(std::size_t tag) const {
    std::size_t n = 0;
    for (auto& m : got) n += m.index() == tag;
    return n;
  }
  std::size_t datagrams() {
    std::size_t n = 0;
    std::error_code ec;
    while (udp_.available(ec) > 0) {
      std::array<std::uint8_t, 2048> b;
      udp_.receive(asio::buffer(b), 0, ec);
      ++n;
    }
    return n;
  }

  // The client's media socket, learnt from a datagram it sent (its hello);
  // the datagrams read on the way are counted as datagrams() counts them.
  std::optional<asio::ip::udp::endpoint> media_peer() {
    std::error_code ec;
    while (!media_peer_ && udp_.available(ec) > 0) {
      std::array<std::uint8_t, 2048> b;
      asio::ip::udp::endpoint from;
      udp_.receive_from(asio::buffer(b), from, 0, ec);
      if (!ec) media_peer_ = from;
    }
    return media_peer_;
  }
  // One datagram to the client's media socket (media_peer() first).
  bool send_datagram(const Bytes& d) {
    if (!media_peer_) return false;
    std::error_code ec;
    udp_.send_to(asio::buffer(d), *media_peer_, 0, ec);
    return !ec;
  }

  std::vector<messages::ControlMsg> got;
  bool auto_pong = true;
  bool closed = false;

 private:
  static asio::awaitable<void> serve(FakeServer* self, bool handshake) {
    auto [ec, s] = co_await self->acc_.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    self->sock_ = std::make_shared<asio::ip::tcp::socket>(std::move(s));
    self->sock_->set_option(asio::ip::tcp::no_delay(true));
    auto first = co_await read_frame(*self->sock_);
    if (first.kind != ReadOutcome::Kind::Frame) co_return;
    if (!handshake) {
      co_await read_frame(*self->sock_);  // silent until the client goes
      self->closed = true;
      co_return;
    }
    auto hs = self->nk_ ? crypto::responder_nk(crypto::SecretKey(fixture_key())) : crypto::responder_nn();
    if (!hs || !crypto::read_handshake(*hs, first.frame)) co_return;
    auto second = crypto::write_handshake(*hs);
    auto len = frame_length_bytes(second->size());
    asio::write(*self->sock_, asio::buffer(len));
    asio::write(*self->sock_, asio::buffer(*second));
    auto t = crypto::into_transport(std::move(*hs));
    self->noise_.emplace(std::move(*t));
    for (;;) {
      auto r = co_await read_frame(*self->sock_);
      if (r.kind != ReadOutcome::Kind::Frame) break;
      auto plain = crypto::open_blob(*self->noise_, r.frame);
      if (!plain) break;
      auto msg = messages::decode_control_msg(*plain);
      if (!msg) break;
      const bool ping = msg->holds<messages::Ping>();
      self->got.push_back(std::move(*msg));
      if (ping && self->auto_pong) self->send(messages::Pong{});
    }
    self->closed = true;
  }

  void enqueue(Bytes frame) {
    queued_ += frame.size();
    out_.push_back(std::move(frame));
    if (!writing_) {
      writing_ = true;
      asio::co_spawn(io_, drain(this, sock_), asio::detached);
    }
  }
  static asio::awaitable<void> drain(FakeServer* self, std::shared_ptr<asio::ip::tcp::socket> sock) {
    while (!self->out_.empty()) {
      Bytes f = std::move(self->out_.front());
      self->out_.pop_front();
      auto [ec, n] = co_await asio::async_write(*sock, asio::buffer(f), asio::experimental::as_tuple(asio::use_awaitable));
      self->queued_ -= f.size();
      if (ec) {
        self->out_.clear();
        self->queued_ = 0;
      }
    }
    self->writing_ = false;
  }

  // The private half of the build's default pinned server key.
  static crypto::Bytes32 fixture_key() {
    std::ifstream f(std::string(TAL_TEST_SOURCE_DIR) + "/tests/e2e/fixtures/server_static_key.hex");
    std::string hex;
    f >> hex;
    crypto::Bytes32 k{};
    for (std::size_t i = 0; i < k.size() && 2 * i + 1 < hex.size(); ++i) k[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return k;
  }

  asio::io_context& io_;
  asio::ip::tcp::acceptor acc_;
  asio::ip::udp::socket udp_;
  std::optional<asio::ip::udp::endpoint> media_peer_;
  std::shared_ptr<asio::ip::tcp::socket> sock_;
  std::optional<crypto::NoiseSession> noise_;
  bool nk_ = false;
  std::deque<Bytes> out_;  // queued frames, oldest first
  std::size_t queued_ = 0;
  bool writing_ = false;
};

struct SessionRig {
  // The dispatcher writes the client log: keep it in a scratch folder.
  tal_test::ScratchDir appdata;
  tal_test::EnvOverride appdata_env{"APPDATA", appdata.path().string()};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  MonoTime t0 = clock->mono_now();
  asio::io_context io;
  NetThreadParts parts;
  NetServices services;
  Sender<NetCommand> cmd_tx;
  Sender<Bytes> voice_tx, sound_tx;
  Sender<std::uint8_t> speaking_tx;
  Sender<EncodedVideoFrame> video_tx;
  SessionOptions options;
  std::vector<std::string> log;
  std::optional<SessionEnd> end;
  MonoTime ended_at{};
  std::optional<SessionArgs> args;

  explicit SessionRig(bool close_media = false) {
    parts.state = state::make_shared_state();
    auto [c_tx, c_rx] = make_unbounded_channel<NetCommand>();
    cmd_tx = std::move(c_tx);
    parts.commands = std::move(c_rx);
    auto [v_tx, v_rx] = make_unbounded_channel<Bytes>();
    auto [s_tx, s_rx] = make_unbounded_channel<Bytes>();
    auto [k_tx, k_rx] = make_unbounded_channel<std::uint8_t>();
    auto [d_tx, d_rx] = make_unbounded_channel<EncodedVideoFrame>();
    if (!close_media) {
      voice_tx = std::move(v_tx);
      sound_tx = std::move(s_tx);
      speaking_tx = std::move(k_tx);
      video_tx = std::move(d_tx);
    }  // else every sender goes now: the four channels are closed
    parts.voice_frames = std::move(v_rx);
    parts.shared_sound = std::move(s_rx);
    parts.speaking = std::move(k_rx);
    parts.video = std::move(d_rx);
    parts.voice_prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
    parts.ptt_key_held = std::make_shared<std::atomic<bool>>(false);
    parts.speaking_resend = std::make_shared<std::atomic<bool>>(false);
    services.workers = io.get_executor();
    services.clocks = Clocks::manual(clock);
    services.log = [this](std::string_view l) { log.emplace_back(l); };
    options.select_seed = 11;
    options.turns = std::make_shared<std::atomic<std::uint64_t>>(0);
    options.take_recent = [] { return std::vector<std::string>{}; };
  }

  void start(const std::string& address) {
    args.emplace(SessionArgs{address, "Вася", std::nullopt, parts, services});
    asio::co_spawn(io, run_session(*args, options), [this](std::exception_ptr e, SessionEnd r) {
      if (e) std::rethrow_exception(e);
      end = std::move(r);
      ended_at = clock->mono_now();
    });
    slice();
  }
  // One short real slice: loopback bytes arrive, handlers run.
  void slice(std::chrono::milliseconds d = 30ms) {
    io.restart();
    io.run_for(d);
  }
  template <class F>
  bool slice_until(F&& cond) {
    for (int i = 0; i < 200 && !cond(); ++i) slice(10ms);
    return cond();
  }
  // Moves virtual time to `t0 + at`, stopping at every armed deadline on
  // the way so that each timer fires at its own instant.
  void advance_to(MonoDuration at) {
    const MonoTime target = t0 + at;
    for (int i = 0; i < 10'000 && !end; ++i) {
      auto d = clock->next_deadline();
      if (!d || *d > target) break;
      clock->advance_to(*d);
      slice();
    }
    clock->advance_to(target);
    slice();
  }
  MonoDuration now() const { return clock->mono_now() - t0; }
};

inline messages::LoginOk login_ok(std::uint16_t voice_port, std::vector<std::pair<std::uint32_t, std::string>> channels = {{1, "Лобби"}}) {
  messages::LoginOk ok;
  ok.session_id = 7000;
  ok.your_user = 100;
  ok.voice_key.fill(7);
  ok.voice_port = voice_port;
  for (auto& [id, name] : channels) {
    messages::ChannelInfo ch;
    ch.id = id;
    ch.name = name;
    ok.channels.push_back(ch);
  }
  return ok;
}

}  // namespace net::testrig
