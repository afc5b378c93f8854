// The channel board as tables: its data from a State, the map list's
// requests, the photos tab (sizes, rename, delete, download, decoding
// limits), the picture view's geometry and gestures, the participants and
// the memo; and the whole board drawn on the headless GUI at the four
// audit sizes.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "files/jpeg_codec.h"
#include "files/png_codec.h"
#include "headless_ui.h"
#include "imgui.h"
#include "layout_audit.h"
#include "theme/theme.h"
#include "ui/tablet/board_keys.h"
#include "ui/tablet/board_window.h"
#include "ui/tablet/image_view.h"
#include "uictx/texture.h"

namespace {

using namespace ui::tablet;
// Passed in as the accent so that the tests can recognise it in the decided rows.
constexpr theme::Colour kAccent = theme::rgb(96, 165, 250);

messages::UserInfo user(std::uint64_t id, std::string nick, bool admin = false) {
  messages::UserInfo u;
  u.user_id = id;
  u.nickname = std::move(nick);
  u.is_admin = admin;
  return u;
}
// owner is an account number, not a connection's user id, and a channel may have none.
messages::ChannelInfo channel(std::uint32_t id, std::string name, std::optional<std::uint64_t> owner = std::nullopt) {
  messages::ChannelInfo c;
  c.id = id;
  c.name = std::move(name);
  c.owner = owner;
  return c;
}

// ------------------------------------------------------------ board data

TEST(BoardData, ARoomIsShownAsItsParentChannel) {
  state::State st;
  st.channel_list = {channel(1, "Лобби"), channel(7, "Штаб")};
  st.room_list = {messages::RoomInfo{30, 7, "Комната", 2}};
  // The user sits in room 30, whose parent is channel 7. Roles, maps and theme are stored under 7
  // alone, so they are found only if the room is resolved to its parent first.
  st.current_channel = 30;
  st.channel_roles[7] = {{"Медик", 2, "лечит"}};
  st.warehouse_maps[7] = {{5001, "схема", 2048}};
  st.channel_themes[7] = 2;
  st.user_list = {user(11, "Аня"), user(12, "Боря")};
  // The bytes of map 5001 are present in the State, which is what puts its id into held_maps.
  st.file_data[5001] = {1, 2, 3};
  const BoardData d = board_data(st);
  ASSERT_TRUE(d.channel);
  EXPECT_EQ(*d.channel, 7u);
  EXPECT_EQ(d.channel_name, "Штаб");
  ASSERT_EQ(d.roles.size(), 1u);
  EXPECT_EQ(d.roles[0].name, "Медик");
  ASSERT_EQ(d.maps.size(), 1u);
  EXPECT_EQ(d.theme, 2);
  ASSERT_EQ(d.participants.size(), 2u) << "the room's people: the whole user list";
  EXPECT_EQ(d.participants[1].nickname, "Боря");
  EXPECT_EQ(d.held_maps, (std::set<std::uint64_t>{5001}));
}

TEST(BoardData, NoChannelGivesEmptyListsButThePeople) {
  state::State st;
  st.channel_list = {channel(1, "Лобби")};
  // Channel 1 has a map but is not the current channel, so an empty map list shows that the board
  // does not fall back to some other channel.
  st.warehouse_maps[1] = {{1, "x", 1}};
  st.user_list = {user(11, "Аня")};
  const BoardData d = board_data(st);
  EXPECT_FALSE(d.channel);
  EXPECT_EQ(d.channel_name, "");
  EXPECT_TRUE(d.roles.empty());
  EXPECT_TRUE(d.maps.empty());
  EXPECT_EQ(d.theme, 0);
  EXPECT_EQ(d.participants.size(), 1u);
  EXPECT_FALSE(d.can_edit);
}

TEST(BoardData, TheOwnerIsRecognisedByAccountAndTheAdminByFlag) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> owner, own_user, own_account;
    bool admin;
    bool want;
  };
  const Case cases[] = {
      {"owner by account", 900, 12, 900, false, true},
      // The fault this guards: the connection's user id happens to equal
      // the owner's account number.
      {"a stranger whose user id equals the owner's account", 12, 12, 900, false, false},
      {"the owner's user id differs from the account", 900, 5, 900, false, true},
      {"no account known, not admin", 900, 12, std::nullopt, false, false},
      {"admin, not the owner", 900, 12, 901, true, true},
      {"channel without owner, admin", std::nullopt, 12, 900, true, true},
      {"channel without owner, plain member", std::nullopt, 12, 900, false, false},
      {"admin flag but own user unknown", 900, std::nullopt, 901, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state::State st;
    st.channel_list = {channel(3, "Рейд", c.owner)};
    st.current_channel = 3;
    st.own_user = c.own_user;
    st.own_account = c.own_account;
    // The admin flag sits on user 12 and counts only when own_user leads to that entry, hence the
    // refusal when own_user is unknown. Ownership needs no entry at all: own user 5 is not in the
    // list and still may edit through the account.
    st.user_list = {user(4, "Чужой", false), user(12, "Я", c.admin)};
    EXPECT_EQ(board_data(st).can_edit, c.want);
  }
}

TEST(BoardData, TheOwnAccountComesFromTheRosterWhenNoDirectListCameYet) {
  state::State st;
  st.channel_list = {channel(3, "Рейд", 777)};
  st.current_channel = 3;
  st.own_user = 12;
  // own_account is left unset, so the account has to be looked up by the own user id: 12 leads to
  // 777, the channel's owner.
  st.roster_accounts_mut()[12] = 777;
  EXPECT_TRUE(board_data(st).can_edit);
}

// A frame of the whole board in a window filling the display.
struct Board {
  testui::HeadlessUi ui;
  // Tests fill this in directly, without a State, and may change it between frames.
  BoardData data;
  std::vector<net::NetCommand> sent;
  // Replaced on every frame, whereas sent keeps growing until a test clears it.
  BoardIntents last;
  explicit Board(float w = 600, float h = 700) : ui(w, h, true) { theme::install(ui.ctx(), 0); }
  std::function<void()> draw() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
      ImGui::Begin("board", nullptr, ImGuiWindowFlags_NoDecoration);
      // The memory is read afresh each frame, so a click, or a value a test writes into the
      // memory, takes effect in the next frame's view.
      const BoardView v = decide_board(data, read_board_memory(ui.ctx()), kAccent);
      last = board_viewport_ui(ui.ctx(), v, ui.now());
      // The commands are copied, not moved, so last stays whole for the tests to look at.
      for (auto& c : last.commands) sent.push_back(c);
      ImGui::End();
    };
  }
  void frame() { ui.frame(draw()); }
};

TEST(BoardData, TheMapListIsAskedOncePerChannelShown) {
  Board b;
  b.frame();
  EXPECT_TRUE(b.sent.empty()) << "no channel: nothing asked";
  EXPECT_EQ(b.ui.ctx().memory().get<std::uint32_t>("tablet_maps_req_ch"), 0u);
  // Just the last channel asked for is remembered, so coming back to 10 after 20 asks again. The
  // second frame in each round must add nothing, which makes three requests out of six frames.
  for (std::uint32_t ch : {10u, 20u, 10u}) {
    b.data.channel = ch;
    b.frame();
    b.frame();
  }
  ASSERT_EQ(b.sent.size(), 3u);
  const std::uint32_t want[] = {10, 20, 10};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(b.sent[i], net::NetCommand{net::cmd::RequestWarehouseMaps{want[i]}});
  // Closing and reopening in the same channel: the memory stays, nothing is sent.
  b.sent.clear();
  b.frame();
  EXPECT_TRUE(b.sent.empty());
}

TEST(BoardWindow, TheWindowIsDeclaredWithItsTitleSizesAndFlags) {
  const auto d = board_viewport_desc();
  EXPECT_EQ(d.title, "ЛАДАКС — ДОСКА КАНАЛА");
  EXPECT_EQ(d.inner_size, (uictx::Vec2{600, 700}));
  EXPECT_EQ(d.min_inner_size, (uictx::Vec2{380, 340}));
  EXPECT_TRUE(d.always_on_top);
  EXPECT_TRUE(d.skip_taskbar);
  EXPECT_TRUE(d.decorated);
  EXPECT_EQ(board_viewport_id(), uictx::named_viewport("talvorin-tablet"));
}

TEST(BoardWindow, ItsCloseButtonBecomesTheCloseIntent) {
  Board b;
  b.frame();
  EXPECT_FALSE(b.last.close);
  // Sets the flag that a press on the window's close button would raise; the next frame turns it
  // into an intent.
  b.ui.ctx().report([](uictx::ViewportInfo& v) { v.close_requested = true; });
  b.frame();
  EXPECT_TRUE(b.last.close);
  b.frame();
  EXPECT_FALSE(b.last.close) << "a close request holds for its frame only";
}

TEST(BoardWindow, ATabClickIsRemembered) {
  Board b;
  b.frame();
  EXPECT_EQ(tab(b.ui.ctx()), 0);
  ASSERT_TRUE(b.ui.click("tablet_tab#2", b.draw()));
  EXPECT_EQ(tab(b.ui.ctx()), 2);
  b.frame();
  EXPECT_FALSE(b.ui.ctx().items().find("memo_read_only")) << "no roles: the empty text alone";
  // can_edit is left at its default, so once there are roles the memo shows its read-only notice.
  b.data.roles = {{"Медик", 0, ""}};
  b.frame();
  EXPECT_TRUE(b.ui.ctx().items().find("memo_read_only"));
}

// ------------------------------------------------------------ photos

TEST(PhotosTab, SizeTexts) {
  // The unit is picked before rounding: 1,048,575 bytes is one short of a megabyte, so it stays in
  // kilobytes and rounds up to 1024. Megabytes carry one decimal: 5,767,168 / 1,048,576 = 5.5.
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0 Б"},          {1023, "1023 Б"},     {1024, "1 КБ"},
                                                         {1'048'575, "1024 КБ"}, {1'048'576, "1.0 МБ"}, {5'767'168, "5.5 МБ"}};
  for (const auto& [n, want] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(map_size_text(n), want);
  }
}

TEST(PhotosTab, RenameSendsTheTrimmedNameOnlyWithAChannel) {
  // The call takes channel, map and text, while the command lists name, map and channel. A name
  // that is blank after trimming gives no command, and neither does a missing channel.
  EXPECT_EQ(rename_map_command(5, 9, "  план  "), (net::NetCommand{net::cmd::RenameMap{"план", 9, 5}}));
  EXPECT_FALSE(rename_map_command(5, 9, "   \t "));
  EXPECT_FALSE(rename_map_command(std::nullopt, 9, "план"));
}

// Map 101 still has to be downloaded and map 102 is already held, so one fixture covers both kinds
// of row.
BoardData two_maps(std::optional<std::uint32_t> ch) {
  BoardData d;
  d.channel = ch;
  d.maps = {{101, "Карта", 2048}, {102, "Схема", 10}};
  d.held_maps = {102};
  return d;
}

TEST(PhotosTab, RowsSelectDownloadAndDelete) {
  BoardMemory mem;
  mem.sel_map = 102;
  const auto v = decide_photos_tab(two_maps(5), mem);
  ASSERT_EQ(v.rows.size(), 2u);
  EXPECT_EQ(v.rows[0].label, "Карта  ·  2 КБ");
  EXPECT_EQ(v.rows[0].on_select, (net::NetCommand{net::cmd::DownloadMap{101}}));
  EXPECT_FALSE(v.rows[1].on_select) << "a held map sends no DownloadMap";
  EXPECT_TRUE(v.rows[1].selected);
  EXPECT_EQ(v.rows[0].on_delete, (net::NetCommand{net::cmd::UnpinMap{101, 5}}));
  // Three conditions meet here: the map is selected, its bytes are held, and memory has neither a
  // texture nor a bad mark for it.
  EXPECT_EQ(v.wants_decode, 102u) << "held, selected, not decoded yet";
  const auto none = decide_photos_tab(two_maps(std::nullopt), mem);
  for (const auto& r : none.rows) EXPECT_FALSE(r.on_delete) << "no delete without a channel";
}

TEST(PhotosTab, TheDrawsClicks) {
  Board b;
  b.data = two_maps(5);
  b.frame();
  EXPECT_TRUE(b.ui.ctx().items().find("map_delete#101"));
  // The first frame with a channel has already asked for the map list, so that request is cleared
  // before the click's own command is counted.
  b.sent.clear();
  ASSERT_TRUE(b.ui.click("map#101", b.draw()));
  EXPECT_EQ(selected_map(b.ui.ctx()), 101u);
  ASSERT_EQ(b.sent.size(), 1u);
  EXPECT_EQ(b.sent[0], (net::NetCommand{net::cmd::DownloadMap{101}}));
  b.frame();
  // Map 101 is selected but not held, so the viewer shows the loading item, and the board asks to
  // be drawn again after a delay.
  EXPECT_TRUE(b.ui.ctx().items().find("tablet_map_loading"));
  EXPECT_EQ(b.last.repaint_after, kMapLoadingRepaintS);
  b.sent.clear();
  ASSERT_TRUE(b.ui.click("map#102", b.draw()));
  EXPECT_TRUE(b.sent.empty()) << "held: nothing asked";

  // Rename: spaces send nothing and end the mode.
  ASSERT_TRUE(b.ui.click("map_rename#101", b.draw()));
  b.frame();
  ASSERT_TRUE(b.ui.ctx().items().find("map_rename_field#101"));
  // The buffer is written straight into the UI memory in place of typing, and the frame after it
  // lets the field pick the text up before the save button is clicked.
  b.ui.ctx().memory().set<std::string>("tablet_rename_buf", "   ");
  b.frame();
  b.sent.clear();
  ASSERT_TRUE(b.ui.click("map_rename_save#101", b.draw()));
  EXPECT_TRUE(b.sent.empty());
  b.frame();
  EXPECT_FALSE(b.ui.ctx().items().find("map_rename_field#101"));
  // A real name is sent trimmed.
  ASSERT_TRUE(b.ui.click("map_rename#101", b.draw()));
  b.frame();
  b.ui.ctx().memory().set<std::string>("tablet_rename_buf", " Новая ");
  b.frame();
  ASSERT_TRUE(b.ui.click("map_rename_save#101", b.draw()));
  ASSERT_EQ(b.sent.size(), 1u);
  EXPECT_EQ(b.sent[0], (net::NetCommand{net::cmd::RenameMap{"Новая", 101, 5}}));
  // Enter in the field confirms too.
  b.sent.clear();
  ASSERT_TRUE(b.ui.click("map_rename#102", b.draw()));
  b.frame();
  // Renaming starts with the current name in the buffer, so typing one mark gives the whole new
  // name Схема!.
  ASSERT_TRUE(b.ui.type_into("map_rename_field#102", "!", b.draw()));
  b.ui.key(uictx::Key::Enter);
  // The first frame handles the key and sends the command; the second is drawn without the field.
  b.frame();
  b.frame();
  ASSERT_EQ(b.sent.size(), 1u);
  EXPECT_EQ(b.sent[0], (net::NetCommand{net::cmd::RenameMap{"Схема!", 102, 5}}));
  EXPECT_FALSE(b.ui.ctx().items().find("map_rename_field#102"));
  b.sent.clear();
  ASSERT_TRUE(b.ui.click("map_delete#102", b.draw()));
  ASSERT_EQ(b.sent.size(), 1u);
  EXPECT_EQ(b.sent[0], (net::NetCommand{net::cmd::UnpinMap{102, 5}}));
  // Without a channel there is no delete button.
  b.data.channel.reset();
  b.frame();
  EXPECT_FALSE(b.ui.ctx().items().find("map_delete#102"));
}

files::Image solid(std::uint32_t w, std::uint32_t h) {
  files::Image img;
  img.width = w;
  img.height = h;
  img.layout = files::PixelLayout::Rgb8;
  // Three bytes per pixel. Widening w first makes the whole product a size_t instead of a 32-bit
  // one.
  img.pixels.assign(std::size_t(w) * h * 3, 90);
  return img;
}

TEST(PhotosTab, DecodingLimitsAndTheFit) {
  // At 2 million pixels this picture is far smaller than the 24 million of the next one, which is
  // accepted, so it is the side length that gets it refused.
  auto wide = files::encode_png(solid(20'000, 100));
  ASSERT_TRUE(wide);
  EXPECT_FALSE(decode_map(*wide)) << "20,000 px wide: refused";
  auto big = files::encode_jpeg_baseline(solid(6'000, 4'000), 70);
  ASSERT_TRUE(big);
  auto fitted = decode_map(*big);
  ASSERT_TRUE(fitted);
  // The longer side is brought down to 4096 and the other follows: 4000 * 4096 / 6000 = 2730.7,
  // rounded to 2731. The result has four channels even though a JPEG carries no alpha.
  EXPECT_EQ(fitted->width, 4096u);
  EXPECT_EQ(fitted->height, 2731u);
  EXPECT_EQ(fitted->layout, files::PixelLayout::Rgba8);
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_FALSE(decode_map(junk));
  EXPECT_EQ(map_texture_name(5001), "map_5001");
}

TEST(PhotosTab, ABadMapShowsTheErrorAndAGoodOneThePicture) {
  BoardMemory mem;
  mem.sel_map = 102;
  // The mark holds the id of the map that failed, and here it matches the selection, so the error
  // takes the viewer's place.
  mem.map_bad = 102;
  EXPECT_EQ(decide_photos_tab(two_maps(5), mem).viewer.kind, ViewerKind::Bad);
  EXPECT_FALSE(decide_photos_tab(two_maps(5), mem).wants_decode) << "a marked map is not decoded again";
  mem.map_bad.reset();
  auto tex = std::make_shared<const uictx::Texture>(uictx::Texture{"map_102", 1, 100, 50});
  // The texture is stored together with its map's id, and the picture is shown because that id
  // equals the selected one. No GPU is involved, as the view only carries the handle.
  mem.map_tex = std::make_pair(std::uint64_t{102}, uictx::TextureHandle(tex));
  const auto v = decide_photos_tab(two_maps(5), mem);
  EXPECT_EQ(v.viewer.kind, ViewerKind::Picture);
  EXPECT_FALSE(v.wants_decode);
  mem.sel_map = 999;  // not in the list: no viewer
  EXPECT_EQ(decide_photos_tab(two_maps(5), mem).viewer.kind, ViewerKind::None);
}

// ------------------------------------------------------------ the picture view

TEST(ImageView, SizesFitZoomAndPan) {
  // The heights fit 0.62 of the width kept between 220 and 460: 500 gives 310, while 300 would
  // give 186 and is raised, and 1000 would give 620 and is cut.
  EXPECT_EQ(image_view_size(300), (uictx::Vec2{300, 220}));
  EXPECT_EQ(image_view_size(500), (uictx::Vec2{500, 310}));
  EXPECT_EQ(image_view_size(1000), (uictx::Vec2{1000, 460}));
  const ViewBox view{0, 0, 500, 310};
  // Centring leaves (500 - 100) / 2 = 200 at the side and (310 - 50) / 2 = 130 above.
  EXPECT_EQ(picture_box(view, 100, 50, 1, {}), (ViewBox{200, 130, 100, 50})) << "never enlarged, centred";
  // The tighter of 500 / 2000 and 310 / 1000 is 0.25, giving 500 by 250 with (310 - 250) / 2 = 30
  // above.
  EXPECT_EQ(picture_box(view, 2000, 1000, 1, {}), (ViewBox{0, 30, 500, 250})) << "fit 0.25";
  EXPECT_NEAR(image_view_step({1, {}}, {.hovered = true, .wheel_dy = 100}).zoom, 1.15f, 1e-6);
  // A large turn backwards stops at the lower limit instead of reaching zero or a negative zoom.
  EXPECT_EQ(image_view_step({1, {}}, {.hovered = true, .wheel_dy = -1000}).zoom, kViewMinZoom);
  EXPECT_EQ(image_view_step({1, {}}, {.hovered = false, .wheel_dy = 100}).zoom, 1.0f) << "the wheel counts only over the view";
  for (float z : {0.25f, 1.0f, 8.0f}) {
    // The pan is kept in screen points: a drag of 30 adds 30 at any of these zooms, so the picture
    // stays under the pointer.
    const auto p = image_view_step({z, {5, 5}}, {.dragging = true, .drag_delta = {30, 0}});
    EXPECT_EQ(p.pan, (uictx::Offset2{35, 5})) << "zoom " << z;
    EXPECT_EQ(p.zoom, z);
  }
  // The double click wins over a wheel turn and a drag in the same frame; otherwise the view would
  // end slightly off its reset position.
  const auto reset = image_view_step({3, {40, 2}}, {.hovered = true, .wheel_dy = 50, .dragging = true, .drag_delta = {1, 1}, .double_clicked = true});
  EXPECT_EQ(reset.zoom, 1.0f);
  EXPECT_EQ(reset.pan, (uictx::Offset2{0, 0}));
}

TEST(ImageView, TheWheelAndTheDoubleClickOnTheDrawnView) {
  Board b;
  b.data = two_maps(5);
  // The selection and a ready texture are put into the memory directly, so the picture view is
  // drawn without any decoding.
  b.ui.ctx().memory().set<std::uint64_t>("tablet_sel_map", 102);
  auto tex = std::make_shared<const uictx::Texture>(uictx::Texture{"map_102", 1, 2000, 1000});
  set_current_map_texture(b.ui.ctx(), 102, tex);
  b.frame();
  ASSERT_TRUE(b.ui.ctx().items().find(kImageViewItem));
  ASSERT_TRUE(b.ui.wheel(kImageViewItem, 2, b.draw()));  // two notches: 100 points
  EXPECT_NEAR(zoom(b.ui.ctx()), 1.15f, 1e-4);
  // Zoom is already 1.15 here, yet the pan still grows by the full 30 points. Both values are now
  // off their defaults, which gives the double click something to reset.
  ASSERT_TRUE(b.ui.drag(kImageViewItem, {30, 0}, b.draw()));
  EXPECT_NEAR(pan(b.ui.ctx()).x, 30.0f, 0.5f);
  ASSERT_TRUE(b.ui.double_click(kImageViewItem, b.draw()));
  EXPECT_EQ(zoom(b.ui.ctx()), 1.0f);
  EXPECT_EQ(pan(b.ui.ctx()), (uictx::Offset2{0, 0}));
}

// ------------------------------------------------------------ participants

TEST(ParticipantsTab, InitialsWavesAndTheStar) {
  // The entries run nickname, role, leader flag, wave, speaking. Waves 0 and 11 lie just outside
  // the range that gets a tag, and 10 is the highest value that still has one.
  std::vector<ParticipantEntry> people = {
      {"ёжик", std::nullopt, false, 0, false},
      {"", std::string("Медик"), false, 10, true},
      {"Zed", std::nullopt, true, 11, false},
      {"Ира", std::nullopt, false, 4, false},
  };
  const auto v = decide_participants_tab(people, 2, kAccent);
  ASSERT_EQ(v.rows.size(), 4u);
  // The first letter is taken as a whole character and not as a byte: ё takes two bytes in UTF-8
  // and must come out as its capital. An empty nickname gives a question mark.
  EXPECT_EQ(v.rows[0].initial, "Ё");
  EXPECT_TRUE(v.rows[0].tags.empty()) << "wave 0";
  EXPECT_EQ(v.rows[1].initial, "?");
  ASSERT_EQ(v.rows[1].tags.size(), 2u);
  // The wave's tag comes before the role's.
  EXPECT_EQ(v.rows[1].tags[0].text, "F10");
  EXPECT_EQ(v.rows[1].tags[1].text, "Медик");
  EXPECT_TRUE(v.rows[1].speaking);
  EXPECT_TRUE(v.rows[2].tags.empty()) << "wave 11";
  ASSERT_TRUE(v.rows[2].star);
  EXPECT_EQ(*v.rows[2].star, theme::rgb(130, 199, 255));
  EXPECT_EQ(v.rows[2].star_tooltip, "Командир");
  // The leader's disc takes the accent colour, while an ordinary participant's is the raised
  // surface colour.
  EXPECT_EQ(v.rows[2].disc, kAccent);
  EXPECT_EQ(v.rows[0].disc, theme::Palette::RAISED);
  EXPECT_EQ(decide_participants_tab(people, 0, kAccent).rows[2].star_tooltip, "Ведущий");
  ASSERT_EQ(v.rows[3].tags.size(), 1u);
  EXPECT_EQ(v.rows[3].tags[0].text, "F4");
  EXPECT_TRUE(decide_participants_tab({}, 0, kAccent).rows.empty());
}

TEST(ParticipantsTab, TheStarsTooltipOnHover) {
  Board b;
  b.data.participants = {{"Zed", std::nullopt, true, 3, false}};
  b.data.theme = 2;
  b.ui.ctx().memory().set<std::uint8_t>("tablet_tab", 1);
  b.frame();
  ASSERT_TRUE(b.ui.ctx().items().find("participant_star#0"));
  ASSERT_TRUE(b.ui.ctx().items().find("board_wave"));
  ASSERT_TRUE(b.ui.hover("participant_star#0", b.draw()));
  EXPECT_TRUE(b.ui.ctx().items().find("tooltip:Командир")) << "theme 2: the commander's title";
  b.data.theme = 0;
  // Hovering again redraws the board with the changed theme, so the old title must be gone as well
  // as the new one present.
  ASSERT_TRUE(b.ui.hover("participant_star#0", b.draw()));
  EXPECT_TRUE(b.ui.ctx().items().find("tooltip:Ведущий")) << "no theme: the default title";
  EXPECT_FALSE(b.ui.ctx().items().find("tooltip:Командир"));
}

// ------------------------------------------------------------ memo

const std::vector<messages::RoleDef> kRoles = {{"Командир", 1, "ведёт"}, {"Медик", 0, ""}, {"Связист", 5, "держит волну"}};

TEST(MemoTab, RightsAndRows) {
  // The arguments are the roles, the right to edit, the channel, the index of the row being
  // edited, if any, and the text in the editor.
  const auto ro = decide_memo_tab(kRoles, false, 3, std::nullopt, "");
  EXPECT_TRUE(ro.read_only_notice);
  for (const auto& r : ro.rows) EXPECT_FALSE(r.edit);
  EXPECT_EQ(ro.rows[0].wave, "волна F1");
  EXPECT_FALSE(ro.rows[1].wave) << "wave 0: no pill";
  const auto rw = decide_memo_tab(kRoles, true, 3, 1, "буфер");
  EXPECT_FALSE(rw.read_only_notice);
  EXPECT_TRUE(rw.rows[0].edit);
  EXPECT_FALSE(rw.rows[1].edit) << "the row being edited has no pencil";
  EXPECT_TRUE(rw.rows[1].editing);
  EXPECT_FALSE(decide_memo_tab({}, false, 3, std::nullopt, "").read_only_notice) << "no roles: the empty text alone";
}

TEST(MemoTab, SavingSendsTheWholeListWithTheTrimmedDuty) {
  // A blank duty is still sent, because clearing it is a valid edit; this differs from renaming a
  // map, where a blank name sends nothing.
  auto c = save_duty_command(kRoles, 3, 1, "   ");
  ASSERT_TRUE(c);
  auto want = kRoles;
  want[1].duty = "";
  EXPECT_EQ(*c, (net::NetCommand{net::cmd::SetChannelRoles{want, 3}}));
  want[1].duty = "лечит";
  EXPECT_EQ(*save_duty_command(kRoles, 3, 1, "  лечит\n"), (net::NetCommand{net::cmd::SetChannelRoles{want, 3}}));
  // Without a channel there is nothing to address the roles to, so no command is made.
  EXPECT_FALSE(save_duty_command(kRoles, std::nullopt, 1, "x"));
}

TEST(MemoTab, TheEditorMovesAndSaves) {
  Board b;
  b.data.channel = 3;
  b.data.roles = kRoles;
  b.data.can_edit = true;
  b.ui.ctx().memory().set<std::uint8_t>("tablet_tab", 2);
  b.frame();
  ASSERT_TRUE(b.ui.click("duty_edit#0", b.draw()));
  b.frame();
  EXPECT_TRUE(b.ui.ctx().items().find("duty_editor#0"));
  // A pencil on another row moves the single editor there, and the buffer is refilled with that
  // row's duty, so text from the first row cannot be saved into the third.
  ASSERT_TRUE(b.ui.click("duty_edit#2", b.draw()));
  b.frame();
  EXPECT_FALSE(b.ui.ctx().items().find("duty_editor#0"));
  EXPECT_TRUE(b.ui.ctx().items().find("duty_editor#2"));
  EXPECT_EQ(b.ui.ctx().memory().get<std::string>(kDutyBufKey), "держит волну");
  b.ui.ctx().memory().set<std::string>(kDutyBufKey, "  новое  ");
  b.frame();
  b.sent.clear();
  ASSERT_TRUE(b.ui.click("duty_save#2", b.draw()));
  ASSERT_EQ(b.sent.size(), 1u);
  auto want = kRoles;
  want[2].duty = "новое";
  // The command carries all three roles with just the edited duty changed, trimmed of its spaces.
  EXPECT_EQ(b.sent[0], (net::NetCommand{net::cmd::SetChannelRoles{want, 3}}));
  b.frame();
  EXPECT_FALSE(b.ui.ctx().items().find("duty_editor#2"));
}

// ------------------------------------------------------------ the layout audit

TEST(BoardLayout, EveryTabPassesTheAuditAtFourSizes) {
  const std::pair<float, float> sizes[] = {{720, 480}, {980, 660}, {1280, 800}, {1920, 1080}};
  for (auto [w, h] : sizes) {
    for (std::uint8_t t = 0; t < 3; ++t) {
      // The tab is cast to int because a uint8_t would be streamed as a character.
      SCOPED_TRACE(testing::Message() << w << "x" << h << " tab " << int(t));
      // A new Board for each size and tab, so no memory or layout carries over between cases.
      Board b(w, h);
      b.data = two_maps(5);
      b.data.channel_name = "Штаб рейда";
      b.data.roles = kRoles;
      b.data.can_edit = true;
      b.data.participants = {{"Аня", std::string("Медик"), true, 3, true}, {"Боря", std::nullopt, false, 0, false}};
      b.ui.ctx().memory().set<std::uint8_t>("tablet_tab", t);
      b.ui.ctx().memory().set<std::uint64_t>("tablet_sel_map", 102);
      b.ui.ctx().memory().set<std::uint64_t>(kDutyEditKey, 1);  // the memo with its editor open
      // Three frames are drawn before the audit, so it looks at a board that has already been laid
      // out and not at its very first frame.
      for (int i = 0; i < 3; ++i) b.frame();
      const auto faults = testui::audit_layout(b.ui.ctx().items(), w, h);
      EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
    }
  }
}

}  // namespace
