// The squad block: the vote countdown and buttons, the drum roll's frame
// and running name, the leader line and roles countdown, the phase moves
// in the shared State, the themed texts and the draw-lots hold.

#include "ui/squad/squad.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "state/shared/state_cell.h"

namespace {

// Fields not set here keep their defaults; a test that needs a role or a wave sets it on the
// returned value.
messages::UserInfo squad_user(std::uint64_t id, std::string nick) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  return u;
}

// The size check has to come first: for an s shorter than tail the unsigned subtraction would wrap
// and compare would throw. Callers match the tail alone, so whatever a text starts with stays
// unchecked.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Wall time in milliseconds, far enough from zero that the tests can subtract a few thousand
// without wrapping the unsigned type.
constexpr std::uint64_t kNow = 1'700'000'000'000;

// The shown number is the whole seconds left plus one, and at least 1: 12,400 ms gives 12 + 1 =
// 13, exactly 1,000 ms gives 2, and 999 ms, zero or a deadline already passed gives 1.
TEST(Squad, VoteCountdownNeverBelowOne) {
  struct Case {
    std::int64_t left;
    std::int64_t shown;
  } cases[] = {{12'400, 13}, {1'000, 2}, {999, 1}, {0, 1}, {-5'000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    // The sum is made in signed arithmetic so that a negative left yields a deadline before kNow,
    // and is turned back to unsigned for the call.
    EXPECT_EQ(ui::vote_seconds_left(static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) + c.left), kNow), c.shown);
  }
}

TEST(Squad, VoteViewTextsAndButtons) {
  state::StateSnapshot s;
  s.user_list = {squad_user(3, "Вера")};
  // The vote opens with an empty candidate list and 12,400 ms left, which is the 13 expected in
  // the title.
  s.squad_vote = state::SquadVote{{}, kNow + 12'400};
  ui::SquadInputs in;
  in.now_ms = kNow;
  auto v = ui::decide_squad(s, in);
  EXPECT_EQ(v.mode, ui::SquadMode::Vote);
  EXPECT_TRUE(ends_with(v.vote_title, "  Выбор ведущего · 13с")) << v.vote_title;
  EXPECT_EQ(v.vote_prompt, "Выбери ведущего:");
  ASSERT_EQ(v.candidates.size(), 1u);  // no candidates: only "Авто"
  EXPECT_EQ(v.candidates[0].text, "Авто (воздержаться)");
  EXPECT_EQ(v.candidates[0].on_click, net::NetCommand{net::cmd::VoteCommander{std::nullopt}});
  // User 3 is in the user list and user 4 is not, so one button gets a nickname and the other the
  // fallback word. A missing user still gets a button that votes for their id, and the abstaining
  // choice makes the third entry.
  s.squad_vote->candidates = {3, 4};
  v = ui::decide_squad(s, in);
  ASSERT_EQ(v.candidates.size(), 3u);
  EXPECT_EQ(v.candidates[0].text, "Вера");
  EXPECT_EQ(v.candidates[1].text, "участник");  // not present
  EXPECT_EQ(v.candidates[1].on_click, net::NetCommand{net::cmd::VoteCommander{4}});
  EXPECT_FALSE(v.role_bar.shown);
}

// The leader is user 3, Вера. The 7 shifts which name runs during the drum roll, and seen_at is
// GUI time in seconds while roles_deadline is wall time in milliseconds.
state::StateSnapshot announced(double seen_at, std::uint64_t roles_deadline) {
  state::StateSnapshot s;
  s.user_list = {squad_user(1, "Аня"), squad_user(2, "Борис"), squad_user(3, "Вера")};
  s.squad_result = state::SquadResult{seen_at, 3, 7, roles_deadline};
  return s;
}

TEST(Squad, DrumRollFrameAndRunningName) {
  ui::SquadInputs in;
  // Half a second after seen_at, so the roll is still on. Its frame follows the GUI clock, now
  // minus seen_at, and not the wall clock in now_ms.
  in.now = 100.5;
  in.now_ms = kNow;
  const auto v = ui::decide_squad(announced(100.0, kNow + 30'000), in);
  EXPECT_EQ(v.mode, ui::SquadMode::Announce);
  EXPECT_TRUE(v.drum);
  EXPECT_EQ(v.frame, 6u);
  // Index 1 of the user list is its second entry, Борис, although the leader is Вера: the running
  // name is not yet the result.
  EXPECT_TRUE(ends_with(v.running_line, "  …Борис…")) << v.running_line;  // (9 + 7) mod 3 = 1
  EXPECT_EQ(ui::drum_frame(1.59), 15u);
  EXPECT_EQ(ui::drum_frame(0), 0u);
}

// The roles countdown rounds down, unlike the vote's: 12,999 ms shows 12. Below one whole second
// the line is absent rather than showing zero, so 999 ms and a passed deadline both give no value.
TEST(Squad, LeaderLineAndRolesCountdown) {
  struct Case {
    std::int64_t left;
    std::optional<std::string> roles;
  } cases[] = {{999, std::nullopt}, {1'000, "Выбор ролей · 1с"}, {12'999, "Выбор ролей · 12с"}, {-10, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    ui::SquadInputs in;
    // 1.7 seconds after seen_at the roll is over and the leader is named.
    in.now = 101.7;
    in.now_ms = kNow;
    const auto v = ui::decide_squad(announced(100.0, static_cast<std::uint64_t>(static_cast<std::int64_t>(kNow) + c.left)), in);
    EXPECT_FALSE(v.drum);
    EXPECT_TRUE(ends_with(v.leader_line, "  Ведущий: Вера")) << v.leader_line;
    EXPECT_EQ(v.roles_line, c.roles);
    // Even 10 ms past the deadline the block stays on the result; it goes idle only after a
    // further wait, which the draw test below measures.
    EXPECT_FALSE(v.to_idle);
  }
}

TEST(Squad, ThemedTexts) {
  state::StateSnapshot s;
  s.current_theme = 2;
  ui::SquadInputs in;
  auto v = ui::decide_squad(s, in);
  EXPECT_EQ(v.mode, ui::SquadMode::Idle);
  EXPECT_TRUE(ends_with(v.gather_text, "  СТАРТ КАНАЛА")) << v.gather_text;
  // The deadline of 0 does not matter here, as the title is searched for its wording and not for
  // its countdown.
  s.squad_vote = state::SquadVote{{}, 0};
  v = ui::decide_squad(s, in);
  EXPECT_NE(v.vote_title.find("Голосование за командира"), std::string::npos) << v.vote_title;
  EXPECT_EQ(v.vote_prompt, "Выбери командира:");
  // The hint in brackets is cut together with the space before it, and a text without brackets
  // comes back unchanged.
  EXPECT_EQ(ui::gather_button_text("ОБЩИЙ СБОР (держать всем)"), "ОБЩИЙ СБОР");
  EXPECT_EQ(ui::gather_button_text("СБОР"), "СБОР");
}

// The block drawn from a real shared State's snapshot each frame.
struct Block {
  testui::HeadlessUi ui{300, 500};
  std::uint64_t wall = kNow;
  // The clock lambda holds this, and so does the callback from fn(), so a Block must stay where it
  // was built. wall is declared earlier and is therefore already set if the clock is read during
  // construction.
  state::StateHandle shared = state::make_shared_state([this] { return wall; });
  bool hold = false;
  std::vector<net::NetCommand> sent;
  std::function<void()> before_draw;  // runs between the decide and the draw
  float width = 300;                  // the column's window
  float content_right = 0;            // its content's right edge, as drawn
  std::function<void()> fn() {
    return [this] {
      // Deciding and drawing both work from this one copy. The live State may change before the
      // moves are applied, which is the gap before_draw lets a test use.
      const state::StateSnapshot snap = shared->read([](const state::State& s) { return s.snapshot(); });
      ui::SquadInputs in;
      in.now = ui.now();
      in.now_ms = wall;
      in.hold_active = hold;
      const auto v = ui::decide_squad(snap, in);
      if (before_draw) before_draw();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 500));
      ImGui::Begin("squad", nullptr, ImGuiWindowFlags_NoDecoration);
      // ImGui gives the content region relative to the window, so the window's position is added
      // to compare it with item rectangles.
      content_right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      auto out = ui::draw_squad(ui.ctx(), v, hold, nullptr);
      ImGui::End();
      // As App carries the phase moves into State.
      if (!out.result_moves.empty())
        shared->change_without_repaint([&](state::State& s) {
          // Moves go to the live State and not to the snapshot, so each one meets whatever result
          // is there by now.
          for (const auto& m : out.result_moves) ui::apply_squad_result_move(s, m);
        });
      for (auto& c : out.commands) sent.push_back(std::move(c));
    };
  }
  std::uint64_t revision() { return shared->read([](const state::State& s) { return s.revision(); }); }
  std::optional<state::SquadResult> result() {
    return shared->read([](const state::State& s) { return s.squad_result; });
  }
};

TEST(SquadDraw, TheFirstFrameMarksTheResultShownAtTheGuiTime) {
  Block b;
  // An empty seen_at means the result has not been drawn yet; the first frame that draws it fills
  // the value in.
  b.shared->change_quietly([](state::State& s) { s.squad_result = state::SquadResult{std::nullopt, 3, 7, kNow + 30'000}; });
  const auto before = b.revision();
  const double at = b.ui.now();
  b.ui.frame(b.fn());
  ASSERT_TRUE(b.result());
  EXPECT_EQ(b.result()->seen_at, at);
  EXPECT_EQ(b.revision(), before + 1);
  // The clock moves on so that a second marking would show up as a different seen_at, and the
  // unchanged revision shows that no further change was made.
  b.ui.advance(0.1);
  b.ui.frame(b.fn());
  EXPECT_EQ(b.result()->seen_at, at);  // not moved again
  EXPECT_EQ(b.revision(), before + 1);
}

TEST(SquadDraw, AResultDroppedMeanwhileIsNotBroughtBack) {
  Block b;
  b.shared->change_quietly([](state::State& s) { s.squad_result = state::SquadResult{std::nullopt, 3, 7, kNow + 30'000}; });
  // The view was decided while the result still existed, so its move comes out after the result is
  // gone. Applying it must leave the State empty instead of creating a result anew.
  b.before_draw = [&] { b.shared->change_quietly([](state::State& s) { s.squad_result.reset(); }); };
  b.ui.frame(b.fn());
  EXPECT_FALSE(b.result());
}

TEST(SquadDraw, FourSecondsAfterTheRolesDeadlineTheBlockGoesIdle) {
  struct Case {
    std::uint64_t after;
    bool idle;
  } cases[] = {{4'000, false}, {4'001, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    Block b;
    // seen_at is already set, so no marking move is made and a raised revision can only come from
    // the move to idle. The wait is strict: 4,000 ms past the deadline is still too early, 4,001
    // ms is enough.
    b.shared->change_quietly([&](state::State& s) { s.squad_result = state::SquadResult{0.5, 3, 7, kNow - c.after}; });
    const auto before = b.revision();
    b.ui.frame(b.fn());
    EXPECT_EQ(!b.result(), c.idle);
    EXPECT_EQ(b.revision(), before + (c.idle ? 1 : 0));
    // The frame that clears the result was still drawn from the older snapshot, so the gather
    // button can be looked for only after one more frame.
    b.ui.frame(b.fn());
    EXPECT_EQ(b.ui.ctx().items().find("gather").has_value(), c.idle);
  }
}

TEST(SquadDraw, VoteButtonsSendTheirVotes) {
  Block b;
  b.shared->change_quietly([](state::State& s) {
    s.user_list = {squad_user(3, "Вера")};
    s.squad_vote = state::SquadVote{{3}, kNow + 5'000};
  });
  // A frame must be drawn before the clicks, since they find their buttons among the items already
  // drawn.
  b.ui.frame(b.fn());
  ASSERT_TRUE(b.ui.click("vote#3", b.fn()));
  ASSERT_TRUE(b.ui.click("vote_auto", b.fn()));
  EXPECT_EQ(b.sent, (std::vector<net::NetCommand>{net::cmd::VoteCommander{3}, net::cmd::VoteCommander{std::nullopt}}));
}

// "Авто (воздержаться)" is one more choice of the list: as tall as the
// candidates' buttons, in their font.
TEST(SquadDraw, AbstainingIsDrawnInTheCandidatesSize) {
  Block b;
  b.shared->change_quietly([](state::State& s) {
    s.user_list = {squad_user(3, "Вера")};
    s.squad_vote = state::SquadVote{{3}, kNow + 5'000};
  });
  b.ui.frame(b.fn());
  const auto vera = b.ui.ctx().items().find("vote#3");
  const auto abstain = b.ui.ctx().items().find("vote_auto");
  ASSERT_TRUE(vera && abstain);
  EXPECT_FLOAT_EQ(abstain->y1 - abstain->y0, vera->y1 - vera->y0);
}

// The own role and wave fields of the idle block end inside its frame's
// 8-point margin, beside their labels (wide) or under them (narrow).
TEST(SquadDraw, TheRoleAndWaveFieldsEndInsideTheIdleBlock) {
  for (const float width : {300.0f, 260.0f, 220.0f}) {
    SCOPED_TRACE(width);
    Block b;
    b.width = width;
    b.shared->change_quietly([](state::State& s) {
      // The fields need a current channel with roles and an own user present in the list, so both
      // are set up before drawing.
      s.current_channel = 2;
      s.channel_roles[2] = {{"Медик", 3, ""}, {"Снайпер", 7, ""}};
      s.own_user = 1;
      auto me = squad_user(1, "Я");
      me.role = "Медик";
      me.freq = 3;
      s.user_list = {me};
    });
    b.ui.frame(b.fn());
    b.ui.frame(b.fn());
    for (const char* field : {"my_role", "my_freq"}) {
      SCOPED_TRACE(field);
      const auto r = b.ui.ctx().items().find(field);
      ASSERT_TRUE(r);
      // The half point allows for rounding. The lower bound on the width below keeps a field from
      // passing merely by shrinking away.
      EXPECT_LE(r->x1, b.content_right - 8 + 0.5f);
      EXPECT_GT(r->x1 - r->x0, 40.0f);
    }
  }
}

TEST(SquadDraw, HoldDraggedOffAndReleasedElsewhereReportsOnceEach) {
  Block b;
  b.ui.frame(b.fn());
  // The pointer is let go 300 points below the button, and the end of the hold must still be sent.
  // The extra frame afterwards would reveal a repeated report.
  ASSERT_TRUE(b.ui.drag("gather", {0, 300}, b.fn(), 6));
  b.ui.frame(b.fn());
  EXPECT_EQ(b.sent, (std::vector<net::NetCommand>{net::cmd::HoldStart{true}, net::cmd::HoldStart{false}}));
  EXPECT_FALSE(b.hold);
}

TEST(SquadDraw, BoardButtonTogglesTheBoard) {
  Block b;
  b.ui.frame(b.fn());
  ASSERT_TRUE(b.ui.click("board", b.fn()));
  // A click on the board button is no hold of the draw-lots button.
  EXPECT_EQ(b.sent, (std::vector<net::NetCommand>{net::cmd::ToggleBoard{}}));
}

// The two buttons of the idle block always end within the width they are
// given: wide, the board button keeps its width; narrow, both give way.
TEST(SquadDraw, BoardHintWidthsEndWithinTheirWidth) {
  struct Case {
    float w;
    bool board_kept;
  };
  // 153 and 152 stand on either side of the point where the board button starts to shrink; 0
  // checks that neither width turns negative.
  for (const Case c : {Case{300, true}, Case{153, true}, Case{152, false}, Case{117, false}, Case{40, false}, Case{0, false}}) {
    SCOPED_TRACE(c.w);
    const ui::BoardHintWidths b = ui::board_hint_widths(c.w, 5);
    // The gap of 5 is always counted, so for a width below 5 the limit is the gap itself: at 0
    // both buttons must shrink to nothing, give or take the rounding.
    EXPECT_LE(b.gather + 5 + b.board, std::max(c.w, 5.0f) + 0.01f);
    EXPECT_GE(b.gather, 0);
    EXPECT_GE(b.board, 0);
    EXPECT_EQ(b.board == ui::kBoardButtonWidth, c.board_kept);
    if (c.board_kept) {
      EXPECT_NEAR(b.gather + 5 + b.board, c.w, 0.01f);  // the gather button takes the rest
    }
  }
}

}  // namespace
