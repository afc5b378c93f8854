#pragma once
// What the test server's connections share: who is logged in, in which
// channel, with which keys; the UDP voice port that checks hellos and
// relays voice to the other members of the sender's channel; and the
// operator commands read from stdin. One mutex guards the member table and
// every member field another thread reads (user id, channel, nickname, keys,
// UDP address): those are written under it, and a member's own thread reads
// its own fields freely. Each member's TCP sends take that member's own
// send lock (its Noise state and its descriptor are not shared between
// threads).
//
// Extra stdout lines (see server.h for the others):
//   UDP <port> | HELLO <v1|v2> user=<u> counter=<n> mac=<ok|bad> |
//   VOICE user=<u> seq=<s> channel=<c> via=<udp|tcp> kind=<voice|shared> opens=<base|channel|none> |
//   RELAY from=<u> to=<v> via=<udp|tcp> | VIDEO from=<u> to=<v> seq=<frame_seq> | JOINED user=<u> channel=<c> | TEXT user=<u> channel=<c> body=<hex> |
//   STALLED user=<u> (operator "stall <u>": that connection is no longer read or written) |
//   JOIN-DENIED user=<u> name=<hex> (no such name) | JOIN-DENIED user=<u> channel=<c> (by name, wrong password) |
//   SPEAKING user=<u> on=<0|1> | HISTORY-OLDER channel=<c> before=<ts> lines=<n> more=<0|1> |
//   SENT <media-key|tcp-media|msg> ... | SENT media-key channel=<c> exclusive=<0|1> user=<u> (a login or join under --voice) |
//   PROXY channel=<c> ver=<v> <set|cleared> | REFUSED SetChannelProxy channel=<c> by=<u>
//   (RECV lines of SetChannelProxy carry "<masked, N bytes>" for a password)
//
// Operator commands (stdin, one per line):
//   media-key <channel> <64 hex digits> <0|1>   ChannelMediaKey to the channel's members
//   tcp-media <user>                            one TcpMedia to that user; its relays go over TCP from then on
//   send <user> <hex of an encoded ControlMsg>
//   drop <user>                                 ends that user's connection (DROPPED user=<u>), as a lost network would

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "messages/codec.h"
#include "server.h"

namespace testserver {

struct Member {
  unsigned index = 0;
  int fd = -1;
  Transport* transport = nullptr;
  std::mutex send_mutex;
  std::uint64_t user_id = 0;
  // The id LoginOk gives, set before it is sent: the client's voice hello can
  // arrive before user_id is set (a member for broadcasts only after LoginOk).
  std::atomic<std::uint64_t> login_user{0};
  std::uint64_t session_id = 0;
  std::string nickname;
  std::uint32_t channel = 1;
  std::array<std::uint8_t, 32> voice_key{};
  std::optional<std::array<std::uint8_t, 32>> udp_secret;
  std::array<std::uint8_t, 16> udp_token{};
  std::optional<sockaddr_in> udp_addr;
  bool relay_over_tcp = false;
  std::uint32_t keyed_channel = 0;  // the channel whose ChannelMediaKey it was last given; 0: none
  bool is_admin = false;  // signed in with the operator password (shown in user lists)
  // The operator's "stall": the connection stays open, but from now on
  // nothing more is read from it and nothing is written to it.
  std::atomic<bool> stalled{false};
  bool server_muted = false;                               // an admin's SetServerMute
  messages::UserStatus status = messages::UserStatus::Online;  // the member's SetStatus
};

struct ChannelKey {
  std::array<std::uint8_t, 32> key{};
  bool exclusive = false;
};

class Hub {
 public:
  explicit Hub(const Config& cfg) : cfg_(cfg) {}

  // Binds the UDP port on 127.0.0.1 and starts its thread; the port.
  tl::expected<std::uint16_t, std::string> start_udp();
  std::uint16_t udp_port() const { return udp_port_; }
  void start_operator_input();

  std::shared_ptr<Member> add(unsigned index, int fd, Transport* t);
  // What Login tells about a member, written under the member table's lock:
  // the UDP thread and the other connections read these fields under it.
  struct LoginFields {
    std::string nickname;
    std::array<std::uint8_t, 16> udp_token{};
    std::array<std::uint8_t, 32> voice_key{};
    std::uint64_t session_id = 0;
    std::optional<std::array<std::uint8_t, 32>> udp_secret;
    std::uint64_t login_user = 0;
  };
  void set_login(Member& m, LoginFields f);
  void set_admin(Member& m, bool is_admin);
  // The member's own status, then its channel's user list again.
  void set_status(Member& m, messages::UserStatus status);
  // An admin mutes (or unmutes) a member for everybody: its channel's user
  // list again. False, and nothing changed, when `by` is no admin or the
  // user is not here.
  bool set_server_mute(const Member& by, std::uint64_t user, bool muted);
  // A member from now on: user lists and broadcasts include it.
  void enlist(Member& m, std::uint64_t user_id);
  // The member's connection is closing: later sends to it fail instead of
  // writing to a descriptor number the system may already have reused.
  void close_member(Member& m);
  void remove(unsigned index);
  // Sends to one member under its send lock.
  tl::expected<void, std::string> send(Member& m, const messages::ControlMsg& msg);

  // After LoginOk: the member's channel gets a fresh user list.
  void announce(const std::shared_ptr<Member>& m);
  void join(const std::shared_ptr<Member>& m, std::uint32_t channel);
  // A join by the channel's listed name: a channel created since the start
  // or read from --channels-json, else a --channels name (ids count from 1
  // in that order). A private channel refuses a wrong or missing password.
  void join_by_name(const std::shared_ptr<Member>& m, const std::string& name, const std::optional<std::string>& password);
  void text(const std::shared_ptr<Member>& m, const messages::TextMessage& t);
  // --voice: SetSpeaking becomes SpeakingUpdate to the channel's other members.
  void speaking(const std::shared_ptr<Member>& m, bool on);
  // The logged-in members of a channel, now (for the chat edits' replies).
  std::vector<std::shared_ptr<Member>> members_in(std::uint32_t channel);
  // The --history backlog: the page of lines before `before_ts`.
  void history_before(const std::shared_ptr<Member>& m, const messages::RequestChatHistoryBefore& r);
  // Every logged-in member, for the areas that send beyond one channel.
  std::vector<std::shared_ptr<Member>> logged_in();
  // A line of the member's channel from the server (a poll's message); its stamp.
  std::uint64_t post_line(const std::shared_ptr<Member>& m, const std::string& body);
  // One media datagram from a member (UDP, or TcpMedia over TCP).
  void media(const messages::Bytes& datagram, const sockaddr_in* from, const std::shared_ptr<Member>& via_tcp);
  // One more channel id may be joined (a channel created after the start).
  void add_channel() { ++extra_channels_; }

 private:
  void udp_loop();
  void relay_video(const messages::VideoPacket& p, const std::shared_ptr<Member>& via_tcp);
  void operator_command(const std::string& line);
  std::vector<messages::UserInfo> users_in(std::uint32_t channel);  // under mutex_
  void send_user_list(std::uint32_t channel);                        // under mutex_
  std::shared_ptr<Member> by_user(std::uint64_t user);               // under mutex_

  const Config& cfg_;
  std::mutex mutex_;
  std::map<unsigned, std::shared_ptr<Member>> members_;
  std::map<std::uint32_t, ChannelKey> keys_;
  // --voice: each channel's own key, made at its first join (the login's
  // channel counts as joined), sent to the member with every join.
  ChannelKey fresh_channel_key();
  void give_channel_key(Member& m, std::uint32_t channel);
  int udp_fd_ = -1;
  std::uint16_t udp_port_ = 0;
  std::atomic<std::uint32_t> extra_channels_{0};
};

// The --history backlog's page before a stamp: at most 50 lines, oldest
// first; has_more while older lines remain.
inline constexpr std::uint64_t kBacklogStart = 1'690'000'000'000, kBacklogStep = 600'000, kBacklogPage = 50;
struct BacklogPage {
  std::vector<messages::HistLine> lines;
  bool has_more = false;
};
BacklogPage backlog_page(unsigned count, std::uint64_t before_ts);

Hub& hub();
void init_hub(const Config& cfg);

}  // namespace testserver
