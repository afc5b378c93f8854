// The main window's frame as tables: the screen by status × signed in ×
// picker request, the token-login flag around 8 s, the narrow layout below
// kNarrowBelow points (720 is narrow), the centre, the banner count; the chat centre's drafts and
// seen marks; the banner stack's texts and the offline screen's top space.

#include <gtest/gtest.h>

#include "ui/main_window/auto_copy.h"
#include "ui/main_window/banner_stack.h"
#include "ui/main_window/main_frame.h"

#include <algorithm>
#include "ui/offline/offline_screen.h"

#include "screen_states.h"

namespace {

using namespace std::chrono_literals;
using K = state::ConnStatus::Kind;

// Builds a status from its kind so that the table can hold plain enumerators. Reconnecting and
// Failed need a text, whose content the frame tests do not check. Leaving out a default label lets
// the compiler warn when a Kind is added; the return after the switch covers a value outside the
// enumerators.
state::ConnStatus status(K k) {
  switch (k) {
    case K::Idle: return state::ConnStatus::idle();
    case K::Connecting: return state::ConnStatus::connecting();
    case K::Reconnecting: return state::ConnStatus::reconnecting("");
    case K::Connected: return state::ConnStatus::connected();
    case K::Failed: return state::ConnStatus::failed("нет ответа");
  }
  return {};
}

// The connection decides first: anything but Connected gives the Offline screen, signed in or not.
// Once connected, being signed in chooses between Login and Main, and the picker request has no
// effect.
TEST(DecideMainFrame, ScreenByStatusSignedInAndPickerRequest) {
  struct Case {
    K kind;
    bool signed_in, picker;
    ui::MainScreen screen;
    // Expected compact form of the offline screen: set for Failed in either case, and for the
    // other unconnected kinds when the picker was requested.
    bool compact;
  };
  const Case cases[] = {
      {K::Idle, false, false, ui::MainScreen::Offline, false},
      {K::Idle, true, true, ui::MainScreen::Offline, true},
      {K::Connecting, false, false, ui::MainScreen::Offline, false},
      {K::Reconnecting, true, false, ui::MainScreen::Offline, false},
      {K::Reconnecting, true, true, ui::MainScreen::Offline, true},  // "Сменить сервер…" while reconnecting
      {K::Failed, false, false, ui::MainScreen::Offline, true},
      {K::Failed, true, true, ui::MainScreen::Offline, true},
      {K::Connected, false, false, ui::MainScreen::Login, false},
      {K::Connected, false, true, ui::MainScreen::Login, false},
      {K::Connected, true, false, ui::MainScreen::Main, false},
      {K::Connected, true, true, ui::MainScreen::Main, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.kind) << " signed in " << c.signed_in << " picker " << c.picker);
    state::StateSnapshot s;
    s.conn_status = status(c.kind);
    // Signed in means here that the snapshot has an account email; there is no separate flag to
    // set.
    if (c.signed_in) s.account_email = "a@mail.test";
    ui::MainFrameInputs in;
    in.width = 980;
    in.picker_requested = c.picker;
    const auto f = ui::decide_main_frame(s, testui::ScreenStates{}, in);
    EXPECT_EQ(f.screen, c.screen);
    EXPECT_EQ(f.compact, c.compact);
  }
}

// The flag needs all four at once: a saved token, a login that was sent, fewer than eight seconds
// gone and no account error. The screen stays Login in every row, as no account email is set.
TEST(DecideMainFrame, TokenLoginRunsUnderEightWholeSeconds) {
  struct Case {
    const char* name;
    bool saved;
    // Empty means no token login was sent, which differs from 0 ms, the moment right after
    // sending.
    std::optional<std::chrono::milliseconds> elapsed;
    bool error;
    bool running;
  };
  // The limit itself is excluded: 7900 ms still runs, 8000 ms does not. The error row uses 1000
  // ms, well inside the limit, so that the error alone stops it.
  const Case cases[] = {
      {"just sent", true, 0ms, false, true},
      {"7.9 s", true, 7900ms, false, true},
      {"8 s", true, 8000ms, false, false},
      {"never sent", true, std::nullopt, false, false},
      {"no saved token", false, 1000ms, false, false},
      {"login error", true, 1000ms, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.conn_status = state::ConnStatus::connected();
    if (c.error) s.account_error = "неверный токен";
    ui::MainFrameInputs in;
    in.token_saved = c.saved;
    if (c.elapsed) in.token_login_elapsed = *c.elapsed;
    const auto f = ui::decide_main_frame(s, testui::ScreenStates{}, in);
    EXPECT_EQ(f.screen, ui::MainScreen::Login);
    EXPECT_EQ(f.token_login_running, c.running);
  }
}

// The wide layout needs both side panels at their least widths beside the
// chat's: the least window (720) is narrow.
TEST(DecideMainFrame, NarrowBelowSevenHundredWithTheTogglesAndTheCentre) {
  struct Case {
    float width;
    bool channels_open, members_open;
    // Expected results, as opposed to the two toggles above: whether the layout is narrow, then
    // whether each side panel is shown.
    bool narrow, channels, members;
  };
  // Exactly kNarrowBelow is still wide, and a tenth of a point less is narrow. In the narrow
  // layout each panel follows its own toggle and starts hidden; in the wide one both are shown.
  const Case cases[] = {
      {ui::kNarrowBelow, false, false, false, true, true},
      {ui::kNarrowBelow - 0.1f, false, false, true, false, false},  // the centre takes the whole width
      {ui::kNarrowBelow - 0.1f, true, false, true, true, false},
      {ui::kNarrowBelow - 0.1f, false, true, true, false, true},
      {720, false, false, true, false, false},
      {980, false, false, false, true, true},
      {1400, false, false, false, true, true},      // toggles ignored when wide
      {1400, true, true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.channels_open << c.members_open);
    state::StateSnapshot s;
    s.conn_status = state::ConnStatus::connected();
    s.account_email = "a@mail.test";
    testui::ScreenStates st;
    st.frame.narrow_channels_open = c.channels_open;
    st.frame.narrow_members_open = c.members_open;
    ui::MainFrameInputs in;
    in.width = c.width;
    const auto f = ui::decide_main_frame(s, st, in);
    EXPECT_EQ(f.narrow, c.narrow);
    EXPECT_EQ(f.channels_panel, c.channels);
    EXPECT_EQ(f.members_column, c.members);
  }
  state::StateSnapshot s;
  s.conn_status = state::ConnStatus::connected();
  s.account_email = "a@mail.test";
  testui::ScreenStates st;
  // The three centre checks build on one another. The direct list replaces the chat, and an open
  // conversation then wins over the list although dm_list_open is still true.
  EXPECT_EQ(ui::decide_main_frame(s, st, {}).centre, ui::MainCentre::Chat);
  st.dm.dm_list_open = true;
  EXPECT_EQ(ui::decide_main_frame(s, st, {}).centre, ui::MainCentre::DirectList);
  st.dm.open_dm = 44;
  EXPECT_EQ(ui::decide_main_frame(s, st, {}).centre, ui::MainCentre::DirectMessage);
}

TEST(DecideMainFrame, BannerCountAndTheNoticeOnItsDeadlineFrame) {
  struct Case {
    const char* name;
    bool update, notice, returning;
    // Seconds on the same clock as notice_until.
    double now;  // the notice's deadline is 100
    int count;
    ui::TopBanner top;
    const char* hint;
  };
  // Priority runs from channel return through notice to update. The hint counts the banners hidden
  // behind the top one, so three active give 2 more and a single one gives an empty hint. The
  // deadline belongs to the notice: at 100 it still counts, at 100.001 it is gone and the update
  // moves up.
  const Case cases[] = {
      {"none", false, false, false, 50, 0, ui::TopBanner::None, ""},
      {"notice and update", true, true, false, 50, 2, ui::TopBanner::Notice, "ещё 1"},
      {"all three", true, true, true, 50, 3, ui::TopBanner::ChannelReturn, "ещё 2"},
      {"update only", true, false, false, 50, 1, ui::TopBanner::Update, ""},
      {"notice on its deadline", false, true, false, 100, 1, ui::TopBanner::Notice, ""},
      {"notice just past", true, true, false, 100.001, 1, ui::TopBanner::Update, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.conn_status = state::ConnStatus::connected();
    s.account_email = "a@mail.test";
    if (c.update) s.update = state::UpdateStatus::available(12);
    // A non-empty desired label is what raises the channel return banner.
    if (c.returning) s.desired_label = "Лобби";
    testui::ScreenStates st;
    if (c.notice) {
      st.notice = "Отзыв отправлен — спасибо!";
      st.notice_until = 100;
    }
    ui::MainFrameInputs in;
    in.width = 980;
    in.now = c.now;
    const auto f = ui::decide_main_frame(s, st, in);
    EXPECT_EQ(f.banner_count, c.count);
    EXPECT_EQ(f.banner_stack, c.count > 0);
    // Expiry is reported just for a notice that was there; a late clock without a notice must not
    // set it.
    EXPECT_EQ(f.notice_expired, c.notice && c.now > 100);
    // The stack is decided from the frame's result as well as the state, so the frame has to be
    // decided first.
    const auto b = ui::decide_banner_stack(s, st, f);
    EXPECT_EQ(b.top, c.top);
    EXPECT_EQ(b.more_hint, c.hint);
  }
}

TEST(UpdateNotice, TextsByStatus) {
  struct Case {
    state::UpdateStatus u;
    const char* text;  // after any glyph
    ui::UpdateTone tone;
    bool button;
  };
  // The percentage is done over total: 1 of 3 shows 33%. A total of 0 must give 0% and not divide,
  // and 150 of 100 shows 150% because the value is not capped. Of these statuses, only an
  // available update offers the install button.
  const Case cases[] = {
      {state::UpdateStatus::progress(0, 0), "Скачивание обновления… 0%", ui::UpdateTone::Accent, false},
      {state::UpdateStatus::progress(150, 100), "Скачивание обновления… 150%", ui::UpdateTone::Accent, false},
      {state::UpdateStatus::progress(1, 3), "Скачивание обновления… 33%", ui::UpdateTone::Accent, false},
      {state::UpdateStatus::available(12), "\xee\x88\x8c Доступно обновление до v12", ui::UpdateTone::Light, true},
      {state::UpdateStatus::message("нет места"), "\xee\x93\xb8 Обновление не удалось: нет места", ui::UpdateTone::Danger, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = ui::decide_update_notice(c.u);
    EXPECT_TRUE(v.shown);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.tone, c.tone);
    EXPECT_EQ(v.install_button, c.button);
  }
  EXPECT_FALSE(ui::decide_update_notice(state::UpdateStatus::none()).shown);
}

// The space is 30% of the height, at least 36: a height of 100 would give 30 and is raised, 700
// gives 210. Snapping to 1/32 turns 99.9 into 3197/32 = 99.90625.
TEST(OfflineScreen, TopSpace) {
  EXPECT_FLOAT_EQ(ui::offline_top_space(false, 100), 36);   // the minimum applies
  EXPECT_FLOAT_EQ(ui::offline_top_space(false, 700), 210);
  EXPECT_FLOAT_EQ(ui::offline_top_space(true, 700), 36);    // compact: whatever the height
  EXPECT_FLOAT_EQ(ui::offline_top_space(true, 10), 36);
  EXPECT_FLOAT_EQ(ui::offline_top_space(false, 333), 99.90625f);  // 99.9 to the nearest 1/32
}

TEST(ChatCentre, DraftsFollowTheChannelWithSpacesKept) {
  testui::ScreenStates st;
  // The first switch comes from no channel at all and still counts as a change.
  EXPECT_TRUE(ui::switch_chat_channel(st.chat, st.composer, 1u));  // A
  st.composer.composer_text = "  привет, A  ";
  st.composer.reply_target = 7;
  st.composer.edit_target = 8;
  // Leaving channel 1 stores its text untrimmed under that id. Reply and edit targets are dropped
  // instead, since they refer to messages of the channel being left.
  EXPECT_TRUE(ui::switch_chat_channel(st.chat, st.composer, 2u));  // to B
  EXPECT_EQ(st.composer.composer_text, "");
  EXPECT_FALSE(st.composer.reply_target);
  EXPECT_FALSE(st.composer.edit_target);
  st.composer.composer_text = "B";
  // Switching to the channel already shown must leave the composer alone; otherwise text being
  // typed could be lost on a repeated call.
  EXPECT_FALSE(ui::switch_chat_channel(st.chat, st.composer, 2u));  // no change, nothing moves
  EXPECT_EQ(st.composer.composer_text, "B");
  EXPECT_TRUE(ui::switch_chat_channel(st.chat, st.composer, 1u));  // back to A
  EXPECT_EQ(st.composer.composer_text, "  привет, A  ");
  // A draft is moved into the composer, not copied, so the map holds drafts of channels that are
  // not on show.
  EXPECT_EQ(st.chat.channel_drafts.count(1), 0u);  // taken out again
  EXPECT_EQ(st.chat.channel_drafts.at(2), "B");
  // Only spaces: A's entry goes and the composer empties.
  st.chat.channel_drafts[1] = "старый";
  st.composer.composer_text = "   ";
  // No channel is a valid target: the draft handling for the channel being left still runs, and
  // nothing is shown afterwards.
  EXPECT_TRUE(ui::switch_chat_channel(st.chat, st.composer, std::nullopt));
  EXPECT_EQ(st.chat.channel_drafts.count(1), 0u);
  EXPECT_EQ(st.composer.composer_text, "");
  EXPECT_FALSE(st.chat.shown_chat_channel);
}

TEST(ChatCentre, SeenMarksOnlyGrow) {
  testui::ScreenStates st;
  state::StateSnapshot s;
  s.current_channel = 3;
  ui::note_seen_mark(st.chat, s);
  // Without activity for the current channel no entry is made, not even a zero one.
  EXPECT_TRUE(st.chat.seen_marks.empty());  // no mark in the snapshot
  s.channel_activity[3] = 50;
  ui::note_seen_mark(st.chat, s);
  EXPECT_EQ(st.chat.seen_marks.at(3), 50u);
  // Activity falls from 50 to 20; the mark keeps the larger value, so messages already seen do not
  // turn unread again.
  s.channel_activity[3] = 20;
  ui::note_seen_mark(st.chat, s);
  EXPECT_EQ(st.chat.seen_marks.at(3), 50u);
}

}  // namespace

namespace {

// The copy takes two frames: the release over a selection only sets the mark, and the frame that
// finds it pending copies and shows the toast.
TEST(AutoCopy, MarkThenCopyThenToastFor3Point5Seconds) {
  struct Case {
    const char* name;
    bool pending, selecting, released;
    // When the last toast began, or empty if there is none; compared with now in seconds.
    std::optional<double> toast_at;
    double now;
    bool copy, mark, show, clear;
  };
  // In the row where pending meets a new release, no second mark is set, and the toast from 1.0,
  // nine seconds old, is shown afresh rather than cleared. The end is exclusive: 13.49 − 10 is
  // still under 3.5, while 13.5 − 10 reaches it and asks for clearing.
  const Case cases[] = {
      {"idle", false, false, false, std::nullopt, 10, false, false, false, false},
      {"selecting, button held", false, true, false, std::nullopt, 10, false, false, false, false},
      {"released over a selection: mark only", false, true, true, std::nullopt, 10, false, true, false, false},
      {"released without a selection", false, false, true, std::nullopt, 10, false, false, false, false},
      {"next frame: copy and toast", true, true, false, std::nullopt, 10, true, false, true, false},
      {"pending wins over a new release", true, true, true, 1.0, 10, true, false, true, false},
      {"toast at 3.49 s", false, false, false, 10.0, 13.49, false, false, true, false},
      {"toast gone at 3.5 s", false, false, false, 10.0, 13.5, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto s = ui::decide_auto_copy(c.pending, c.selecting, c.released, c.toast_at, c.now);
    EXPECT_EQ(s.copy_now, c.copy);
    EXPECT_EQ(s.mark_pending, c.mark);
    EXPECT_EQ(s.show_toast, c.show);
    EXPECT_EQ(s.clear_toast, c.clear);
  }
}

// The side panels give way so that the chat column keeps its least width:
// first toward their own minimums in proportion to what they have above
// them, then evenly below them down to the floor; with room they keep their
// ranges, the maximum lowered so a drag cannot squeeze the chat.
TEST(SidePanelFit, TheChatKeepsItsLeastWidthAndThePanelsGiveWayInOrder) {
  struct Case {
    const char* name;
    // The width shared by both panels and the chat, then the remembered panel widths; 0 means that
    // the panel is absent.
    float available, left, right;
    ui::SidePanelRange want_left, want_right;
  };
  // The chat keeps 320. With 964 that leaves 644, so the left maximum is 644 − 262 = 382 and the
  // right one 644 − 270 = 374. In the proportional row the left gives 82 · 70/112 = 51.25 and the
  // right 30.75. With 704 there is 384 for minimums of 230 + 220, 66 too much, so each goes 33
  // below its minimum. Equal minimum and maximum fix the width.
  const Case cases[] = {
      {"980 wide, defaults fit", 964, 270, 262, {230, 382}, {220, 374}},
      {"1920 wide: own ranges", 1904, 270, 262, {230, 420}, {220, 460}},
      // 800 − 320 = 480 for 300 + 262: 82 to give, of 70 + 42 above the minimums.
      {"toward the minimums only", 800, 300, 262, {248.75f, 248.75f}, {231.25f, 231.25f}},
      {"720 wide: below the minimums, evenly", 704, 270, 262, {197, 197}, {187, 187}},
      {"very narrow: the floor", 500, 270, 262, {150, 150}, {150, 150}},
      {"one panel only", 704, 270, 0, {230, 384}, {0, 0}},
      {"a remembered width past the maximum counts as the maximum", 1904, 900, 262, {230, 420}, {220, 460}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fit = ui::fit_side_panels(c.available, c.left, c.right);
    EXPECT_FLOAT_EQ(fit.left.min, c.want_left.min);
    EXPECT_FLOAT_EQ(fit.left.max, c.want_left.max);
    EXPECT_FLOAT_EQ(fit.right.min, c.want_right.min);
    EXPECT_FLOAT_EQ(fit.right.max, c.want_right.max);
    // What the panels take with their kept widths leaves the chat its least
    // width, unless both stand at the floor.
    const float took = (c.left > 0 ? std::clamp(c.left, fit.left.min, fit.left.max) : 0) +
                       (c.right > 0 ? std::clamp(c.right, fit.right.min, fit.right.max) : 0);
    // The row with 500 is let through here: two floors of 150 take 300, more than the 180 left
    // beside the chat's 320, so the chat gives way there.
    if (fit.left.max > ui::kSidePanelFloor || fit.right.max > ui::kSidePanelFloor) {
      // The small allowance covers float rounding in the proportional split.
      EXPECT_LE(took, c.available - ui::kChatMinWidth + 0.01f);
    }
  }
}

}  // namespace
