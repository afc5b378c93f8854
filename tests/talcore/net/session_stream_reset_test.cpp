// What the session tells the mixer about its senders, read off the mixer's
// channel as the mixer would: a member who leaves the channel's list has his
// streams forgotten, nobody else's; a login and a session's end forget all
// of them, and at a login that happens before the receive task of the new
// session can put any of its voice on the channel. The server is the rig's
// FakeServer; the UDP receive task is the build's own on the rig's clock.

#include "net/session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "crypto/media.h"
#include "net/media/udp_receive_loop.h"

#include "session_rig.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using namespace testrig;

// Everything the mixer's channel carried, in order, as short words:
// "all", "user:<id>", "voice:<id>:<seq>"; "udp-start" where the session
// started its UDP receive task.
struct MixerTap {
  Receiver<audio::ReceivedVoicePacket> rx;
  std::vector<std::string> events;

  explicit MixerTap(SessionRig& rig) {
    auto [tx, r] = make_unbounded_channel<audio::ReceivedVoicePacket>();
    rig.parts.audio.mixer_tx = std::move(tx);
    rx = std::move(r);
  }
  void drain() {
    for (auto p = rx.try_recv(); p; p = rx.try_recv()) {
      const audio::ReceivedVoicePacket& v = *p.value;
      switch (v.reset) {
        case audio::StreamReset::All: events.push_back("all"); break;
        case audio::StreamReset::User: events.push_back("user:" + std::to_string(v.user_id)); break;
        case audio::StreamReset::None:
          events.push_back("voice:" + std::to_string(v.user_id) + ":" + std::to_string(v.seq));
          break;
      }
    }
  }
  std::vector<std::string> take() {
    drain();
    return std::exchange(events, {});
  }
  // The build's receive task on the rig's clock, started after whatever
  // the session had put on the channel until then has been read.
  void hook_udp(SessionRig& rig) {
    rig.options.hooks.start_udp_receive = [this, clocks = rig.services.clocks](UdpReceiveArgs a) -> UdpTaskAbort {
      drain();
      events.push_back("udp-start");
      MediaRxEnv env = MediaRxEnv::system();
      env.mono = clocks.mono;
      env.wall = clocks.wall;
      if (a.log) env.log = a.log;
      // The session closes the socket at its end, which ends the task.
      spawn_detached(a.executor, udp_receive_loop(a.mixer_tx, a.video_tx, a.socket, std::move(a.tcp_media), a.keys, std::move(env)));
      return [] {};
    };
  }
};

void reset_test_log_in(SessionRig& rig, FakeServer& srv) {
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::Login::tag) == 1; }));
  srv.send(login_ok(srv.voice_port()));
  ASSERT_TRUE(rig.slice_until([&] { return srv.count(messages::SetVoiceActive::tag) == 1; }));
}

messages::UserListUpdate member_list(std::uint32_t channel, std::vector<std::uint64_t> ids) {
  messages::UserListUpdate ul;
  ul.channel_id = channel;
  for (std::uint64_t id : ids) {
    messages::UserInfo u;
    u.user_id = id;
    u.nickname = "u" + std::to_string(id);
    u.channel_id = channel;
    ul.users.push_back(u);
  }
  return ul;
}

TEST(SessionStreamReset, AMemberMissingFromTheNewListHasHisStreamsForgottenAndNobodyElse) {
  SessionRig rig;
  MixerTap tap(rig);
  // The build's dispatcher, counting the lists it applies: the session's
  // own step for a message runs before it, so a counted list has had its
  // markers sent.
  int lists = 0;
  rig.options.hooks.apply_server_msg = [&lists, own = default_session_hooks().apply_server_msg](
                                           const messages::ControlMsg& m, const StateHandle& s, const RepaintHook& h) {
    if (m.holds<messages::UserListUpdate>()) ++lists;
    return own(m, s, h);
  };
  FakeServer srv(rig.io);
  rig.start(srv.address());
  reset_test_log_in(rig, srv);
  if (HasFatalFailure()) return;
  ASSERT_EQ(tap.take(), (std::vector<std::string>{"all"}));  // the login's

  struct Step {
    const char* name;
    std::uint32_t channel;
    std::vector<std::uint64_t> listed;
    std::vector<std::string> forgotten;  // in any order
  };
  const Step steps[] = {
      {"the first list after login", 1, {100, 201, 202, 203}, {}},
      {"202 leaves", 1, {100, 201, 203}, {"user:202"}},
      {"204 joins", 1, {100, 201, 203, 204}, {}},
      {"the same list again", 1, {100, 201, 203, 204}, {}},
      {"two leave at once, the rest listed out of order", 1, {203, 100}, {"user:201", "user:204"}},
      {"a move to channel 2, where the user is listed again", 2, {300, 100}, {"user:203"}},
      {"an empty list", 2, {}, {"user:100", "user:300"}},
      {"one comes back after the empty list", 2, {300}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const int before = lists;
    srv.send(member_list(s.channel, s.listed));
    ASSERT_TRUE(rig.slice_until([&] { return lists == before + 1; }));
    std::vector<std::string> got = tap.take();
    std::vector<std::string> want = s.forgotten;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  EXPECT_FALSE(rig.end);
}

// Voice for user 201 of the channel, sealed under `key`.
Bytes reset_test_voice(const crypto::Bytes32& key, std::uint32_t seq) {
  messages::VoicePacket p;
  p.user_id = 201;
  p.channel_id = 1;
  p.seq = seq;
  p.send_ms = 40 * seq;
  p.opus = *crypto::seal_voice(key, p.user_id, seq, Bytes{0xF8, 0xFF, 0xFE});
  return *messages::encode_media_packet(messages::MediaPacket(std::in_place_index<1>, p));
}

// One session on `srv`: login, the channel's key, voice 1..n from user 201
// (each seen on the tap before the next goes), then the server closes and
// the session ends.
void reset_test_session(SessionRig& rig, MixerTap& tap, FakeServer& srv, std::uint32_t n) {
  rig.end.reset();
  rig.start(srv.address());
  reset_test_log_in(rig, srv);
  if (testing::Test::HasFatalFailure()) return;
  crypto::Bytes32 key;
  key.fill(0x3C);
  srv.send(messages::ChannelMediaKey{1, key, false});
  ASSERT_TRUE(rig.slice_until([&] { return srv.media_peer().has_value(); })) << "no hello from the client";
  rig.slice(100ms);  // the channel key is in
  for (std::uint32_t seq = 1; seq <= n; ++seq) {
    ASSERT_TRUE(srv.send_datagram(reset_test_voice(key, seq)));
    const std::string want = "voice:201:" + std::to_string(seq);
    ASSERT_TRUE(rig.slice_until([&] {
      tap.drain();
      return std::find(tap.events.begin(), tap.events.end(), want) != tap.events.end();
    })) << want;
  }
  srv.shutdown_send();
  ASSERT_TRUE(rig.slice_until([&] { return rig.end.has_value(); }));
  tap.drain();
}

TEST(SessionStreamReset, LoginAndSessionEndForgetEveryStreamBeforeTheNewSessionsVoice) {
  SessionRig rig;
  MixerTap tap(rig);
  tap.hook_udp(rig);
  {
    FakeServer first(rig.io);
    reset_test_session(rig, tap, first, 2);
    if (HasFatalFailure()) return;
  }
  // The end's marker is on the channel before any next session begins.
  EXPECT_EQ(tap.events, (std::vector<std::string>{"all", "udp-start", "voice:201:1", "voice:201:2", "all"}));
  tap.events.clear();
  // The next session: the same sender, his sequence starting again.
  FakeServer second(rig.io);
  reset_test_session(rig, tap, second, 1);
  if (HasFatalFailure()) return;
  EXPECT_EQ(tap.events, (std::vector<std::string>{"all", "udp-start", "voice:201:1", "all"}));
}

}  // namespace
}  // namespace net
