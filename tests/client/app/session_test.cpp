// The session part on its own, without an application object: built from a
// command channel, a shared State, the seams and the settings it reads, its
// reactions are driven with hand-built snapshots, and what they return for
// the screens (SessionShows) and what they send are checked.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/seams.h"
#include "app/session/session.h"
#include "net/base/runtime_names.h"
#include "scratch.h"

namespace {

using Move = app::SessionShows::BroadcastMove;

// One row of a hand-built channel list. The tests address a channel by its name in links and saved
// passwords and by its id in joins and prompts, so both have to agree with the list in online().
messages::ChannelInfo listed(std::uint32_t id, std::string name, bool password = false) {
  messages::ChannelInfo c;
  c.id = id;
  c.name = std::move(name);
  c.has_password = password;
  return c;
}

// A session over a real command channel whose commands the test drains;
// its settings and preferences are saved in a folder of the test's own.
struct SessionRig {
  // Members are built from top to bottom: the APPDATA override below reads scratch.path(), so the
  // folder has to be declared before it.
  tal_test::ScratchDir scratch;
  tal_test::EnvOverride appdata{"APPDATA", scratch.path().string()};
  std::unique_ptr<net::Receiver<net::NetCommand>> rx;
  app::CoreLink core;
  app::Seams seams;
  state::Settings settings;
  chanprefs::ChannelPrefs prefs;
  // Declared after the core, seams, settings and prefs it is built from, so it is destroyed before
  // them. The tests change r.settings and r.seams after construction and expect the session to
  // follow, so it works on these very objects and not on copies.
  std::unique_ptr<app::Session> session;
  std::uint64_t frame_no = 0;

  SessionRig() {
    std::filesystem::create_directories(scratch.path() / "TALVORIN");
    // The sender goes to the session through the core link; the receiving end stays here, so
    // nothing takes a command off the queue but drain_of().
    auto [tx, r] = net::make_unbounded_channel<net::NetCommand>();
    rx = std::make_unique<net::Receiver<net::NetCommand>>(std::move(r));
    core.cmd_tx = tx;
    core.state = state::make_shared_state();
    settings.nickname = "Анна";
    settings.last_server = "voice.test:7001";
    prefs.path = scratch.path() / "TALVORIN" / "channel-prefs.json";
    // The same address as settings.last_server and the session_server of online(), so saved
    // channel passwords belong to the server that the snapshots describe.
    prefs.scope = "voice.test:7001";
    session = std::make_unique<app::Session>(core, seams, settings, prefs);
    // Called before the first frame, so the tests that count Connect commands see just the ones
    // they cause themselves.
    session->skip_auto_connect();
  }

  // The connected baseline: own user 1, no current channel, no notice and no account e-mail. A
  // test copies it and changes the one field it is about. Channel 3 is the one with a password.
  static state::StateSnapshot online() {
    state::StateSnapshot s;
    s.conn_status = state::ConnStatus::connected();
    s.own_user = 1;
    s.session_server = "voice.test:7001";
    s.channel_list = {listed(1, "Лобби"), listed(2, "Штаб"), listed(3, "Тайный", true)};
    return s;
  }
  static state::StateSnapshot offline() {
    state::StateSnapshot s;
    s.conn_status = state::ConnStatus::idle();
    return s;
  }
  // The edges and the notices of one frame, as App runs them.
  std::pair<app::SessionShows, app::SessionShows> frame(const state::StateSnapshot& s, bool broadcast_paused = false) {
    // Counted up before use, so the first frame is number 1 at time 10.0 and the third is number 3
    // at 30.0. Time moves on with the number, and connected_frame() can be compared with frame_no.
    ++frame_no;
    // The edges run before the notices on the same snapshot, so the notices already see the
    // connection state this frame brought. Swapping the two calls would test another order than
    // the application's.
    auto edges = session->connection_edges(s, frame_no, 10.0 * static_cast<double>(frame_no));
    auto notices = session->notices(s, broadcast_paused);
    return {std::move(edges), std::move(notices)};
  }
  // Empties the whole queue and keeps the commands of type T in the order they were sent. Commands
  // of other types are thrown away, so a second call for another type finds only what was sent
  // after the first.
  template <class T>
  std::vector<T> drain_of() {
    std::vector<T> out;
    while (auto r = rx->try_recv())
      if (auto* t = std::get_if<T>(&*r.value)) out.push_back(*t);
    return out;
  }
};

TEST(SessionPart, ALostConnectionReturnsTheDialogsToCloseAndPausesTheBroadcast) {
  SessionRig r;
  auto [up, up_notices] = r.frame(SessionRig::online());
  EXPECT_TRUE(up.new_connection) << "the rising edge empties the old server's caches";
  EXPECT_FALSE(up.close_connection_dialogs);
  EXPECT_EQ(up.broadcast, Move::Keep);
  // Both sides are 1 here: the connection came up in the first frame.
  EXPECT_EQ(r.session->connected_frame(), r.frame_no);

  // Steady: nothing for the screens.
  auto [steady, steady_notices] = r.frame(SessionRig::online());
  EXPECT_FALSE(steady.new_connection || steady.close_connection_dialogs);
  EXPECT_EQ(steady.broadcast, Move::Keep);

  // The falling edge: connected in the previous frame, idle in this one.
  auto [lost, lost_notices] = r.frame(SessionRig::offline());
  EXPECT_TRUE(lost.close_connection_dialogs);
  EXPECT_EQ(lost.broadcast, Move::Pause);
  EXPECT_FALSE(lost.new_connection);
  EXPECT_FALSE(r.session->was_connected());
  EXPECT_EQ(r.session->members_requested(), app::MembersRequested{}) << "the next connection is asked again";

  // Offline frames after the loss close nothing more.
  auto [still, still_notices] = r.frame(SessionRig::offline());
  EXPECT_FALSE(still.close_connection_dialogs);
  EXPECT_EQ(still.broadcast, Move::Keep);
}

TEST(SessionPart, APausedBroadcastResumesOnlyWhenTheReturnTargetCameBackWithoutANotice) {
  SessionRig r;
  // These two frames make the loss; the pause they return was checked in the test above and is
  // ignored here.
  r.frame(SessionRig::online());
  r.frame(SessionRig::offline());
  // Offline with a paused broadcast: the frame is asked again soon, the
  // broadcast waits.
  auto [e1, waiting] = r.frame(SessionRig::offline(), true);
  EXPECT_EQ(waiting.broadcast, Move::Keep);
  // ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(waiting.repaint_after);
  EXPECT_DOUBLE_EQ(*waiting.repaint_after, app::kPausedRepaintS);
  // Back, with no return target seen before: the paused one is let go.
  auto [e2, back] = r.frame(SessionRig::online(), true);
  EXPECT_EQ(back.broadcast, Move::DropPaused);

  // A channel notice stops a broadcast and is shown for its time.
  auto s = SessionRig::online();
  s.notice = "Канал удалён";
  // The broadcast_paused argument is back to its default of false, so the notice acts on a running
  // broadcast and not on a paused one.
  auto [e3, noticed] = r.frame(s);
  EXPECT_EQ(noticed.broadcast, Move::Stop);
  ASSERT_TRUE(noticed.notice);
  EXPECT_EQ(noticed.notice->text, "Канал удалён");
  EXPECT_DOUBLE_EQ(noticed.notice->seconds, app::kSessionNoticeS);
  // The snapshot still carries the text, as shared state would; the session has to remember what
  // it already said.
  auto [e4, again] = r.frame(s);
  EXPECT_FALSE(again.notice) << "the same notice is said once";
}

// Three frames per connection show that the token goes out once and not once a frame. The first
// drain also empties the queue, so the later count of 1 belongs to the second connection alone.
TEST(SessionPart, ATokenLoginIsSentOncePerConnection) {
  SessionRig r;
  r.settings.auth_token = "токен";
  for (int i = 0; i < 3; ++i) r.frame(SessionRig::online());
  EXPECT_EQ(r.drain_of<net::cmd::LoginWithToken>(), (std::vector<net::cmd::LoginWithToken>{{"токен"}}));
  EXPECT_TRUE(r.session->token_login_pending() && r.session->token_login_at());
  r.frame(SessionRig::offline());
  // The loss clears the mark that a login was tried; if it stayed set, the second connection would
  // send nothing.
  EXPECT_FALSE(r.session->token_login_tried());
  for (int i = 0; i < 3; ++i) r.frame(SessionRig::online());
  EXPECT_EQ(r.drain_of<net::cmd::LoginWithToken>().size(), 1u) << "a new connection signs in again, once";
  // Signed in already: none.
  SessionRig q;
  // The token is there, so the e-mail in the snapshot is the one thing that holds the login back.
  q.settings.auth_token = "токен";
  auto signed_in = SessionRig::online();
  signed_in.account_email = "anna@mail.test";
  q.frame(signed_in);
  q.frame(signed_in);
  EXPECT_TRUE(q.drain_of<net::cmd::LoginWithToken>().empty());
}

TEST(SessionPart, ARefusedInviteReturnsItsNoticeAndKeepsLastServer) {
  struct Case {
    const char* server;
    bool refused;
  };
  // Two addresses that cannot be used, one with a space in the name and one with a port above
  // 65535, then a good one that has to go through.
  for (const Case c : {Case{"мой сервер", true}, Case{"127.0.0.1:99999", true}, Case{"other.test:7002", false}}) {
    SCOPED_TRACE(c.server);
    SessionRig r;
    // Puts voice.test:7001 into the file first, so the load() checks below compare with a value
    // that was really written.
    r.session->save_settings();
    r.frame(SessionRig::online());
    r.session->receive_invite(deeplink::InviteLink{"Штаб", std::string(c.server), std::nullopt, std::nullopt});
    // Called directly, since frame() runs only the edges and the notices.
    const app::SessionShows shows = r.session->invite_handover(SessionRig::online());
    const auto connects = r.drain_of<net::cmd::Connect>();
    if (c.refused) {
      ASSERT_TRUE(shows.notice);
      // rfind with position 0 matches only at the start, so this is a check of the prefix.
      EXPECT_EQ(shows.notice->text.rfind("Приглашение отклонено: ", 0), 0u) << shows.notice->text;
      EXPECT_GT(shows.notice->text.size(), std::string("Приглашение отклонено: ").size()) << "the reason follows";
      EXPECT_FALSE(r.session->pending_invite()) << "a refused link is dropped";
      EXPECT_TRUE(connects.empty());
      EXPECT_EQ(r.settings.last_server, "voice.test:7001");
      EXPECT_EQ(state::Settings::load().last_server, "voice.test:7001");
      continue;
    }
    EXPECT_FALSE(shows.notice);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].address, "other.test:7002");
    EXPECT_TRUE(r.session->invite_switching());
    // Until the link's server answers, the file keeps the user's server.
    EXPECT_EQ(state::Settings::load().last_server, "voice.test:7001");
    EXPECT_EQ(r.session->unconfirmed_previous_server(), std::optional<std::string>("voice.test:7001"));
    // The switch as the session sees it: the old connection drops, then one comes up. online()
    // still names voice.test:7001 as its server, so it is the rising edge that confirms the new
    // address.
    r.frame(SessionRig::offline());
    r.frame(SessionRig::online());
    EXPECT_EQ(state::Settings::load().last_server, "other.test:7002") << "confirmed by the connection coming up";
  }
}

TEST(SessionPart, AnInviteIntoAPasswordChannelReturnsThePromptToOpen) {
  SessionRig r;
  r.frame(SessionRig::online());
  // No server in the link, so it is about the current connection: the name is looked up in the
  // channel list and gives id 3, without a Connect.
  r.session->receive_invite(deeplink::InviteLink{"Тайный", std::nullopt, std::nullopt, std::nullopt});
  const app::SessionShows shows = r.session->invite_handover(SessionRig::online());
  ASSERT_TRUE(shows.open_password_prompt);
  EXPECT_EQ(shows.open_password_prompt->channel, 3u);
  // No message means a first question; a refused password brings the server's text here, as the
  // next test shows.
  EXPECT_FALSE(shows.open_password_prompt->message);
  EXPECT_FALSE(r.session->pending_invite());
  EXPECT_TRUE(r.drain_of<net::cmd::JoinChannel>().empty()) << "the password is asked first";
}

TEST(SessionPart, ARefusedPasswordReturnsThePromptWithTheServersTextAndDropsTheSavedOne) {
  SessionRig r;
  r.prefs.set_password("Тайный", "старый");
  r.frame(SessionRig::online());
  // The refusal is put into the shared state and not into the snapshot, because the session takes
  // it from there. That is why the same online() snapshot gives a prompt once and none the second
  // time.
  r.core.state->change_without_repaint(
      [](state::State& st) { st.join_denied = state::JoinDenied{3, "Неверный пароль"}; });
  // The join under way: the channel and the password that was tried with it.
  const auto join = std::optional(std::pair(3u, std::string("старый")));
  const app::SessionShows shows = r.session->password_and_join_denial(SessionRig::online(), join);
  EXPECT_TRUE(shows.clear_join_password);
  ASSERT_TRUE(shows.open_password_prompt);
  EXPECT_EQ(shows.open_password_prompt->channel, 3u);
  EXPECT_EQ(shows.open_password_prompt->message, std::optional<std::string>("Неверный пароль"));
  EXPECT_FALSE(r.prefs.password("Тайный"));
  // The refusal was taken: the next frame opens nothing.
  EXPECT_FALSE(r.session->password_and_join_denial(SessionRig::online(), std::nullopt).open_password_prompt);

  // In the channel the join named: the password is kept and the prompt closes.
  auto inside = SessionRig::online();
  // Being in channel 3, the one the join names, is the proof that the password was right, and so
  // it is saved.
  inside.current_channel = 3;
  const app::SessionShows in = r.session->password_and_join_denial(inside, std::pair(3u, std::string("новый")));
  EXPECT_TRUE(in.clear_join_password && in.close_password_prompt);
  EXPECT_EQ(r.prefs.password("Тайный"), std::optional<std::string>("новый"));
}

TEST(SessionPart, TheConnectChecksTheAddressAndTrimsTheName) {
  SessionRig r;
  r.settings.nickname = "  Вася ";
  r.settings.last_server = " 127.0.0.1:7001 ";
  // Asked for first, so the later check shows that connecting takes the request back.
  r.session->ask_for_picker();
  ASSERT_TRUE(r.session->connect());
  const auto sent = r.drain_of<net::cmd::Connect>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].address, "127.0.0.1:7001");
  EXPECT_EQ(sent[0].nickname, "Вася");
  EXPECT_FALSE(r.session->picker_requested());
  EXPECT_EQ(state::Settings::load().last_server, "127.0.0.1:7001");

  // A refused address stays in the draft for the user to correct, while last_server and the
  // command queue are left as they were.
  EXPECT_FALSE(r.session->connect_typed("мой сервер"));
  EXPECT_TRUE(r.drain_of<net::cmd::Connect>().empty());
  EXPECT_EQ(r.session->address_draft(), std::optional<std::string>("мой сервер"));
  ASSERT_TRUE(r.session->address_error());
  EXPECT_EQ(r.settings.last_server, "127.0.0.1:7001");
  r.session->edit_address("voice.test");
  EXPECT_FALSE(r.session->address_error()) << "the hint answered the old text";
}

TEST(SessionPart, LinksOpenOnlyOnTheirOwnHost) {
  SessionRig r;
  std::vector<std::string> opened;
  // Stands in for starting a program: it records the argument and reports success. The session
  // reads the seam at the call, so it can be replaced after the session is built.
  r.seams.launch = [&](const std::string& program, const std::string& arg) {
    EXPECT_EQ(program, "xdg-open");
    opened.push_back(arg);
    return true;
  };
  EXPECT_TRUE(r.session->open_link("https://login.test/a?b=1", "login.test"));
  // Three refusals with a reason each: another host, plain http, and a user name before the right
  // host.
  EXPECT_FALSE(r.session->open_link("https://evil.test/a", "login.test"));
  EXPECT_FALSE(r.session->open_link("http://login.test/a", "login.test"));
  EXPECT_FALSE(r.session->open_link("https://user@login.test/a", "login.test"));
  // A single entry shows that the refused links did not reach the launcher at all.
  EXPECT_EQ(opened, (std::vector<std::string>{"https://login.test/a?b=1"}));
  r.seams.launch = [](const std::string&, const std::string&) { return false; };
  EXPECT_FALSE(r.session->open_link("https://login.test/a", "login.test")) << "nothing to open it with";
}

}  // namespace
