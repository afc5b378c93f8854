/*
 * Holds the connected members and passes chat, membership changes, voice and video between them.
 * Connection threads, the UDP thread and the operator's input thread all come in here, and mutex_
 * guards the members and channel keys. users_in, send_user_list, by_user, give_channel_key and
 * relay_video take no lock and expect the caller to hold mutex_. send takes only the member's
 * send_mutex, so it may be called with mutex_ held; the reverse order must not occur. A member
 * with user_id 0 is connected but gets no broadcasts until enlist gives it an id, and announce
 * then shows it to its channel.
 */
#include "hub.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

#include "crypto/media.h"
#include "dm_polls.h"
#include "script.h"
#include "sidebar.h"
#include "transfers.h"
#include "chat_edits.h"

namespace testserver {

namespace {
// Null until init_hub has run; hub() dereferences it without a check.
std::unique_ptr<Hub> g_hub;

std::string opens_text(bool base, bool channel) {
  if (base && channel) return "base,channel";
  if (base) return "base";
  if (channel) return "channel";
  return "none";
}
}  // namespace

Hub& hub() { return *g_hub; }
// Meant for one call before any thread starts: a second one would destroy the hub that the
// detached threads still use.
void init_hub(const Config& cfg) { g_hub = std::make_unique<Hub>(cfg); }

// Binds to port 0, so the system picks a free port, and returns that port. The receiving thread is
// detached and keeps `this`, so the hub must live as long as the process.
tl::expected<std::uint16_t, std::string> Hub::start_udp() {
  udp_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other interface
  if (udp_fd_ < 0 || ::bind(udp_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return tl::unexpected(std::string(std::strerror(errno)));
  // `addr` still holds port 0 here; getsockname fills in the one chosen.
  socklen_t len = sizeof addr;
  ::getsockname(udp_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  udp_port_ = ntohs(addr.sin_port);
  std::thread([this] { udp_loop(); }).detach();
  return udp_port_;
}

void Hub::udp_loop() {
  // Bounded by the process's time limit.
  for (;;) {
    // Larger than any UDP payload over IPv4 (65507 bytes), so a datagram is never cut.
    std::uint8_t buf[65536];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    ssize_t n = ::recvfrom(udp_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The null member tells media that the packet came by UDP and its sender must be found from
    // the packet itself.
    media(messages::Bytes(buf, buf + n), &from, nullptr);
  }
}

// Reads commands until standard input ends; the thread is detached and uses the hub, as the UDP
// one does.
void Hub::start_operator_input() {
  std::thread([this] {
    std::string line;
    while (std::getline(std::cin, line)) operator_command(line);
  }).detach();
}

// The transport is kept as a plain pointer and used by send, so it has to outlive the last send to
// this member.
std::shared_ptr<Member> Hub::add(unsigned index, int fd, Transport* t) {
  auto m = std::make_shared<Member>();
  m->index = index;
  m->fd = fd;
  m->transport = t;
  std::lock_guard lock(mutex_);
  members_[index] = m;
  return m;
}

// Set together under the lock because the UDP thread reads them. A non-zero login_user lets media
// match the member's hello even before enlist has set user_id.
void Hub::set_login(Member& m, LoginFields f) {
  std::lock_guard lock(mutex_);
  m.nickname = std::move(f.nickname);
  m.udp_token = f.udp_token;
  m.voice_key = f.voice_key;
  m.session_id = f.session_id;
  m.udp_secret = f.udp_secret;
  m.login_user = f.login_user;
}

void Hub::set_admin(Member& m, bool is_admin) {
  std::lock_guard lock(mutex_);
  m.is_admin = is_admin;
}

void Hub::set_status(Member& m, messages::UserStatus status) {
  std::lock_guard lock(mutex_);
  m.status = status;
  // Before enlist the member is in nobody's list, so there is nothing to refresh.
  if (m.user_id != 0) send_user_list(m.channel);
}

// False when `by` is no admin or the user is not connected. The new list goes to the target's
// channel, which may differ from the admin's.
bool Hub::set_server_mute(const Member& by, std::uint64_t user, bool muted) {
  std::lock_guard lock(mutex_);
  if (!by.is_admin) return false;
  auto target = by_user(user);
  if (!target) return false;
  target->server_muted = muted;
  send_user_list(target->channel);
  return true;
}

// From here on the member counts in lists and broadcasts, but nothing is sent yet; announce does
// that and so comes after.
void Hub::enlist(Member& m, std::uint64_t user_id) {
  std::lock_guard lock(mutex_);
  m.user_id = user_id;
}

// Takes send_mutex so that no send is in the middle of a write when the descriptor closes. The -1
// makes later sends fail and a second call do nothing; otherwise the number could already belong
// to a new connection.
void Hub::close_member(Member& m) {
  std::lock_guard lock(m.send_mutex);
  if (m.fd >= 0) ::close(m.fd);
  m.fd = -1;
}

void Hub::remove(unsigned index) {
  std::lock_guard lock(mutex_);
  auto it = members_.find(index);
  if (it == members_.end()) return;
  // Read before the erase, which may free the member. The list is sent after it, so it no longer
  // names the one who left.
  const std::uint32_t ch = it->second->channel;
  const bool logged_in = it->second->user_id != 0;
  members_.erase(it);
  if (logged_in) send_user_list(ch);
}

tl::expected<void, std::string> Hub::send(Member& m, const messages::ControlMsg& msg) {
  auto enc = messages::encode_control_msg(msg);
  if (!enc) return tl::unexpected(enc.error().display());
  // Sealing and writing happen under one lock, so frames go out in the order they were sealed and
  // two threads cannot mix their bytes on the descriptor.
  std::lock_guard lock(m.send_mutex);
  if (m.fd < 0) return tl::unexpected(std::string("соединение закрыто"));
  if (m.stalled.load()) return {};  // a stalled server answers nothing, and says nothing of it
  auto sealed = m.transport->seal(*enc);
  if (!sealed) return tl::unexpected(sealed.error());
  return write_frame(m.fd, *sealed);
}

std::vector<messages::UserInfo> Hub::users_in(std::uint32_t channel) {
  std::vector<messages::UserInfo> out;
  for (auto& [_, m] : members_) {
    if (m->user_id == 0 || m->channel != channel) continue;
    messages::UserInfo u;
    u.user_id = m->user_id;
    u.nickname = m->nickname;
    u.channel_id = channel;
    u.is_admin = m->is_admin;
    u.server_muted = m->server_muted;
    u.status = m->status;
    out.push_back(std::move(u));
  }
  return out;
}

// Sends the current list to everyone in it. Errors are dropped: a broken connection is cleaned up
// by its own thread and must not stop the rest.
void Hub::send_user_list(std::uint32_t channel) {
  messages::UserListUpdate ul{channel, users_in(channel)};
  for (auto& [_, m] : members_)
    if (m->user_id != 0 && m->channel == channel) (void)send(*m, ul);
  // An account per member, so direct messages have someone to go to.
  if (!cfg_.dm) return;
  // Pairs each user id with its account, for example 3 with 50003.
  messages::RosterAccounts ra{channel, {}};
  for (const auto& u : ul.users) ra.pairs.emplace_back(u.user_id, account_of(u.user_id));
  for (auto& [_, m] : members_)
    if (m->user_id != 0 && m->channel == channel) (void)send(*m, ra);
}

// Walks all members; null when nobody has the id.
std::shared_ptr<Member> Hub::by_user(std::uint64_t user) {
  for (auto& [_, m] : members_)
    if (m->user_id == user) return m;
  return nullptr;
}

// Sends in order: the user list to the whole channel, then the channel key and the newest history
// page to the new member alone.
void Hub::announce(const std::shared_ptr<Member>& m) {
  std::lock_guard lock(mutex_);
  send_user_list(m->channel);
  // The login puts the member in its first channel: that is a join too, and
  // without the channel's key it could open nobody's voice.
  give_channel_key(*m, m->channel);
  if (cfg_.history > 0) (void)send(*m, messages::ChatHistory{m->channel, backlog_page(cfg_.history, UINT64_MAX).lines});
}

// Makes a key on the first need when voice is on; later members get the same one. With voice off
// only a key set by the operator is given, and without one nothing is sent.
void Hub::give_channel_key(Member& m, std::uint32_t channel) {
  auto k = keys_.find(channel);
  if (k == keys_.end() && cfg_.voice) k = keys_.emplace(channel, fresh_channel_key()).first;
  if (k == keys_.end()) return;
  (void)send(m, messages::ChannelMediaKey{channel, k->second.key, k->second.exclusive});
  // The relays read this to choose the key for sealing: a member is sent channel-key media only
  // while this equals its channel.
  m.keyed_channel = channel;
  emit(fmt::format("SENT media-key channel={} exclusive={} user={}", channel, k->second.exclusive ? 1 : 0, m.user_id));
}

// The random device is shared by all calls, which mutex_ keeps apart.
ChannelKey Hub::fresh_channel_key() {
  static std::random_device rd;
  ChannelKey ck;
  for (auto& b : ck.key) b = static_cast<std::uint8_t>(rd());
  ck.exclusive = cfg_.voice_exclusive;
  return ck;
}

void Hub::join(const std::shared_ptr<Member>& m, std::uint32_t channel) {
  std::lock_guard lock(mutex_);
  // Channels count from 1. With three configured and two extra, 1 to 5 are accepted and 0 and 6
  // denied.
  if (channel == 0 || channel > cfg_.channels.size() + extra_channels_) {
    (void)send(*m, messages::ChannelJoinDenied{channel, "нет такого канала"});
    return;
  }
  const std::uint32_t old = m->channel;
  m->channel = channel;
  emit(fmt::format("JOINED user={} channel={}", m->user_id, channel));
  send_user_list(channel);
  // Joining the channel one is already in sends the list once, not twice.
  if (old != channel) send_user_list(old);
  give_channel_key(*m, channel);
  if (cfg_.history > 0) (void)send(*m, messages::ChatHistory{channel, backlog_page(cfg_.history, UINT64_MAX).lines});
}

// Computes a page of the made-up history instead of storing it, so equal arguments give equal
// lines. UINT64_MAX as before_ts asks for the newest page.
BacklogPage backlog_page(unsigned count, std::uint64_t before_ts) {
  BacklogPage page;
  // Line i (0 the oldest) is stamped kBacklogStart + i × 10 minutes.
  std::uint64_t end = count;  // lines [0, end) are older than before_ts
  // The division rounds up, since a line stamped exactly before_ts is not older. At 25 minutes
  // after the start it gives 3 (lines at 0, 10 and 20 minutes), at exactly 20 minutes 2. Stamps up
  // to the start are handled first because the unsigned subtraction would wrap.
  if (before_ts <= kBacklogStart) end = 0;
  else if (before_ts != UINT64_MAX) end = std::min<std::uint64_t>(count, (before_ts - kBacklogStart + kBacklogStep - 1) / kBacklogStep);
  // Takes the last kBacklogPage lines below `end`; when there are fewer, the page starts at 0 and
  // has_more is false.
  const std::uint64_t begin = end > kBacklogPage ? end - kBacklogPage : 0;
  for (std::uint64_t i = begin; i < end; ++i)
    page.lines.push_back(messages::HistLine{"Архив", fmt::format("Архивная строка {}", i), kBacklogStart + i * kBacklogStep, {}});
  page.has_more = begin > 0;
  return page;
}

// The channel id is only echoed, as the history is the same in each channel; echoing before_ts too
// lets the client match the page to its request.
void Hub::history_before(const std::shared_ptr<Member>& m, const messages::RequestChatHistoryBefore& r) {
  std::lock_guard lock(mutex_);
  const BacklogPage page = backlog_page(cfg_.history, r.before_ts);
  emit(fmt::format("HISTORY-OLDER channel={} before={} lines={} more={}", r.channel_id, r.before_ts, page.lines.size(),
                   page.has_more ? 1 : 0));
  (void)send(*m, messages::ChatHistoryOlder{r.channel_id, r.before_ts, page.lines, page.has_more});
}

// Looks in the sidebar's list first and in the configured names only if it is not there. The lock
// is taken just around the refusals, because join takes it itself.
void Hub::join_by_name(const std::shared_ptr<Member>& m, const std::string& name, const std::optional<std::string>& password) {
  std::uint32_t id = 0;
  if (auto listed = sidebar_channel_named(name)) {
    // The list as the members see it, created channels included.
    if (listed->password && password != listed->password) {
      std::lock_guard lock(mutex_);
      emit(fmt::format("JOIN-DENIED user={} channel={}", m->user_id, listed->id));
      (void)send(*m, messages::ChannelJoinDenied{listed->id, "Неверный пароль канала"});
      return;
    }
    id = listed->id;
  } else {
    // The id is the place in the list plus one, so the second name gives 2; if a name occurs twice
    // the last one wins.
    for (std::size_t i = 0; i < cfg_.channels.size(); ++i)
      if (cfg_.channels[i] == name) id = static_cast<std::uint32_t>(i + 1);
  }
  if (id == 0) {
    std::lock_guard lock(mutex_);
    emit(fmt::format("JOIN-DENIED user={} name={}", m->user_id,
                     to_hex({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()})));
    (void)send(*m, messages::ChannelJoinDenied{0, "нет такого канала"});
    return;
  }
  join(m, id);
}

// Relays to everyone in the channel, the sender included, who so learns the stamp that later
// edits, pins and reactions refer to.
void Hub::text(const std::shared_ptr<Member>& m, const messages::TextMessage& t) {
  std::lock_guard lock(mutex_);
  emit(fmt::format("TEXT user={} channel={} body={}", m->user_id, m->channel,
                   to_hex({reinterpret_cast<const std::uint8_t*>(t.body.data()), t.body.size()})));
  // Safe as a static because mutex_ is held. post_line and DmPollBook start their stamps at other
  // values, which keeps them apart for billions of messages.
  static std::uint64_t ts = 1'700'000'000'000;
  messages::TextBroadcast b{m->channel, m->user_id, m->nickname, t.body, ++ts, t.reply};
  // Noted before the broadcast, so a reaction that comes back at once finds the message.
  note_text(m->channel, ts, m->user_id, m->nickname, t.body);
  for (auto& [_, other] : members_)
    if (other->user_id != 0 && other->channel == m->channel) (void)send(*other, b);
}

// Goes to the others only; the speaker gets no echo.
void Hub::speaking(const std::shared_ptr<Member>& m, bool on) {
  std::lock_guard lock(mutex_);
  emit(fmt::format("SPEAKING user={} on={}", m->user_id, on ? 1 : 0));
  for (auto& [_, other] : members_)
    if (other != m && other->user_id != 0 && other->channel == m->channel) (void)send(*other, messages::SpeakingUpdate{m->user_id, on});
}

// Hands out shared pointers, so callers can send after the lock is gone even if a member is
// removed meanwhile.
std::vector<std::shared_ptr<Member>> Hub::members_in(std::uint32_t channel) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Member>> v;
  for (auto& [_, m] : members_)
    if (m->user_id != 0 && m->channel == channel) v.push_back(m);
  return v;
}

std::vector<std::shared_ptr<Member>> Hub::logged_in() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Member>> out;
  for (auto& [_, m] : members_)
    if (m->user_id != 0) out.push_back(m);
  return out;
}

// The returned stamp is the line's identity for the caller: serve_dm_polls stores the poll under
// it.
std::uint64_t Hub::post_line(const std::shared_ptr<Member>& m, const std::string& body) {
  std::lock_guard lock(mutex_);
  static std::uint64_t ts = 1'705'000'000'000;
  messages::TextBroadcast b{m->channel, m->user_id, m->nickname, body, ++ts, std::nullopt};
  for (auto& [_, other] : members_)
    if (other->user_id != 0 && other->channel == m->channel) (void)send(*other, b);
  return ts;
}

// Takes a datagram from either path. `via_tcp` names the connection it came over; without it the
// sender is looked up. Hellos teach the hub where to send UDP, video goes to relay_video, and
// voice and shared audio are opened and sealed anew for each receiver. Holds mutex_ through the
// whole relay.
void Hub::media(const messages::Bytes& datagram, const sockaddr_in* from, const std::shared_ptr<Member>& via_tcp) {
  auto pkt = messages::decode_media(datagram);
  if (!pkt) {
    emit(fmt::format("MEDIA-BAD {}", pkt.error().display()));
    return;
  }
  std::lock_guard lock(mutex_);
  if (auto* h2 = std::get_if<messages::VoiceHelloV2>(&*pkt)) {
    std::shared_ptr<Member> m;
    for (auto& [_, x] : members_)
      if (x->session_id == h2->session_id && x->login_user != 0) m = x;
    if (!m) {
      emit(fmt::format("HELLO v2 user=unknown counter={} mac=bad", h2->counter));
      return;
    }
    // The code is computed over the session id and counter with the member's secret; a member
    // without a secret always gives bad.
    const bool ok = m->udp_secret && crypto::voice_hello_mac(*m->udp_secret, h2->session_id, h2->counter) == h2->mac;
    emit(fmt::format("HELLO v2 user={} counter={} mac={}", m->login_user.load(), h2->counter, ok ? "ok" : "bad"));
    // The address is stored only after a good code, so a wrong hello cannot redirect a member's
    // media. A hello without a source address changes nothing.
    if (ok && from) m->udp_addr = *from;
    return;
  }
  if (auto* h1 = std::get_if<messages::VoiceHello>(&*pkt)) {
    std::shared_ptr<Member> m;
    for (auto& [_, x] : members_)
      if (x->session_id == h1->session_id && x->login_user != 0) m = x;
    // The older hello proves itself with the login token in place of a computed code.
    const bool ok = m && m->udp_token == h1->token;
    emit(fmt::format("HELLO v1 user={} counter=0 mac={}", m ? std::to_string(m->login_user.load()) : "unknown", ok ? "ok" : "bad"));
    if (ok && from) m->udp_addr = *from;
    return;
  }
  // Shared audio is a type derived from VoicePacket, but the variant looks for the exact type, so
  // it has to be asked for by its own name.
  const bool shared = std::holds_alternative<messages::AppAudioPacket>(*pkt);
  const messages::VoicePacket* vp = shared ? static_cast<const messages::VoicePacket*>(&std::get<messages::AppAudioPacket>(*pkt))
                                           : std::get_if<messages::VoicePacket>(&*pkt);
  if (auto* video = std::get_if<messages::VideoPacket>(&*pkt)) {
    relay_video(*video, via_tcp);
    return;
  }
  if (!vp) {
    emit("MEDIA other");
    return;
  }
  auto m = via_tcp ? via_tcp : by_user(vp->user_id);
  // Over TCP the connection decides who is speaking, and a packet naming another user is dropped.
  if (!m || m->user_id != vp->user_id) {
    emit(fmt::format("VOICE-FOREIGN user={}", vp->user_id));
    return;
  }
  auto open_with = [&](const std::array<std::uint8_t, 32>& key) {
    return shared ? crypto::open_app_audio(key, static_cast<std::uint32_t>(vp->user_id), vp->seq, vp->opus)
                  : crypto::open_voice(key, vp->user_id, vp->seq, vp->opus);
  };
  // Both keys are tried even if the first one opens, because the VOICE line reports which of them
  // fit.
  auto by_base = open_with(m->voice_key);
  auto k = keys_.find(m->channel);
  std::optional<messages::Bytes> by_channel;
  if (k != keys_.end())
    if (auto r = open_with(k->second.key)) by_channel = std::move(*r);
  emit(fmt::format("VOICE user={} seq={} channel={} via={} kind={} opens={}", vp->user_id, vp->seq, vp->channel_id, via_tcp ? "tcp" : "udp",
                   shared ? "shared" : "voice", opens_text(by_base.has_value(), by_channel.has_value())));
  std::optional<messages::Bytes> plain;
  if (by_channel) plain = std::move(by_channel);
  else if (by_base) plain = std::move(*by_base);
  // The VOICE line with opens=none has been printed by now; there is nothing to relay.
  if (!plain) return;
  // Each receiver gets the frame sealed under the key it expects from us:
  // the channel's key while one is set, else its own session key.
  for (auto& [_, other] : members_) {
    if (other == m || other->user_id == 0 || other->channel != m->channel) continue;
    // A member that never got the channel's key (in the login channel
    // without a join) can only open its own session key.
    const bool keyed = k != keys_.end() && other->keyed_channel == m->channel;
    const auto& key = keyed ? k->second.key : other->voice_key;
    auto sealed = shared ? crypto::seal_app_audio(key, static_cast<std::uint32_t>(vp->user_id), vp->seq, *plain)
                         : crypto::seal_voice(key, vp->user_id, vp->seq, *plain);
    // One receiver's failure skips that receiver only.
    if (!sealed) continue;
    // User id and sequence number stay as they came, since the payload is sealed under them and
    // the receiver needs the same values to open it.
    messages::VoicePacket out = *vp;
    out.opus = std::move(*sealed);
    messages::MediaPacket outp;
    if (shared) {
      messages::AppAudioPacket ap;
      static_cast<messages::VoicePacket&>(ap) = std::move(out);
      outp = std::move(ap);
    } else {
      outp = std::move(out);
    }
    auto enc = messages::encode_media_packet(outp);
    if (!enc) continue;
    // TCP wins once the operator has switched the member to it. A member with neither TCP nor a
    // known address gets nothing, and no RELAY line is printed.
    if (other->relay_over_tcp) {
      (void)send(*other, messages::MediaOverTcp{*enc});
      emit(fmt::format("RELAY from={} to={} via=tcp", m->user_id, other->user_id));
    } else if (other->udp_addr) {
      ::sendto(udp_fd_, enc->data(), enc->size(), 0, reinterpret_cast<const sockaddr*>(&*other->udp_addr), sizeof(sockaddr_in));
      emit(fmt::format("RELAY from={} to={} via=udp", m->user_id, other->user_id));
    }
  }
}

// A video fragment goes like voice: opened with the channel's key or the
// sender's own, then re-sealed for each other member of the channel.
void Hub::relay_video(const messages::VideoPacket& vp, const std::shared_ptr<Member>& via_tcp) {
  // The same rule as for voice: the connection or, by UDP, the id in the packet names the sender.
  auto m = via_tcp ? via_tcp : by_user(vp.user_id);
  if (!m || m->user_id != vp.user_id) {
    emit(fmt::format("VIDEO-FOREIGN user={}", vp.user_id));
    return;
  }
  const auto low = static_cast<std::uint32_t>(vp.user_id);
  auto k = keys_.find(m->channel);
  std::optional<messages::Bytes> plain;
  // The channel's key is tried first and the sender's own only if that fails. Here the log does
  // not tell which one fit.
  if (k != keys_.end())
    if (auto r = crypto::open_video(k->second.key, low, vp.frame_seq, vp.frag_index, vp.data)) plain = std::move(*r);
  if (!plain)
    if (auto r = crypto::open_video(m->voice_key, low, vp.frame_seq, vp.frag_index, vp.data)) plain = std::move(*r);
  if (!plain) {
    emit(fmt::format("VIDEO-UNOPENED user={} seq={}", vp.user_id, vp.frame_seq));
    return;
  }
  for (auto& [_, other] : members_) {
    if (other == m || other->user_id == 0 || other->channel != m->channel) continue;
    const bool keyed = k != keys_.end() && other->keyed_channel == m->channel;
    const auto& key = keyed ? k->second.key : other->voice_key;
    auto sealed = crypto::seal_video(key, low, vp.frame_seq, vp.frag_index, *plain);
    if (!sealed) continue;
    messages::VideoPacket out = vp;
    out.data = std::move(*sealed);
    auto enc = messages::encode_media_packet(messages::MediaPacket{std::move(out)});
    if (!enc) continue;
    if (other->relay_over_tcp) {
      (void)send(*other, messages::MediaOverTcp{*enc});
    } else if (other->udp_addr) {
      ::sendto(udp_fd_, enc->data(), enc->size(), 0, reinterpret_cast<const sockaddr*>(&*other->udp_addr), sizeof(sockaddr_in));
    } else {
      // Skips the VIDEO line below, which stands only for fragments handed to a connection or to
      // the socket.
      continue;
    }
    emit(fmt::format("VIDEO from={} to={} seq={}", m->user_id, other->user_id, vp.frame_seq));
  }
}

// Runs one line of operator input: a verb and its values separated by spaces. Transfer commands
// are offered first and without mutex_; the others run under it from start to end. A value that
// cannot be used prints COMMAND-BAD with the verb.
void Hub::operator_command(const std::string& line) {
  if (transfer_command(line)) return;
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::lock_guard lock(mutex_);
  if (verb == "media-key") {
    std::uint32_t channel = 0;
    std::string hex;
    int excl = 0;
    in >> channel >> hex >> excl;
    auto key = from_hex(hex);
    // Exactly 32 bytes, so 64 hex digits. A missing third value leaves `excl` at 0, not exclusive.
    if (!key || key->size() != 32) {
      emit("COMMAND-BAD media-key");
      return;
    }
    ChannelKey ck;
    std::copy(key->begin(), key->end(), ck.key.begin());
    ck.exclusive = excl != 0;
    // Replaces the channel's key for good: members joining later get this one from
    // give_channel_key.
    keys_[channel] = ck;
    for (auto& [_, m] : members_)
      if (m->user_id != 0 && m->channel == channel) {
        (void)send(*m, messages::ChannelMediaKey{channel, ck.key, ck.exclusive});
        m->keyed_channel = channel;
      }
    emit(fmt::format("SENT media-key channel={} exclusive={}", channel, excl != 0 ? 1 : 0));
  } else if (verb == "tcp-media") {
    std::uint64_t user = 0;
    in >> user;
    auto m = by_user(user);
    if (!m) {
      emit("COMMAND-BAD tcp-media");
      return;
    }
    // Stays on for the rest of the connection, as no command takes it back.
    m->relay_over_tcp = true;
    // Any media packet will do as the switch: a hello of a session nobody has.
    auto probe = messages::encode_media_packet(messages::MediaPacket{messages::VoiceHello{0, {}}});
    if (probe) (void)send(*m, messages::MediaOverTcp{*probe});
    emit(fmt::format("SENT tcp-media user={}", user));
  } else if (verb == "drop") {
    // The connection ends as if the network had gone: the member's own
    // thread sees the end of its stream, closes the descriptor and cleans up.
    std::uint64_t user = 0;
    in >> user;
    auto m = by_user(user);
    if (!m || ::shutdown(m->fd, SHUT_RDWR) != 0) {
      emit("COMMAND-BAD drop");
      return;
    }
    emit(fmt::format("DROPPED user={}", user));
  } else if (verb == "send") {
    std::uint64_t user = 0;
    std::string hex;
    in >> user >> hex;
    auto bytes = from_hex(hex);
    auto m = by_user(user);
    if (!bytes || !m) {
      emit("COMMAND-BAD send");
      return;
    }
    // Decoded here and encoded again by send, so only bytes that form a known message can be sent
    // this way.
    auto msg = messages::decode_control_msg(*bytes);
    if (!msg) {
      emit("COMMAND-BAD send");
      return;
    }
    (void)send(*m, *msg);
    emit(fmt::format("SENT msg {} user={}", msg->index(), user));
  } else if (verb == "stall") {
    std::uint64_t user = 0;
    in >> user;
    auto m = by_user(user);
    if (!m) {
      emit("COMMAND-BAD stall");
      return;
    }
    // From now on send drops messages to this member yet reports success, so its connection stays
    // open and silent.
    m->stalled = true;
    emit(fmt::format("STALLED user={}", user));
  } else if (!verb.empty()) {
    emit(fmt::format("COMMAND-BAD {}", verb));
  }
}

}  // namespace testserver
