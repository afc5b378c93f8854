/*
 * Runs a connection from handshake to close and gives all threads a common line printer.
 * serve_connection registers the peer with the hub, then repeats one cycle: wait, read a frame,
 * open it with the transport, decode it, and offer it to the handlers in a fixed order until one
 * takes it. What none of them takes goes to the branches at the end, where Login is the longest. A
 * failed read, open, decode or reply leaves the loop, as do a stall and the frame limit, and all
 * of them share the cleanup below it.
 */
#include "server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "messages/constants.h"
#include "hub.h"
#include "maps.h"
#include "script.h"
#include "accounts.h"
#include "members.h"
#include "dm_polls.h"
#include "transfers.h"
#include "sidebar.h"
#include "file_actions.h"
#include "chat_edits.h"
#include "video_quality.h"

#include <array>
#include <random>

namespace testserver {

void emit(const std::string& line) {
  static std::mutex m;
  std::lock_guard lock(m);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  // Flushed per line, so a test reading through a pipe sees the event at once and not when the
  // buffer fills.
  std::fflush(stdout);
}

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  // The random device is shared by all connection threads, so each array is drawn under this lock.
  static std::mutex m;
  static std::random_device rd;
  std::lock_guard lock(m);
  std::array<std::uint8_t, N> out{};
  for (auto& b : out) b = static_cast<std::uint8_t>(rd());
  return out;
}

// Waits until `fd` has a frame to read (true) or the member is stalled
// (false). Short polls, so a stall taken by the operator stops the very next
// read, not the one after it.
bool readable_unless_stalled(int fd, const Member& me) {
  for (;;) {
    if (me.stalled.load()) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, 100);
    // The stall may have been set while poll was waiting, so it is looked at again; the frame that
    // has just arrived then stays unread. A timeout gives 0 and goes round the loop.
    if (n > 0) return !me.stalled.load();
    if (n < 0 && errno != EINTR) return true;  // the read reports the error
  }
}

// A stalled connection: nothing is read or written any more; it stays open
// until the client gives it up (its end is seen without reading what it
// sent), or the process's time limit comes.
void sit_out_stall(int fd) {
  for (;;) {
    // POLLIN is not asked for, so unread data doesn't wake the poll. POLLHUP and POLLERR are
    // reported without being requested.
    pollfd p{fd, POLLRDHUP, 0};
    const int n = ::poll(&p, 1, 200);
    if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
    if (n < 0 && errno != EINTR) return;
  }
}

}  // namespace

void report_admin_pass(const Config& cfg, const messages::Login& login) {
  if (!cfg.admin_pass) return;
  // The absent case is tested first, because the comparison dereferences the optional.
  const char* verdict = !login.admin_pass ? "absent" : *login.admin_pass == *cfg.admin_pass ? "ok" : "wrong";
  emit(fmt::format("ADMIN-PASS {}", verdict));
}

void serve_connection(int fd, unsigned index, const Config& cfg, Transport& transport) {
  emit(fmt::format("CONNECTED {}", index));
  // The hub doesn't know the connection yet, so a failed handshake closes the descriptor here and
  // skips the common cleanup.
  if (auto hs = transport.handshake(fd); !hs) {
    emit(fmt::format("HANDSHAKE-FAILED {}", hs.error()));
    ::close(fd);
    emit(fmt::format("CLOSED {}", index));
    return;
  }
  emit(fmt::format("HANDSHAKE {}", transport.name()));
  Hub& h = hub();
  auto me = h.add(index, fd, &transport);
  // The user id follows from the connection's index, as does the session id below: index 3 gives
  // user 103 and session 7003.
  const std::uint64_t user = 100 + index;
  for (unsigned frames = 0; frames < cfg.max_frames_per_connection; ++frames) {
    // A stalled member is held in sit_out_stall until the peer goes away, and then leaves through
    // the normal cleanup.
    if (!readable_unless_stalled(fd, *me)) {
      sit_out_stall(fd);
      break;
    }
    auto body = read_frame(fd);
    if (!body) break;
    tl::expected<messages::Bytes, std::string> plain;
    {
      std::lock_guard lock(me->send_mutex);  // the transport's state is one object
      plain = transport.open(*body);
    }
    if (!plain) {
      emit(fmt::format("OPEN-FAILED {}", plain.error()));
      break;
    }
    auto msg = messages::decode_control_msg(*plain);
    if (!msg) {
      emit(fmt::format("DECODE-FAILED {}", msg.error().display()));
      break;
    }
    emit(fmt::format("MSG {}", msg->index()));
    (void)serve_members(h, *me, *msg);  // logs only
    // From here on a filled result means the message was taken: an error inside it ends the
    // connection, success goes on to the next frame. An empty one lets the next handler try, so
    // the order of these blocks decides who gets a message that two could serve.
    if (auto served = serve_account(h, *me, *msg, cfg)) {
      if (!*served) break;
      continue;
    }
    if (auto served = serve_sidebar(h, *me, *msg, cfg)) {
      if (!*served) break;
      continue;
    }
    if (auto served = serve_board(h, *me, *msg)) {
      if (!*served) break;
      continue;
    }
    if (auto served = serve_transfer(h, *me, *msg)) {
      if (!*served) break;
      continue;
    }
    if (auto served = serve_file_action(h, *me, *msg)) {
      if (!*served) break;
      continue;
    }
    if (auto served = serve_chat_edits(h, *me, *msg)) {
      if (!*served) break;
      continue;
    }
    if (auto served = serve_dm_polls(h, me, *msg)) {
      if (!*served) break;
      continue;
    }
    if (auto served = serve_video_quality(h, *me, *msg)) {
      if (!*served) break;
      continue;
    }
    // Starts as success, so a branch that sends no direct reply, or a message no branch knows,
    // keeps the connection open.
    tl::expected<void, std::string> sent;
    if (auto* login = msg->get_if<messages::Login>()) {
      emit(fmt::format("LOGIN version={} nick={} admin_pass={}", login->protocol_version,
                       to_hex({reinterpret_cast<const std::uint8_t*>(login->nickname.data()), login->nickname.size()}),
                       login->admin_pass ? "present" : "absent"));
      report_admin_pass(cfg, *login);
      // Either a matching password or the configured nickname is enough; an option that isn't
      // configured can't match.
      h.set_admin(*me, (cfg.admin_pass && login->admin_pass && *login->admin_pass == *cfg.admin_pass) ||
                           (cfg.admin_nick && login->nickname == *cfg.admin_nick));
      // A rejected login gets no session and is not enlisted, but the loop keeps reading from the
      // connection.
      if (cfg.reject) {
        sent = h.send(*me, messages::LoginRejected{*cfg.reject});
      } else {
        messages::LoginOk ok;
        ok.session_id = 7000 + index;
        ok.your_user = user;
        ok.voice_port = cfg.voice ? h.udp_port() : 0;
        ok.server_app_version = cfg.app_version;
        ok.voice_key = random_bytes<32>();
        // Ids count from 1 in the order of the configured names. The sidebar's own records, when
        // it has them, replace this list below.
        std::uint32_t id = 1;
        for (auto& name : cfg.channels) {
          messages::ChannelInfo ch;
          ch.id = id++;
          ch.name = name;
          ok.channels.push_back(std::move(ch));
        }
        if (auto records = sidebar_channels()) ok.channels = std::move(*records);
        Hub::LoginFields f;
        f.nickname = login->nickname;
        f.udp_token = login->client_udp_token;
        f.voice_key = ok.voice_key;
        f.session_id = ok.session_id;
        f.login_user = user;  // before UdpSecret and LoginOk: the voice hello may come at once
        if (cfg.voice) f.udp_secret = random_bytes<32>();
        // Copied out because f is moved into set_login before the secret is sent.
        const auto secret = f.udp_secret;
        h.set_login(*me, std::move(f));
        // From here each step is skipped once a send has failed. On success the order is UdpSecret
        // if voice is on, LoginOk, rooms, the DM list if enabled, the script, and then the voice
        // announcement.
        if (secret) sent = h.send(*me, messages::UdpSecret{*secret});
        if (sent) sent = h.send(*me, ok);
        if (sent) sent = send_rooms(h, *me);
        h.enlist(*me, user);  // a member from now on
        if (sent && cfg.dm) sent = send_dm_list(h, *me);
        for (auto& m : cfg.script) {
          if (!sent) break;
          sent = h.send(*me, m);
        }
        if (sent && cfg.voice) h.announce(me);
      }
    } else if (msg->holds<messages::Ping>()) {
      sent = h.send(*me, messages::Pong{});
    } else if (auto* j = msg->get_if<messages::JoinChannel>()) {
      // A join with a wrong or missing channel password doesn't get this far; serve_sidebar has
      // already answered it.
      h.join(me, j->channel_id);
    } else if (auto* jn = msg->get_if<messages::JoinChannelByName>()) {
      h.join_by_name(me, jn->name, jn->password);
    } else if (auto* fb = msg->get_if<messages::Feedback>()) {
      // The text as hex, so a test sees every byte (line breaks included).
      std::string hex;
      for (unsigned char c : fb->text) hex += fmt::format("{:02x}", c);
      emit(fmt::format("FEEDBACK kind={} image={} text={}", fb->kind, fb->image ? 1 : 0, hex));
      if (fb->image) store_feedback_image(*fb->image);
    } else if (auto* t = msg->get_if<messages::TextMessage>()) {
      h.text(me, *t);
    } else if (auto* hb = msg->get_if<messages::RequestChatHistoryBefore>()) {
      h.history_before(me, *hb);
    } else if (auto* tm = msg->get_if<messages::MediaOverTcp>()) {
      h.media(tm->data, nullptr, me);
    } else if (auto* sp = msg->get_if<messages::SetSpeaking>(); sp && cfg.voice) {
      h.speaking(me, sp->speaking);
    }
    if (!sent) break;
  }
  h.remove(index);
  drop_transfers(index);
  h.close_member(*me);
  // Printed last, so a test that sees the line knows the cleanup calls before it have returned.
  emit(fmt::format("CLOSED {}", index));
}

}  // namespace testserver
