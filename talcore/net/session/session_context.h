#pragma once
// SessionContext: the session task's own state, from the connect to the
// end. Only the session task touches it; the cells it shares with other
// tasks (last_rx_ms, media_keys, reader_end) are atomics or carry their own
// lock.
// Asio header: network code only.

#include <atomic>
#include <asio/ip/udp.hpp>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/connection/frame_io.h"
#include "net/session/session.h"
#include "net/transfers/transfers.h"
#include "net/transfers/uploads.h"

namespace net {

struct JoinConfirmation {
  std::uint32_t channel_id = 0;
  std::optional<std::string> password;
};

// Facts of the message being handled, written by its arrival step, for
// the steps after the dispatcher (the return to the desired channel).
struct IncomingNotes {
  bool logged_in = false;       // LoginOk: the return starts afresh
  bool may_return = false;      // LoginOk, ChannelListUpdate, RoomListUpdate: a return may be sent
  bool quality_wanted = false;  // VideoQualityWanted: the viewers' loss is read again
  std::optional<std::uint32_t> user_list_channel;  // UserListUpdate: may confirm our join
  std::optional<std::uint32_t> room_list_parent;
  std::optional<std::uint32_t> denied_channel;
  std::optional<std::string> missing_channel_name;
};

// The relay of media over the control connection (tcp_media_tx below): a
// second and more of voice from a whole channel.
inline constexpr std::size_t kTcpMediaQueue = 256;

struct SessionContext {
  SessionContext(SessionArgs& a, const SessionOptions& o) : args(a), parts(a.parts), services(a.services), options(o), hooks(with_own_seams(o.hooks)) {}

  SessionArgs& args;
  NetThreadParts& parts;
  const NetServices& services;
  const SessionOptions& options;
  const SessionHooks hooks;  // every seam set

  MonotonicClock& clock() const { return *services.clocks.mono; }
  MonoTime now() const { return clock().now(); }

  // ---- connection
  std::optional<ServerConnection> conn;
  Receiver<Bytes> frames_rx;
  std::shared_ptr<ReaderEnd> reader_end = std::make_shared<ReaderEnd>();  // why frames_rx closed
  MonoTime started_at{};
  std::shared_ptr<std::atomic<std::uint64_t>> last_rx_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  UdpToken udp_token{};
  std::string host;  // the voice address's host part

  // ---- login results
  std::optional<std::uint64_t> session_id;
  std::optional<std::uint64_t> user_id;
  std::optional<crypto::Bytes32> voice_key;
  std::uint32_t current_channel = 0;

  // ---- media keys and the voice channel
  MediaKeyHandle media_keys = std::make_shared<MediaKeyState>();
  std::shared_ptr<asio::ip::udp::socket> udp_socket;
  UdpTaskAbort udp_abort;
  // Media the server relays over the control connection, to the receive
  // task: at most kTcpMediaQueue waiting; one more is dropped and counted
  // (live media, and the server decides how much it sends).
  std::optional<Sender<Bytes>> tcp_media_tx;
  bool tcp_fallback = false;
  std::optional<crypto::Bytes32> udp_secret;
  std::uint64_t hello_counter = 0;

  // ---- outgoing media
  std::uint32_t voice_seq = 0;
  std::uint32_t shared_seq = 0;
  std::uint32_t video_seq = 0;
  bool voice_allowed = true;
  bool media_allowed = true;
  std::uint8_t loss_level = 0;
  std::optional<MonoTime> last_hold_log;
  std::deque<VideoQueueEntry> video_queue;
  std::optional<VideoSendBatch> paced_frame;
  VideoSendStats video_stats;

  // ---- timers
  std::optional<MonoTime> ping_sent_at;
  // State::server_stalled as this session last set it: cleared by the next
  // frame, so a frame costs a lock only when the stall was shown.
  bool stalled = false;
  MonoTime token_deadline{};
  std::optional<std::string> held_token;
  std::optional<std::string> fed_nonce;
  // The members of the last user list, sorted: who left is told the mixer.
  std::vector<std::uint64_t> channel_users;
  std::optional<MonoTime> return_started;
  bool return_retried = false;
  ReturnRequest last_return;

  // ---- internal channel (side tasks hand messages back through it).
  // Unbounded: its only producers are token logins, each of which sends
  // one message and ends, and each starts for one token the session held
  // (a FedChallenge takes it) or one LoginWithToken command (bounded by the
  // command queue), so what waits here never outnumbers those.
  Sender<messages::ControlMsg> internal_tx;
  Receiver<messages::ControlMsg> internal_rx;

  // ---- transfers: the upload in progress, avatars being put together and
  // the pushed build (the download tables and the update flag are the
  // command step's)
  UploadSlot uploads;
  AvatarAssemblies avatar_pieces;
  messages::Bytes update_buffer;

  // ---- incoming frames
  bool tones_suppressed = false;
  bool first_list_seen = false;
  std::optional<JoinConfirmation> join_confirmation;
  bool away_from_desired = false;
  ReturnTarget rejoin_target;
  IncomingNotes notes;
  std::optional<PendingJoin> pending_join;

  // ---- transfers the user asked for (filled by the piece reception)
  std::map<std::uint64_t, PendingDownload> pending_downloads;   // by file id
  std::map<std::uint64_t, Bytes> pending_map_downloads;         // by file id
  // RequestUpdate was written: the server's update pieces are taken in.
  bool update_receiving = false;

  // Writes one control message; the session ends on failure unless the
  // caller ignores it.
  asio::awaitable<tl::expected<void, IoError>> send(const messages::ControlMsg& msg);
  // The same for a message encoded already (the command step checks the
  // encoded bytes before it writes them).
  asio::awaitable<tl::expected<void, IoError>> send_encoded(const Bytes& encoded);
  void log(std::string_view line) const { services.write_log(line); }
};

// "обрыв соединения: {}" for a failed write.
SessionEnd lost_connection(const IoError& e);

}  // namespace net
