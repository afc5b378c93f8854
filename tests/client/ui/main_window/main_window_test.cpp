// The main window in the screen shape: decide_main_window's view of a
// snapshot (status line per connection kind, channel rows, members, chat
// lines), and draw_main_window on the headless GUI reporting the clicked
// row.

#include "ui/main_window/main_window.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "headless_ui.h"
#include "screen_states.h"
#include "imgui.h"

namespace {

state::StateSnapshot three_channels(std::optional<std::uint32_t> current) {
  state::StateSnapshot s;
  s.conn_status = state::ConnStatus::connected();
  s.account_email = "anna@mail.test";  // signed in: the main layout
  for (std::uint32_t id : {4u, 9u, 17u}) {
    messages::ChannelInfo c;
    c.id = id;
    c.name = "Канал " + std::to_string(id);
    s.channel_list.push_back(c);
  }
  s.current_channel = current;
  // The roles of every channel are known, so the members column asks for none.
  for (std::uint32_t id : {4u, 9u, 17u}) s.channel_roles[id] = {};
  for (const char* nick : {"Борис", "Анна"}) {
    messages::UserInfo u;
    u.nickname = nick;
    s.user_list.push_back(u);
  }
  s.lines = state::SharedBox<state::LineList>(state::LineList{
      state::share_line(state::ChatLine{"Борис", "Привет", {}, {}, 1, false}),
      state::share_line(state::ChatLine{"Анна", "Встречаемся у моста", {}, {}, 2, false})});
  return s;
}

TEST(DecideMainWindow, StatusLineForEachConnectionKind) {
  struct Case {
    state::ConnStatus status;
    const char* want;
    bool stalled = false;
  };
  const Case cases[] = {
      {state::ConnStatus::idle(), "Не подключено"},
      {state::ConnStatus::connecting(), "Подключение…"},
      {state::ConnStatus::reconnecting(""), "Переподключение…"},
      {state::ConnStatus::reconnecting("попытка 3"), "Переподключение…: попытка 3"},
      {state::ConnStatus::connected(), "Подключено"},
      {state::ConnStatus::failed(""), "Ошибка подключения"},
      {state::ConnStatus::failed("сервер недоступен"), "Ошибка подключения: сервер недоступен"},
      // A silent server: never "Подключено" while it does not answer; the
      // flag means nothing once the session is no longer connected.
      {state::ConnStatus::connected(), "Нет ответа от сервера…", true},
      {state::ConnStatus::reconnecting("попытка 1"), "Переподключение…: попытка 1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    state::StateSnapshot s;
    s.conn_status = c.status;
    s.server_stalled = c.stalled;
    EXPECT_EQ(ui::decide_main_window(s, testui::ScreenStates{}, {800, 500}).status_text, c.want);
  }
}

TEST(DecideMainWindow, ChannelRowsPutTheCurrentChannelFirstAndJoinTheOthers) {
  struct Case {
    std::optional<std::uint32_t> current;
    std::vector<std::uint32_t> order;
  };
  const Case cases[] = {
      {std::nullopt, {4, 9, 17}},
      {9, {9, 4, 17}},
      {17, {17, 4, 9}},
      {5, {4, 9, 17}},  // a channel not in the list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current ? int(*c.current) : -1);
    const ui::MainWindowView v = ui::decide_main_window(three_channels(c.current), testui::ScreenStates{}, {980, 660});
    const auto& rows = v.channel_list.rows;
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::uint32_t id = c.order[i];
      EXPECT_EQ(rows[i].id, id);
      EXPECT_EQ(rows[i].name, "Канал " + std::to_string(id));
      EXPECT_EQ(rows[i].label, "channel#" + std::to_string(id));
      if (c.current == id) {
        EXPECT_TRUE(rows[i].on_click.empty()) << i;  // already there
      } else {
        ASSERT_TRUE(rows[i].on_click.command) << i;
        EXPECT_EQ(*rows[i].on_click.command, net::NetCommand(net::cmd::JoinChannel{std::nullopt, id}));
      }
    }
  }
}

TEST(DecideMainWindow, TheMemberCountAndTheSnapshotsOwnLines) {
  const state::StateSnapshot s = three_channels(9);
  const ui::MainWindowView v = ui::decide_main_window(s, testui::ScreenStates{}, {980, 660});
  EXPECT_EQ(v.member_count, 2u);
  EXPECT_EQ(&*v.lines, &*s.lines);  // shared, not copied
  EXPECT_EQ(v.size, (uictx::Vec2{980, 660}));
}

class DrawMainWindow : public ::testing::Test {
 protected:
  // Draws `view` each frame and keeps every frame's intents.
  std::function<void()> drawing(const ui::MainWindowView& view) {
    return [this, &view] { intents.push_back(ui::draw_main_window(ui.ctx(), view, state)); };
  }
  std::vector<net::NetCommand> commands() const {
    std::vector<net::NetCommand> out;
    for (const auto& i : intents) out.insert(out.end(), i.commands.begin(), i.commands.end());
    return out;
  }

  testui::HeadlessUi ui{980, 660};
  testui::ScreenStates state;
  std::vector<ui::MainWindowIntents> intents;
};

TEST_F(DrawMainWindow, RegistersTheStatusAndEveryRowAndFillsTheDisplay) {
  const state::StateSnapshot s = three_channels(9);  // the view points into it, as into a frame's snapshot
  const ui::MainWindowView view = ui::decide_main_window(s, testui::ScreenStates{}, {980, 660});
  ui.frame(drawing(view));
  EXPECT_TRUE(ui.ctx().items().find("conn_status"));
  for (const char* label : {"channel#4", "channel#9", "channel#17"}) EXPECT_TRUE(ui.ctx().items().find(label)) << label;
  EXPECT_FALSE(ui.ctx().items().find("channel#5"));
  // Rows stack downwards in list order in the left panel, the status above.
  const auto a = *ui.ctx().items().find("channel#4"), b = *ui.ctx().items().find("channel#17");
  EXPECT_LT(a.y0, b.y0);
  EXPECT_LT(a.x0, ui::kChannelsPanelWidth);
  EXPECT_LT(a.x1, 980.0f / 2);
  EXPECT_LT(ui.ctx().items().find("conn_status")->y1, a.y1);
  EXPECT_TRUE(commands().empty());
}

TEST_F(DrawMainWindow, ClickingARowSendsItsJoinOnceAndTheCurrentRowNothing) {
  const state::StateSnapshot s = three_channels(9);  // the view points into it, as into a frame's snapshot
  const ui::MainWindowView view = ui::decide_main_window(s, testui::ScreenStates{}, {980, 660});
  // Content-sized panels take last frame's height: the second frame has the settled layout.
  ui.frame(drawing(view));
  ui.frame(drawing(view));
  ASSERT_TRUE(ui.click("channel#9", drawing(view)));
  EXPECT_TRUE(commands().empty());  // the current channel
  ASSERT_TRUE(ui.click("channel#17", drawing(view)));
  const auto sent = commands();
  ASSERT_EQ(sent.size(), 1u);
  const auto* join = std::get_if<net::cmd::JoinChannel>(&sent[0]);
  ASSERT_TRUE(join);
  EXPECT_EQ(*join, (net::cmd::JoinChannel{std::nullopt, 17}));
}

// The video grid is a screen the main window lays out: the chat column
// leaves its room at the top of its centre (the list starts below it), the
// main window draws the tiles into that room, and a click comes back in
// MainWindowIntents::video_grid (the chat draw calls nothing of App's).
TEST_F(DrawMainWindow, TheVideoGridIsDrawnIntoTheChatsRoomAndAnswersInTheMainIntents) {
  const state::StateSnapshot s = three_channels(9);
  std::map<std::uint64_t, ui::VideoPicture> textures;
  for (std::uint64_t id : {31u, 32u, 33u}) {
    auto t = std::make_shared<uictx::Texture>();
    t->width = 1280;
    t->height = 720;
    textures[id] = ui::VideoPicture{t, 1280, 720};
  }
  ui::MainWindowInputs in;
  in.display_size = {980, 660};
  in.video_grid.order = {31, 32, 33, 34};  // 34 has no picture: no tile
  in.video_grid.textures = &textures;
  const ui::MainWindowView view = ui::decide_main_window(s, testui::ScreenStates{}, in);
  ASSERT_TRUE(view.chat);
  EXPECT_EQ(view.chat_inputs.video_tiles, 3u);
  for (int i = 0; i < 3; ++i) ui.frame(drawing(view));
  ASSERT_FALSE(intents.empty());
  const auto slot = intents.back().chat.video_slot;
  ASSERT_TRUE(slot);
  const float h = ui::video_grid_height(3, slot->avail_h);
  EXPECT_GT(h, 0.0f);
  // Two columns, two rows: the third tile starts the second row, at the slot's left.
  const auto first = ui.ctx().items().find("chat_video_tile#31"), third = ui.ctx().items().find("chat_video_tile#33");
  ASSERT_TRUE(first);
  ASSERT_TRUE(third);
  EXPECT_NEAR(first->x0, slot->x, 0.5f);
  EXPECT_NEAR(first->y0, slot->y, 0.5f);
  EXPECT_NEAR(third->x0, slot->x, 0.5f);
  EXPECT_NEAR(third->y1, slot->y + h, 0.5f);
  EXPECT_FALSE(ui.ctx().items().find("chat_video_tile#34"));
  // The message list's scroll area starts under the room (and its gap), so
  // no row lies under a tile; the tiles are drawn by a window of their own.
  std::size_t rows = 0;
  for (const auto& item : ui.ctx().items().all()) {
    if (item.label.rfind("msg#", 0) == 0) {
      ++rows;
      EXPECT_GE(item.place.box.y0, slot->y + h + ui::kVideoGridGapBelow - 0.5f) << item.label;
    }
    if (item.label.rfind("chat_video_tile#", 0) == 0)
      EXPECT_NE(item.place.window.find("video_grid"), std::string::npos) << item.place.window;
  }
  EXPECT_GT(rows, 0u) << "the channel's lines are listed";
  intents.clear();
  ASSERT_TRUE(ui.click("chat_video_tile#32", drawing(view)));
  std::optional<std::uint64_t> fullscreen;
  for (const auto& i : intents)
    if (i.video_grid.fullscreen) fullscreen = i.video_grid.fullscreen;
  EXPECT_EQ(fullscreen, std::optional<std::uint64_t>(32));
  // Without pictures the chat leaves no room and no tile is drawn.
  ui::MainWindowInputs none;
  none.display_size = {980, 660};
  const ui::MainWindowView plain = ui::decide_main_window(s, testui::ScreenStates{}, none);
  intents.clear();
  ui.frame(drawing(plain));
  ui.frame(drawing(plain));
  EXPECT_FALSE(intents.back().chat.video_slot);
  EXPECT_FALSE(ui.ctx().items().find("chat_video_tile#31"));
}

}  // namespace
