// The session's command step against the in-process server: every
// NetCommand variant is posted to a running, logged-in session, and the row
// checks what the server decoded (tag and every field, in order) or that
// nothing was sent, and what changed locally (State, the voice preferences,
// tones, background tasks, the session's own records). A sentinel SendText
// posted behind each command marks the end of its writes: commands are
// handled strictly in order, so whatever arrives before the sentinel is the
// command's.

#include "net/session/command_step.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <set>

#include "net/session/session_context.h"
#include "net/dispatch/session_state_ops.h"
#include "net/media/video_rx_stats.h"
#include "session_rig.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using namespace testrig;
namespace m = messages;

// This is the channel the rig places the session in. Commands for the current channel do not name
// it, so finding 5 in the decoded message shows that it came from State.
constexpr std::uint32_t kChannel = 5;
// The text must differ from every body a row sends, since run() takes the first message with
// exactly this body as the end of the command's output.
const std::string kSentinel = "·конец·";

asio::awaitable<void> nothing() { co_return; }
asio::awaitable<std::optional<SessionEnd>> no_end() { co_return std::nullopt; }

// A device key with fixed answers: it is bound for any argument, so no binding is needed, and its
// public key is the text that the site login row expects in the message.
class FakeKey final : public DeviceKey {
 public:
  bool is_bound(std::string_view) override { return true; }
  asio::awaitable<tl::expected<void, std::string>> bind(std::string) override { co_return tl::expected<void, std::string>{}; }
  // The length is 128 hex digits, that is 64 bytes, with the same content for any input.
  std::string sign_hex(m::ByteView) override { return std::string(128, 'a'); }
  std::string public_key_hex() override { return "0a1b2c3d"; }
};

// Only the stamp varies. The history rows need nothing else, because the request is made from the
// stamps.
state::ChatLinePtr line(std::uint64_t ts) { return std::make_shared<const state::ChatLine>(state::ChatLine{"Оля", "текст", {}, {}, ts, false}); }

// One logged-in session whose command step is the real one, with recorders
// for everything the step hands elsewhere.
struct CmdRig {
  // The order of these two members matters: the server is built on the io context of the rig, so
  // the rig has to be constructed first and destroyed last.
  SessionRig rig;
  FakeServer srv{rig.io};
  runtime::Receiver<audio::AudioCmd> audio_rx;
  const SessionContext* ctx = nullptr;  // valid while the session runs
  // The counts go up when the step asks for a task, not when the returned coroutine runs, so a row
  // need not wait for the task itself.
  int scans = 0, lists = 0, versions = 0;
  std::vector<std::pair<std::string, std::uint64_t>> site_downloads;
  // Commands that reach the upload hook are kept whole, which lets a row check that their fields
  // arrive unchanged.
  std::vector<NetCommand> uploads;

  // All the seams are replaced before the start, since the session uses them from then on. The
  // log-in is then played to its end, so that its own messages are out of the way before a test
  // posts a command.
  explicit CmdRig(bool in_channel = true) {
    auto [a_tx, a_rx] = runtime::make_unbounded_channel<audio::AudioCmd>();
    rig.parts.audio.cmd_tx = std::move(a_tx);
    audio_rx = std::move(a_rx);
    // The lambdas hold a pointer to this object, so a rig must stay where it was built. The same
    // goes for the other recorders below.
    rig.services.tasks.scan_lan = [this](StateHandle, RepaintHook) { ++scans; return nothing(); };
    rig.services.tasks.fetch_server_list = [this](StateHandle, RepaintHook) { ++lists; return nothing(); };
    rig.services.tasks.fetch_version_info = [this](StateHandle, RepaintHook) { ++versions; return nothing(); };
    rig.services.tasks.download_update = [this](StateHandle, RepaintHook, UpdateInstaller, std::string url, std::uint64_t size) {
      site_downloads.emplace_back(std::move(url), size);
      return nothing();
    };
    // The upload seam is asked on every turn of the loop: it shows the test
    // the session's context.
    EXPECT_TRUE(rig.options.hooks.upload_pending) << "the build wires the upload branch";
    // The capture copies the existing hook before the assignment replaces it. The wrapper can then
    // note the context and still give the real answer, and does not call itself.
    rig.options.hooks.upload_pending = [this, own = rig.options.hooks.upload_pending](const SessionContext& c) {
      ctx = &c;
      return own(c);
    };
    rig.options.hooks.upload_command = [this](SessionContext&, NetCommand cmd) {
      uploads.push_back(std::move(cmd));
      return no_end();
    };
    rig.options.device_key = std::make_shared<FakeKey>();
    rig.start(srv.address());
    EXPECT_TRUE(rig.slice_until([&] { return srv.count(m::Login::tag) == 1; }));
    srv.send(login_ok(srv.voice_port(), {{1, "Лобби"}, {kChannel, "Штаб"}}));
    // The client sends this message after accepting the log-in, so its arrival shows that the
    // session is ready for commands.
    EXPECT_TRUE(rig.slice_until([&] { return srv.count(m::SetVoiceActive::tag) == 1; }));
    // The place is written straight into State, without a join. No pending join or join message
    // from the setup can then be mistaken for the effect of a command.
    rig.parts.state->change_quietly([&](state::State& st) {
      st.current_channel = in_channel ? std::optional<std::uint32_t>(kChannel) : std::nullopt;
      return 0;
    });
  }

  template <class F>
  auto state(F&& f) {
    return rig.parts.state->read([&](const state::State& st) { return f(st); });
  }
  // A test's own arrangement: written with no revision step.
  template <class F>
  auto set(F&& f) {
    return rig.parts.state->change_quietly([&](state::State& st) { return f(st); });
  }
  // Reading drains the queue, so a second call returns only what was played since. Audio commands
  // other than tones are dropped on the way.
  std::vector<std::uint8_t> tones() {
    std::vector<std::uint8_t> out;
    while (auto a = audio_rx.try_recv())
      if (auto* t = std::get_if<audio::Tone>(&*a.value)) out.push_back(t->id);
    return out;
  }

  // Posts the command and the sentinel; what the server decoded in between
  // (keepalive pings left out).
  std::vector<m::ControlMsg> run(NetCommand command) {
    // The position is taken before posting, so messages from the log-in or from the row's setup
    // are not counted.
    const std::size_t from = srv.got.size();
    rig.cmd_tx.send(std::move(command));
    rig.cmd_tx.send(cmd::SendText{kSentinel});
    const auto is_sentinel = [](const m::ControlMsg& g) {
      auto* t = g.get_if<m::TextMessage>();
      return t && t->body == kSentinel;
    };
    // The wait also ends when the session does, otherwise a command that wrongly ends it would
    // only show as a timeout. The caller checks for the end afterwards.
    EXPECT_TRUE(rig.slice_until([&] { return std::any_of(srv.got.begin() + from, srv.got.end(), is_sentinel) || rig.end; }));
    std::vector<m::ControlMsg> out;
    // Copying stops at the sentinel and leaves it out, so an empty result means that the command
    // wrote nothing.
    for (std::size_t i = from; i < srv.got.size() && !is_sentinel(srv.got[i]); ++i)
      if (!srv.got[i].holds<m::Ping>()) out.push_back(srv.got[i]);
    return out;
  }
};

// The trailing members have defaults, so a row names only what it needs. A row that needs a late
// one has to fill those before it with {}.
struct Row {
  const char* name;
  NetCommand command;
  std::vector<m::ControlMsg> want;  // decoded by the server, in order
  // Runs after the log-in and before the command is posted. Messages it causes have to be waited
  // for here, or they would be counted as the command's.
  std::function<void(CmdRig&)> setup = {};
  // Runs once the sentinel has arrived, when the local effects of the command are complete, and
  // while the session and its context still live.
  std::function<void(CmdRig&)> check = {};
  bool in_channel = true;
  // When this is set, the command is expected to end the session. The test then compares the kind
  // of end and looks at neither want nor check.
  std::optional<SessionEnd::Kind> ends = {};
};

// The pattern steps by 7 and wraps at 256: seed 250 gives 250, 1, 8. Different seeds give
// different data, and the same call in command and expectation gives equal bytes.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// The rows for a proxy that is switched on share this configuration and differ only in the
// password. The values here must match those in their commands.
m::ProxyCfg proxy_cfg(std::string password) {
  return m::ProxyCfg{1, "proxy.example", 1080, "user", std::move(password), 2, {"firefox", "curl"}, 0};
}

// The table is checked for completeness at the end of the test: a new command needs a row here.
// Several rows may share a command to show its different cases.
std::vector<Row> rows() {
  // This is one byte more than a piece holds, the smallest size that needs a second piece.
  const auto avatar = bytes(49'153, 3);
  const auto no_message = std::vector<m::ControlMsg>{};
  std::vector<Row> r;
  // Ending the session: nothing is written.
  r.push_back({"Connect switches", cmd::Connect{"10.0.0.9:7001", "Петя", "админ"}, {}, {}, {}, true, SessionEnd::Kind::Switch});
  r.push_back({"Disconnect stops", cmd::Disconnect{}, {}, {}, {}, true, SessionEnd::Kind::Stop});
  // Tasks that need no server
  r.push_back({"DiscoverLan starts the scan", cmd::DiscoverLan{}, no_message, {}, [](CmdRig& x) { EXPECT_EQ(x.scans, 1); }});
  r.push_back({"RefreshServers fetches the list", cmd::RefreshServers{}, no_message, {}, [](CmdRig& x) { EXPECT_EQ(x.lists, 1); }});
  // Messages and joins
  r.push_back({"SendText", cmd::SendText{"привет"}, {m::TextMessage{"привет", std::nullopt}}});
  // Many commands hold their fields in another order than the message does, here text before id.
  // The expected message is written out in full so that a swapped field is noticed.
  r.push_back({"SendPrivate", cmd::SendPrivate{"тайно", 77}, {m::PrivateMessage{77, "тайно"}}});
  // The join is also recorded with what is known of the target. Here that is the id and password,
  // and no name.
  r.push_back({"JoinChannel", cmd::JoinChannel{"пароль", 9}, {m::JoinChannel{9, "пароль"}}, {}, [](CmdRig& x) {
                 ASSERT_TRUE(x.ctx->pending_join);
                 EXPECT_EQ(x.ctx->pending_join->channel_id, 9u);
                 EXPECT_FALSE(x.ctx->pending_join->name);
                 EXPECT_EQ(x.ctx->pending_join->password, "пароль");
               }});
  r.push_back({"JoinChannelByName", cmd::JoinChannelByName{"Штаб", std::nullopt}, {m::JoinChannelByName{"Штаб", std::nullopt}}, {},
               [](CmdRig& x) {
                 ASSERT_TRUE(x.ctx->pending_join);
                 EXPECT_FALSE(x.ctx->pending_join->channel_id);
                 EXPECT_EQ(x.ctx->pending_join->name, "Штаб");
                 EXPECT_FALSE(x.ctx->pending_join->password);
               }});
  // A join by pin is recorded too, but with all fields empty: the client knows neither the channel
  // nor its password at this point.
  r.push_back({"JoinByPin", cmd::JoinByPin{"12345678"}, {m::JoinByPin{"12345678"}}, {}, [](CmdRig& x) {
                 ASSERT_TRUE(x.ctx->pending_join);
                 EXPECT_FALSE(x.ctx->pending_join->channel_id);
                 EXPECT_FALSE(x.ctx->pending_join->name);
                 EXPECT_FALSE(x.ctx->pending_join->password);
               }});
  r.push_back({"RequestChannelPin", cmd::RequestChannelPin{4, true}, {m::RequestChannelPin{4, true}}});
  // Channel proxy, site login, typing
  r.push_back({"SetChannelProxy off: no configuration",
               cmd::SetChannelProxy{1, "proxy.example", 1080, "user", "секрет", 2, {"firefox"}, 4, false},
               {m::SetChannelProxy{4, std::nullopt}}});
  // A missing password goes out as an empty text and not as an absent field, since the
  // configuration has to be complete when the proxy is on.
  r.push_back({"SetChannelProxy on without a password: empty text, u64 0",
               cmd::SetChannelProxy{1, "proxy.example", 1080, "user", std::nullopt, 2, {"firefox", "curl"}, 4, true},
               {m::SetChannelProxy{4, proxy_cfg("")}}});
  r.push_back({"SetChannelProxy on with a password",
               cmd::SetChannelProxy{1, "proxy.example", 1080, "user", "секрет", 2, {"firefox", "curl"}, 4, true},
               {m::SetChannelProxy{4, proxy_cfg("секрет")}}});
  r.push_back({"RequestChannelProxy", cmd::RequestChannelProxy{6}, {m::RequestChannelProxy{6}}});
  // The switch is a local choice and nothing is sent. The setup puts a proxy state for the same
  // channel in place, which the check then reads.
  r.push_back({"SetChannelProxyFlag sets the user's switch", cmd::SetChannelProxyFlag{kChannel, true}, no_message,
               [](CmdRig& x) { x.set([](state::State& st) { return st.channel_proxy = state::ChannelProxyState{proxy_cfg("x"), kChannel, false, 1}; }); },
               [](CmdRig& x) { EXPECT_TRUE(x.state([](const state::State& st) { return st.channel_proxy->proxy_enabled; })); }});
  r.push_back({"RequestYandexAuthUrl", cmd::RequestYandexAuthUrl{}, {m::RequestYandexAuthUrl{}}});
  // Before any challenge there is no nonce to answer, so the plain form goes out without the
  // device key.
  r.push_back({"BeginSiteLogin without a nonce: tag 101", cmd::BeginSiteLogin{}, {m::BeginSiteLogin{}}});
  r.push_back({"BeginSiteLogin with a nonce: the device key", cmd::BeginSiteLogin{}, {m::BeginSiteLoginV2{"0a1b2c3d"}},
               [](CmdRig& x) {
                 // The server's challenge brings the nonce; the channel-proxy
                 // request that follows any message is let through first.
                 x.srv.send(m::FedChallenge{"n-1"});
                 // Both conditions are needed. The nonce shows that the challenge was handled, and
                 // the proxy request must already have arrived, or run() would count it as output
                 // of the command.
                 ASSERT_TRUE(x.rig.slice_until([&] { return x.ctx->fed_nonce == "n-1" && x.srv.count(m::RequestChannelProxy::tag) == 1; }));
               }});
  r.push_back({"Typing", cmd::Typing{}, {m::TypingNotice{}}});
  // Leaving, members, direct messages
  r.push_back({"LeaveChannel of the desired channel forgets it", cmd::LeaveChannel{kChannel}, {m::LeaveChannel{kChannel}},
               [](CmdRig& x) { x.set([](state::State& st) { return st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, kChannel}; }); },
               [](CmdRig& x) { EXPECT_FALSE(x.state([](const state::State& st) { return st.desired.has_value(); })); }});
  // Channel 8 is left while 5 is remembered, so the memory stays. Only leaving the remembered
  // channel itself means that the user does not want to return there.
  r.push_back({"LeaveChannel of another channel keeps the desired one", cmd::LeaveChannel{8}, {m::LeaveChannel{8}},
               [](CmdRig& x) { x.set([](state::State& st) { return st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, kChannel}; }); },
               [](CmdRig& x) { EXPECT_TRUE(x.state([](const state::State& st) { return st.desired.has_value(); })); }});
  r.push_back({"RequestChannelMembers", cmd::RequestChannelMembers{3}, {m::RequestChannelMembers{3}}});
  r.push_back({"SendDm with a photo", cmd::SendDm{"фото", bytes(10, 1), 44}, {m::SendDm{44, "фото", bytes(10, 1)}}});
  r.push_back({"RequestDmList", cmd::RequestDmList{}, {m::RequestDmList{}}});
  r.push_back({"RequestDmHistory", cmd::RequestDmHistory{45}, {m::RequestDmHistory{45}}});
  // Two peers are set up so that the check can tell clearing one from clearing all: 46 drops from
  // 3 to 0, while 47 keeps its 2.
  r.push_back({"MarkDmRead clears the unread count", cmd::MarkDmRead{46}, {m::DmRead{46}},
               [](CmdRig& x) {
                 x.set([](state::State& st) {
                   st.dm_peers = {m::DmPeer{46, "Ира", true, 0, "", 0, 3}, m::DmPeer{47, "Оля", true, 0, "", 0, 2}};
                   return 0;
                 });
               },
               [](CmdRig& x) {
                 EXPECT_EQ(x.state([](const state::State& st) { return st.dm_peers[0].unread; }), 0u);
                 EXPECT_EQ(x.state([](const state::State& st) { return st.dm_peers[1].unread; }), 2u);
               }});
  // The current channel's chat
  r.push_back({"React", cmd::React{"👍", 1000, true}, {m::React{kChannel, 1000, "👍", true}}});
  // The last argument leaves the session outside any channel. There is then no channel id to put
  // into the message, so it is left unsent and the session goes on.
  r.push_back({"React without a channel sends nothing", cmd::React{"👍", 1000, true}, no_message, {}, {}, false});
  r.push_back({"PollCreate", cmd::PollCreate{"Куда?", {"лес", "поле"}}, {m::PollCreate{kChannel, "Куда?", {"лес", "поле"}}}});
  r.push_back({"PollVote", cmd::PollVote{2000, 1}, {m::PollVote{kChannel, 2000, 1}}});
  r.push_back({"PollVote without a channel sends nothing", cmd::PollVote{2000, 1}, no_message, {}, {}, false});
  r.push_back({"PollClose", cmd::PollClose{2000}, {m::PollClose{kChannel, 2000}}});
  r.push_back({"PinMessage", cmd::PinMessage{3000, false}, {m::PinMessage{kChannel, 3000, false}}});
  r.push_back({"EditMessage", cmd::EditMessage{"исправлено", 3001}, {m::EditMessage{kChannel, 3001, "исправлено"}}});
  r.push_back({"DeleteMessage", cmd::DeleteMessage{3002}, {m::DeleteMessage{kChannel, 3002}}});
  r.push_back({"Comment", cmd::Comment{"согласен", 3003}, {m::Comment{kChannel, 3003, "согласен"}}});
  r.push_back({"Comment without a channel sends nothing", cmd::Comment{"согласен", 3003}, no_message, {}, {}, false});
  // Shared by the rows with and without a channel, because the local effect is the same: the
  // thread is marked open even when no request can be sent.
  const auto comments_open = [](CmdRig& x) {
    EXPECT_EQ(x.state([](const state::State& st) { return st.comments_for; }), 3004u);
    EXPECT_TRUE(x.state([](const state::State& st) { return st.comments.has_value(); }));
  };
  r.push_back({"RequestComments opens the thread", cmd::RequestComments{3004}, {m::RequestComments{kChannel, 3004}}, {}, comments_open});
  r.push_back({"RequestComments without a channel still opens it", cmd::RequestComments{3004}, no_message, {}, comments_open, false});
  // The thread is opened directly on State by the setup, so that no comment request appears among
  // the messages of this row.
  r.push_back({"CloseComments closes the thread", cmd::CloseComments{}, no_message,
               [](CmdRig& x) { open_comments(x.rig.parts.state, x.rig.parts.repaint, 3005); },
               [](CmdRig& x) { EXPECT_FALSE(x.state([](const state::State& st) { return st.comments.has_value(); })); }});
  // Builds a setup from a list of stamps. The inner lambda holds its own copy of the list, since
  // it runs long after this call has returned.
  const auto with_lines = [](std::vector<std::uint64_t> ts) {
    return [ts](CmdRig& x) {
      x.set([&](state::State& st) {
        auto& l = st.lines_mut();
        l.clear();
        for (auto t : ts) l.push_back(line(t));
        return 0;
      });
    };
  };
  // Zero stands for a line without a server stamp. From 0, 300, 200, 0 the request takes 200, the
  // smallest of the rest, and not the first line or the plain minimum.
  r.push_back({"RequestChatHistoryBefore: the oldest non-zero stamp", cmd::RequestChatHistoryBefore{},
               {m::RequestChatHistoryBefore{kChannel, 200}}, with_lines({0, 300, 200, 0})});
  // With no stamp other than zero there is no point in time to ask before, so nothing is sent.
  r.push_back({"RequestChatHistoryBefore: only system lines, nothing", cmd::RequestChatHistoryBefore{}, no_message, with_lines({0, 0})});
  r.push_back({"RequestChatHistoryBefore: no lines, nothing", cmd::RequestChatHistoryBefore{}, no_message, with_lines({})});
  // Channels
  r.push_back({"CreateChannel sends the second form", cmd::CreateChannel{"Новый", "пароль", 3}, {m::CreateChannelV2{"Новый", "пароль", 3}},
               {}, [](CmdRig& x) {
                 // The new channel has no id yet, so the pending join is kept by name, with the
                 // password the user chose for it.
                 ASSERT_TRUE(x.ctx->pending_join);
                 EXPECT_EQ(x.ctx->pending_join->name, "Новый");
                 EXPECT_EQ(x.ctx->pending_join->password, "пароль");
                 EXPECT_FALSE(x.ctx->pending_join->channel_id);
               }});
  r.push_back({"SetChannelTheme", cmd::SetChannelTheme{4, 5}, {m::SetChannelTheme{4, 5}}});
  // Deleting the remembered channel drops the memory as leaving it does, otherwise a reconnect
  // would try to return to a channel that is being removed.
  r.push_back({"DeleteChannel of the desired channel forgets it", cmd::DeleteChannel{kChannel}, {m::DeleteChannel{kChannel}},
               [](CmdRig& x) { x.set([](state::State& st) { return st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, kChannel}; }); },
               [](CmdRig& x) { EXPECT_FALSE(x.state([](const state::State& st) { return st.desired.has_value(); })); }});
  r.push_back({"RenameChannel", cmd::RenameChannel{"Склад", 4}, {m::RenameChannel{4, "Склад"}}});
  // Own voice and status
  r.push_back({"SetMuted", cmd::SetMuted{true}, {m::SetMuted{true}}, {}, [](CmdRig& x) {
                 EXPECT_TRUE(x.rig.parts.voice_prefs->get(&state::VoicePrefs::muted));
                 EXPECT_TRUE(x.state([](const state::State& st) { return st.self_muted; }));
                 EXPECT_TRUE(x.tones().empty());
               }});
  r.push_back({"SetVoiceActive", cmd::SetVoiceActive{true}, {m::SetVoiceActive{true}}, {}, [](CmdRig& x) {
                 EXPECT_TRUE(x.rig.parts.voice_prefs->get(&state::VoicePrefs::voice_active));
                 EXPECT_TRUE(x.state([](const state::State& st) { return st.self_voice_active; }));
               }});
  r.push_back({"SendReply", cmd::SendReply{"да", m::ReplyTo{"Оля", "пойдём?"}}, {m::TextMessage{"да", m::ReplyTo{"Оля", "пойдём?"}}}});
  // The tone follows the new state: 1 when the mute goes on, 0 when it goes off. Reading the tones
  // here also empties them for the common check after the row.
  r.push_back({"ToggleMute on: tone 1", cmd::ToggleMute{}, {m::SetMuted{true}}, {}, [](CmdRig& x) {
                 EXPECT_TRUE(x.rig.parts.voice_prefs->get(&state::VoicePrefs::muted));
                 EXPECT_TRUE(x.state([](const state::State& st) { return st.self_muted; }));
                 EXPECT_EQ(x.tones(), (std::vector<std::uint8_t>{1}));
               }});
  // The setup mutes both the preference and State, so that the toggle starts from a consistent
  // muted state and turns both off.
  r.push_back({"ToggleMute off: tone 0", cmd::ToggleMute{}, {m::SetMuted{false}},
               [](CmdRig& x) {
                 x.rig.parts.voice_prefs->set(&state::VoicePrefs::muted, true);
                 set_muted(x.rig.parts.state, x.rig.parts.repaint, true);
               },
               [](CmdRig& x) {
                 EXPECT_FALSE(x.rig.parts.voice_prefs->get(&state::VoicePrefs::muted));
                 EXPECT_FALSE(x.state([](const state::State& st) { return st.self_muted; }));
                 EXPECT_EQ(x.tones(), (std::vector<std::uint8_t>{0}));
               }});
  // Deafening concerns only what this client plays, so the server is told nothing. The tone is the
  // one that also marks muting on.
  r.push_back({"ToggleDeafen: tone and State, no message", cmd::ToggleDeafen{}, no_message, {}, [](CmdRig& x) {
                 EXPECT_TRUE(x.rig.parts.voice_prefs->get(&state::VoicePrefs::deafened));
                 EXPECT_TRUE(x.state([](const state::State& st) { return st.self_deafened; }));
                 EXPECT_EQ(x.tones(), (std::vector<std::uint8_t>{1}));
               }});
  r.push_back({"SetStatus", cmd::SetStatus{2}, {m::SetStatus{m::UserStatus::Busy}}});
  // The command carries a bare number, and 7 has no matching status. Nothing reaches the stream,
  // exactly one line is logged, and the sentinel that still arrives shows that the connection was
  // not harmed.
  r.push_back({"SetStatus outside the codes: refused before the stream, the session goes on", cmd::SetStatus{7}, no_message, {},
               [](CmdRig& x) { EXPECT_EQ(std::count_if(x.rig.log.begin(), x.rig.log.end(), [](auto& l) { return l.rfind("[net] сообщение 8 не отправлено: ", 0) == 0; }), 1); }});
  // Pictures, files, updates
  r.push_back({"UploadAvatar of 49,153 bytes: two pieces", cmd::UploadAvatar{avatar, m::AvatarKind::Jpeg},
               {m::AvatarChunk{m::AvatarKind::Jpeg, 0, false, m::Bytes(avatar.begin(), avatar.begin() + 49'152)},
                m::AvatarChunk{m::AvatarKind::Jpeg, 1, true, m::Bytes(avatar.begin() + 49'152, avatar.end())}}});
  // Data that fits one piece exactly must not be followed by an empty second one: the single piece
  // is number 0 and already the last.
  r.push_back({"UploadAvatar of 49,152 bytes: one piece", cmd::UploadAvatar{bytes(49'152, 9), m::AvatarKind::Gif},
               {m::AvatarChunk{m::AvatarKind::Gif, 0, true, bytes(49'152, 9)}}});
  // Empty data still gives one piece, because the last mark has to be sent for the server to see
  // the end.
  r.push_back({"UploadAvatar empty: one empty last piece", cmd::UploadAvatar{{}, m::AvatarKind::Png}, {m::AvatarChunk{m::AvatarKind::Png, 0, true, {}}}});
  r.push_back({"RequestAvatar", cmd::RequestAvatar{55}, {m::RequestAvatar{55}}});
  // The step only hands the command over: the recorder must get it once, with path and caption
  // intact, and nothing is written by the step itself.
  r.push_back({"UploadFile goes to the upload step", cmd::UploadFile{"/tmp/отчёт.pdf", "подпись"}, no_message, {}, [](CmdRig& x) {
                 ASSERT_EQ(x.uploads.size(), 1u);
                 EXPECT_EQ(x.uploads[0], NetCommand(cmd::UploadFile{"/tmp/отчёт.pdf", "подпись"}));
               }});
  r.push_back({"DeleteFile", cmd::DeleteFile{66}, {m::DeleteFile{66}}});
  // The entry is made under the file id at the time of the request, with empty bytes to be filled
  // later. The path given by the user is kept with it, and State gets an entry under the same id.
  r.push_back({"DownloadFile records the download", cmd::DownloadFile{"/tmp/сохранить.bin", 67}, {m::RequestFile{67}}, {}, [](CmdRig& x) {
                 ASSERT_EQ(x.ctx->pending_downloads.count(67), 1u);
                 EXPECT_TRUE(x.ctx->pending_downloads.at(67).bytes.empty());
                 EXPECT_EQ(x.ctx->pending_downloads.at(67).save_path, std::filesystem::path("/tmp/сохранить.bin"));
                 EXPECT_EQ(x.state([](const state::State& st) { return st.downloads.count(67); }), 1u);
               }});
  r.push_back({"CheckUpdate asks the web site", cmd::CheckUpdate{}, no_message, {}, [](CmdRig& x) { EXPECT_EQ(x.versions, 1); }});
  // With no offer in State the update is asked of the server. The receiving flag goes up and the
  // progress starts at 0 of 0, as the size is not known yet.
  r.push_back({"InstallUpdate without an offer asks the server", cmd::InstallUpdate{}, {m::RequestClientUpdate{}}, {}, [](CmdRig& x) {
                 EXPECT_TRUE(x.ctx->update_receiving);
                 EXPECT_EQ(x.state([](const state::State& st) { return st.update; }), state::UpdateStatus::progress(0, 0));
                 EXPECT_TRUE(x.site_downloads.empty());
               }});
  // With an offer the address and size are taken from it, and the download runs as a background
  // task. The server is not asked and the receiving flag stays down.
  r.push_back({"InstallUpdate with an offer downloads it", cmd::InstallUpdate{}, no_message,
               [](CmdRig& x) { set_update_offer(x.rig.parts.state, x.rig.parts.repaint, 187, "https://site.example/b187.exe", "ab", 4096); },
               [](CmdRig& x) {
                 EXPECT_FALSE(x.ctx->update_receiving);
                 EXPECT_EQ(x.site_downloads, (std::vector<std::pair<std::string, std::uint64_t>>{{"https://site.example/b187.exe", 4096}}));
               }});
  // Moderation, video, squad
  r.push_back({"KickUser", cmd::KickUser{70}, {m::KickUser{70}}});
  r.push_back({"BanUser", cmd::BanUser{71}, {m::BanUser{71}}});
  r.push_back({"SetServerMute", cmd::SetServerMute{72, true}, {m::SetServerMute{72, true}}});
  // Writes a loss into the process-wide record with a stamp a given number of milliseconds old.
  // The age is counted back from the wall clock of the rig, the one the session is given.
  const auto loss_at = [](std::uint8_t level, std::uint64_t age_ms) {
    return [=](CmdRig& x) { RxLossRecord::process().record(level, wall_ms(*x.rig.services.clocks.wall) - age_ms); };
  };
  // The larger of the two losses is sent: max(5, 12) = 12. At 6,999 ms the record still counts as
  // fresh.
  r.push_back({"VideoQualityRequest takes a fresh larger loss", cmd::VideoQualityRequest{73, 720, 2, 3, 5},
               {m::VideoQualityRequest{73, 2, 3, 720, 12}}, loss_at(12, 6'999)});
  // At 7,001 ms the same record is too old, so the command's own 5 is sent as it is.
  r.push_back({"VideoQualityRequest ignores a stale loss", cmd::VideoQualityRequest{73, 720, 2, 3, 5},
               {m::VideoQualityRequest{73, 2, 3, 720, 5}}, loss_at(12, 7'001)});
  // The record is fresh here, but 15 is below the command's 25. A recorded loss can raise the
  // value and not lower it.
  r.push_back({"VideoQualityRequest keeps its own larger loss", cmd::VideoQualityRequest{73, 1080, 1, 1, 25},
               {m::VideoQualityRequest{73, 1, 1, 1080, 25}}, loss_at(15, 100)});
  r.push_back({"HoldStart", cmd::HoldStart{true}, {m::HoldStart{true}}});
  r.push_back({"VoteCommander", cmd::VoteCommander{74}, {m::VoteCommander{74}}});
  // Abstaining is a real vote: the message is still sent, with no user in it.
  r.push_back({"VoteCommander abstains", cmd::VoteCommander{std::nullopt}, {m::VoteCommander{std::nullopt}}});
  r.push_back({"PickRole", cmd::PickRole{"медик", 3}, {m::PickRole{"медик", 3}}});
  r.push_back({"AssignRole", cmd::AssignRole{"связист", 75, 4}, {m::AssignRole{75, "связист", 4}}});
  r.push_back({"SetActiveFreq", cmd::SetActiveFreq{6}, {m::SetActiveFreq{6}}});
  r.push_back({"SetChannelRoles", cmd::SetChannelRoles{{m::RoleDef{"медик", 3, "лечит"}, m::RoleDef{"связист", 4, ""}}, 4},
               {m::SetChannelRoles{4, {m::RoleDef{"медик", 3, "лечит"}, m::RoleDef{"связист", 4, ""}}}}});
  r.push_back({"RequestChannelRoles", cmd::RequestChannelRoles{4}, {m::RequestChannelRoles{4}}});
  // The board
  r.push_back({"ToggleBoard flips the board", cmd::ToggleBoard{}, no_message, {},
               [](CmdRig& x) { EXPECT_TRUE(x.state([](const state::State& st) { return st.board_open; })); }});
  r.push_back({"UploadMap goes to the upload step", cmd::UploadMap{"/tmp/карта.png"}, no_message, {}, [](CmdRig& x) {
                 ASSERT_EQ(x.uploads.size(), 1u);
                 EXPECT_EQ(x.uploads[0], NetCommand(cmd::UploadMap{"/tmp/карта.png"}));
               }});
  r.push_back({"RequestWarehouseMaps", cmd::RequestWarehouseMaps{4}, {m::RequestWarehouseMaps{4}}});
  r.push_back({"UnpinMap", cmd::UnpinMap{80, 4}, {m::UnpinMap{4, 80}}});
  r.push_back({"RenameMap", cmd::RenameMap{"север", 81, 4}, {m::RenameMap{4, 81, "север"}}});
  // The same request message serves maps and files, but the record differs. The map has to be in
  // the map list and not among the file downloads, where a save path would be expected.
  r.push_back({"DownloadMap records the download", cmd::DownloadMap{82}, {m::RequestFile{82}}, {}, [](CmdRig& x) {
                 ASSERT_EQ(x.ctx->pending_map_downloads.count(82), 1u);
                 EXPECT_TRUE(x.ctx->pending_map_downloads.at(82).empty());
                 EXPECT_TRUE(x.ctx->pending_downloads.empty());
               }});
  // Account
  r.push_back({"AuthRegister", cmd::AuthRegister{"a@b.example", "пароль1"}, {m::AuthRegister{"a@b.example", "пароль1"}}});
  r.push_back({"AuthLogin", cmd::AuthLogin{"a@b.example", "пароль2"}, {m::AuthLogin{"a@b.example", "пароль2"}}});
  // No message may appear here: the token is kept in the session's context instead of being
  // written by the step.
  r.push_back({"LoginWithToken only holds the token", cmd::LoginWithToken{"токен-1"}, no_message, {}, [](CmdRig& x) {
                 // The session serves the token itself, ahead of the step.
                 EXPECT_EQ(x.ctx->held_token, "токен-1");
               }});
  r.push_back({"Logout", cmd::Logout{}, {m::AuthLogout{}}});
  r.push_back({"SaveProfile", cmd::SaveProfile{"о себе", 4}, {m::SaveProfile{"о себе", 4}}});
  r.push_back({"Feedback with a screenshot", cmd::Feedback{"не работает", bytes(5, 2), 3}, {m::Feedback{3, "не работает", bytes(5, 2)}}});
  // Emblems, rooms, video, voice text
  r.push_back({"UploadChannelEmblem: one message", cmd::UploadChannelEmblem{bytes(60'000, 4), 4}, {m::UploadChannelEmblem{4, bytes(60'000, 4)}}});
  // The size is 1,048,576 + 1, one byte over 1 MiB. As with the bad status, the refusal comes
  // before the stream is touched and leaves one log line with the message number.
  r.push_back({"UploadChannelEmblem over the message limit: refused, the session goes on", cmd::UploadChannelEmblem{bytes(1'048'577, 4), 4},
               no_message, {}, [](CmdRig& x) {
                 EXPECT_EQ(std::count_if(x.rig.log.begin(), x.rig.log.end(), [](auto& l) { return l.rfind("[net] сообщение 63 не отправлено: ", 0) == 0; }), 1);
               }});
  r.push_back({"RemoveChannelEmblem", cmd::RemoveChannelEmblem{4}, {m::RemoveChannelEmblem{4}}});
  r.push_back({"RequestChannelEmblem", cmd::RequestChannelEmblem{4}, {m::RequestChannelEmblem{4}}});
  r.push_back({"CreateRoom", cmd::CreateRoom{"Комната", 4, 90, true, true}, {m::CreateRoom{4, "Комната", true, true, 90}}});
  r.push_back({"DeleteRoom", cmd::DeleteRoom{1001}, {m::DeleteRoom{1001}}});
  r.push_back({"SetRoomLife", cmd::SetRoomLife{1001, 30, false}, {m::SetRoomLife{1001, false, 30}}});
  // Besides the message, the preference has to follow, since it is the client's own copy of the
  // choice.
  r.push_back({"SetVideoActive", cmd::SetVideoActive{false}, {m::SetVideoActive{false}}, {},
               [](CmdRig& x) { EXPECT_FALSE(x.rig.parts.voice_prefs->get(&state::VoicePrefs::video_active)); }});
  r.push_back({"SetRoomVoice", cmd::SetRoomVoice{1001, false}, {m::SetRoomVoice{1001, false}}});
  r.push_back({"TranscribeVoice", cmd::TranscribeVoice{90}, {m::TranscribeVoice{90}}});
  return r;
}

// Comparing the tags first makes a failure easy to read: it shows which messages came, while a
// full comparison reports only that one differs.
std::vector<std::size_t> tags_of(const std::vector<m::ControlMsg>& v) {
  std::vector<std::size_t> t;
  for (auto& x : v) t.push_back(x.index());
  return t;
}

TEST(CommandStep, EveryVariantAgainstALoggedInSession) {
  // These checks pin positions in the variant. Inserting or removing a command ahead of one of
  // them shifts its index and stops the build.
  static_assert(std::is_same_v<std::variant_alternative_t<0, NetCommand>, cmd::Connect>);
  static_assert(std::is_same_v<std::variant_alternative_t<40, NetCommand>, cmd::ToggleMute>);
  static_assert(std::is_same_v<std::variant_alternative_t<81, NetCommand>, cmd::TranscribeVoice>);
  // Holds the variant indexes seen, so several rows for one command count once.
  std::set<std::size_t> covered;
  for (auto& row : rows()) {
    SCOPED_TRACE(row.name);
    covered.insert(row.command.index());
    // Each row gets its own session and server, so records such as a pending join or download
    // cannot leak into the next row.
    CmdRig x(row.in_channel);
    ASSERT_FALSE(x.rig.end);
    (void)x.tones();  // none from the log-in
    if (row.setup) row.setup(x);
    // These rows cannot use run(): the session ends at the command and a sentinel behind it would
    // never be sent.
    if (row.ends) {
      const std::size_t from = x.srv.got.size();
      x.rig.cmd_tx.send(row.command);
      ASSERT_TRUE(x.rig.slice_until([&] { return x.rig.end.has_value(); }));
      EXPECT_EQ(x.rig.end->kind, *row.ends);
      if (*row.ends == SessionEnd::Kind::Switch) {
        EXPECT_EQ(x.rig.end->address, "10.0.0.9:7001");
        EXPECT_EQ(x.rig.end->nickname, "Петя");
        EXPECT_EQ(x.rig.end->admin_pass, "админ");
      }
      // One more turn lets a late write arrive before the count is compared, otherwise the check
      // could pass too early.
      x.rig.slice();
      EXPECT_EQ(x.srv.got.size(), from) << "nothing written on the way out";
      continue;
    }
    const auto got = x.run(row.command);
    ASSERT_FALSE(x.rig.end) << x.rig.end->reason;
    EXPECT_EQ(tags_of(got), tags_of(row.want));
    // With unequal lengths the tag comparison has already failed, and the guard keeps the loop
    // from reading past the shorter list.
    if (got.size() == row.want.size()) {
      for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == row.want[i]) << "message " << i << " differs";
    }
    if (row.check) row.check(x);
    // A check that expects tones has already taken them out, so whatever is left here was not
    // announced by the row.
    EXPECT_TRUE(x.tones().empty()) << "tones beyond the row's";
    // Rows that do not go through the upload step never reach it.
    if (!std::holds_alternative<cmd::UploadFile>(row.command) && !std::holds_alternative<cmd::UploadMap>(row.command)) {
      EXPECT_TRUE(x.uploads.empty());
    }
  }
  // The loss record belongs to the whole process, not to a rig. It is overwritten here so that the
  // values of the video rows do not reach later tests.
  RxLossRecord::process().record(0, 0);
  // The set has no duplicates, so reaching the full count means that each command had at least one
  // row.
  EXPECT_EQ(covered.size(), kNetCommandCount) << "a row per variant";
}

// The client's own sending side shut down under a live session: every
// write now fails with the kernel's error, while frames from the server
// still arrive. Writes whose loss does no harm leave the session running;
// any other ends it with the error's text.
TEST(CommandStep, WriteFailuresFollowEachMessagesPolicy) {
  struct Case {
    const char* name;
    NetCommand command;
    // False means that the loss of this message may be ignored, true that the session must end
    // with the error.
    bool ends;
  };
  const Case cases[] = {
      {"Typing goes on", cmd::Typing{}, false},
      {"RequestChannelEmblem goes on", cmd::RequestChannelEmblem{4}, false},
      {"RequestChannelMembers goes on", cmd::RequestChannelMembers{4}, false},
      {"VideoQualityRequest goes on", cmd::VideoQualityRequest{1, 720, 1, 1, 0}, false},
      {"SendText ends it", cmd::SendText{"привет"}, true},
      {"an avatar piece's loss ends it", cmd::UploadAvatar{bytes(60'000, 1), m::AvatarKind::Png}, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Outside any channel: otherwise the channel-proxy re-request after the
    // Notice below (a write that must arrive) would end the session itself.
    CmdRig x(/*in_channel=*/false);
    // The context is filled in by the upload hook during the log-in, so it must be present before
    // the socket can be reached through it.
    ASSERT_TRUE(x.ctx);
    std::error_code ec;
    // The reader's socket is the one the writer writes to; the session
    // writes nothing else before the command's step.
    x.ctx->conn->reader->shutdown(asio::socket_base::shutdown_send, ec);
    ASSERT_FALSE(ec);
    x.rig.cmd_tx.send(k.command);
    // A fixed number of turns is used because a write that is ignored leaves no event to wait for.
    x.rig.slice();
    x.rig.slice();
    if (k.ends) {
      ASSERT_TRUE(x.rig.end);
      EXPECT_EQ(x.rig.end->kind, SessionEnd::Kind::Lost);
      // Only the prefix is compared, since the text after it comes from the system and may differ
      // between machines.
      EXPECT_EQ(x.rig.end->reason.rfind("обрыв соединения: ", 0), 0u) << x.rig.end->reason;
      EXPECT_GT(x.rig.end->reason.size(), std::string("обрыв соединения: ").size()) << "the error's own text follows";
      continue;
    }
    ASSERT_FALSE(x.rig.end) << x.rig.end->reason;
    // Still alive: the server's frames are still read and applied.
    x.srv.send(m::Notice{"сервер ещё тут"});
    // The search goes through the chat lines, where the notice ends up. It also stops if the
    // session ends, which the assertion below then reports with its reason.
    EXPECT_TRUE(x.rig.slice_until([&] {
      return x.rig.end || x.state([](const state::State& st) {
        for (auto& l : *st.lines)
          if (l->body.find("сервер ещё тут") != std::string::npos) return true;
        return false;
      });
    }));
    ASSERT_FALSE(x.rig.end) << x.rig.end->reason;
    // And the next message that must arrive ends it.
    x.rig.cmd_tx.send(cmd::SendText{"ну вот"});
    // This shows that the earlier failure was ignored for that message alone: the sending side is
    // still shut, and the first message that matters ends the session.
    ASSERT_TRUE(x.rig.slice_until([&] { return x.rig.end.has_value(); }));
    EXPECT_EQ(x.rig.end->reason.rfind("обрыв соединения: ", 0), 0u) << x.rig.end->reason;
  }
}

// Losing the command sender is treated like Disconnect: nobody can steer the session any more, so
// it stops instead of trying to reconnect.
TEST(CommandStep, AClosedCommandChannelStopsTheSession) {
  CmdRig x;
  x.rig.cmd_tx.reset();
  ASSERT_TRUE(x.rig.slice_until([&] { return x.rig.end.has_value(); }));
  EXPECT_EQ(x.rig.end->kind, SessionEnd::Kind::Stop);
}

// Both toggles run in one session, so the second starts from the state left by the first. The
// tones are read once at the end, which also checks their order.
TEST(CommandStep, ToggleMuteTwiceSendsTrueThenFalseWithTonesOneThenZero) {
  CmdRig x;
  (void)x.tones();
  auto got = x.run(cmd::ToggleMute{});
  auto again = x.run(cmd::ToggleMute{});
  got.insert(got.end(), again.begin(), again.end());
  EXPECT_EQ(got, (std::vector<m::ControlMsg>{m::SetMuted{true}, m::SetMuted{false}}));
  EXPECT_EQ(x.tones(), (std::vector<std::uint8_t>{1, 0}));
}

TEST(CommandStep, AvatarPiecesCoverTheDataExactly) {
  struct Case {
    std::size_t size;
    // The expected size of each piece, in order. The number of entries is the expected number of
    // pieces.
    std::vector<std::size_t> pieces;
  };
  // The sizes stand on both sides of the piece limit. The last, 147,463 bytes, gives three full
  // pieces and a rest of 7.
  const Case cases[] = {{0, {0}}, {1, {1}}, {49'152, {49'152}}, {49'153, {49'152, 1}}, {3 * 49'152 + 7, {49'152, 49'152, 49'152, 7}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.size);
    const auto data = bytes(k.size, 5);
    auto p = avatar_pieces(data, m::AvatarKind::Png);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), k.pieces.size());
    m::Bytes joined;
    for (std::size_t i = 0; i < p->size(); ++i) {
      EXPECT_EQ((*p)[i].seq, i);
      // Only the final piece may carry the last mark. For empty data that is piece 0, since 0 + 1
      // equals the single piece's count.
      EXPECT_EQ((*p)[i].last, i + 1 == p->size());
      EXPECT_EQ((*p)[i].data.size(), k.pieces[i]);
      joined.insert(joined.end(), (*p)[i].data.begin(), (*p)[i].data.end());
    }
    // The sizes alone would not notice a wrong offset within the data, so the pieces are joined
    // again and compared with the source.
    EXPECT_EQ(joined, data);
  }
}

}  // namespace
}  // namespace net
