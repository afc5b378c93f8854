// Poll cards and the new-poll dialog: what each row shows and sends (the
// 255 rule, indexes past 254), who may close (owner by account, a room's
// parent), the card drawn in a channel's message list, and the dialog's
// rows, buttons and create rule on the headless GUI.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/poll_card.h"
#include "uictx/item_registry.h"

namespace {

// Builds a poll with no consistency checks, so tests can pass counts shorter than the options, or
// a vote that matches no row. The author is always "Оля", who is not the local user from snap(),
// so nobody is the author until a test changes that field.
messages::PollState poll(std::vector<std::string> options, std::vector<std::uint32_t> counts,
                         std::optional<std::uint8_t> mine = std::nullopt, bool closed = false) {
  messages::PollState p;
  p.question = "Куда идём?";
  p.options = std::move(options);
  p.counts = std::move(counts);
  p.my_vote = mine;
  p.author = "Оля";
  p.closed = closed;
  return p;
}

// Base state: the user looks at channel 1, room 50 has that channel as its parent, and the local
// user is number 7 with the nickname "Я". Owner, own account and admin flag are left for the tests
// to fill in, since the right to close a poll depends on them.
state::StateSnapshot snap() {
  state::StateSnapshot s;
  s.current_channel = 1;
  s.channel_list = {messages::ChannelInfo{}};
  s.channel_list[0].id = 1;
  s.room_list = {messages::RoomInfo{}};
  s.room_list[0].id = 50;
  s.room_list[0].parent = 1;
  s.own_user = 7;
  messages::UserInfo me;
  me.user_id = 7;
  me.nickname = "Я";
  s.user_list = {me};
  return s;
}

// Returns nullopt both for no command and for a command of another type, so a nullopt expectation
// alone does not prove that a row is inert. The poll id is not looked at here; the message list
// test compares whole commands instead.
std::optional<std::uint8_t> vote_of(const std::optional<net::NetCommand>& c) {
  if (!c) return std::nullopt;
  const auto* v = std::get_if<net::cmd::PollVote>(&*c);
  if (!v) return std::nullopt;
  return v->option;
}

TEST(PollCard, RowsCountsAndVotes) {
  struct Case {
    std::string name;
    messages::PollState p;
    std::vector<std::string> counts;  // per row
    std::vector<float> shares;
    // An empty entry means the row sends no vote, and 255 means the click takes the own vote back.
    std::vector<std::optional<std::uint8_t>> votes;  // what a click sends
    std::string total;
  };
  // In "own vote takes back" the counts 1 and 3 make a total of 4, hence 25% and 75%. The own vote
  // is row 1, so a click there sends 255 while row 0 still sends its index 0. "short counts" has
  // one count for three options, and the rows without a count read as 0. With no votes at all the
  // count text is empty instead of "0 · 0%".
  const std::vector<Case> cases = {
      {"nobody voted", poll({"a", "b"}, {0, 0}), {"", ""}, {0, 0}, {0, 1}, "Всего голосов: 0"},
      {"short counts", poll({"a", "b", "c"}, {2}), {"2 · 100%", "0 · 0%", "0 · 0%"}, {1, 0, 0}, {0, 1, 2},
       "Всего голосов: 2"},
      {"a third each", poll({"a", "b", "c"}, {1, 1, 1}), {"1 · 33%", "1 · 33%", "1 · 33%"},
       {1 / 3.0f, 1 / 3.0f, 1 / 3.0f}, {0, 1, 2}, "Всего голосов: 3"},
      {"own vote takes back", poll({"a", "b"}, {1, 3}, 1), {"1 · 25%", "3 · 75%"}, {0.25f, 0.75f}, {0, 255},
       "Всего голосов: 4"},
      {"255 is no vote", poll({"a", "b"}, {1, 0}, 255), {"1 · 100%", "0 · 0%"}, {1, 0}, {0, 1}, "Всего голосов: 1"},
      {"closed", poll({"a", "b"}, {1, 1}, 0, true), {"1 · 50%", "1 · 50%"}, {0.5f, 0.5f}, {std::nullopt, std::nullopt},
       "Всего голосов: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ui::decide_poll_card(snap(), c.p, ui::poll_total(c.p), 99);
    // Stops the test on a size mismatch, because the loop indexes the expected lists by row. A new
    // case needs counts, shares and votes of the same length as its options.
    ASSERT_EQ(v.options.size(), c.counts.size());
    for (std::size_t i = 0; i < v.options.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(v.options[i].count_text, c.counts[i]);
      EXPECT_FLOAT_EQ(v.options[i].share, c.shares[i]);
      EXPECT_EQ(vote_of(v.options[i].on_click), c.votes[i]);
      // For "255 is no vote" my_vote is set but equals no row index, so both rows are expected
      // unmarked.
      const bool mine = c.p.my_vote && *c.p.my_vote == i;
      EXPECT_EQ(v.options[i].mine, mine);
      EXPECT_EQ(v.options[i].text.starts_with(c.p.options[i]), !mine);  // the check mark leads an own row
    }
    EXPECT_EQ(v.total_text, c.total);
    EXPECT_EQ(v.state_line, c.p.closed ? "Оля · завершён" : "Оля · голосование идёт");
  }
}

TEST(PollCard, OptionsFrom255OnAreShownButInert) {
  std::vector<std::string> options;
  // An option travels as a uint8 and 255 is taken by the take-back value, which leaves 254 as the
  // last index that can be voted for. 300 rows also reach past 255, where a plain narrowing would
  // turn row 256 into a vote for option 0.
  for (int i = 0; i < 300; ++i) options.push_back("o" + std::to_string(i));
  const auto p = poll(options, {});
  const auto v = ui::decide_poll_card(snap(), p, 0, 5);
  ASSERT_EQ(v.options.size(), 300u);
  EXPECT_EQ(vote_of(v.options[254].on_click), 254);
  for (std::size_t i = 255; i < 300; ++i) {
    SCOPED_TRACE(i);
    // Checks the command itself and not vote_of(), so a command of any type on these rows would
    // fail the test.
    EXPECT_FALSE(v.options[i].on_click);
    EXPECT_EQ(v.options[i].text, options[i]);
  }
  // A server's my_vote of 255 never marks row 255.
  auto q = poll(options, {}, 255);
  // With 300 options row 255 exists, and a bare comparison of index and my_vote would match it.
  EXPECT_FALSE(ui::decide_poll_card(snap(), q, 0, 5).options[255].mine);
}

TEST(PollCard, WhoMayClose) {
  struct Case {
    std::string name;
    bool admin = false;
    std::string author = "Оля";
    std::optional<std::uint64_t> owner;
    std::optional<std::uint64_t> own_account;
    // Either the channel (1) or the room below it (50).
    std::uint32_t current = 1;
    bool closed = false;
    bool may;
  };
  // There are three ways to the right: the admin flag, the own nickname equal to the poll's
  // author, or the channel owner equal to the own account. A closed poll overrides them: the last
  // case has both a matching author and a matching owner and still may not close.
  const std::vector<Case> cases = {
      {"nobody special", false, "Оля", std::nullopt, 700, 1, false, false},
      {"admin", true, "Оля", std::nullopt, 700, 1, false, true},
      {"author by nickname", false, "Я", std::nullopt, 700, 1, false, true},
      {"owner by account", false, "Оля", 700, 700, 1, false, true},
      {"owner seen from a room", false, "Оля", 700, 700, 50, false, true},
      // The user id (7) is another number space than the owner's account.
      {"owner equal to the user id is not the owner", false, "Оля", 7, 700, 1, false, false},
      {"own account unknown", false, "Оля", 700, std::nullopt, 1, false, false},
      {"closed, even for the author", false, "Я", 700, 700, 1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = snap();
    s.own_is_admin = c.admin;
    // The owner is always put on channel 1, also when the current place is room 50. The room case
    // can therefore pass only if the owner is looked up through the room's parent.
    s.channel_list[0].owner = c.owner;
    s.own_account = c.own_account;
    s.current_channel = c.current;
    auto p = poll({"a", "b"}, {}, std::nullopt, c.closed);
    p.author = c.author;
    const auto v = ui::decide_poll_card(s, p, 0, 3);
    EXPECT_EQ(v.close.has_value(), c.may);
    // The id given to decide_poll_card, 3 here, must come back in the close command.
    if (v.close) { EXPECT_EQ(*v.close, net::NetCommand{net::cmd::PollClose{3}}); }
  }
}

// The card inside a channel's message list, as the body's slot draws it.
struct PollListRig {
  testui::HeadlessUi ui{900, 700};
  state::StateSnapshot s = snap();
  ui::ChatState st;
  ui::ChatInputs in;
  std::vector<net::NetCommand> sent;
  // The returned callable holds a pointer to the rig, so the rig must outlive it and stay in
  // place. State is read anew on each frame, which lets a test change s between frames and see the
  // result in the next one.
  std::function<void()> draw() {
    return [this] {
      in.now = ui.now();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 700));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
      const auto v = ui::decide_chat_panel(s, in);
      auto out = ui::draw_chat_panel(ui.ctx(), v, st, in);
      // Commands pile up over all frames in the order they were sent; a test that wants a fresh
      // start has to clear the list.
      for (auto& c : out.commands) sent.push_back(c);
      ImGui::End();
    };
  }
  // Replaces the whole map, so there is one poll at a time, under the key 1000.
  void set_poll(messages::PollState p) { s.polls = state::SharedBox<state::PollMap>(state::PollMap{{1000, std::move(p)}}); }
};

TEST(PollCard, ClicksInTheMessageListSendVotesAndClose) {
  PollListRig r;
  // The line carries the same number 1000 that set_poll uses as its key, and the card's items are
  // named after it.
  r.s.lines = state::SharedBox<state::LineList>(state::LineList{state::share_line(state::ChatLine{"Оля", "", {}, {}, 1000, false})});
  // The poll's author is "Оля", so without the admin flag this user would get no close button.
  r.s.own_is_admin = true;
  r.set_poll(poll({"a", "b"}, {1, 0}, 0));
  for (int i = 0; i < 3; ++i) r.ui.frame(r.draw());
  ASSERT_TRUE(r.ui.ctx().items().find("poll#1000:0")) << r.ui.ctx().items().to_text();
  // Nothing applies the sent commands to the state, so my_vote stays 0 through all three clicks.
  // That is why the later click on row 0 sends 255, although a vote for row 1 went out before it.
  ASSERT_TRUE(r.ui.click("poll#1000:1", r.draw()));
  ASSERT_TRUE(r.ui.click("poll#1000:0", r.draw()));
  ASSERT_TRUE(r.ui.click("poll_close#1000", r.draw()));
  const std::vector<net::NetCommand> want = {net::cmd::PollVote{1000, 1}, net::cmd::PollVote{1000, 255},
                                             net::cmd::PollClose{1000}};
  EXPECT_EQ(r.sent, want);

  // Closed: the rows only hover, no "Завершить".
  r.sent.clear();
  r.set_poll(poll({"a", "b"}, {1, 0}, 0, true));
  // One frame with the closed poll before asking the registry, so that the answers describe the
  // new card.
  r.ui.frame(r.draw());
  // The click finds its row and returns true; that it had no effect shows in the empty sent list.
  EXPECT_TRUE(r.ui.click("poll#1000:1", r.draw()));
  EXPECT_FALSE(r.ui.ctx().items().find("poll_close#1000"));
  EXPECT_TRUE(r.sent.empty());
}

struct DialogRig {
  testui::HeadlessUi ui{900, 700};
  // Starts with two blank options, the smallest number at which the dialog shows no remove
  // buttons.
  ui::PollDraft d{"", {"", ""}};
  // The rig never resets these flags, so each scenario that checks them uses a new rig.
  bool create = false, cancel = false;
  std::function<void()> draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(500, 600));
      ImGui::Begin("poll", nullptr, ImGuiWindowFlags_NoDecoration);
      ui::draw_poll_create_dialog(ui.ctx(), d, create, cancel);
      ImGui::End();
    };
  }
  // Tells what has been drawn, not what the draft holds now. After changing the draft, run a frame
  // first.
  bool has(const std::string& l) { return ui.ctx().items().find(l).has_value(); }
};

TEST(PollDialog, RemoveButtonsFromThreeAndAddUpToEight) {
  DialogRig r;
  r.ui.frame(r.draw());
  EXPECT_FALSE(r.has("poll_remove#0"));
  EXPECT_FALSE(r.has("poll_remove#1"));
  ASSERT_TRUE(r.ui.click("poll_add", r.draw()));
  // The click changes the number of options; this further frame draws the dialog with the new
  // number, so the remove buttons can be looked up.
  r.ui.frame(r.draw());
  ASSERT_EQ(r.d.options.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.has("poll_remove#" + std::to_string(i))) << i;
  // Distinct texts show which row goes: removing index 1 must leave "a" and "c", whereas equal
  // texts would hide a wrong index.
  r.d.options = {"a", "b", "c"};
  ASSERT_TRUE(r.ui.click("poll_remove#1", r.draw()));
  EXPECT_EQ(r.d.options, (std::vector<std::string>{"a", "c"}));
  // Seven options are one below the limit, so the add button is still there for one last click and
  // is gone at eight.
  r.d.options.assign(7, "x");
  r.ui.frame(r.draw());
  ASSERT_TRUE(r.ui.click("poll_add", r.draw()));
  r.ui.frame(r.draw());
  EXPECT_EQ(r.d.options.size(), 8u);
  EXPECT_FALSE(r.has("poll_add"));
}

TEST(PollDialog, CreateNeedsAQuestionAndTwoFilledOptions) {
  struct Case {
    ui::PollDraft d;
    bool ok;
  };
  // Blank text does not count as filled. The second draft has four options but just one with
  // visible text, so it fails; the third has a gap in the middle and passes, because " a " and "b"
  // make two.
  const std::vector<Case> cases = {
      {{"   ", {"a", "b"}}, false},
      {{"Q", {"a", "", "  ", ""}}, false},
      {{"Q", {" a ", "", "b"}}, true},
      {{"Q", {"a", "b"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d.question + std::to_string(c.d.options.size()));
    EXPECT_EQ(ui::poll_can_create(c.d), c.ok);
    DialogRig r;
    r.d = c.d;
    r.ui.frame(r.draw());
    // The click returns true for a disabled button too, so this line only proves that the button
    // was drawn. The create flag carries the result, and it must agree with poll_can_create.
    ASSERT_TRUE(r.ui.click("poll_send", r.draw()));
    EXPECT_EQ(r.create, c.ok);  // a disabled button takes no click
  }
  DialogRig r;
  r.ui.frame(r.draw());
  // Cancelling works on a blank draft and must not raise the create flag.
  ASSERT_TRUE(r.ui.click("poll_cancel", r.draw()));
  EXPECT_TRUE(r.cancel);
  EXPECT_FALSE(r.create);
}

TEST(PollDialog, TypedQuestionAndOptionsLandInTheDraft) {
  DialogRig r;
  r.ui.frame(r.draw());
  ASSERT_TRUE(r.ui.type_into("poll_question", "Когда?", r.draw()));
  ASSERT_TRUE(r.ui.type_into("poll_option#1", "завтра", r.draw()));
  r.ui.frame(r.draw());
  EXPECT_EQ(r.d.question, "Когда?");
  // Option 0 is still empty, so the typed text reached the row named in the item label and no
  // other.
  EXPECT_EQ(r.d.options, (std::vector<std::string>{"", "завтра"}));
}

}  // namespace
