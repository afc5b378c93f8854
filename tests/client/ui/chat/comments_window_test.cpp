// The comments window: the parent preview (outside the history, a file
// without text, a long body), own comments only for a unique nickname, and
// the composer (unfocused Enter, blank text, empty and focused after a
// send, nothing listed before the server's broadcast).

#include <gtest/gtest.h>

#include <tuple>

#include "headless_ui.h"
#include "imgui.h"
#include "ui/chat/comments_window.h"
#include "uictx/item_registry.h"

namespace {

// Checks the comments window at two levels: the view that decide_comments derives from hand-built
// snapshots, and the items that appear when that view is drawn in a headless UI. A thread is
// identified by its parent's timestamp, while authors are matched to members by nickname alone,
// which is why duplicate and unknown names recur in the cases. The drawing tests keep the state
// between frames themselves, so input is queued first and takes effect in the frame that follows.
messages::UserInfo comment_user(std::uint64_t id, std::string nick) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  return u;
}

state::ChatLinePtr cline(std::string nick, std::string body, std::uint64_t ts) {
  return state::share_line(state::ChatLine{std::move(nick), std::move(body), {}, {}, ts, false});
}

// User 1, "Я", is the own user. There are no chat lines, so any parent asked for counts as not
// loaded unless a test adds it.
state::StateSnapshot comments_snap() {
  state::StateSnapshot s;
  s.own_user = 1;
  s.user_list = {comment_user(1, "Я"), comment_user(2, "Оля")};
  return s;
}

TEST(Comments, ParentPreview) {
  auto s = comments_snap();
  // The body is empty, so the preview has to fall back on the file's name.
  state::ChatLine file{"Оля", "", state::ChatFile{}, {}, 200, false};
  file.file->name = "план.pdf";
  const std::string long_body(200, 'x');
  s.lines = state::SharedBox<state::LineList>(
      state::LineList{cline("Оля", long_body, 100), state::share_line(file), cline("Оля", "привет", 300)});
  struct Case {
    std::uint64_t ts;
    bool loaded;
    std::string text;
  };
  // Each case asks for a parent by timestamp; 999 matches no line. The 200-character body is cut
  // to 139 characters plus the ellipsis, 140 in all, so the ellipsis counts towards the limit. The
  // file preview is a private-use glyph, a space and the file name.
  const std::vector<Case> cases = {
      {999, false, ""},
      {200, true, "\xee\x88\xb0 план.pdf"},  // U+E230
      {100, true, std::string(139, 'x') + "…"},
      {300, true, "привет"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ts);
    const auto v = ui::decide_comments(s, c.ts, {});
    EXPECT_EQ(v.parent_loaded, c.loaded);
    EXPECT_EQ(v.parent_text, c.text);
    if (c.loaded) { EXPECT_EQ(v.parent_author, "Оля:"); }
  }
}

TEST(Comments, OwnOnlyForAUniqueNickname) {
  struct Case {
    const char* name;
    std::vector<messages::UserInfo> users;
    std::optional<std::uint64_t> own;
    std::string nick;
    bool mine;
  };
  // A comment carries a nickname but no user id, so ownership holds only when exactly one member
  // has that name and it is the own user. With users 1 and 3 both called "Я", even the own user's
  // comment counts as someone else's.
  const std::vector<Case> cases = {
      {"own", {comment_user(1, "Я"), comment_user(2, "Оля")}, 1, "Я", true},
      {"another", {comment_user(1, "Я"), comment_user(2, "Оля")}, 1, "Оля", false},
      {"shared nickname", {comment_user(1, "Я"), comment_user(3, "Я")}, 1, "Я", false},
      {"own id unknown", {comment_user(1, "Я")}, std::nullopt, "Я", false},
      {"nobody of that name", {comment_user(1, "Я")}, 1, "Гость", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.user_list = c.users;
    s.own_user = c.own;
    EXPECT_EQ(ui::comment_is_own(s, c.nick), c.mine);
    // No parent with timestamp 1 exists in this snapshot, yet the comment still gets its row: rows
    // don't depend on the parent being loaded.
    const auto v = ui::decide_comments(s, 1, {cline(c.nick, "текст", 5)});
    ASSERT_EQ(v.rows.size(), 1u);
    EXPECT_EQ(v.rows[0].name, c.mine ? c.nick + " (ты)" : c.nick);
  }
}

// State that lasts across the frames of one test. sent and outgoing are not cleared between
// frames, so a check on sent covers everything sent since the rig was made.
struct CommentsRig {
  testui::HeadlessUi ui{500, 500};
  state::StateSnapshot s = comments_snap();
  state::LineList comments;
  ui::ChatState st;
  std::vector<net::NetCommand> sent;
  std::vector<ui::OutgoingIntent> outgoing;
  // The returned closure captures this, so the rig must outlive it and stay where it is. The view
  // is decided anew on each call, so changes to comments or s show in the next frame.
  std::function<void()> draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(380, 420));
      ImGui::Begin("thread_window", nullptr, ImGuiWindowFlags_NoDecoration);
      const auto v = ui::decide_comments(s, 300, comments);
      ui::draw_comments_window(ui.ctx(), v, st, sent, outgoing);
      ImGui::End();
    };
  }
  bool has(const std::string& l) { return ui.ctx().items().find(l).has_value(); }
};

TEST(Comments, ComposerSendsOnlyFromTheFocusedFieldAndWaitsForTheBroadcast) {
  CommentsRig r;
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.has("thread_parent_missing"));
  EXPECT_TRUE(r.has("comments_empty"));
  // Enter without the field focused sends nothing.
  r.st.comment_text = "давно набрано";
  r.ui.key(uictx::Key::Enter);
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.sent.empty());
  // Empties the leftover text first, so that the field holds nothing but the three typed spaces.
  r.st.comment_text.clear();
  ASSERT_TRUE(r.ui.type_into("comment_field", "   ", r.draw()));
  r.ui.key(uictx::Key::Enter);
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(r.st.comment_text, "   ");  // blank text stays
  r.st.comment_text.clear();
  r.ui.frame(r.draw());
  // The spaces around the word are there to be trimmed: " согласен " must go out as "согласен",
  // addressed to parent 300.
  ASSERT_TRUE(r.ui.type_into("comment_field", " согласен ", r.draw()));
  r.ui.key(uictx::Key::Enter);
  r.ui.frame(r.draw());
  // Comparing the whole list also proves that this Enter sent exactly one command and the two
  // earlier ones added none.
  EXPECT_EQ(r.sent, (std::vector<net::NetCommand>{net::cmd::Comment{"согласен", 300}}));
  EXPECT_TRUE(r.st.comment_text.empty());
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.has("comments_empty"));  // not listed before the server's broadcast
  r.ui.frame(r.draw());
  // Types without clicking the field first, so the text can arrive only if sending left the focus
  // there.
  r.ui.type_text("ещё");  // the field has the focus back
  r.ui.frame(r.draw());
  EXPECT_EQ(r.st.comment_text, "ещё");
  // The broadcast arrives: listed once, as own.
  r.comments = {cline("Я", "согласен", 400)};
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.has("comment#0"));
  EXPECT_FALSE(r.has("comment#1"));
  r.ui.frame(r.draw());  // placed by the width measured in the frame before
  const auto name = *r.ui.ctx().items().find("comment#0:name");
  // The window is 380 wide and starts at x = 0, so a name on the left-hand side would begin well
  // below 150.
  EXPECT_GT(name.x0, 150.0f);  // own: on the right
}

// At 30 pixels the window has hardly any room for a bubble, but the row must still be laid out and
// registered.
TEST(Comments, NarrowWindowKeepsABubbleWidth) {
  CommentsRig r;
  r.comments = {cline("Оля", "очень длинный комментарий в узком окне", 400)};
  r.ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(30, 420));
    ImGui::Begin("narrow", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::draw_comments_thread(r.ui.ctx(), ui::decide_comments(r.s, 300, r.comments), r.outgoing);
    ImGui::End();
  });
  EXPECT_TRUE(r.has("comment#0"));
}

// A comment of a listed member with a profile picture shows that picture,
// asked for by the member's id and version; the others keep the initial.
TEST(Comments, RowsDrawTheMembersAvatarPicture) {
  testui::HeadlessUi ui{380, 420, true};
  state::StateSnapshot s;
  s.own_user = 1;
  auto with_picture = [](messages::UserInfo u, std::uint32_t ver) {
    u.has_avatar = true;
    u.avatar_ver = ver;
    return u;
  };
  // Both members called "Ник" have pictures, so a missing picture on that row can come only from
  // the shared name. "Дима" is listed without a picture, and "Гость" isn't listed at all.
  s.user_list = {comment_user(1, "Я"), with_picture(comment_user(2, "Оля"), 3), comment_user(4, "Дима"), with_picture(comment_user(5, "Ник"), 1),
                 with_picture(comment_user(6, "Ник"), 1)};
  const state::LineList comments = {cline("Оля", "раз", 400), cline("Дима", "два", 401), cline("Гость", "три", 402),
                                    cline("Ник", "четыре", 403)};
  // 4 by 4 pixels at 4 bytes each, 64 bytes, matching the size given to upload below.
  const std::vector<std::uint8_t> px(4 * 4 * 4, 200);
  auto v = ui::decide_comments(s, 300, comments);
  ASSERT_EQ(v.rows.size(), 4u);
  EXPECT_EQ(v.rows[0].user, std::optional<std::uint64_t>(2));
  EXPECT_FALSE(v.rows[2].user) << "nobody of that name";
  EXPECT_FALSE(v.rows[3].user) << "a shared nickname names nobody";
  // Draws one frame and hands back the pictures the thread asked for, so each call reports only
  // its own frame's requests.
  auto draw = [&](const ui::CommentsView& view) {
    std::vector<ui::AvatarWanted> wanted;
    std::vector<ui::OutgoingIntent> outgoing;
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(380, 420));
      ImGui::Begin("thread", nullptr, ImGuiWindowFlags_NoDecoration);
      wanted = ui::draw_comments_thread(ui.ctx(), view, outgoing);
      ImGui::End();
    });
    return wanted;
  };
  auto has = [&](const std::string& l) { return ui.ctx().items().find(l).has_value(); };
  // Not loaded yet: the initial, and the picture asked for by the member's id and version.
  ui::AvatarCache cache;
  // Writes the cache's current answer into v. It has to run again after the cache changes, because
  // drawing uses what the view holds.
  ui::decide_comment_pictures(v, ui::AvatarPictures(cache, 0));
  EXPECT_EQ(draw(v), (std::vector<ui::AvatarWanted>{{2, 3}})) << "only a listed member with a picture is asked for";
  EXPECT_TRUE(has("comment#0:avatar_initial"));
  // Loaded (at that version): the picture, nothing asked.
  cache.textures[2] = avatar::AnimatedAvatar{{{ui.ctx().shared().textures->upload("avatar_test_2", px, 4, 4), 0}}, 3, 0};
  ui::decide_comment_pictures(v, ui::AvatarPictures(cache, 0));
  EXPECT_TRUE(draw(v).empty());
  EXPECT_TRUE(has("comment#0:avatar_picture"));
  // The other three rows must keep their initials even now that the cache has a picture, which
  // shows that it reaches only the row of user 2.
  for (const char* row : {"comment#1", "comment#2", "comment#3"}) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(has(std::string(row) + ":avatar_initial"));
    EXPECT_FALSE(has(std::string(row) + ":avatar_picture"));
  }
}

}  // namespace
