// The dispatcher as a table: (initial State, message) -> (change, revision
// + 1, one repaint, result), plus the routing of all 136 tags.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "dispatch_rig.h"
#include "state/shared/snapshot.h"

namespace net {
namespace {

using messages::ControlMsg;
using state::ChatLine;
using state::State;
using tal_test::DispatchRig;
using tal_test::hist;
using tal_test::stamps;

// These ids have to match the tree that tal_test::fill_tree builds, because the rows count on them
// being listed. 50 is a room whose parent is channel 5, which the squad and proxy rows rely on. 70
// is a listed room of another parent, so it survives when the rooms of 5 are replaced. The rows
// use 999 and 4242 as ids nobody listed.
constexpr std::uint32_t kLobby = 1, kGeneral = 5, kStaff = 7, kRoomA = 50, kRadio = 70;

// One line of the table. TableOfCases prepares a fresh State, runs setup, applies msg once,
// compares the result, the revision, the repaints and the queued jobs, and then hands the State to
// check. The last two fields have defaults, so a row that expects an accepted message and no file
// work can stop after check.
struct Row {
  const char* name;
  // May be nullptr when the prepared State is enough; the runner tests it before the call. It runs
  // after the base State is in place, so a row can override the current channel, as the room and
  // lobby rows do.
  std::function<void(State&)> setup;  // after the channel tree and current channel 5
  // A factory rather than a stored message: the table is const and shared, while apply takes the
  // message by value and moves it on.
  std::function<ControlMsg()> msg;
  // Called without a null test, so each row has to supply one, even an empty lambda as in the row
  // for deleting in an unlisted channel.
  std::function<void(const State&)> check;
  // The expected return value of apply_server_msg: true means the server turned the session away,
  // as with LoginRejected and Kicked.
  bool refused = false;
  // The comparison is exact, so the default of 0 also proves that a row queues nothing. The table
  // counts the jobs without running them; what they write is the business of the history tests.
  std::size_t file_jobs = 0;  // jobs handed to the pool for blocking work
};

messages::UserInfo user(std::uint64_t id, std::string nick) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  return u;
}

// The default nick differs from the one dm() puts on a message, so a check can tell whether a
// broadcast overwrote the peer's name or kept it.
messages::DmPeer peer(std::uint64_t acc, std::uint64_t last_ts, std::uint32_t unread = 0, std::string nick = "Пётр") {
  messages::DmPeer p;
  p.acc = acc;
  p.nick = std::move(nick);
  p.last_ts = last_ts;
  p.unread = unread;
  return p;
}

// The sender's nick is fixed to "Ольга". Rows for received messages expect it on the peer's entry;
// rows for own messages expect it to stay out, since there the entry describes the receiver.
messages::DmBroadcast dm(std::uint64_t from, std::uint64_t to, std::string body, std::uint64_t ts,
                         std::optional<messages::Bytes> image = std::nullopt) {
  return messages::DmBroadcast{from, "Ольга", to, std::move(body), ts, std::move(image)};
}

// Sets just the two fields that the consent rows vary; the rest keep their defaults and are
// therefore equal between any two configs made here.
messages::ProxyCfg proxy(std::string host, std::uint16_t port) {
  messages::ProxyCfg c;
  c.host = std::move(host);
  c.port = port;
  return c;
}

// Returns the first entry with the account, or nullptr. The pointer goes into st.dm_peers, so it
// is good only while that vector is unchanged; the checks use it before they return.
const messages::DmPeer* find_peer(const State& st, std::uint64_t acc) {
  for (const auto& p : st.dm_peers)
    if (p.acc == acc) return &p;
  return nullptr;
}

// Repeats the whole piece, not single bytes. "ж" takes two bytes in UTF-8, so repeat("ж", 100) has
// 200 bytes, and an expected preview of 80 characters has 160. A cut made by bytes would therefore
// fail the row that uses it.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Built on the first call and kept for the rest of the run. The lambdas capture nothing, so the
// rows hold no references that could go stale, and their order does not matter: each one runs on
// its own rig.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      // ------------------------------------------------------------ login and session
      {"LoginOk with an empty channel list",
       [](State& st) {
         // Starts from a status other than connected, so the check sees a real change.
         st.conn_status = state::ConnStatus::reconnecting("x");
         // With the switch on, the expected 0 jobs come from the empty channel list and not from
         // history being turned off.
         st.chat_history = true;
       },
       [] { return ControlMsg(messages::LoginOk{42, 9, {}, 7002, {}, 186}); },
       [](const State& st) {
         EXPECT_EQ(st.conn_status, state::ConnStatus::connected());
         EXPECT_EQ(st.session_id, 42u);
         EXPECT_EQ(st.own_user, 9u);
         EXPECT_TRUE(st.channel_list.empty());
         // The runner had put the user in channel 5. A login whose list is empty must clear that,
         // or the State would name a channel the server did not send.
         EXPECT_EQ(st.current_channel, std::nullopt);
         ASSERT_FALSE(st.lines->empty());
         EXPECT_EQ(*st.lines->back(), ChatLine::system_line("Подключение установлено (зашифровано)"));
         EXPECT_EQ(st.update, state::UpdateStatus::none());
       },
       false, 0},
      {"LoginOk 187 during a download offers 187; history of the first channel is loaded, older lines offered",
       [](State& st) {
         // A running download is the status that has most to lose: 187 must replace even this with
         // the offer, while the next row shows 186 leaving an existing status alone.
         st.update = state::UpdateStatus::progress(10, 100);
         st.chat_history = true;
         st.has_more_history = false;  // a fresh State's value
       },
       [] {
         return ControlMsg(messages::LoginOk{1, 2, {}, 0, {tal_test::channel(kLobby, "Лобби"), tal_test::channel(kStaff, "Штаб")}, 187});
       },
       [](const State& st) {
         EXPECT_EQ(st.update, state::UpdateStatus::available(187));
         // The login moves the user to the first entry of the list, so channel 5 from the prepared
         // State gives way to 1. Only that channel's history is loaded, hence one job for two
         // listed channels.
         EXPECT_EQ(st.current_channel, kLobby);
         EXPECT_TRUE(st.has_more_history);
         ASSERT_EQ(st.channel_list.size(), 2u);
         EXPECT_EQ(st.channel_list[1].name, "Штаб");
       },
       false, 1},
      {"LoginOk 186 leaves the update status; history switch off loads nothing",
       [](State& st) { st.update = state::UpdateStatus::message("сбой"); },
       [] { return ControlMsg(messages::LoginOk{1, 2, {}, 0, {tal_test::channel(kLobby, "Лобби")}, 186}); },
       [](const State& st) { EXPECT_EQ(st.update, state::UpdateStatus::message("сбой")); }, false, 0},
      {"LoginRejected fails the status and refuses the session", nullptr,
       [] { return ControlMsg(messages::LoginRejected{"бан"}); },
       [](const State& st) { EXPECT_EQ(st.conn_status, state::ConnStatus::failed("отказ: бан")); }, true},
      {"Kicked fails the status and refuses the session", nullptr, [] { return ControlMsg(messages::Kicked{"флуд"}); },
       [](const State& st) { EXPECT_EQ(st.conn_status, state::ConnStatus::failed("Отключён: флуд")); }, true},
      {"ChannelJoinDenied keeps the channel and records the refusal", nullptr,
       [] { return ControlMsg(messages::ChannelJoinDenied{kStaff, "пароль"}); },
       [](const State& st) {
         // A refusal must not move the user: the current channel stays 5, and the refused id and
         // the reason are kept apart in join_denied. The same reason is also shown as a system
         // line.
         EXPECT_EQ(st.current_channel, kGeneral);
         EXPECT_EQ(st.join_denied, (state::JoinDenied{kStaff, "пароль"}));
         EXPECT_EQ(st.lines->back()->body, "Вход в канал отклонён: пароль");
         EXPECT_TRUE(st.lines->back()->system);
       }},
      // ------------------------------------------------------------ the Notice rule
      {"Notice: channel not found keeps the name", nullptr, [] { return ControlMsg(messages::Notice{"Канал «Штаб» не найден"}); },
       [](const State& st) {
         // The text between the quotes is taken out as the missing name, and the whole notice is
         // still shown as a line. Recording the name does not swallow the message.
         EXPECT_EQ(st.missing_channel, "Штаб");
         EXPECT_EQ(st.lines->back()->body, "Канал «Штаб» не найден");
       }},
      {"Notice: warehouse prefix with an empty name", nullptr, [] { return ControlMsg(messages::Notice{"Склад «» не найден"}); },
       [](const State& st) { EXPECT_EQ(st.missing_channel, ""); }},
      {"Notice: prefix without the suffix is only shown", [](State& st) { st.missing_channel = "прежнее"; },
       [] { return ControlMsg(messages::Notice{"Канал «Штаб» закрыт"}); },
       [](const State& st) {
         // A notice that does not match leaves the earlier name in place. Only a matching one
         // writes the field, so an unrelated notice cannot wipe a result that is still waiting to
         // be used.
         EXPECT_EQ(st.missing_channel, "прежнее");
         EXPECT_EQ(st.lines->back()->body, "Канал «Штаб» закрыт");
       }},
      {"Notice: a byte after the suffix is no match", nullptr, [] { return ControlMsg(messages::Notice{"Канал «» не найден."}); },
       [](const State& st) { EXPECT_EQ(st.missing_channel, std::nullopt); }},
      // ------------------------------------------------------------ members and channel change
      {"UserListUpdate for a new channel resets the per-channel state",
       [](State& st) {
         // Each per-channel field gets a value that differs from its reset state, so a reset that
         // forgets one of them fails here. A new per-channel field in State deserves a line both
         // here and in the check.
         st.chat_history = true;
         tal_test::fill_lines(st, 100, 3);
         st.msg_meta_mut()[100] = messages::MsgMeta{{}, 2};
         st.pinned = {messages::PinnedMsg{100, "Анна", "текст"}};
         st.polls_mut()[101] = messages::PollState{};
         // An open thread with no comments. It is not the same as a closed one: has_value() is
         // true here and must be false after the move.
         st.comments = state::SharedBox<state::LineList>();
         st.edited = {100};
         // Set to false because entering a channel has to turn it back on; otherwise older pages
         // could not be asked for in the new channel.
         st.has_more_history = false;
       },
       [] { return ControlMsg(messages::UserListUpdate{kStaff, {user(3, "Ира")}}); },
       [](const State& st) {
         EXPECT_EQ(st.current_channel, kStaff);
         ASSERT_EQ(st.user_list.size(), 1u);
         EXPECT_TRUE(st.lines->empty());
         EXPECT_TRUE(st.msg_meta->empty());
         EXPECT_TRUE(st.pinned.empty());
         EXPECT_TRUE(st.polls->empty());
         EXPECT_FALSE(st.comments.has_value());
         EXPECT_TRUE(st.edited.empty());
         EXPECT_TRUE(st.has_more_history);
       },
       false, 1},
      {"UserListUpdate for the same channel keeps lines and loads nothing",
       [](State& st) {
         // The switch is on, so 0 jobs shows that a repeated list for the channel already shown
         // does not read the file again. A second load would put the same lines in front once
         // more.
         st.chat_history = true;
         tal_test::fill_lines(st, 100, 3);
         st.edited = {100};
       },
       [] { return ControlMsg(messages::UserListUpdate{kGeneral, {user(3, "Ира"), user(4, "Лев")}}); },
       [](const State& st) {
         EXPECT_EQ(stamps(st), (std::vector<std::uint64_t>{100, 101, 102}));
         EXPECT_EQ(st.edited.size(), 1u);
         // The member list is still replaced whole; only the chat of the channel survives.
         EXPECT_EQ(st.user_list.size(), 2u);
       },
       false, 0},
      {"UserListUpdate for an unlisted id clears but loads nothing",
       [](State& st) {
         // Again the switch is on, so it is the missing list entry that prevents the load. The
         // move itself goes through: the id becomes current and the old lines go.
         st.chat_history = true;
         tal_test::fill_lines(st, 100, 3);
       },
       [] { return ControlMsg(messages::UserListUpdate{999, {}}); },
       [](const State& st) {
         EXPECT_EQ(st.current_channel, 999u);
         EXPECT_TRUE(st.lines->empty());
       },
       false, 0},
      {"UserListUpdate into a listed room loads its history", [](State& st) { st.chat_history = true; },
       [] { return ControlMsg(messages::UserListUpdate{kRadio, {}}); },
       [](const State& st) { EXPECT_EQ(st.current_channel, kRadio); }, false, 1},
      {"SpeakingUpdate marks the first entry with the id",
       [](State& st) { st.user_list = {user(3, "Ира"), user(4, "Лев"), user(4, "Лев-2")}; },
       [] { return ControlMsg(messages::SpeakingUpdate{4, true}); },
       [](const State& st) {
         // Two entries share id 4, and just the first is marked. A search that went on past the
         // first hit would also set the third entry.
         EXPECT_FALSE(st.user_list[0].speaking);
         EXPECT_TRUE(st.user_list[1].speaking);
         EXPECT_FALSE(st.user_list[2].speaking);
       }},
      {"SpeakingUpdate for an absent user changes nothing", [](State& st) { st.user_list = {user(3, "Ира")}; },
       [] { return ControlMsg(messages::SpeakingUpdate{77, true}); },
       [](const State& st) { EXPECT_FALSE(st.user_list[0].speaking); }},
      {"ChannelListUpdate without the current channel keeps it", nullptr,
       [] { return ControlMsg(messages::ChannelListUpdate{{tal_test::channel(kLobby, "Лобби")}}); },
       [](const State& st) {
         // The new list no longer has channel 5, yet the user stays in it. This message does not
         // decide where the user is; UserListUpdate does.
         EXPECT_EQ(st.channel_list.size(), 1u);
         EXPECT_EQ(st.current_channel, kGeneral);
       }},
      // ------------------------------------------------------------ chat lines
      {"the 2,001st text line drops exactly the oldest", [](State& st) { tal_test::fill_lines(st, 1, 2000); },
       [] { return ControlMsg(messages::TextBroadcast{kGeneral, 3, "Анна", "новая", 5000, std::nullopt}); },
       [](const State& st) {
         // The list held stamps 1 to 2000. The new line makes 2,001, the front goes, and 2 becomes
         // the oldest.
         ASSERT_EQ(st.lines->size(), 2000u);
         EXPECT_EQ(st.lines->front()->ts, 2u);
         EXPECT_EQ(st.lines->back()->ts, 5000u);
         EXPECT_EQ(st.lines->back()->body, "новая");
       }},
      {"a text line with an older stamp is appended unsorted", [](State& st) { tal_test::fill_lines(st, 100, 2); },
       [] { return ControlMsg(messages::TextBroadcast{kGeneral, 3, "Анна", "поздно", 50, messages::ReplyTo{"Лев", "цитата"}}); },
       [](const State& st) {
         // Text lines stay in the order received: 50 comes after 101. FileMeta behaves differently
         // and is sorted in, as the rows below show.
         EXPECT_EQ(stamps(st), (std::vector<std::uint64_t>{100, 101, 50}));
         EXPECT_EQ(st.lines->back()->reply, (messages::ReplyTo{"Лев", "цитата"}));
       }},
      {"a text line for another channel is dropped", [](State& st) { st.chat_history = true; },
       [] { return ControlMsg(messages::TextBroadcast{kStaff, 3, "Анна", "мимо", 5, std::nullopt}); },
       [](const State& st) { EXPECT_TRUE(st.lines->empty()); }},
      {"FileMeta out of order is sorted in; system lines stay last",
       [](State& st) {
         // Starts as 10, system, 30, system. System lines carry stamp 0, so a plain sort by stamp
         // would bring them to the front instead of leaving them last.
         auto& l = st.lines_mut();
         l.push_back(state::share_line(tal_test::text_line(10)));
         l.push_back(state::share_line(ChatLine::system_line("Подключение установлено (зашифровано)")));
         l.push_back(state::share_line(tal_test::text_line(30)));
         l.push_back(state::share_line(ChatLine::system_line("второй")));
       },
       [] {
         messages::FileMeta f;
         f.file_id = 77, f.channel_id = kGeneral, f.from = 3, f.nick = "Анна", f.name = "фото.png", f.size = 1234, f.ts = 20;
         f.caption = "подпись", f.owner_acc = 8, f.kind = messages::FileKind::Image;
         return ControlMsg(std::move(f));
       },
       [](const State& st) {
         // The file with stamp 20 lands between 10 and 30. The first system line, which stood
         // between them, moves behind 30, and the two system lines keep their order to each other.
         EXPECT_EQ(stamps(st), (std::vector<std::uint64_t>{10, 20, 30, 0, 0}));
         const auto& file_line = *(*st.lines)[1];
         ASSERT_TRUE(file_line.file);
         EXPECT_EQ(file_line.body, "подпись");
         EXPECT_EQ(file_line.file->name, "фото.png");
         EXPECT_EQ(file_line.file->file_id, 77u);
         EXPECT_EQ(file_line.file->owner_acc, 8u);
         EXPECT_EQ(file_line.file->size, 1234u);
         EXPECT_EQ((*st.lines)[3]->body, "Подключение установлено (зашифровано)");
         EXPECT_EQ((*st.lines)[4]->body, "второй");
       }},
      {"FileMeta with ts 0 never sorts",
       [](State& st) {
         // Two calls give the order 30, 10, unsorted on purpose. A sort would turn it into 10, 30,
         // so the expected 30, 10, 0 proves that the file was simply appended.
         tal_test::fill_lines(st, 30, 1);
         tal_test::fill_lines(st, 10, 1);
       },
       [] {
         messages::FileMeta f;
         f.channel_id = kGeneral;
         return ControlMsg(std::move(f));
       },
       [](const State& st) { EXPECT_EQ(stamps(st), (std::vector<std::uint64_t>{30, 10, 0})); }},
      {"a sorted-in FileMeta beyond 2,000 lines drops the front after sorting",
       [](State& st) { tal_test::fill_lines(st, 100, 2000); },
       [] {
         messages::FileMeta f;
         // Stamp 50 is older than all the shown lines, 100 to 2099, so sorting puts it in front
         // and the cap then removes it again. With the two steps swapped, the cap would take 100
         // and the file would stay at the front.
         f.channel_id = kGeneral, f.ts = 50;
         return ControlMsg(std::move(f));
       },
       [](const State& st) {
         ASSERT_EQ(st.lines->size(), 2000u);
         EXPECT_EQ(st.lines->front()->ts, 100u);  // the new, oldest line went
         EXPECT_FALSE(st.lines->front()->file);
       }},
      {"PrivateBroadcast from the own user is outgoing and filed under the receiver",
       [](State& st) { st.own_user = 9; },
       [] { return ControlMsg(messages::PrivateBroadcast{9, "Я", 4, "Лев", "привет", 11}); },
       [](const State& st) {
         // The conversation is filed under the other side, so 4 is the key here although the
         // sender is 9. The stored name is the receiver's too, and an own message leaves nothing
         // unread.
         ASSERT_TRUE(st.private_chats->contains(4));
         EXPECT_EQ(st.private_chats->at(4)->back(), (state::PrivateLine{"привет", 11, true}));
         EXPECT_EQ(st.private_names.at(4), "Лев");
         EXPECT_TRUE(st.private_unread.empty());
       }},
      {"PrivateBroadcast from the open partner is not unread",
       [](State& st) {
         st.own_user = 9;
         // The partner's conversation is open, which is what keeps the incoming line out of
         // private_unread.
         st.private_open = 4;
       },
       [] { return ControlMsg(messages::PrivateBroadcast{4, "Лев", 9, "Я", "эй", 12}); },
       [](const State& st) {
         EXPECT_EQ(st.private_chats->at(4)->back(), (state::PrivateLine{"эй", 12, false}));
         EXPECT_TRUE(st.private_unread.empty());
       }},
      {"the 501st private line drops the partner's oldest",
       [](State& st) {
         // Another partner's conversation is open, so the message from 4 has to count as unread.
         st.private_open = 6;
         // Fills the conversation to its cap with stamps 0 to 499. The message with stamp 1000 is
         // number 501, so stamp 0 goes and 1 is the new front.
         for (std::uint64_t i = 0; i < 500; ++i) st.push_private(4, state::PrivateLine{"p", i, false});
       },
       [] { return ControlMsg(messages::PrivateBroadcast{4, "Лев", 9, "Я", "ещё", 1000}); },
       [](const State& st) {
         const auto& conv = *st.private_chats->at(4);
         ASSERT_EQ(conv.size(), 500u);
         EXPECT_EQ(conv.front().ts, 1u);
         EXPECT_EQ(conv.back().ts, 1000u);
         EXPECT_TRUE(st.private_unread.contains(4));
       }},
      // ------------------------------------------------------------ video wishes, roles, squads
      {"VideoQualityWanted level 2 replaces a wish with the receipt time",
       [](State& st) { st.quality_wanted[3] = state::VideoWish{100, 1, 1, 1, 5}; },
       [] { return ControlMsg(messages::VideoQualityWanted{3, 2, 3, 720, 9}); },
       [](const State& st) {
         // The old wish is replaced whole. The message and the stored wish order their values
         // differently: 720 comes fourth in the one and first in the other. The last value is the
         // time on the rig's clock at receipt, which replaces the 5 from setup.
         EXPECT_EQ(st.quality_wanted.at(3), (state::VideoWish{720, 2, 3, 9, 1'700'000'000'000ull}));
       }},
      {"VideoQualityWanted level 4 is ignored", nullptr, [] { return ControlMsg(messages::VideoQualityWanted{3, 4, 0, 0, 0}); },
       [](const State& st) { EXPECT_TRUE(st.quality_wanted.empty()); }},
      {"ChannelRoles and maps are stored for any channel", nullptr,
       [] { return ControlMsg(messages::ChannelRoles{kStaff, {messages::RoleDef{"Связист", 3, "связь"}}}); },
       [](const State& st) { EXPECT_EQ(st.channel_roles.at(kStaff).front().name, "Связист"); }},
      {"SquadVoteBegin in a themed room uses its parent's words",
       [](State& st) {
         st.current_channel = kRoomA;
         // The theme is set on channel 5 only, while the user and the vote are in its room 50. The
         // themed wording can thus come only through the room's parent.
         st.channel_themes[kGeneral] = 2;
         // An earlier result, even an empty one, has to go when a new vote begins, so that the two
         // are not held at once.
         st.squad_result = state::SquadResult{};
       },
       [] { return ControlMsg(messages::SquadVoteBegin{kRoomA, {3, 4}, 99}); },
       [](const State& st) {
         EXPECT_EQ(st.squad_vote, (state::SquadVote{{3, 4}, 99}));
         EXPECT_FALSE(st.squad_result.has_value());
         EXPECT_EQ(st.lines->back()->body, "СТАРТ КАНАЛА — голосование за командира (10 сек)");
       }},
      {"SquadVoteBegin without a theme uses the neutral words", nullptr,
       [] { return ControlMsg(messages::SquadVoteBegin{kGeneral, {3}, 99}); },
       [](const State& st) { EXPECT_EQ(st.lines->back()->body, "ОБЩИЙ СБОР — голосование за ведущего (10 сек)"); }},
      {"SquadCommander for another channel changes nothing", [](State& st) { st.squad_vote = state::SquadVote{{3}, 1}; },
       [] { return ControlMsg(messages::SquadCommander{kStaff, 3, 4, 5}); },
       [](const State& st) {
         // The message names channel 7 while the user is in 5. The running vote must survive and
         // no result may appear.
         EXPECT_TRUE(st.squad_vote.has_value());
         EXPECT_FALSE(st.squad_result.has_value());
       }},
      {"SquadCommander ends the vote", [](State& st) { st.squad_vote = state::SquadVote{{3}, 1}; },
       [] { return ControlMsg(messages::SquadCommander{kGeneral, 3, 4, 5}); },
       [](const State& st) {
         // The result takes the place of the vote; both fields change in the same step.
         EXPECT_FALSE(st.squad_vote.has_value());
         EXPECT_EQ(st.squad_result, (state::SquadResult{std::nullopt, 3, 4, 5}));
       }},
      // ------------------------------------------------------------ history merge and edits
      {"a live page of 20 onto 1,990 keeps the newest 2,000", [](State& st) { tal_test::fill_lines(st, 1000, 1990); },
       [] {
         // 1,990 lines with stamps 1000 to 2989 plus 20 new ones make 2,010. A live page is cut at
         // the old end, so 1000 to 1009 go and 1010 becomes the front.
         std::vector<messages::HistLine> page;
         for (std::uint64_t ts = 5000; ts < 5020; ++ts) page.push_back(hist(ts));
         return ControlMsg(messages::ChatHistory{kGeneral, std::move(page)});
       },
       [](const State& st) {
         ASSERT_EQ(st.lines->size(), 2000u);
         EXPECT_EQ(st.lines->front()->ts, 1010u);
         EXPECT_EQ(st.lines->back()->ts, 5019u);
       }},
      {"an older page of 20 onto 1,990 keeps the oldest 2,000", [](State& st) { tal_test::fill_lines(st, 1000, 1990); },
       [] {
         // The same sizes as above, but the cut is at the other end. Cutting the front would throw
         // away 500 to 509, half of the page just received, and scrolling back would get nowhere
         // once the list is full.
         std::vector<messages::HistLine> page;
         for (std::uint64_t ts = 500; ts < 520; ++ts) page.push_back(hist(ts));
         return ControlMsg(messages::ChatHistoryOlder{kGeneral, 1000, std::move(page), true});
       },
       [](const State& st) {
         ASSERT_EQ(st.lines->size(), 2000u);
         EXPECT_EQ(st.lines->front()->ts, 500u);
         EXPECT_EQ(st.lines->back()->ts, 1000u + 1979u);  // the 10 newest went
         EXPECT_TRUE(st.has_more_history);
       }},
      {"a history page drops shown lines, keeps same-ts others and in-page twins",
       [](State& st) {
         // The system line is placed first to show that the merge also moves it behind the stamped
         // lines.
         st.lines_mut().push_back(state::share_line(ChatLine::system_line("Подключение установлено (зашифровано)")));
         st.lines_mut().push_back(state::share_line(tal_test::text_line(20, "есть")));
       },
       [] {
         return ControlMsg(messages::ChatHistory{
             kGeneral, {hist(20, "есть"), hist(20, "другое"), hist(10, "двойник"), hist(10, "двойник")}});
       },
       [](const State& st) {
         // Traced through: the page's (20, "есть") is already shown and is dropped, while (20,
         // "другое") shares only the stamp and stays. Both copies of (10, "двойник") come in,
         // because the page is compared with the lines shown before it and not with itself.
         EXPECT_EQ(stamps(st), (std::vector<std::uint64_t>{10, 10, 20, 20, 0}));
         EXPECT_EQ(tal_test::bodies(st),
                   (std::vector<std::string>{"двойник", "двойник", "есть", "другое", "Подключение установлено (зашифровано)"}));
       }},
      {"a page of only shown lines leaves the list untouched, unsorted",
       [](State& st) {
         // The list is out of order on purpose. When nothing in the page is new there is no merge
         // and no sort, so 30 stays ahead of 20.
         st.lines_mut().push_back(state::share_line(tal_test::text_line(30, "б")));
         st.lines_mut().push_back(state::share_line(tal_test::text_line(20, "а")));
       },
       [] { return ControlMsg(messages::ChatHistory{kGeneral, {hist(20, "а")}}); },
       [](const State& st) { EXPECT_EQ(stamps(st), (std::vector<std::uint64_t>{30, 20})); }},
      {"an empty older page for the current channel only clears the flag", [](State& st) { st.has_more_history = true; },
       [] { return ControlMsg(messages::ChatHistoryOlder{kGeneral, 0, {}, false}); },
       [](const State& st) {
         // The flag has to be taken over even when the page is empty, since an empty last page is
         // how the client learns that nothing older exists.
         EXPECT_FALSE(st.has_more_history);
         EXPECT_TRUE(st.lines->empty());
       }},
      {"MessageEdited changes only the first line with the stamp",
       [](State& st) {
         // Two lines share stamp 20. An edit touches the first one only, whereas a deletion, in a
         // row further down, removes all that match.
         st.lines_mut().push_back(state::share_line(tal_test::text_line(20, "один")));
         st.lines_mut().push_back(state::share_line(tal_test::text_line(20, "два")));
       },
       [] { return ControlMsg(messages::MessageEdited{kGeneral, 20, "исправлено"}); },
       [](const State& st) {
         EXPECT_EQ(tal_test::bodies(st), (std::vector<std::string>{"исправлено", "два"}));
         // An edit replaces the body and leaves the author as it was.
         EXPECT_EQ((*st.lines)[0]->nick, "Анна");
         EXPECT_TRUE(st.edited.contains(20));
       }},
      {"MessageEdited without a match marks nothing", [](State& st) { tal_test::fill_lines(st, 1, 2); },
       [] { return ControlMsg(messages::MessageEdited{kGeneral, 20, "x"}); },
       [](const State& st) { EXPECT_TRUE(st.edited.empty()); }},
      {"MessageDeleted removes every line with the stamp and its meta; rewrites the file",
       [](State& st) {
         // Gives stamps 19, 20, 21, and a second 20 follows. Both must go, together with the
         // reactions entry and the edited mark, leaving 19 and 21. The history switch is not
         // turned on here, yet one job is expected: the rewrite after a deletion is queued
         // whatever the switch says.
         tal_test::fill_lines(st, 19, 3);
         st.lines_mut().push_back(state::share_line(tal_test::text_line(20, "ещё")));
         st.msg_meta_mut()[20] = messages::MsgMeta{{}, 1};
         st.edited = {20};
       },
       [] { return ControlMsg(messages::MessageDeleted{kGeneral, 20}); },
       [](const State& st) {
         EXPECT_EQ(stamps(st), (std::vector<std::uint64_t>{19, 21}));
         EXPECT_TRUE(st.msg_meta->empty());
         EXPECT_TRUE(st.edited.empty());
       },
       false, 1},
      {"MessageDeleted for another listed channel only rewrites its file", [](State& st) { tal_test::fill_lines(st, 20, 1); },
       [] { return ControlMsg(messages::MessageDeleted{kStaff, 20}); },
       [](const State& st) { EXPECT_EQ(stamps(st), (std::vector<std::uint64_t>{20})); }, false, 1},
      {"MessageDeleted for an unlisted channel does nothing more", nullptr, [] { return ControlMsg(messages::MessageDeleted{999, 20}); },
       [](const State&) {}, false, 0},
      {"MessageEdited naming ts 0 leaves the client's system lines alone",
       [](State& st) {
         // System lines carry stamp 0, so a search by stamp alone would find this one and let the
         // server put words into the client's own messages.
         st.lines_mut().push_back(state::share_line(ChatLine::system_line("Подключение установлено (зашифровано)")));
       },
       [] { return ControlMsg(messages::MessageEdited{kGeneral, 0, "подделка"}); },
       [](const State& st) {
         EXPECT_EQ(tal_test::bodies(st), (std::vector<std::string>{"Подключение установлено (зашифровано)"}));
         EXPECT_TRUE(st.edited.empty());
       }},
      {"MessageDeleted naming ts 0 removes a server line without stamp, never a system line",
       [](State& st) {
         // Both lines have stamp 0, and only the one not marked as system may go. The mark decides
         // here, not the stamp.
         st.lines_mut().push_back(state::share_line(ChatLine::system_line("Подключение установлено (зашифровано)")));
         st.lines_mut().push_back(state::share_line(tal_test::text_line(0, "без метки")));
       },
       [] { return ControlMsg(messages::MessageDeleted{kGeneral, 0}); },
       [](const State& st) { EXPECT_EQ(tal_test::bodies(st), (std::vector<std::string>{"Подключение установлено (зашифровано)"})); },
       false, 1},
      {"MsgMetaUpdate with only a comment count is stored", nullptr,
       [] { return ControlMsg(messages::MsgMetaUpdate{kGeneral, 20, messages::MsgMeta{{}, 3}}); },
       [](const State& st) { EXPECT_EQ(st.msg_meta->at(20).comment_count, 3u); }},
      {"an empty MsgMetaUpdate removes the entry", [](State& st) { st.msg_meta_mut()[20] = messages::MsgMeta{{}, 3}; },
       [] { return ControlMsg(messages::MsgMetaUpdate{kGeneral, 20, messages::MsgMeta{}}); },
       [](const State& st) { EXPECT_TRUE(st.msg_meta->empty()); }},
      {"VoiceText is stored whatever the channel", [](State& st) { st.current_channel = kStaff; },
       [] { return ControlMsg(messages::VoiceText{55, "расшифровка"}); },
       [](const State& st) { EXPECT_EQ(st.voice_texts.at(55), "расшифровка"); }},
      // ------------------------------------------------------------ comments and polls
      {"Comments reopen a closed thread", nullptr,
       [] { return ControlMsg(messages::Comments{kGeneral, 20, {hist(21, "к1"), hist(22, "к2")}}); },
       [](const State& st) {
         // No thread was open before. The answer itself opens it and sets comments_for, which
         // later decides which CommentBroadcast messages belong to it.
         ASSERT_TRUE(st.comments);
         EXPECT_EQ(st.comments_for, 20u);
         EXPECT_EQ((*st.comments)->size(), 2u);
       }},
      {"CommentBroadcast adds to the open, empty thread of its message",
       [](State& st) {
         st.comments_for = 20;
         // Open but empty, which must count as open: the first comment of a message arrives in
         // exactly this state.
         st.comments = state::SharedBox<state::LineList>();
       },
       [] { return ControlMsg(messages::CommentBroadcast{kGeneral, 20, hist(21, "к")}); },
       [](const State& st) { EXPECT_EQ((*st.comments)->size(), 1u); }},
      {"CommentBroadcast with a known ts is dropped",
       [](State& st) {
         st.comments_for = 20;
         // Here the stamp alone decides: the incoming body differs from the one held, and the
         // comment is still taken for a duplicate. The history merge compares more than the stamp
         // and would keep such a line.
         st.comments = state::SharedBox<state::LineList>(state::LineList{state::share_line(tal_test::text_line(21, "к"))});
       },
       [] { return ControlMsg(messages::CommentBroadcast{kGeneral, 20, hist(21, "другое")}); },
       [](const State& st) { EXPECT_EQ((*st.comments)->size(), 1u); }},
      {"CommentBroadcast for another message is dropped",
       [](State& st) {
         // The open thread belongs to message 30, the comment to message 20. Without the test of
         // comments_for it would show up under the wrong message.
         st.comments_for = 30;
         st.comments = state::SharedBox<state::LineList>();
       },
       [] { return ControlMsg(messages::CommentBroadcast{kGeneral, 20, hist(21, "к")}); },
       [](const State& st) { EXPECT_TRUE((*st.comments)->empty()); }},
      {"PollState replaces the poll whole",
       [](State& st) {
         messages::PollState p;
         // An earlier vote that the new message does not repeat. Merging field by field could
         // leave it behind; replacing the poll whole clears it.
         p.my_vote = 1;
         st.polls_mut()[20] = p;
       },
       [] { return ControlMsg(messages::PollState{kGeneral, 20, "Куда?", {"а", "б"}, {1, 2}, std::nullopt, "Анна", true}); },
       [](const State& st) {
         const auto& p = st.polls->at(20);
         EXPECT_EQ(p.question, "Куда?");
         EXPECT_FALSE(p.my_vote.has_value());
         EXPECT_TRUE(p.closed);
       }},
      // ------------------------------------------------------------ direct messages
      {"DmList keeps the server's order", nullptr,
       [] { return ControlMsg(messages::DmList{8, {peer(1, 10), peer(2, 30), peer(3, 20)}}); },
       [](const State& st) {
         // The stamps come as 10, 30, 20 and stay so: the list is taken as sent. It is a later
         // DmBroadcast that sorts the peers by newest stamp.
         EXPECT_EQ(st.own_account, 8u);
         ASSERT_EQ(st.dm_peers.size(), 3u);
         EXPECT_EQ(st.dm_peers[1].acc, 2u);
       }},
      {"DmBroadcast without any own id counts as received, even from oneself",
       [](State& st) { st.dm_peers = {peer(5, 10)}; }, [] { return ControlMsg(dm(8, 5, "моё", 40)); },
       [](const State& st) {
         // With neither an account nor a user id known, nothing can be recognised as own. The
         // message is filed under its sender 8, and a new peer entry with one unread message goes
         // ahead of peer 5, since 40 is newer than 10.
         EXPECT_TRUE(st.dm_threads->contains(8));
         const auto* p = find_peer(st, 8);
         ASSERT_TRUE(p);
         EXPECT_EQ(p->unread, 1u);
         EXPECT_EQ(st.dm_peers.front().acc, 8u);  // newest first
       }},
      {"DmBroadcast: own account 0 and from 0 is own", [](State& st) { st.own_account = 0; },
       [] { return ControlMsg(dm(0, 5, "моё", 40)); },
       [](const State& st) {
         // Account 0 is a known account here and differs from having none, so the message counts
         // as own and is filed under the receiver 5. The new entry gets an empty nick, because the
         // message names only its sender.
         const auto* p = find_peer(st, 5);
         ASSERT_TRUE(p);
         EXPECT_EQ(p->nick, "");
         EXPECT_FALSE(p->online);
         EXPECT_EQ(p->unread, 0u);
       }},
      {"DmBroadcast own through the roster updates only preview and ts",
       [](State& st) {
         st.own_user = 9;
         // own_account is not set. The own account is found by looking up user 9 in the roster,
         // which gives 8, the sender of the message.
         st.roster_accounts_mut()[9] = 8;
         st.dm_peers = {peer(5, 10, 2, "Старый")};
       },
       [] { return ControlMsg(dm(8, 5, "ответ", 40)); },
       [](const State& st) {
         // All that changes is the preview and the stamp. The unread count stays 2, and the nick
         // is not replaced by the sender's, which would be the user's own name.
         const auto& p = st.dm_peers.front();
         EXPECT_EQ(p.last_body, "ответ");
         EXPECT_EQ(p.last_ts, 40u);
         EXPECT_EQ(p.nick, "Старый");
         EXPECT_EQ(p.unread, 2u);
         EXPECT_EQ(st.dm_threads->at(5).back().body, "ответ");
       }},
      {"DmBroadcast: photo preview, unread saturates, open conversation of another peer",
       [](State& st) {
         st.own_account = 8;
         st.dm_open = 6;
         // The counter is already at its maximum. One more unread message has to leave it there,
         // since an unsigned addition would wrap to 0 and hide the unread mark.
         st.dm_peers = {peer(5, 10, UINT32_MAX)};
       },
       [] { return ControlMsg(dm(5, 8, " \t\u3000 ", 40, messages::Bytes{1, 2})); },
       [](const State& st) {
         // The body is blank, the ideographic space included, so the image supplies the preview.
         // Peer 6 is the open one, so this message does count as unread, and the sender's nick and
         // online state are taken over.
         const auto& p = st.dm_peers.front();
         EXPECT_EQ(p.last_body, "📷 фото");
         EXPECT_EQ(p.unread, UINT32_MAX);
         EXPECT_EQ(p.nick, "Ольга");
         EXPECT_TRUE(p.online);
       }},
      {"DmBroadcast from the open conversation leaves unread; 100 characters preview as 80",
       [](State& st) {
         st.own_account = 8;
         // The open conversation is the sender's, so nothing is added to the count. The 3 already
         // there is not cleared either; receiving a message does not mark the earlier ones as
         // read.
         st.dm_open = 5;
         st.dm_peers = {peer(5, 10, 3), peer(6, 50)};
       },
       [] { return ControlMsg(dm(5, 8, repeat("ж", 100), 60)); },
       [](const State& st) {
         ASSERT_EQ(st.dm_peers.size(), 2u);
         EXPECT_EQ(st.dm_peers[0].acc, 5u);  // re-sorted: 60 before 50
         EXPECT_EQ(st.dm_peers[0].unread, 3u);
         EXPECT_EQ(st.dm_peers[0].last_body, repeat("ж", 80));
       }},
      {"DmBroadcast: empty body without image previews as empty", [](State& st) { st.own_account = 8; },
       [] { return ControlMsg(dm(5, 8, "", 60)); },
       [](const State& st) {
         // A message with neither text nor image still creates the peer and counts as unread; only
         // the preview is empty.
         ASSERT_EQ(st.dm_peers.size(), 1u);
         EXPECT_EQ(st.dm_peers[0].last_body, "");
         EXPECT_EQ(st.dm_peers[0].unread, 1u);
       }},
      {"DmHistory replaces the thread", [](State& st) { st.dm_threads_mut()[5] = {messages::DmLine{5, "старое", 1, {}}}; },
       [] { return ControlMsg(messages::DmHistory{5, {messages::DmLine{5, "a", 2, {}}, messages::DmLine{8, "b", 3, {}}}}); },
       [](const State& st) { EXPECT_EQ(st.dm_threads->at(5).size(), 2u); }},
      // ------------------------------------------------------------ channel settings and the proxy
      {"ChannelEmblem of a listed channel is kept", nullptr,
       [] { return ControlMsg(messages::ChannelEmblem{kGeneral, 2, messages::Bytes{1, 2, 3}}); },
       [](const State& st) { EXPECT_EQ(st.channel_emblems.at(kGeneral), (state::EmblemEntry{2, {1, 2, 3}})); }},
      {"ChannelEmblem of a channel nobody listed is not kept", nullptr,
       [] { return ControlMsg(messages::ChannelEmblem{4242, 2, messages::Bytes{1, 2, 3}}); },
       [](const State& st) { EXPECT_TRUE(st.channel_emblems.empty()); }},
      {"ChannelEmblem without image removes it", [](State& st) { st.channel_emblems[kGeneral] = state::EmblemEntry{1, {1}}; },
       [] { return ControlMsg(messages::ChannelEmblem{kGeneral, 2, std::nullopt}); },
       [](const State& st) { EXPECT_TRUE(st.channel_emblems.empty()); }},
      {"ChannelThemes: theme 0 removes, others stay",
       [](State& st) { st.channel_themes = {{kGeneral, 3}, {kStaff, 4}}; },
       [] { return ControlMsg(messages::ChannelThemes{{messages::ThemeEntry{kGeneral, 0, 1, 0}, messages::ThemeEntry{9, 2, 0, 0}}}); },
       [](const State& st) {
         // The message is a set of changes, not a full table: 5 is removed by theme 0, 9 is added,
         // and 7, which it does not mention, keeps theme 4.
         EXPECT_FALSE(st.channel_themes.contains(kGeneral));
         EXPECT_EQ(st.channel_themes.at(kStaff), 4);
         EXPECT_EQ(st.channel_themes.at(9), 2);
       }},
      {"RoomListUpdate replaces the rooms of one parent", nullptr,
       [] { return ControlMsg(messages::RoomListUpdate{kGeneral, {tal_test::room(52, kGeneral, "Новая")}}); },
       [](const State& st) {
         // Room 50 belonged to channel 5 and is gone, 52 takes its place at the end, and room 70
         // of another parent is untouched.
         ASSERT_EQ(st.room_list.size(), 2u);
         EXPECT_EQ(st.room_list[0].id, 70u);
         EXPECT_EQ(st.room_list[1].id, 52u);
       }},
      {"RosterAccounts: the later pair wins", [](State& st) { st.roster_accounts_mut()[1] = 1; },
       [] { return ControlMsg(messages::RosterAccounts{kGeneral, {{3, 30}, {3, 31}}}); },
       [](const State& st) {
         // The table is replaced, not extended: the pair for user 1 from setup is gone. Of the two
         // pairs for user 3 the second remains.
         EXPECT_EQ(st.roster_accounts->size(), 1u);
         EXPECT_EQ(st.roster_accounts->at(3), 31u);
       }},
      {"TypingBroadcast sets a 4-second deadline", nullptr, [] { return ControlMsg(messages::TypingBroadcast{3, "Ира"}); },
       [](const State& st) { EXPECT_EQ(st.typing.at(3), (state::TypingEntry{"Ира", 1'700'000'004'000ull})); }},
      {"VoiceActiveState off removes the user", [](State& st) { st.voice_active_users = {3, 4}; },
       [] { return ControlMsg(messages::VoiceActiveState{3, false}); },
       [](const State& st) { EXPECT_EQ(st.voice_active_users, (std::unordered_set<std::uint64_t>{4})); }},
      {"ChannelProxy with the same host and port keeps the consent",
       [](State& st) {
         // The record holds the config, its channel, the user's consent and the version. Consent
         // may carry over only when all of channel, host and port stay the same; the three rows
         // from here on vary one of them at a time.
         st.channel_proxy = state::ChannelProxyState{proxy("p.test", 1080), kGeneral, true, 1};
         st.proxy_request = state::ProxyRequest{1, kGeneral, 2};
         st.proxy_orphaned_ms = 5;
       },
       [] { return ControlMsg(messages::ChannelProxy{kGeneral, 2, proxy("p.test", 1080)}); },
       [](const State& st) {
         ASSERT_TRUE(st.channel_proxy);
         EXPECT_TRUE(st.channel_proxy->proxy_enabled);
         EXPECT_EQ(st.channel_proxy->ver, 2u);
         // The answer is noted for the channel, and the pending request and the orphan time are
         // cleared, so that nothing goes on waiting for a reply already received.
         EXPECT_EQ(st.proxy_answered, kGeneral);
         EXPECT_FALSE(st.proxy_request.has_value());
         EXPECT_FALSE(st.proxy_orphaned_ms.has_value());
       }},
      {"ChannelProxy with another port drops the consent",
       [](State& st) { st.channel_proxy = state::ChannelProxyState{proxy("p.test", 1080), kGeneral, true, 1}; },
       [] { return ControlMsg(messages::ChannelProxy{kGeneral, 2, proxy("p.test", 1081)}); },
       [](const State& st) {
         ASSERT_TRUE(st.channel_proxy);
         // The new config is stored, but the user agreed to port 1080 and not to 1081, so the
         // proxy stays off until there is a new consent.
         EXPECT_FALSE(st.channel_proxy->proxy_enabled);
         EXPECT_EQ(st.channel_proxy->cfg.port, 1081);
       }},
      {"ChannelProxy for the parent while in a room applies; consent of another channel's record is dropped",
       [](State& st) {
         st.current_channel = kRoomA;
         // The same host and port, but recorded for channel 7. The consent was given for that
         // channel and must not pass to channel 5.
         st.channel_proxy = state::ChannelProxyState{proxy("p.test", 1080), kStaff, true, 1};
       },
       [] { return ControlMsg(messages::ChannelProxy{kGeneral, 3, proxy("p.test", 1080)}); },
       [](const State& st) {
         ASSERT_TRUE(st.channel_proxy);
         // The user sits in room 50, yet the record is filed under the parent, which is the
         // channel the message names.
         EXPECT_EQ(st.channel_proxy->channel_id, kGeneral);
         EXPECT_FALSE(st.channel_proxy->proxy_enabled);
       }},
      {"ChannelProxy in the lobby leaves the record",
       [](State& st) {
         // The lobby takes no proxy even when it is the current channel: the record of channel 5
         // stays and the message does not count as an answer.
         st.current_channel = kLobby;
         st.channel_proxy = state::ChannelProxyState{proxy("p.test", 1080), kGeneral, true, 1};
       },
       [] { return ControlMsg(messages::ChannelProxy{kLobby, 2, proxy("q.test", 1)}); },
       [](const State& st) {
         EXPECT_EQ(st.channel_proxy->cfg.host, "p.test");
         EXPECT_FALSE(st.proxy_answered.has_value());
       }},
      {"ChannelProxy for another channel leaves the record",
       [](State& st) { st.channel_proxy = state::ChannelProxyState{proxy("p.test", 1080), kGeneral, true, 1}; },
       [] { return ControlMsg(messages::ChannelProxy{kStaff, 2, proxy("q.test", 1)}); },
       [](const State& st) { EXPECT_EQ(st.channel_proxy->cfg.host, "p.test"); }},
      {"ChannelProxy without cfg for the current channel removes the record",
       [](State& st) { st.channel_proxy = state::ChannelProxyState{proxy("p.test", 1080), kGeneral, true, 1}; },
       [] { return ControlMsg(messages::ChannelProxy{kGeneral, 2, std::nullopt}); },
       [](const State& st) { EXPECT_FALSE(st.channel_proxy.has_value()); }},
      // ------------------------------------------------------------ account results
      {"AuthResult refused without error text", nullptr, [] { return ControlMsg(messages::AuthResult{false, {}, "t", "e", {}, {}}); },
       [](const State& st) {
         // Without a text from the server a fixed one is shown, so a refusal is visible in any
         // case. The email in a refused result must not be taken over.
         EXPECT_EQ(st.account_error, "ошибка аккаунта");
         EXPECT_FALSE(st.account_email.has_value());
       }},
      {"AuthResult ok with email and no token keeps a pending hand-over",
       [](State& st) {
         // A token handed over earlier that has not been picked up yet. A later success without a
         // token must not overwrite it, or the token would be lost.
         st.token_update = state::TokenUpdate{state::TokenUpdate::Kind::Set, "old"};
         st.account_error = "x";
         st.site_login_offer = state::SiteLoginOffer{"u", "c"};
       },
       [] { return ControlMsg(messages::AuthResult{true, {}, {}, "a@b.test", "bio", {}}); },
       [](const State& st) {
         EXPECT_EQ(st.account_email, "a@b.test");
         EXPECT_FALSE(st.account_error.has_value());
         EXPECT_FALSE(st.site_login_offer.has_value());
         EXPECT_EQ(st.token_update, (state::TokenUpdate{state::TokenUpdate::Kind::Set, "old"}));
         EXPECT_FALSE(st.profile_update.has_value());  // bio without accent
       }},
      {"AuthResult ok without email asks to forget the token", [](State& st) { st.account_email = "a@b.test"; },
       [] { return ControlMsg(messages::AuthResult{true, {}, "new", {}, "bio", 2}); },
       [](const State& st) {
         // A success without an email ends the account session: the email goes and the token is to
         // be cleared, although the message carries "new". The profile is left alone too, even
         // with both bio and accent present.
         EXPECT_FALSE(st.account_email.has_value());
         EXPECT_EQ(st.token_update.kind, state::TokenUpdate::Kind::Clear);
         EXPECT_FALSE(st.profile_update.has_value());
       }},
      {"YandexAuthUrl without url sets the error", nullptr, [] { return ControlMsg(messages::YandexAuthUrl{std::nullopt}); },
       [](const State& st) { EXPECT_EQ(st.account_error, "Вход через Яндекс на этом сервере не настроен"); }},
  };
  return table;
}

TEST(ApplyServerMsg, TableOfCases) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    // A new rig for each row, so State, clock, jobs and scratch folder carry nothing over from the
    // row before.
    DispatchRig r;
    r.edit([&](State& st) {
      tal_test::fill_tree(st);
      st.current_channel = kGeneral;
      // The server's name is part of the history file's path, so the rows that expect a file job
      // need one.
      st.session_server = "srv.test:7001";
      if (row.setup) row.setup(st);
    });
    // Read after the setup, so that only the message itself is measured.
    const auto rev = r.revision();
    const bool result = r.apply(row.msg());
    EXPECT_EQ(result, row.refused);
    // Holds for each row, also for those whose message is dropped or changes nothing visible: a
    // handled tag costs exactly one step and one repaint.
    EXPECT_EQ(r.revision(), rev + 1);
    EXPECT_EQ(r.repaints, 1);
    EXPECT_EQ(r.jobs.size(), row.file_jobs);
    // Comes last, after the counters have been compared. An ASSERT that fails inside check leaves
    // only that lambda, so the remaining rows still run.
    r.edit([&](State& st) { row.check(st); });
  }
}

// Every tag: handled ones move the revision by exactly one and repaint once,
// all others change nothing at all.
template <std::size_t... I>
void check_every_tag(std::index_sequence<I...>) {
  // Positions in ControlMsg's list of alternatives, not names. Putting a new alternative in the
  // middle shifts the ones behind it, and giving a message a handler means adding its position
  // here; otherwise the test expects revision 0 and sees 1.
  const std::set<std::size_t> handled = {18, 19, 20, 21, 22, 23, 25, 26, 29, 32, 33, 37, 43, 46, 47, 53, 60, 66, 69, 72, 74, 76,
                                         79, 81, 83, 85, 88, 90, 93, 94, 96, 100, 102, 105, 106, 107, 108, 109, 115, 118, 120, 123,
                                         128, 129};
  (
      [&] {
        // The lambda is called once for each index through the fold over the comma operator. The
        // index is a compile-time constant in each call, which emplace_index needs, and the trace
        // names the tag that failed.
        SCOPED_TRACE(messages::CONTROL_MSG_NAMES[I]);
        DispatchRig r;
        r.edit([](State& st) {
          tal_test::fill_tree(st);
          st.current_channel = kGeneral;
          // Two shown lines, so that a tag that should do nothing can be caught touching them.
          tal_test::fill_lines(st, 1, 2);
        });
        ControlMsg msg;
        // A message with default contents. There is little in it to act on, yet a handled tag must
        // still take its one revision step.
        msg.emplace_index<I>();
        const bool result = r.apply(std::move(msg));
        const bool is_handled = handled.contains(I);
        // The absolute value can be compared because a fresh State starts at 0 and edit goes
        // through change_quietly, which does not count as a step.
        EXPECT_EQ(r.revision(), is_handled ? 1u : 0u);
        EXPECT_EQ(r.repaints, is_handled ? 1 : 0);
        // The two tags that refuse the session; any other tag, handled or not, has to return
        // false.
        EXPECT_EQ(result, I == 19 || I == 25);
        if (!is_handled) {
          EXPECT_EQ(r.read([](const State& st) { return stamps(st); }), (std::vector<std::uint64_t>{1, 2}));
          EXPECT_TRUE(r.jobs.empty());
        }
      }(),
      ...);
}

// The failover notice lasts until a connection succeeds: the login's answer
// ends it, a refusal does not (the user has not been let in anywhere).
TEST(ApplyServerMsg, LoginOkEndsTheFailoverNoticeARefusalKeepsIt) {
  const state::FailoverNotice notice{"10.1.2.3:7001", "не удалось подключиться: сервер с таким именем не найден", "main.test:7001"};
  DispatchRig r;
  r.edit([&](State& st) { st.failover = notice; });
  // The refusal changes the connection status, but the notice must still be there afterwards, both
  // in the State and in the snapshot taken from it.
  r.apply(messages::LoginRejected{"занято"});
  EXPECT_EQ(r.read([](const State& st) { return st.failover; }), notice);
  EXPECT_EQ(r.read([](const State& st) { return st.snapshot().failover; }), notice) << "the screen sees it";
  r.apply(messages::LoginOk{1, 3, {}, 0, {}, 186});
  EXPECT_FALSE(r.read([](const State& st) { return st.failover.has_value(); }));
}

TEST(ApplyServerMsg, OnlyTheHandledTagsMoveTheRevision) {
  // The range covers all the alternatives, so a newly added tag is tested without a change here
  // and is expected to do nothing until it is listed as handled.
  check_every_tag(std::make_index_sequence<ControlMsg::alternatives>{});
}

TEST(ApplyServerMsg, ChangesLeaveASnapshotsListsAsTheyWere) {
  DispatchRig r;
  r.edit([](State& st) {
    tal_test::fill_tree(st);
    st.current_channel = kGeneral;
    tal_test::fill_lines(st, 10, 3);
  });
  // The snapshot shares its lists with the State. It is taken before the three messages and read
  // after them, so any change made in place would show up in it.
  const state::StateSnapshot snap = r.read([](const State& st) { return st.snapshot(); });
  // The hardest of the three for sharing: the lines are held by pointer, so copying the list is
  // not enough. The edited line has to be a new object, or the snapshot would read "новое" instead
  // of "l11".
  r.apply(messages::MessageEdited{kGeneral, 11, "новое"});
  r.apply(messages::MessageDeleted{kGeneral, 12});
  r.apply(messages::ChatHistoryOlder{kGeneral, 10, {hist(5, "старое")}, true});
  // From l10, l11, l12 the edit changes the second, the deletion removes the third, and the older
  // page puts stamp 5 in front.
  EXPECT_EQ(r.read([](const State& st) { return tal_test::bodies(st); }), (std::vector<std::string>{"старое", "l10", "новое"}));
  std::vector<std::string> held;
  for (const auto& l : *snap.lines) held.push_back(l->body);
  EXPECT_EQ(held, (std::vector<std::string>{"l10", "l11", "l12"}));
}

// One of two prefixes, then the name, then the suffix at the very end of the text. An empty name
// is a match and gives "", which differs from no match. A trailing space, another letter case,
// half of the pattern or a suffix cut short all give no match.
TEST(MissingChannelName, ByteExactRule) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Канал «Штаб» не найден", "Штаб"},
      {"Склад «Карты» не найден", "Карты"},
      {"Канал «» не найден", ""},
      {"Канал «Штаб» не найден ", std::nullopt},
      {"канал «Штаб» не найден", std::nullopt},
      {"Канал «Штаб» Не найден", std::nullopt},
      {"Канал «", std::nullopt},
      {"» не найден", std::nullopt},
      {"Канал «» не найде", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    const auto got = missing_channel_name(text);
    // An ASSERT, so that the values below are read only when both sides have one.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
      EXPECT_EQ(std::string(*got), *want);
    }
  }
}

}  // namespace
}  // namespace net
