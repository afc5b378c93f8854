// The channel composer and the message menus: the send rules, the typing
// throttle, the recent emoji (read back from settings.json), the panels,
// the menu facts and items, the reply snippet, the items' effects, the
// reactions, and the composer and the menus driven on the headless GUI.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "art/art.h"
#include "headless_ui.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "state/settings/settings.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/composer.h"
#include "ui/chat/message_menu.h"
#include "uictx/fonts.h"
#include "uictx/item_registry.h"
#include "uictx/texture.h"

namespace {

using Clock = std::chrono::steady_clock;
using net::NetCommand;

// ---------------------------------------------------------------- rules

TEST(ComposerSend, RulesTable) {
  // The rows give the fields before a send and what must be left after it. An empty `sent` means
  // `take_send` returned no command, and the two `_after` flags tell whether the edit and reply
  // targets survive.
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> edit, reply;
    std::optional<NetCommand> sent;
    std::string text_after;
    bool edit_after, reply_after;
  };
  const messages::ReplyTo quote{"Оля", "план"};
  const std::vector<Case> cases = {
      {"plain", "привет", {}, {}, net::cmd::SendText{"привет"}, "", false, false},
      {"trimmed ends, inner break kept", "  a\nb \n", {}, {}, net::cmd::SendText{"a\nb"}, "", false, false},
      {"spaces only: nothing, kept", "   \n ", {}, {}, std::nullopt, "   \n ", false, false},
      {"empty", "", {}, {}, std::nullopt, "", false, false},
      {"reply", "да", {}, 7, net::cmd::SendReply{"да", quote}, "", false, false},
      {"edit wins, reply kept", "новое", 9, 7, net::cmd::EditMessage{"новое", 9}, "", false, true},
      {"blank edit: nothing", "  ", 9, {}, std::nullopt, "  ", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::ComposerFields f;
    f.composer_text = c.text;
    f.edit_target = c.edit;
    f.reply_target = c.reply;
    // The quote is set in every row, even those with no reply target. The "plain" row therefore
    // also shows that a leftover quote alone does not turn a text into a reply.
    f.reply_quote = quote;
    EXPECT_EQ(ui::take_send(f), c.sent);
    EXPECT_EQ(f.composer_text, c.text_after);
    EXPECT_EQ(f.edit_target.has_value(), c.edit_after);
    EXPECT_EQ(f.reply_target.has_value(), c.reply_after);
    // The focus request follows the result: it is raised when a command came out and stays down
    // for blank text, where the entry is left as it was.
    EXPECT_EQ(f.keep_focus, c.sent.has_value());
  }
}

TEST(ComposerTyping, WholeSecondsOnTheMonotonicClock) {
  const Clock::time_point t0{std::chrono::seconds(1000)};
  // With no earlier notice there is nothing to wait for, so the first one is due at once.
  EXPECT_TRUE(ui::typing_due(std::nullopt, t0));
  struct Case {
    std::chrono::milliseconds after;
    bool due;
  };
  // The elapsed time counts in whole seconds, and two are needed: 1999 ms is still one second and
  // not due, while 2000 ms is. A clock reading before the last notice, here by 500 ms, is not due
  // either.
  for (const Case c : {Case{std::chrono::milliseconds(0), false}, Case{std::chrono::milliseconds(1999), false},
                       Case{std::chrono::milliseconds(2000), true}, Case{std::chrono::milliseconds(2999), true},
                       Case{std::chrono::milliseconds(-500), false}}) {
    SCOPED_TRACE(c.after.count());
    EXPECT_EQ(ui::typing_due(t0, t0 + c.after), c.due);
  }
}

TEST(ComposerRecentEmoji, FrontNoCopiesNoIconGlyphsAtMostEight) {
  // The second entry is the UTF-8 form of U+E000, a private-use character. "😀x" differs from "😀"
  // as a string, so it must survive as an entry of its own.
  std::vector<std::string> r = {"😀", "\xee\x80\x80", "🔥", "😀x"};
  ui::remember_recent_emoji(r, "🔥");
  EXPECT_EQ(r, (std::vector<std::string>{"🔥", "😀", "😀x"}));  // U+E000 entry dropped
  // Three entries are left and seven more come in front, which would make ten. The cap of eight
  // drops the two at the back, "😀" and "😀x", so "🔥" becomes the last.
  for (const char* e : {"1", "2", "3", "4", "5", "6", "7"}) ui::remember_recent_emoji(r, e);
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r.front(), "7");
  EXPECT_EQ(r.back(), "🔥");
  // The icon range is tested at its edge: U+F8FF is its last character and U+F900 the first one
  // past it. The leading "a" shows that the whole string is searched, not just its first
  // character.
  EXPECT_TRUE(ui::has_icon_glyph("a\xef\xa3\xbf"));   // U+F8FF
  EXPECT_FALSE(ui::has_icon_glyph("\xef\xa4\x80"));   // U+F900
  EXPECT_FALSE(ui::has_icon_glyph("❤️"));
}

TEST(ComposerRecentEmoji, SavedAtOnceAndReadBackFromSettingsJson) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // directory.
  const auto dir = std::filesystem::temp_directory_path() / ("w35-recent-" + std::to_string(::getpid()));
  // A directory left by an earlier run with the same process id could hold a settings.json, which
  // would change what is loaded below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const char* old = std::getenv("APPDATA");
  // The value is copied before the variable changes, because `setenv` may invalidate the pointer
  // that `getenv` returned. After that, `old` serves just to tell whether the variable was set at
  // all.
  const std::string saved_old = old ? old : "";
  ::setenv("APPDATA", dir.c_str(), 1);
  state::Settings s = state::Settings::defaults();
  ui::remember_recent_emoji(s, "😂");
  ui::remember_recent_emoji(s, "❤️");
  // Remembering "😂" again moves it to the front instead of adding a second copy, so three calls
  // leave two entries.
  ui::remember_recent_emoji(s, "😂");
  // Nothing here saves the settings explicitly. The list can come back from disk because the
  // `Settings` form of `remember_recent_emoji` writes the file itself.
  const state::Settings back = state::Settings::load();
  EXPECT_EQ(back.recent_emoji, (std::vector<std::string>{"😂", "❤️"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "TALVORIN" / "settings.json"));
  // The environment belongs to the whole test process, so it is put back for the tests that
  // follow. A variable that was unset is removed again, not left as an empty string. The checks
  // above are EXPECTs, so a failed one still reaches this line.
  if (old) ::setenv("APPDATA", saved_old.c_str(), 1); else ::unsetenv("APPDATA");
  std::filesystem::remove_all(dir);
}

// Opening one panel closes the other, so the two flags are not both set after a toggle. The lists
// checked below supply the item names that the scripted tests click.
TEST(ComposerPanels, ExclusiveTogglesAndTheLists) {
  ui::ComposerFields c;
  ui::toggle_sticker_panel(c);
  EXPECT_TRUE(c.sticker_panel_open);
  ui::toggle_emoji_panel(c);
  EXPECT_TRUE(c.emoji_panel_open);
  EXPECT_FALSE(c.sticker_panel_open);
  ui::toggle_sticker_panel(c);
  EXPECT_TRUE(c.sticker_panel_open);
  EXPECT_FALSE(c.emoji_panel_open);
  ui::toggle_sticker_panel(c);  // a second click closes it
  EXPECT_FALSE(c.sticker_panel_open || c.emoji_panel_open);
  const auto stickers = ui::channel_sticker_names();
  ASSERT_EQ(stickers.size(), 24u);
  EXPECT_EQ(stickers.front(), "stk_afk");
  EXPECT_EQ(stickers.back(), "stk_trophy");
  // The animated variants carry the `_anim` suffix and must stay out of the list the panel offers.
  for (auto n : stickers) EXPECT_FALSE(n.ends_with("_anim")) << n;
  // This heart is two code points, U+2764 and the variation selector U+FE0F. Its index matters to
  // the scripted test that clicks `emoji#32`.
  EXPECT_EQ(ui::kEmojiPanel[32], "\u2764\uFE0F");
  EXPECT_EQ(ui::kEmojiPanel[59], "❗");
  // A long channel name is cut to 23 characters plus an ellipsis: the 30 letters here lose seven.
  // A short name such as "Штаб" is shown whole.
  EXPECT_EQ(ui::returning_notice_text(std::string(30, 'x')),
            "Возвращаемся в «" + std::string(23, 'x') + "…» — писать можно будет сразу после возврата");
  EXPECT_EQ(ui::returning_notice_text("Штаб"), "Возвращаемся в «Штаб» — писать можно будет сразу после возврата");
}

// ---------------------------------------------------------------- facts and items

messages::UserInfo user(std::uint64_t id, std::string nick, bool admin = false) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  u.is_admin = admin;
  return u;
}

// Builds the state the menu tests start from. The own user is 5 and the own account 900, different
// on purpose so that ownership by account can be told from a match on the user id. Room 50 hangs
// under channel 2 while channel 1 is current. Both lines are by "Вася", the own nickname: text at
// 100 and a file at 101, the numbers by which the tests name the messages.
state::StateSnapshot menu_snapshot() {
  state::StateSnapshot s;
  s.own_user = 5;
  s.own_account = 900;
  s.current_channel = 1;
  s.user_list = {user(5, "Вася"), user(6, "Оля")};
  s.channel_list.resize(2);
  s.channel_list[0].id = 1;
  s.channel_list[1].id = 2;
  s.room_list.resize(1);
  s.room_list[0].id = 50;
  s.room_list[0].parent = 2;
  state::LineList l;
  l.push_back(state::share_line(state::ChatLine{"Вася", "текст", {}, {}, 100, false}));
  state::ChatFile file;
  file.name = "a.png";
  file.file_id = 3;
  l.push_back(state::share_line(state::ChatLine{"Вася", "", file, {}, 101, false}));
  s.lines = state::SharedBox<state::LineList>(std::move(l));
  return s;
}

TEST(MessageFacts, OwnModeratorEditableMatrix) {
  // `set` alters a fresh snapshot before the facts are taken. `ts` picks the line, while author
  // and text are passed beside it, as a menu target holds them.
  struct Case {
    const char* name;
    std::function<void(state::StateSnapshot&)> set;
    std::uint64_t ts;
    std::string author, text;
    bool own, moderator, editable;
  };
  const std::vector<Case> cases = {
      {"own by nickname", [](auto&) {}, 100, "Вася", "текст", true, false, true},
      {"case differs: not own", [](auto&) {}, 100, "вася", "текст", false, false, false},
      {"another's", [](auto&) {}, 100, "Оля", "текст", false, false, false},
      {"no own user", [](auto& s) { s.own_user.reset(); }, 100, "Вася", "текст", false, false, false},
      {"own file line never editable", [](auto&) {}, 101, "Вася", "a.png", true, false, false},
      {"spaces only", [](auto&) {}, 100, "Вася", "  \n ", true, false, false},
      {"admin", [](auto& s) { s.own_is_admin = true; }, 100, "Оля", "текст", false, true, false},
      {"owner by account", [](auto& s) { s.channel_list[0].owner = 900; }, 100, "Оля", "x", false, true, false},
      {"owner of the room's parent",
       [](auto& s) {
         // The current place is a room, so the owner that counts is that of its parent: room 50
         // has parent 2, which is `channel_list[1]`.
         s.current_channel = 50;
         s.channel_list[1].owner = 900;
       },
       100, "Оля", "x", false, true, false},
      {"room: owner of another channel",
       [](auto& s) {
         // Channel 1 belongs to the own account here, but room 50 hangs under channel 2. Owning
         // some other channel gives no rights in the room.
         s.current_channel = 50;
         s.channel_list[0].owner = 900;
       },
       100, "Оля", "x", false, false, false},
      {"owner equal to the user id only", [](auto& s) { s.channel_list[0].owner = 5; }, 100, "Оля", "x", false, false,
       false},
      {"no own account", [](auto& s) { s.channel_list[0].owner = 900; s.own_account.reset(); }, 100, "Оля", "x", false,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new snapshot for each row keeps one row's change, such as a reset own user, from leaking
    // into the next.
    auto s = menu_snapshot();
    c.set(s);
    const auto f = ui::message_facts(s, c.ts, c.author, c.text);
    EXPECT_EQ(f.own, c.own);
    EXPECT_EQ(f.moderator, c.moderator);
    EXPECT_EQ(f.editable, c.editable);
  }
}

// Flattens the items to strings so that one comparison checks their order, dividers and hints
// together. A divider before an item becomes a leading "—" and a hint goes in brackets: the
// comments item with one comment reads "Комментарии(1)".
std::vector<std::string> labels(const std::vector<ui::MessageMenuItem>& items) {
  std::vector<std::string> v;
  for (const auto& i : items) v.push_back((i.divider_before ? "—" : "") + i.label + (i.hint ? "(" + *i.hint + ")" : ""));
  return v;
}

TEST(MessageMenu, ItemsPerFacts) {
  using V = std::vector<std::string>;
  // In the brace lists below, the first fact or the second brings the delete item, the second also
  // the pin item, the third the edit item. The fourth turns "Закрепить" into "Открепить". The last
  // is the comment count, shown as a hint unless it is 0.
  struct Case {
    ui::MessageFacts f;
    V items;
  };
  const std::vector<Case> cases = {
      {{false, false, false, false, 0}, {"Ответить", "Комментарии", "Копировать текст"}},
      {{false, false, false, false, 1}, {"Ответить", "Комментарии(1)", "Копировать текст"}},
      {{true, false, true, false, 0}, {"Ответить", "Комментарии", "Копировать текст", "—Изменить", "Удалить сообщение"}},
      {{true, false, false, false, 0}, {"Ответить", "Комментарии", "Копировать текст", "—Удалить сообщение"}},
      {{false, true, false, false, 12},
       {"Ответить", "Комментарии(12)", "Закрепить", "Копировать текст", "—Удалить сообщение"}},
      {{false, true, false, true, 0}, {"Ответить", "Комментарии", "Открепить", "Копировать текст", "—Удалить сообщение"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.items));
    const auto items = ui::message_menu_entries(c.f);
    EXPECT_EQ(labels(items), c.items);
    // The danger mark must sit on deletion and on no other item.
    for (const auto& i : items) EXPECT_EQ(i.danger, i.action == ui::MenuAction::Delete);
  }
  const auto pinned = ui::message_menu_entries({false, true, false, true, 0});
  // Index 2 is the pin item for a moderator, after the reply and the comments. Its icon changes
  // with the pinned state along with its label.
  EXPECT_EQ(pinned[2].icon, 0xE3E4u);
  EXPECT_EQ(ui::message_menu_entries({false, true, false, false, 0})[2].icon, 0xE3E2u);
}

TEST(MessageMenu, ReplySnippetCountsScalarsAndNeverCutsOne) {
  EXPECT_EQ(ui::reply_snippet("коротко"), "коротко");
  std::string cyr;
  // The letter takes two bytes in UTF-8, so these 130 letters are 260 bytes. A limit counted in
  // bytes would stop at 60 letters, where 120 are expected.
  for (int i = 0; i < 130; ++i) cyr += "ж";
  std::string want;
  for (int i = 0; i < 120; ++i) want += "ж";
  EXPECT_EQ(ui::reply_snippet(cyr), want);
  // The emoji is the 120th scalar and takes four bytes. It must stay whole although it ends at
  // byte 123, and the "b" after it, the 121st scalar, is dropped.
  std::string mixed = std::string(119, 'a') + "🫡b";
  EXPECT_EQ(ui::reply_snippet(mixed), std::string(119, 'a') + "🫡");
}

TEST(MessageMenu, ItemEffects) {
  const ui::MessageMenuTarget t{100, "Оля", "старый текст"};
  {
    SCOPED_TRACE("Изменить drops the reply");
    ui::ComposerFields c;
    c.reply_target = 7;
    // The draft is there to be lost: editing puts the message's own text in the entry in its
    // place. No command goes out until the edit is sent.
    c.composer_text = "черновик";
    ui::ChatIntents out;
    ui::apply_menu_action(ui::MenuAction::Edit, {}, t, c, out);
    EXPECT_EQ(c.edit_target, 100u);
    EXPECT_FALSE(c.reply_target);
    EXPECT_EQ(c.composer_text, "старый текст");
    EXPECT_TRUE(out.commands.empty());
  }
  {
    SCOPED_TRACE("Ответить keeps the edit");
    ui::ComposerFields c;
    // A reply leaves a running edit alone, so both targets can be set at once. `take_send` then
    // sends the edit first and keeps the reply for the next message.
    c.edit_target = 9;
    ui::ChatIntents out;
    ui::apply_menu_action(ui::MenuAction::Reply, {}, t, c, out);
    EXPECT_EQ(c.edit_target, 9u);
    EXPECT_EQ(c.reply_target, 100u);
    EXPECT_EQ(c.reply_quote, (messages::ReplyTo{"Оля", "старый текст"}));
  }
  // These actions each give exactly one command. The facts matter to the pin action, whose flag is
  // the opposite of the pinned state: an unpinned message gives true, a pinned one false. The
  // other two rows pass empty facts.
  struct Case {
    ui::MenuAction a;
    ui::MessageFacts f;
    NetCommand cmd;
  };
  for (const auto& c : {Case{ui::MenuAction::Pin, {false, true, false, false, 0}, net::cmd::PinMessage{100, true}},
                        Case{ui::MenuAction::Pin, {false, true, false, true, 0}, net::cmd::PinMessage{100, false}},
                        Case{ui::MenuAction::Delete, {}, net::cmd::DeleteMessage{100}},
                        Case{ui::MenuAction::Comments, {}, net::cmd::RequestComments{100}}}) {
    ui::ComposerFields comp;
    ui::ChatIntents out;
    ui::apply_menu_action(c.a, c.f, t, comp, out);
    // This has to be an ASSERT, because the next line indexes the first command.
    ASSERT_EQ(out.commands.size(), 1u);
    EXPECT_EQ(out.commands[0], c.cmd);
  }
  ui::ComposerFields comp;
  ui::ChatIntents out;
  std::optional<std::string> copied;
  // The last argument receives the copied text, so this case can be checked without a GUI or a
  // clipboard.
  ui::apply_menu_action(ui::MenuAction::Copy, {}, t, comp, out, &copied);
  EXPECT_EQ(copied, "старый текст");
  EXPECT_TRUE(out.commands.empty());
}

TEST(MessageMenu, DeleteFileReplacesAPendingConfirmation) {
  ui::ChatIntents out;
  // There is one slot for a confirmation, so a new request takes the place of the one waiting in
  // it. The leave-channel question is put there first to show that.
  out.confirm = ui::confirm::LeaveChannel{true, 2, "Канал 2"};
  ui::request_file_delete(3, "отчёт.pdf", out);
  ASSERT_TRUE(out.confirm);
  EXPECT_EQ(*out.confirm, ui::ConfirmKind(ui::confirm::DeleteFile{3, "отчёт.pdf"}));
  EXPECT_TRUE(out.commands.empty());  // it only asks
}

TEST(Reactions, MineTwoMineUnknownAndCommentsOnly) {
  messages::MsgMeta m;
  // Two of these reactions are the user's own, and "🎉" is not among the eight in the picker. The
  // stored order also differs from the picker's, which begins with "👍".
  m.reactions = {{"❤️", 3, true}, {"👍", 1, true}, {"🎉", 2, false}};
  const auto picker = ui::quick_reaction_chips(&m, 100);
  ASSERT_EQ(picker.size(), 8u);
  EXPECT_EQ(picker[1].emoji, "\u2764\uFE0F");
  EXPECT_TRUE(picker[0].mine && picker[1].mine);
  // The last field of the command is the state wanted after the click, not the present one. A chip
  // that is already the user's own asks for false and takes the reaction back; any other asks for
  // true.
  EXPECT_EQ(picker[0].on_click, NetCommand(net::cmd::React{"👍", 100, false}));
  EXPECT_EQ(picker[1].on_click, NetCommand(net::cmd::React{"❤️", 100, false}));
  EXPECT_EQ(picker[2].on_click, NetCommand(net::cmd::React{"😂", 100, true}));
  EXPECT_EQ(picker[2].tooltip, "Поставить реакцию");
  EXPECT_EQ(picker[0].tooltip, "Снять реакцию");
  for (const auto& c : picker) EXPECT_NE(c.emoji, "🎉");  // never offered in the picker
  const auto bar = ui::decide_reactions_bar(&m, 100);
  ASSERT_TRUE(bar);
  ASSERT_EQ(bar->chips.size(), 3u);
  // Unlike the picker, the bar follows the message's own list in its stored order, so an emoji
  // outside the eight still shows here with its count.
  EXPECT_EQ(bar->chips[2].label, "🎉 2");
  EXPECT_EQ(bar->chips[2].on_click, NetCommand(net::cmd::React{"🎉", 100, true}));
  // A comment count of zero gives no comments chip, though the bar itself is there for the
  // reactions.
  EXPECT_FALSE(bar->comments);

  // Comments alone are enough to show the bar, with its chip list left empty.
  messages::MsgMeta only_comments;
  only_comments.comment_count = 1;
  const auto c = ui::decide_reactions_bar(&only_comments, 100);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->chips.empty());
  EXPECT_EQ(c->comments, "\uE16E 1");
  EXPECT_EQ(c->comments_click, NetCommand(net::cmd::RequestComments{100}));
  EXPECT_FALSE(ui::decide_reactions_bar(nullptr, 100));
  // A message whose metadata exists but is empty gets no bar, the same as one with none. The cast
  // binds the temporary to a const reference so that its address can be taken, and it lives until
  // the call has returned.
  EXPECT_FALSE(ui::decide_reactions_bar(&(const messages::MsgMeta&)messages::MsgMeta{}, 100));
  // The picker, unlike the bar, can be asked for without metadata. None of its chips is then
  // marked as the user's own.
  const auto none = ui::quick_reaction_chips(nullptr, 100);
  for (const auto& x : none) EXPECT_FALSE(x.mine);
}

// ---------------------------------------------------------------- on the headless GUI

// Texture ids only: the headless GUI draws no pixels.
class CountingGpu final : public uictx::GpuTextures {
 public:
  // The count is raised before it is returned, so the first id is 1 and not zero.
  std::uint32_t create(std::span<const std::uint8_t>, int, int) override { return ++next_; }
  void destroy(std::uint32_t) override {}

 private:
  std::uint32_t next_ = 0;
};

// Draws the composer area alone in one window and records what it asks for. The fields in `c` live
// on between frames, and tests set them directly or through scripted input. Keys and typed text
// wait for the next `frame()`, while the helpers that take `draw()` run frames themselves. The
// results are read back from `intents` through `commands()` and `typings()`.
struct ComposerRig {
  testui::HeadlessUi ui{900, 500, std::make_shared<uictx::TextureManager>(std::make_unique<CountingGpu>())};
  ui::ComposerFields c;
  ui::ChatInputs in;
  std::optional<std::string> returning;
  art::ArtCache* art = nullptr;
  // Holds one entry per drawn frame, oldest first. Tests clear it between steps so that a
  // comparison sees just the later commands.
  std::vector<ui::ChatIntents> intents;
  // This clock moves when a test moves it, so the typing throttle can be checked to the
  // millisecond.
  Clock::time_point now{std::chrono::seconds(5000)};

  // The closure holds `this`, so the rig must stay where it is and outlive the call that uses it.
  std::function<void()> draw() {
    return [this] {
      // Two clocks go in: the harness's own time, and the steady time that the test controls. Both
      // are refreshed every frame, as is the art pointer, which a test may set after building the
      // rig.
      in.now = ui.now();
      in.steady_now = now;
      in.art = art;
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 500));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
      // A fresh object per frame keeps the intents of different frames apart.
      ui::ChatIntents out;
      ui::draw_composer_area(ui.ctx(), c, returning, in, out);
      intents.push_back(std::move(out));
      ImGui::End();
    };
  }
  void frame() { ui.frame(draw()); }
  // Gathers the commands of the recorded frames in order. Typing notices are left out unless asked
  // for, because entering text raises them as a side effect and they would spoil the exact
  // comparisons.
  std::vector<NetCommand> commands(bool typing = false) const {
    std::vector<NetCommand> v;
    for (const auto& i : intents)
      for (const auto& c : i.commands)
        if (typing || !std::holds_alternative<net::cmd::Typing>(c)) v.push_back(c);
    return v;
  }
  int typings() const {
    int n = 0;
    for (const auto& i : intents)
      for (const auto& c : i.commands) n += std::holds_alternative<net::cmd::Typing>(c);
    return n;
  }
  // Queues the key and draws the one frame that handles it, so the caller can check the result at
  // once.
  void enter(bool shift = false) {
    uictx::Modifiers m;
    m.shift = shift;
    ui.key(uictx::Key::Enter, m);
    frame();
  }
};

TEST(ComposerScripted, EnterSendsOnceAndKeepsFocus) {
  ComposerRig r;
  r.frame();
  ASSERT_TRUE(r.ui.type_into("composer_text", "привет", r.draw()));
  r.enter();
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::SendText{"привет"}}));
  EXPECT_EQ(r.c.composer_text, "");
  r.intents.clear();
  r.ui.type_text("ещё");  // at once, no click: the entry kept the focus and is empty
  r.frame();
  EXPECT_EQ(r.c.composer_text, "ещё");
  r.enter();
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::SendText{"ещё"}}));
}

// "Изменить" and "Ответить" from a message's menu put the keyboard in the
// entry: keys typed next, with no click, land there (at the end of an
// edit's loaded text), and Enter sends the edit or the reply.
TEST(ComposerScripted, EditAndReplyTakeTheKeyboard) {
  const ui::MessageMenuTarget t{100, "Оля", "старый текст"};
  {
    SCOPED_TRACE("Изменить");
    ComposerRig r;
    r.frame();
    ui::ChatIntents out;
    ui::apply_menu_action(ui::MenuAction::Edit, {}, t, r.c, out);
    // The menu action has only changed the fields. These frames let the composer move the keyboard
    // to the entry before any keys arrive.
    r.frame();
    r.frame();
    r.ui.type_text(" и новый");
    r.frame();
    EXPECT_EQ(r.c.composer_text, "старый текст и новый");
    r.enter();
    EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::EditMessage{"старый текст и новый", 100}}));
  }
  {
    SCOPED_TRACE("Ответить");
    ComposerRig r;
    r.frame();
    ui::ChatIntents out;
    ui::apply_menu_action(ui::MenuAction::Reply, {}, t, r.c, out);
    r.frame();
    // The same wait as for an edit. The entry is empty here, so the typed text is all it holds.
    r.frame();
    r.ui.type_text("да");
    r.frame();
    EXPECT_EQ(r.c.composer_text, "да");
    r.enter();
    EXPECT_EQ(r.commands(),
              (std::vector<NetCommand>{net::cmd::SendReply{"да", messages::ReplyTo{"Оля", "старый текст"}}}));
  }
}

// While a memo records, its timer (or the too-short hint) never squeezes
// the entry under its least width nor pushes the send button over it: on a
// narrow row it goes on a line above the row.
TEST(ComposerScripted, TheRecordingRowKeepsTheEntryAtItsLeastWidth) {
  for (const float width : {280.0f, 340.0f, 420.0f, 900.0f}) {
    for (const bool hint : {false, true}) {
      SCOPED_TRACE(testing::Message() << width << (hint ? " with the hint" : ""));
      // A new GUI for every width and hint, so that no layout or focus carries over from the case
      // before.
      testui::HeadlessUi ui(1000, 500);
      ui::ComposerFields c;
      ui::ChatInputs in;
      float least = 0;
      auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, 300));
        ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
        {
          // The text can only be measured inside a frame with its font current, so the least width
          // is found here. The scope ends before the composer is drawn, so that size does not
          // reach it.
          ui::chat_draw::FontScope f(13);
          least = ImGui::CalcTextSize("Сообщение в канал…").x + 24;
        }
        ui::ChatIntents out;
        ui::draw_composer_area(ui.ctx(), c, std::nullopt, in, out);
        ImGui::End();
      };
      // At rest first: the entry's width when nothing records (a column
      // too narrow for the whole row is the layout's to widen).
      for (int i = 0; i < 2; ++i) ui.frame(draw);
      const auto rest = ui.ctx().items().find("composer_text");
      ASSERT_TRUE(rest);
      const float at_rest = rest->x1 - rest->x0;
      in.memo.recording = true;
      in.memo.samples = 4 * 48'000;
      in.memo.hint = hint;
      // Several frames let the layout settle on the recording state before the rectangles are
      // read.
      for (int i = 0; i < 3; ++i) ui.frame(draw);
      const auto& items = ui.ctx().items();
      const auto entry = items.find("composer_text"), send = items.find("composer_send"), timer = items.find("memo_timer"),
                 mic = items.find("memo_button");
      ASSERT_TRUE(entry && send && timer && mic);
      // The bar is the smaller of the two widths. If the column already held the entry under its
      // least width at rest, recording must merely not make it narrower: with 150 at rest and a
      // least of 170, 149.5 would pass. The half point allows for rounding.
      EXPECT_GE(entry->x1 - entry->x0, std::min(least, at_rest) - 0.5f) << "the recording squeezes the entry under its hint";
      EXPECT_GE(send->x0, entry->x1) << "the send button lies over the entry";
      EXPECT_LE(send->x1, width) << "the send button leaves the row";
      // The timer is on the row after the microphone, or on its own line above.
      const bool on_row = timer->x0 >= mic->x1 && timer->x1 <= entry->x0;
      // The vertical axis grows downwards, so a timer above the row has its lower edge at or
      // before the top of the microphone button.
      const bool above = timer->y1 <= mic->y0;
      EXPECT_TRUE(on_row || above);
      if (width >= 900) EXPECT_TRUE(on_row) << "a wide row keeps the timer beside its button";
      if (hint) {
        const auto h = items.find("memo_hint");
        ASSERT_TRUE(h);
        // The hint may sit either left of the entry or on the line above the row. Both keep it off
        // the entry.
        EXPECT_TRUE(h->x1 <= entry->x0 || h->y1 <= mic->y0) << "the hint lies over the entry";
      }
    }
  }
}

TEST(ComposerScripted, ShiftEnterBreaksThenEnterSendsTrimmed) {
  ComposerRig r;
  r.frame();
  ASSERT_TRUE(r.ui.type_into("composer_text", "  первая", r.draw()));
  r.enter(true);
  EXPECT_TRUE(r.commands().empty());
  // The leading blanks are still in the field. Trimming belongs to sending, so the text being
  // written is not changed under the user, and the break between the two words survives it.
  EXPECT_EQ(r.c.composer_text, "  первая\n");
  r.ui.type_text("вторая  ");
  r.frame();
  r.enter();
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::SendText{"первая\nвторая"}}));
}

// A long line wraps in the entry, which grows to its lines: the wrap points
// are shown as line breaks, never sent or kept in the text; typing on,
// deleting and a real Shift+Enter break keep the text as typed.
TEST(ComposerScripted, ALongLineWrapsGrowsAndIsSentAsTyped) {
  ComposerRig r;
  r.frame();
  // The height of the empty entry, read before anything is typed, is the measure for the growth
  // checked below.
  const float one_line = r.ui.ctx().items().find("composer_text")->y1 - r.ui.ctx().items().find("composer_text")->y0;
  std::string typed;
  for (int i = 0; i < 30; ++i) typed += "слово" + std::to_string(i) + " ";
  ASSERT_TRUE(r.ui.type_into("composer_text", typed, r.draw()));
  r.frame();
  // The text ends in a blank and has no line break of its own. It must match byte for byte, so
  // neither trimming nor wrapping may reach the field.
  EXPECT_EQ(r.c.composer_text, typed);
  EXPECT_FALSE(r.c.soft_breaks.empty()) << "30 words in a 900-point row must wrap";
  // No real break has been typed yet, so each newline in the shown text has to be one of the wrap
  // points.
  EXPECT_EQ(std::count(r.c.entry_shown.begin(), r.c.entry_shown.end(), '\n'), std::ptrdiff_t(r.c.soft_breaks.size()));
  const auto entry = r.ui.ctx().items().find("composer_text");
  EXPECT_GT(entry->y1 - entry->y0, one_line + 10) << "the entry grows with its wrapped lines";
  // Typing on and taking the last characters back out.
  r.ui.type_text("хвост");
  r.frame();
  // Each Backspace gets a frame of its own and takes one whole letter, which is two bytes here:
  // "хвост" becomes "хво" after two.
  r.ui.key(uictx::Key::Backspace);
  r.frame();
  r.ui.key(uictx::Key::Backspace);
  r.frame();
  EXPECT_EQ(r.c.composer_text, typed + "хво");
  // This break is the user's own, so it goes into the text and is sent, whatever wrap points the
  // lines around it have.
  r.enter(true);
  r.ui.type_text("вторая");
  r.frame();
  EXPECT_EQ(r.c.composer_text, typed + "хво\nвторая");
  r.enter();
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::SendText{typed + "хво\nвторая"}}));
  EXPECT_EQ(r.c.composer_text, "");
  // The send has emptied the text; one more frame lets the entry lay itself out again and drop its
  // old wrap points.
  r.frame();
  EXPECT_TRUE(r.c.soft_breaks.empty());
}

// Where a text wraps, one point per byte; and how the wrap points follow
// an edit.
TEST(ComposerWrap, PointsAndEdits) {
  // With one point per byte, a width of 5 holds five bytes, and the expected offsets can be
  // counted by hand.
  const auto bytes = [](std::string_view t) { return static_cast<float>(t.size()); };
  struct Case {
    const char* name;
    std::string text;
    float width;
    // A point is the byte offset of the blank where a line ends, and that blank counts towards
    // neither line. In "ab cd ef gh ij" at width 5, "ab cd" fills bytes 0 to 4 and breaks at 5,
    // then "ef gh" fills 6 to 10 and breaks at 11. Real line breaks give no point.
    std::vector<std::size_t> points;
  };
  const std::vector<Case> cases = {
      {"fits", "ab cd", 5, {}},
      {"one break at the last blank that fits", "ab cd ef", 5, {5}},
      {"every line", "ab cd ef gh", 5, {5}},
      {"two lines of two words", "ab cd ef gh ij", 5, {5, 11}},
      {"a word wider than the line stays whole", "abcdefgh ij", 5, {8}},
      {"a line break starts a line", "ab cd\nef gh", 5, {}},
      {"after a line break", "ab\nabc de fg", 6, {9}},
      {"no width", "ab cd", 0, {}},
      {"empty", "", 5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::soft_wrap_points(c.text, c.width, bytes), c.points);
  }
  // Here the texts are as shown in the entry, where a wrap point is the offset of a newline.
  // Points after the changed part move with it, and points inside it vanish. Deleting the first
  // byte of "ab\ncd\nef" turns {2, 5} into {1, 4}; replacing the middle to give "aXef" removes
  // both.
  struct Edit {
    const char* name;
    std::string before, after;
    std::vector<std::size_t> points, expect;
  };
  const std::vector<Edit> edits = {
      {"typed at the end", "ab\ncd", "ab\ncdx", {2}, {2}},
      {"typed before a point", "ab\ncd", "xab\ncd", {2}, {3}},
      {"deleted before a point", "ab\ncd\nef", "b\ncd\nef", {2, 5}, {1, 4}},
      {"the point itself deleted", "ab\ncd", "abcd", {2}, {}},
      {"a selection over a point replaced", "ab\ncd\nef", "aXef", {2, 5}, {}},
      {"nothing changed", "ab\ncd", "ab\ncd", {2}, {2}},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    // The points are shifted in place, so the row is copied first.
    std::vector<std::size_t> p = e.points;
    ui::shift_soft_breaks(p, e.before, e.after);
    EXPECT_EQ(p, e.expect);
  }
}

TEST(ComposerScripted, SpacesStayUnfocusedEnterNothingButtonSends) {
  ComposerRig r;
  r.frame();
  ASSERT_TRUE(r.ui.type_into("composer_text", "   ", r.draw()));
  r.enter();
  EXPECT_TRUE(r.commands().empty());
  EXPECT_EQ(r.c.composer_text, "   ");
  EXPECT_EQ(r.typings(), 0);  // blank changes send no notice
  ASSERT_TRUE(r.ui.click("composer_attach", r.draw()));  // the focus leaves the entry
  EXPECT_TRUE(std::any_of(r.intents.begin(), r.intents.end(), [](const auto& i) { return i.choose_files; }));
  // The text is put into the field directly, because typing it would bring the focus back to the
  // entry and spoil the next step.
  r.c.composer_text = "кнопкой";
  r.intents.clear();
  // With the focus elsewhere, Enter is not a send, even though there is text to send. The button
  // works regardless of the focus.
  r.enter();
  EXPECT_TRUE(r.commands().empty());
  ASSERT_TRUE(r.ui.click("composer_send", r.draw()));
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::SendText{"кнопкой"}}));
}

// With both targets set, three sends in a row give an edit, then a reply, then a plain text, since
// each of the first two uses up its own target.
TEST(ComposerScripted, EditWithReplyEditsAndKeepsTheReplyThenReplyThenText) {
  ComposerRig r;
  r.c.edit_target = 42;
  r.c.reply_target = 41;
  r.c.reply_quote = {"Оля", "план"};
  r.c.composer_text = "исправлено";
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("edit_bar"));
  EXPECT_TRUE(r.ui.ctx().items().find("reply_bar"));
  ASSERT_TRUE(r.ui.click("composer_send", r.draw()));
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::EditMessage{"исправлено", 42}}));
  // The item registry shows what the last frame drew, so the bars are looked up after another
  // frame has been drawn with the new fields.
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("edit_bar"));
  EXPECT_TRUE(r.ui.ctx().items().find("reply_bar"));
  r.intents.clear();
  r.c.composer_text = "ответ";
  ASSERT_TRUE(r.ui.click("composer_send", r.draw()));
  // The command carries the quoted author and text, not the id 41 that was the reply target.
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::SendReply{"ответ", {"Оля", "план"}}}));
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("reply_bar"));
  r.intents.clear();
  r.c.composer_text = "дальше";
  ASSERT_TRUE(r.ui.click("composer_send", r.draw()));
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::SendText{"дальше"}}));
}

TEST(ComposerScripted, BarsCloseButtons) {
  ComposerRig r;
  r.c.edit_target = 42;
  r.c.composer_text = "текст";
  r.frame();
  ASSERT_TRUE(r.ui.click("edit_bar_close", r.draw()));
  // Closing the edit bar gives up the edit and its text together. Left in the entry, the old
  // message's text would go out as a new message.
  EXPECT_FALSE(r.c.edit_target);
  EXPECT_EQ(r.c.composer_text, "");  // "Не менять" empties the entry
  r.c.reply_target = 1;
  r.c.composer_text = "держу";
  r.frame();
  ASSERT_TRUE(r.ui.click("reply_bar_close", r.draw()));
  EXPECT_FALSE(r.c.reply_target);
  EXPECT_EQ(r.c.composer_text, "держу");  // "Не отвечать" keeps it
}

TEST(ComposerScripted, TypingNoticeAt2WholeSeconds) {
  ComposerRig r;
  r.frame();
  ASSERT_TRUE(r.ui.type_into("composer_text", "а", r.draw()));
  // No notice has gone out before, so the first change sends one at once.
  EXPECT_EQ(r.typings(), 1);
  r.now += std::chrono::milliseconds(1990);
  r.ui.type_text("б");
  r.frame();
  EXPECT_EQ(r.typings(), 1);  // 1.99 s: none
  // This adds up to 2000 ms since the first notice. The refused try at 1990 ms did not restart the
  // wait.
  r.now += std::chrono::milliseconds(10);
  r.ui.type_text("в");
  r.frame();
  EXPECT_EQ(r.typings(), 2);  // 2.0 s: one
  // Time alone is not enough: the wait is long over, but a notice also needs a change of the text.
  r.now += std::chrono::seconds(5);
  r.frame();  // no change this frame: none
  EXPECT_EQ(r.typings(), 2);
}

TEST(ComposerScripted, PanelsAndStickerAndEmojiClicks) {
  ComposerRig r;
  art::ArtCache cache;
  r.art = &cache;
  r.frame();
  ASSERT_TRUE(r.ui.click("composer_emoji", r.draw()));
  EXPECT_TRUE(r.c.emoji_panel_open);
  r.frame();  // the panel takes its room above the row
  ASSERT_TRUE(r.ui.click("composer_stickers", r.draw()));
  EXPECT_TRUE(r.c.sticker_panel_open);
  EXPECT_FALSE(r.c.emoji_panel_open);
  // The draft, the reply and the edit are set so that the checks below can show a sticker leaves
  // all three as they were.
  r.c.composer_text = "черновик";
  r.c.reply_target = 3;
  r.c.edit_target = 4;
  r.frame();
  std::size_t shown = 0;
  // Looks each listed name up as a drawn item, so a sticker that is in the list but missing from
  // the panel lowers the count.
  for (auto n : ui::channel_sticker_names()) shown += r.ui.ctx().items().find("sticker:" + std::string(n)) ? 1 : 0;
  EXPECT_EQ(shown, 24u);
  EXPECT_FALSE(r.ui.ctx().items().find("sticker:stk_facepalm_anim"));
  r.intents.clear();
  ASSERT_TRUE(r.ui.click("sticker:stk_pizza", r.draw()));
  // A sticker goes out as an ordinary text holding a marker with its name. It bypasses the send
  // rules: although an edit and a reply are pending, the command is neither.
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::SendText{":vx:stk_pizza:"}}));
  EXPECT_FALSE(r.c.sticker_panel_open);
  EXPECT_EQ(r.c.composer_text, "черновик");
  EXPECT_EQ(r.c.reply_target, 3u);
  EXPECT_EQ(r.c.edit_target, 4u);
}

TEST(ComposerScripted, EmojiPanelAppendsAndStaysOpenRecentRow) {
  ComposerRig r;
  r.c.emoji_panel_open = true;
  r.c.composer_text = "да ";
  // The middle entry is U+E000. Skipping it does not renumber the rest, so "😂" keeps the index 2
  // and is clicked under that id below.
  r.in.recent_emoji = {"🔥", "\xee\x80\x80", "😂"};
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("recent_emoji#0"));
  EXPECT_FALSE(r.ui.ctx().items().find("recent_emoji#1"));  // an icon glyph is never shown
  EXPECT_TRUE(r.ui.ctx().items().find("recent_emoji#2"));
  // Index 32 is the heart checked in the panel list. A click appends it to the text and leaves the
  // panel open for more.
  ASSERT_TRUE(r.ui.click("emoji#32", r.draw()));
  EXPECT_EQ(r.c.composer_text, "да ❤️");
  EXPECT_TRUE(r.c.emoji_panel_open);
  ASSERT_TRUE(r.ui.click("recent_emoji#2", r.draw()));
  EXPECT_EQ(r.c.composer_text, "да ❤️😂");
  // Picks from the panel and from the recent row are both reported in `used_emoji`. They are
  // gathered over all frames because each click lands in a frame of its own.
  std::vector<std::string> used;
  for (const auto& i : r.intents) used.insert(used.end(), i.used_emoji.begin(), i.used_emoji.end());
  EXPECT_EQ(used, (std::vector<std::string>{"❤️", "😂"}));
}

TEST(ComposerScripted, ReturningShowsOnlyTheNotice) {
  ComposerRig r;
  r.returning = "Штаб";
  // The open edit is there to show that the notice hides the edit bar as well as the entry.
  r.c.edit_target = 1;
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("returning_notice"));
  EXPECT_FALSE(r.ui.ctx().items().find("composer_text"));
  EXPECT_FALSE(r.ui.ctx().items().find("edit_bar"));
}

TEST(ComposerScripted, CtrlVInTheFocusedEntryAsksForAPictureAndPastesText) {
  ComposerRig r;
  r.frame();
  ASSERT_TRUE(r.ui.type_into("composer_text", "a", r.draw()));
  r.ui.clipboard().paste = "строка1\nстрока2";
  uictx::Modifiers m;
  m.ctrl = true;
  r.ui.key(uictx::Key::V, m);
  r.frame();
  // The same key press does both: it asks for a picture and pastes the clipboard's text. The
  // request is read from the last frame, the one that handled the key.
  EXPECT_TRUE(r.intents.back().paste_image);
  EXPECT_EQ(r.c.composer_text, "aстрока1\nстрока2");  // a pasted break stays
  EXPECT_TRUE(r.commands().empty());
}

// The list's secondary click opens the menu; a picker chip closes it, the
// bar's chip does not.
struct MenuRig {
  MenuRig() = default;
  // Used by the test that looks for the reaction pictures among the drawn textures; the others
  // take the default.
  explicit MenuRig(bool with_textures) : ui(1280, 800, with_textures) {}
  testui::HeadlessUi ui;
  ui::ChatState st;
  ui::ComposerFields c;
  ui::ChatInputs in;
  // Tests may change the snapshot between frames. No click changes it here, so a reaction that was
  // the user's own stays so after the command to remove it.
  state::StateSnapshot s = menu_snapshot();
  std::vector<ui::ChatIntents> intents;
  // Each frame decides the view anew from the snapshot and then draws it. The composer fields and
  // the chat state are shared with the drawing, so a menu item can load text that the composer
  // shows.
  std::function<void()> draw() {
    return [this] {
      in.now = ui.now();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 700));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration);
      const auto v = ui::decide_chat_panel(s, in);
      intents.push_back(ui::draw_chat_panel(ui.ctx(), v, st, c, in));
      ImGui::End();
    };
  }
  void frame() { ui.frame(draw()); }
  // Requests for older history are left out, so the comparisons see what the clicks raised.
  std::vector<NetCommand> commands() const {
    std::vector<NetCommand> v;
    for (const auto& i : intents)
      for (const auto& c : i.commands)
        if (!std::holds_alternative<net::cmd::RequestChatHistoryBefore>(c)) v.push_back(c);
    return v;
  }
};

// Whether the last frame drew the texture.
bool drawn(const uictx::TextureHandle& tex) {
  // An empty handle has no id to look for and counts as not drawn.
  if (!tex) return false;
  // The draw data belongs to the current ImGui context and holds the last rendered frame, so this
  // must be asked after a frame and before the next one begins.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const auto& cmd : data->CmdLists[l]->CmdBuffer)
      if (cmd.TextureId == tex->imgui_id()) return true;
  return false;
}

// The eight reactions are drawn as their pictures, in the bar under a
// message and in the menu's row; any other emoji stays text with its count.
// The pictures are buttons as the emoji were.
TEST(MessageMenuScripted, TheEightReactionsAreDrawnAsTheirPictures) {
  MenuRig r(true);
  art::ArtCache art;
  r.in.art = &art;
  r.s.self_voice_active = true;
  state::MsgMetaMap meta;
  meta[100].reactions = {{"❤️", 2, true}, {"🎉", 1, false}};
  r.s.msg_meta = state::SharedBox<state::MsgMetaMap>(meta);
  r.frame();
  r.frame();
  auto picture = [&](std::string_view name) {
    // Reading the draw data needs this GUI's context to be the current one, so it is set before
    // the lookup.
    r.ui.ctx().make_current();
    return drawn(art.texture(r.ui.ctx(), name));
  };
  const char* const eight[] = {"react_like", "react_heart", "react_lol", "react_wow",
                               "react_sad",  "react_fire",  "react_100", "react_salute"};
  // The menu is still closed, so what is found now comes from the bar. The missing like proves
  // that the search does not find pictures nobody drew.
  EXPECT_TRUE(picture("react_heart")) << "the bar's heart";
  EXPECT_FALSE(picture("react_like")) << "no one gave a like";
  // The id is built from the message row's id and the chip's place in the bar, so 0 is the heart
  // and 1 the "🎉" that has no picture of its own.
  const auto heart = r.ui.ctx().items().find("reaction:msg#100/0#0");
  const auto party = r.ui.ctx().items().find("reaction:msg#100/0#1");
  ASSERT_TRUE(heart && party) << "the reaction outside the eight still shows";
  ASSERT_TRUE(r.ui.right_click("msg#100/0", r.draw()));
  r.frame();
  // With the menu open, its row must bring all eight pictures, including those that no one has
  // used on this message.
  for (const char* name : eight) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(picture(name));
  }
  r.intents.clear();
  ASSERT_TRUE(r.ui.click("quick_reaction#0", r.draw()));
  r.frame();
  // The like is not the user's own, so the picker asks to set it. The heart in the bar is, so its
  // click further down asks to remove it.
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::React{"👍", 100, true}}));
  EXPECT_FALSE(r.ui.ctx().items().find("quick_reaction#0"));  // the menu closed
  r.intents.clear();
  ASSERT_TRUE(r.ui.click("reaction:msg#100/0#0", r.draw()));
  r.frame();
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::React{"❤️", 100, false}}));
}

TEST(MessageMenuScripted, RightClickOpensPickerClosesBarDoesNot) {
  MenuRig r;
  r.s.self_voice_active = true;
  state::MsgMetaMap meta;
  meta[100].reactions = {{"❤️", 1, true}};
  r.s.msg_meta = state::SharedBox<state::MsgMetaMap>(meta);
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.right_click("msg#100/0", r.draw()));
  r.frame();
  ASSERT_TRUE(r.ui.ctx().items().find("quick_reaction#1"));
  EXPECT_TRUE(r.ui.ctx().items().find("menu:Изменить"));
  EXPECT_TRUE(r.ui.ctx().items().find("menu:Удалить сообщение"));
  // The line is the user's own text, hence the edit and delete items, but the user is neither an
  // admin nor the channel's owner, so there is no pin item.
  EXPECT_FALSE(r.ui.ctx().items().find("menu:Закрепить"));
  ASSERT_TRUE(r.ui.click("quick_reaction#1", r.draw()));
  r.frame();
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::React{"❤️", 100, false}}));
  EXPECT_FALSE(r.ui.ctx().items().find("quick_reaction#1"));  // closed
  r.intents.clear();
  ASSERT_TRUE(r.ui.click("reaction:msg#100/0#0", r.draw()));
  r.frame();
  // The bar's chip gives the same command as the picker's, since the snapshot still marks the
  // heart as the user's own.
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::React{"❤️", 100, false}}));
  EXPECT_TRUE(r.ui.ctx().items().find("reaction:msg#100/0#0"));
  // "Изменить" from the menu loads the text; the composer then edits.
  ASSERT_TRUE(r.ui.right_click("msg#100/0", r.draw()));
  r.frame();
  ASSERT_TRUE(r.ui.click("menu:Изменить", r.draw()));
  r.frame();
  // The menu has written straight into the composer's fields, so the loaded text and the edit bar
  // are there with no further step.
  EXPECT_EQ(r.c.edit_target, 100u);
  EXPECT_EQ(r.c.composer_text, "текст");
  EXPECT_FALSE(r.ui.ctx().items().find("menu:Изменить"));
  EXPECT_TRUE(r.ui.ctx().items().find("edit_bar"));
}

// Both ways into a comment thread, the bar's chip and the menu item, ask
// for it and start its field empty.
TEST(MessageMenuScripted, OpeningTheCommentsEmptiesTheirField) {
  MenuRig r;
  r.s.self_voice_active = true;
  state::MsgMetaMap meta;
  meta[100].comment_count = 2;
  r.s.msg_meta = state::SharedBox<state::MsgMetaMap>(meta);
  r.frame();
  r.frame();
  // A draft left from before must not carry over into the thread that is opened.
  r.st.comment_text = "черновик";
  ASSERT_TRUE(r.ui.click("comments:msg#100/0", r.draw()));
  r.frame();
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::RequestComments{100}}));
  EXPECT_EQ(r.st.comment_text, "");
  r.intents.clear();
  r.st.comment_text = "черновик";
  ASSERT_TRUE(r.ui.right_click("msg#100/0", r.draw()));
  r.frame();
  EXPECT_EQ(r.st.comment_text, "черновик");  // the menu alone changes nothing
  ASSERT_TRUE(r.ui.click("menu:Комментарии", r.draw()));
  r.frame();
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::RequestComments{100}}));
  EXPECT_EQ(r.st.comment_text, "");
}

TEST(MessageMenuScripted, CopyTextAndALineWithoutId) {
  MenuRig r;
  r.s.self_voice_active = true;
  r.frame();
  r.frame();
  ASSERT_TRUE(r.ui.right_click("msg#100/0", r.draw()));
  r.frame();
  ASSERT_TRUE(r.ui.click("menu:Копировать текст", r.draw()));
  ASSERT_FALSE(r.ui.clipboard().copied.empty());
  EXPECT_EQ(r.ui.clipboard().copied.back(), "текст");
  // A line without a message id: only the copy item.
  ui::MessageMenuTarget t{0, "Оля", "без id"};
  ui::ChatIntents out;
  // The items are drawn directly in a window of their own. The chat panel is not drawn in this
  // frame, so nothing from it can answer the lookups below.
  r.ui.frame([&] {
    ImGui::Begin("menu_only");
    ui::message_menu_items(r.ui.ctx(), r.s, t, r.c, out);
    ImGui::End();
  });
  EXPECT_TRUE(r.ui.ctx().items().find("menu:Копировать текст"));
  EXPECT_FALSE(r.ui.ctx().items().find("menu:Ответить"));
  EXPECT_FALSE(r.ui.ctx().items().find("quick_reaction#0"));
}

}  // namespace

namespace {

// The composer in the column's bottom band takes its clicks: the list's window stops above it.
TEST(MessageMenuScripted, TheBandsComposerTakesClicks) {
  MenuRig r;
  r.s.self_voice_active = true;
  // Several frames let the panel's layout settle before the button's place is used for a click.
  for (int i = 0; i < 4; ++i) r.frame();
  r.c.composer_text = "из колонки";
  ASSERT_TRUE(r.ui.click("composer_send", r.draw()));
  EXPECT_EQ(r.commands(), (std::vector<NetCommand>{net::cmd::SendText{"из колонки"}}));
}

}  // namespace

namespace {

// Every emoji the panel offers has a picture in every font: one missing
// from the emoji ranges is drawn as "?" (⏰ and ⭐ were).
TEST(EmojiPanel, EveryOfferedEmojiHasAColouredGlyphInEveryFont) {
  uictx::FontOptions o;
  // The test depends on a system font, so a machine without it skips the test instead of failing
  // it.
  if (!std::filesystem::exists(o.emoji_font)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
  ImFontAtlas atlas;
  ASSERT_TRUE(uictx::load_fonts(atlas, o));
  for (std::string_view e : ui::kEmojiPanel) {
    // Just the first code point of each emoji is looked up. The variation selector after the
    // heart, for one, is not tested for a glyph.
    unsigned int cp = 0;
    ASSERT_GT(ImTextCharFromUtf8(&cp, e.data(), e.data() + e.size()), 0);
    for (ImFont* f : atlas.Fonts) {
      // The plain lookup would return the fallback glyph for a missing character and hide the gap;
      // this one returns null. The cast keeps emoji above U+FFFF whole only if ImGui is built with
      // 32-bit `ImWchar`.
      const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(cp));
      ASSERT_NE(g, nullptr) << e << " in " << f->ConfigData->Name;
      // Finding a glyph is not enough: a text font may have a plain black shape for the same
      // character, so the coloured flag is checked too.
      EXPECT_TRUE(g->Colored) << e << " in " << f->ConfigData->Name;
    }
  }
}

}  // namespace
