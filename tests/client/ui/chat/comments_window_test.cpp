// The comments window: the parent preview (outside the history, a file
// without text, a long body), own comments only for a unique nickname, and
// the composer (unfocused Enter, blank text, empty and focused after a
// send, nothing listed before the server's broadcast).

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "ui/chat/comments_window.h"
#include "uictx/item_registry.h"

namespace {

messages::UserInfo user(std::uint64_t id, std::string nick) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  return u;
}

state::ChatLinePtr cline(std::string nick, std::string body, std::uint64_t ts) {
  return state::share_line(state::ChatLine{std::move(nick), std::move(body), {}, {}, ts, false});
}

state::StateSnapshot snap() {
  state::StateSnapshot s;
  s.own_user = 1;
  s.user_list = {user(1, "Я"), user(2, "Оля")};
  return s;
}

TEST(Comments, ParentPreview) {
  auto s = snap();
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
    if (c.loaded) EXPECT_EQ(v.parent_author, "Оля:");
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
  const std::vector<Case> cases = {
      {"own", {user(1, "Я"), user(2, "Оля")}, 1, "Я", true},
      {"another", {user(1, "Я"), user(2, "Оля")}, 1, "Оля", false},
      {"shared nickname", {user(1, "Я"), user(3, "Я")}, 1, "Я", false},
      {"own id unknown", {user(1, "Я")}, std::nullopt, "Я", false},
      {"nobody of that name", {user(1, "Я")}, 1, "Гость", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::StateSnapshot s;
    s.user_list = c.users;
    s.own_user = c.own;
    EXPECT_EQ(ui::comment_is_own(s, c.nick), c.mine);
    const auto v = ui::decide_comments(s, 1, {cline(c.nick, "текст", 5)});
    ASSERT_EQ(v.rows.size(), 1u);
    EXPECT_EQ(v.rows[0].name, c.mine ? c.nick + " (ты)" : c.nick);
  }
}

struct Rig {
  testui::HeadlessUi ui{500, 500};
  state::StateSnapshot s = snap();
  state::LineList comments;
  ui::ChatState st;
  std::vector<net::NetCommand> sent;
  std::function<void()> draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(380, 420));
      ImGui::Begin("thread_window", nullptr, ImGuiWindowFlags_NoDecoration);
      const auto v = ui::decide_comments(s, 300, comments);
      ui::draw_comments_window(ui.ctx(), v, st, sent);
      ImGui::End();
    };
  }
  bool has(const std::string& l) { return ui.ctx().items().find(l).has_value(); }
};

TEST(Comments, ComposerSendsOnlyFromTheFocusedFieldAndWaitsForTheBroadcast) {
  Rig r;
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.has("thread_parent_missing"));
  EXPECT_TRUE(r.has("comments_empty"));
  // Enter without the field focused sends nothing.
  r.st.comment_text = "давно набрано";
  r.ui.key(uictx::Key::Enter);
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.sent.empty());
  r.st.comment_text.clear();
  ASSERT_TRUE(r.ui.type_into("comment_field", "   ", r.draw()));
  r.ui.key(uictx::Key::Enter);
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(r.st.comment_text, "   ");  // blank text stays
  r.st.comment_text.clear();
  r.ui.frame(r.draw());
  ASSERT_TRUE(r.ui.type_into("comment_field", " согласен ", r.draw()));
  r.ui.key(uictx::Key::Enter);
  r.ui.frame(r.draw());
  EXPECT_EQ(r.sent, (std::vector<net::NetCommand>{net::cmd::Comment{"согласен", 300}}));
  EXPECT_TRUE(r.st.comment_text.empty());
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.has("comments_empty"));  // not listed before the server's broadcast
  r.ui.frame(r.draw());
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
  EXPECT_GT(name.x0, 150.0f);  // own: on the right
}

TEST(Comments, NarrowWindowKeepsABubbleWidth) {
  Rig r;
  r.comments = {cline("Оля", "очень длинный комментарий в узком окне", 400)};
  r.ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(30, 420));
    ImGui::Begin("narrow", nullptr, ImGuiWindowFlags_NoDecoration);
    ui::draw_comments_thread(r.ui.ctx(), ui::decide_comments(r.s, 300, r.comments));
    ImGui::End();
  });
  EXPECT_TRUE(r.has("comment#0"));
}

}  // namespace
