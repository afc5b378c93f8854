// The own lines on their way under the chat: which lines a list shows (its
// place and server only), the texts of each state, and what the clicks on
// an undelivered card ask for, drawn inside the whole chat column.

#include "ui/chat/outgoing_card.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "ui/chat/chat_panel.h"
#include "uictx/item_registry.h"

namespace {

using state::OutgoingLine;
using OutDelivery = OutgoingLine::Delivery;
using OutKind = OutgoingLine::Kind;

const std::string kOutServer = "127.0.0.1:7001";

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
  OutgoingColumnRig() {
    s.current_channel = 5;
    s.session_server = kOutServer;
  }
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

}  // namespace
