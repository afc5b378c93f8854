// The own lines on their way under the chat, the direct conversation and
// the comments window: which lines a list shows (its place and server
// only), the texts of each state, and what the clicks on an undelivered
// card ask for, drawn inside the whole column, conversation or window.

#include "ui/chat/outgoing_card.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/comments_window.h"
#include "ui/dm/dm_conversation.h"
#include "uictx/item_registry.h"

namespace {

using state::OutgoingLine;
using OutDelivery = OutgoingLine::Delivery;
using OutKind = OutgoingLine::Kind;

// Default server of out_line and the session server of the rigs below; the two have to be equal
// for a line to show, so a line is hidden by giving it another server.
const std::string kOutServer = "127.0.0.1:7001";

// Which of channel, to and msg_ts counts depends on the kind: a channel line goes by its channel,
// a comment by the channel and the msg_ts of the message it belongs to, a direct line by the
// account in to. The defaults describe a line for channel 5 on the session's server.
OutgoingLine out_line(std::uint64_t id, OutKind kind, OutDelivery delivery, std::string body, std::uint32_t channel = 5, std::uint64_t to = 0,
                      std::uint64_t msg_ts = 0, std::string server = kOutServer) {
  OutgoingLine l;
  l.id = id;
  l.kind = kind;
  l.delivery = delivery;
  l.body = std::move(body);
  l.channel_id = channel;
  l.to = to;
  l.msg_ts = msg_ts;
  l.server = std::move(server);
  return l;
}

TEST(OutgoingCards, EachListShowsOnlyItsOwnLinesWithTheirState) {
  const state::OutgoingLines lines = {
      out_line(1, OutKind::Channel, OutDelivery::Pending, "ждёт"),
      out_line(2, OutKind::Channel, OutDelivery::Undelivered, "не дошло"),
      out_line(3, OutKind::Channel, OutDelivery::Undelivered, "в другом канале", 6),
      out_line(4, OutKind::Channel, OutDelivery::Undelivered, "другому серверу", 5, 0, 0, "10.0.0.1:7001"),
      out_line(5, OutKind::Comment, OutDelivery::Undelivered, "комментарий", 5, 0, 777),
      out_line(6, OutKind::Dm, OutDelivery::Undelivered, "лично", 0, 900),
  };
  struct Case {
    const char* what;
    ui::OutgoingPlace place;
    std::vector<std::uint64_t> ids;
  };
  // A place is the kind, the channel, the message's msg_ts and the partner's account, with 0 where
  // the kind has no use for the value. The 778 and 901 cases change just one key of a matching
  // place and must find nothing.
  const Case cases[] = {
      {"channel 5", {OutKind::Channel, 5, 0, 0}, {1, 2}},
      {"channel 6", {OutKind::Channel, 6, 0, 0}, {3}},
      {"channel 7: none", {OutKind::Channel, 7, 0, 0}, {}},
      {"comments of 777", {OutKind::Comment, 5, 777, 0}, {5}},
      {"comments of 778", {OutKind::Comment, 5, 778, 0}, {}},
      {"conversation with 900", {OutKind::Dm, 0, 0, 900}, {6}},
      {"conversation with 901", {OutKind::Dm, 0, 0, 901}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto cards = ui::decide_outgoing_cards(lines, kOutServer, c.place);
    std::vector<std::uint64_t> ids;
    for (const auto& v : cards) ids.push_back(v.id);
    EXPECT_EQ(ids, c.ids);
  }
  const auto cards = ui::decide_outgoing_cards(lines, kOutServer, {OutKind::Channel, 5, 0, 0});
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].status, "Отправляется…");
  EXPECT_FALSE(cards[0].undelivered) << "a line still waiting offers neither resend nor delete";
  EXPECT_EQ(cards[1].status, "Не доставлено — повторить");
  EXPECT_TRUE(cards[1].undelivered);
  EXPECT_EQ(cards[1].text, "не дошло");
  // Labels end in the line's id, not its index: the card at index 1 is resend#2.
  EXPECT_EQ(cards[1].resend_label, "resend#2");
  EXPECT_EQ(cards[1].delete_label, "drop#2");
}

struct OutgoingColumnRig {
  testui::HeadlessUi ui{900, 700};
  state::StateSnapshot s;
  ui::ChatState st;
  ui::ChatInputs in;
  std::vector<ui::OutgoingIntent> intents;
  std::vector<net::NetCommand> sent;
  // The column takes its place from current_channel and its server from session_server; unless
  // both match out_line's defaults, no card would be drawn for a default line.
  OutgoingColumnRig() {
    s.current_channel = 5;
    s.session_server = kOutServer;
  }
  // Each frame decides anew from s, draws, and appends what was asked for, so intents and sent
  // hold the whole run's results, not the last frame's. The function captures this, so the rig
  // must outlive it.
  std::function<void()> draw() {
    return [this] {
      in.now = ui.now();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 700));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
      const auto v = ui::decide_chat_panel(s, in);
      auto out = ui::draw_chat_panel(ui.ctx(), v, st, in);
      for (auto& i : out.outgoing) intents.push_back(i);
      for (auto& c : out.commands) sent.push_back(c);
      ImGui::End();
    };
  }
};

TEST(OutgoingCards, ClicksOnAnUndeliveredLineAskForResendAndDeleteAndSendNothingThemselves) {
  OutgoingColumnRig r;
  r.s.outgoing = state::SharedBox<state::OutgoingLines>(
      state::OutgoingLines{out_line(1, OutKind::Channel, OutDelivery::Pending, "ждёт"), out_line(2, OutKind::Channel, OutDelivery::Undelivered, "не дошло")});
  for (int i = 0; i < 3; ++i) r.ui.frame(r.draw());
  ASSERT_TRUE(r.ui.ctx().items().find("outgoing#1")) << r.ui.ctx().items().to_text();
  EXPECT_FALSE(r.ui.ctx().items().find("resend#1")) << "no resend while the echo may still come";
  ASSERT_TRUE(r.ui.click("resend#2", r.draw()));
  ASSERT_TRUE(r.ui.click("drop#2", r.draw()));
  const std::vector<ui::OutgoingIntent> want = {{ui::OutgoingIntent::Action::Resend, 2}, {ui::OutgoingIntent::Action::Delete, 2}};
  EXPECT_EQ(r.intents, want);
  EXPECT_TRUE(r.sent.empty()) << "the column only asks; App takes the line and sends";
}


// Cards' ids and their state words, for comparing a whole list at once.
std::vector<std::pair<std::uint64_t, std::string>> card_states(const std::vector<ui::OutgoingCardView>& cards) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& c : cards) {
    // The flag and the undelivered text must go together on each card passed in. EXPECT is needed
    // here: a failing ASSERT returns without a value, which does not compile in a function that
    // returns one.
    EXPECT_EQ(c.undelivered, c.status == std::string(ui::kOutgoingUndeliveredText)) << c.label;
    out.emplace_back(c.id, c.status);
  }
  return out;
}

// Lines of every place and two servers, the same for both tables below.
state::OutgoingLines mixed_outgoing_lines() {
  return {
      out_line(1, OutKind::Dm, OutDelivery::Pending, "привет, ждёт", 0, 900),
      out_line(2, OutKind::Dm, OutDelivery::Undelivered, "привет, не дошло", 0, 900),
      out_line(3, OutKind::Dm, OutDelivery::Undelivered, "другому собеседнику", 0, 901),
      out_line(4, OutKind::Dm, OutDelivery::Undelivered, "на другом сервере", 0, 900, 0, "10.0.0.1:7001"),
      out_line(5, OutKind::Channel, OutDelivery::Undelivered, "в канал", 5),
      out_line(6, OutKind::Comment, OutDelivery::Pending, "коммент ждёт", 5, 0, 777),
      out_line(7, OutKind::Comment, OutDelivery::Undelivered, "коммент не дошёл", 5, 0, 777),
      out_line(8, OutKind::Comment, OutDelivery::Undelivered, "к другому сообщению", 5, 0, 778),
      out_line(9, OutKind::Comment, OutDelivery::Undelivered, "в другом канале", 6, 0, 777),
      out_line(10, OutKind::Comment, OutDelivery::Undelivered, "коммент другому серверу", 5, 0, 777, "10.0.0.1:7001"),
  };
}

TEST(OutgoingCards, TheConversationShowsItsPartnersLinesOnTheSessionsServer) {
  state::StateSnapshot s;
  s.session_server = kOutServer;
  s.outgoing = state::SharedBox<state::OutgoingLines>(mixed_outgoing_lines());
  using States = std::vector<std::pair<std::uint64_t, std::string>>;
  struct Case {
    const char* what;
    std::uint64_t partner;
    std::string server;
    States want;
  };
  // Partner 900 gives {1, 2} on one server and {4} on the other: the account number alone does not
  // decide which lines belong to a conversation.
  const Case cases[] = {
      {"partner 900", 900, kOutServer, {{1, "Отправляется…"}, {2, "Не доставлено — повторить"}}},
      {"partner 901", 901, kOutServer, {{3, "Не доставлено — повторить"}}},
      {"a partner with nothing on its way", 902, kOutServer, {}},
      {"partner 900 on the other server", 900, "10.0.0.1:7001", {{4, "Не доставлено — повторить"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before ChatFacts is built from s on the next line, so each case sees its own server; the
    // value given at the top is replaced here.
    s.session_server = c.server;
    EXPECT_EQ(card_states(ui::decide_dm_outgoing(ui::ChatFacts(s), c.partner)), c.want);
  }
}

TEST(OutgoingCards, TheCommentsWindowShowsTheOpenMessagesCommentsOfTheCurrentChannel) {
  using States = std::vector<std::pair<std::uint64_t, std::string>>;
  struct Case {
    const char* what;
    std::optional<std::uint32_t> channel;
    std::uint64_t msg_ts;
    States want;
  };
  // Timestamp 777 occurs in channels 5 and 6, so a message is told apart by channel and time
  // together: channel 5 gives {6, 7}, channel 6 gives {9}. With no current channel nothing can
  // match, and the list is empty.
  const Case cases[] = {
      {"message 777 in channel 5", 5, 777, {{6, "Отправляется…"}, {7, "Не доставлено — повторить"}}},
      {"message 778 in channel 5", 5, 778, {{8, "Не доставлено — повторить"}}},
      {"message 777 in channel 6", 6, 777, {{9, "Не доставлено — повторить"}}},
      {"a message without own comments", 5, 779, {}},
      {"no current channel", std::nullopt, 777, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state::StateSnapshot s;
    s.session_server = kOutServer;
    s.current_channel = c.channel;
    s.outgoing = state::SharedBox<state::OutgoingLines>(mixed_outgoing_lines());
    // The thread's own comments are passed as an empty list, so a row could come only from an
    // outgoing line put in the wrong place.
    const auto v = ui::decide_comments(s, c.msg_ts, {});
    EXPECT_EQ(card_states(v.outgoing), c.want);
    EXPECT_TRUE(v.rows.empty()) << "a line on its way is no comment row";
  }
}

messages::DmLine out_dm_line(std::uint64_t from, std::string body, std::uint64_t ts) {
  messages::DmLine l;
  l.from = from;
  l.body = std::move(body);
  l.ts = ts;
  return l;
}

struct OutgoingDmRig {
  testui::HeadlessUi ui{700, 600};
  state::StateSnapshot s;
  ui::DmState st;
  ui::ChatInputs in;
  ui::DmIntents got;
  // Account 10 is the own side: in a thread, a line from 10 is the user's and one from 900 the
  // partner's.
  OutgoingDmRig() {
    s.session_server = kOutServer;
    s.own_account = 10;
  }
  std::function<void()> draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(700, 600));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
      // A fresh out for each frame: its contents are appended to got after the call, so reusing
      // one object could count an earlier frame's intent twice.
      ui::DmIntents out;
      ui::dm_conversation_scroll(ui.ctx(), s, st, in, 900, "Вера", out);
      got.outgoing.insert(got.outgoing.end(), out.outgoing.begin(), out.outgoing.end());
      got.commands.insert(got.commands.end(), out.commands.begin(), out.commands.end());
      ImGui::End();
    };
  }
  bool has(const std::string& l) { return ui.ctx().items().find(l).has_value(); }
};

TEST(OutgoingCards, TheConversationsCardsStandUnderItsLinesAndAskForResendAndDelete) {
  OutgoingDmRig r;
  state::DmThreadMap threads;
  threads[900] = {out_dm_line(900, "как дела?", 1'700'000'000'000), out_dm_line(10, "хорошо", 1'700'000'001'000)};
  r.s.dm_threads = state::SharedBox<state::DmThreadMap>(threads);
  r.s.outgoing = state::SharedBox<state::OutgoingLines>(
      state::OutgoingLines{out_line(1, OutKind::Dm, OutDelivery::Pending, "ждёт", 0, 900), out_line(2, OutKind::Dm, OutDelivery::Undelivered, "не дошло", 0, 900),
                           out_line(3, OutKind::Dm, OutDelivery::Undelivered, "другому", 0, 901)});
  // A few frames first: Dear ImGui takes a window's content size from the frame before, so
  // positions can still shift after the first draw, and they are compared below.
  for (int i = 0; i < 3; ++i) r.ui.frame(r.draw());
  ASSERT_TRUE(r.has("outgoing#1")) << r.ui.ctx().items().to_text();
  ASSERT_TRUE(r.has("outgoing#2"));
  EXPECT_FALSE(r.has("outgoing#3")) << "another partner's line";
  EXPECT_FALSE(r.has("resend#1")) << "no resend while the echo may still come";
  // The label carries the partner and the line's ts, here that of the later of the two messages,
  // so the card is compared with the bottom line of the thread.
  const auto last_line = r.ui.ctx().items().find("dm_line#900:1700000001000:0:time");
  const auto card = r.ui.ctx().items().find("outgoing#1");
  ASSERT_TRUE(last_line) << r.ui.ctx().items().to_text();
  EXPECT_GE(card->y0, last_line->y1) << "under the conversation's lines";
  // 350 is the middle of the 700 wide window.
  EXPECT_GT(card->x0, 350) << "on the own side, the right";
  EXPECT_GT(card->x1, 600);
  ASSERT_TRUE(r.ui.click("resend#2", r.draw()));
  ASSERT_TRUE(r.ui.click("drop#2", r.draw()));
  const std::vector<ui::OutgoingIntent> want = {{ui::OutgoingIntent::Action::Resend, 2}, {ui::OutgoingIntent::Action::Delete, 2}};
  EXPECT_EQ(r.got.outgoing, want);
  EXPECT_TRUE(r.got.commands.empty()) << "the conversation only asks; App takes the line and sends";
}

TEST(OutgoingCards, AFirstMessageOnItsWayReplacesTheEmptyConversationsText) {
  OutgoingDmRig r;
  // No thread for 900 is put in the snapshot, so this line is all the conversation has; its card
  // has to be enough to suppress the empty text.
  r.s.outgoing = state::SharedBox<state::OutgoingLines>(
      state::OutgoingLines{out_line(4, OutKind::Dm, OutDelivery::Undelivered, "первое", 0, 900)});
  for (int i = 0; i < 3; ++i) r.ui.frame(r.draw());
  EXPECT_TRUE(r.has("resend#4")) << r.ui.ctx().items().to_text();
  EXPECT_FALSE(r.has("dm_empty_conversation"));
  r.s.outgoing = state::SharedBox<state::OutgoingLines>(state::OutgoingLines{});
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.has("dm_empty_conversation")) << "nothing on its way: the empty text again";
}

TEST(OutgoingCards, TheCommentsWindowsCardsAskForResendAndDeleteAndSendNothingThemselves) {
  testui::HeadlessUi ui{500, 500};
  state::StateSnapshot s;
  s.session_server = kOutServer;
  s.current_channel = 5;
  s.outgoing = state::SharedBox<state::OutgoingLines>(state::OutgoingLines{
      out_line(6, OutKind::Comment, OutDelivery::Pending, "коммент ждёт", 5, 0, 777),
      out_line(7, OutKind::Comment, OutDelivery::Undelivered, "коммент не дошёл", 5, 0, 777)});
  state::LineList comments = {state::share_line(state::ChatLine{"Оля", "первый", {}, {}, 800, false})};
  ui::ChatState st;
  std::vector<net::NetCommand> sent;
  std::vector<ui::OutgoingIntent> intents;
  // Captures by reference and runs decide_comments on every call, so the comments.clear() near the
  // end takes effect on the next frame.
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    // Narrow: the status row is wider than 78 % of the list here.
    ImGui::SetNextWindowSize(ImVec2(300, 420));
    ImGui::Begin("thread_window", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::draw_comments_window(ui.ctx(), ui::decide_comments(s, 777, comments), st, sent, intents);
    ImGui::End();
  };
  for (int i = 0; i < 3; ++i) ui.frame(draw);
  const auto row = ui.ctx().items().find("comment#0");
  const auto card = ui.ctx().items().find("outgoing#6");
  ASSERT_TRUE(row && card) << ui.ctx().items().to_text();
  EXPECT_GE(card->y0, row->y1) << "under the thread's comments";
  EXPECT_GT(card->x0, 20) << "on the own side, the right";
  const auto drop = ui.ctx().items().find("drop#7");
  ASSERT_TRUE(drop);
  // The window starts at x = 0 and is 300 wide, so 300 is its right edge and a larger x1 would
  // mean a button cut off.
  EXPECT_LE(drop->x1, 300) << "the delete button whole inside the window";
  EXPECT_FALSE(ui.ctx().items().find("resend#6"));
  ASSERT_TRUE(ui.click("resend#7", draw));
  ASSERT_TRUE(ui.click("drop#7", draw));
  const std::vector<ui::OutgoingIntent> want = {{ui::OutgoingIntent::Action::Resend, 7}, {ui::OutgoingIntent::Action::Delete, 7}};
  // Comparing the whole vector checks order as well as number: one intent per click, and none from
  // the frames around it.
  EXPECT_EQ(intents, want);
  EXPECT_TRUE(sent.empty());
  // The first comment on its way: not "be the first".
  comments.clear();
  ui.frame(draw);
  // With the thread's list empty, the outgoing cards alone must keep the empty text away;
  // s.outgoing has not changed since the clicks.
  EXPECT_TRUE(ui.ctx().items().find("outgoing#7"));
  EXPECT_FALSE(ui.ctx().items().find("comments_empty"));
}

}  // namespace
