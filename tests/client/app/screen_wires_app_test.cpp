// State that a screen edits and another part of the frame reads, through
// the whole application object: the header's search reaching the message
// list, the current channel's theme change reaching the header's icon, and
// a reconnection into the same channel asking for its roles again. Each
// has one owner, so these break when a second copy appears. Then what the
// screens' draws ask of State and the link-card service, carried out by App.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app_rig.h"
#include "imgui.h"
#include "linkcard/link_card.h"
#include "theme_icons/theme_icons.h"
#include "ui/channel_header/channel_emblem_icon.h"

namespace {

using testapp::AppRig;

state::ChatLinePtr said(std::uint64_t ts, std::string body) {
  return state::share_line(state::ChatLine{"Оля", std::move(body), std::nullopt, std::nullopt, ts, false});
}

// The message rows the last frame drew ("msg#…" labels).
std::vector<std::string> message_rows(AppRig& r) {
  std::vector<std::string> out;
  std::istringstream lines(r.ui.ctx().items().to_text());
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("msg#", 0) == 0) out.push_back(line.substr(0, line.find('\t')));
  return out;
}

TEST(ScreenWires, TypingIntoTheHeaderSearchFiltersTheMessageList) {
  AppRig r;
  r.sign_in_to_lobby([](state::State& s) {
    state::LineList l{said(1'700'000'000'000, "заказ 118 готов"), said(1'700'000'060'000, "заказ 119 в пути"),
                      said(1'700'000'120'000, "спасибо")};
    s.lines = state::SharedBox<state::LineList>(std::move(l));
  });
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  ASSERT_EQ(message_rows(r).size(), 3u);

  ASSERT_TRUE(r.ui.click("header_search", draw));
  r.frame();  // the field is drawn and takes the focus
  ASSERT_TRUE(r.ui.ctx().items().find("header_search_field"));
  ASSERT_TRUE(r.ui.type_into("header_search_field", "119", draw));
  r.frame();
  EXPECT_EQ(message_rows(r).size(), 1u) << "only the line with 119 is left";
  EXPECT_FALSE(r.ui.ctx().items().find("search_nothing"));

  // A query that matches no line shows the empty-search text instead of rows.
  ASSERT_TRUE(r.ui.type_into("header_search_field", "7", draw));
  r.frame();
  EXPECT_TRUE(message_rows(r).empty());
  EXPECT_TRUE(r.ui.ctx().items().find("search_nothing"));

  // Closing the search brings every line back.
  ASSERT_TRUE(r.ui.click("header_search_close", draw));
  r.frame();
  EXPECT_EQ(message_rows(r).size(), 3u);
  EXPECT_FALSE(r.ui.ctx().items().find("search_nothing"));
}

TEST(ScreenWires, AThemeChangeOfTheCurrentChannelPlaysTheHeaderAnimation) {
  AppRig r;
  r.sign_in_to_lobby();
  auto header_icon = [&] {
    const auto snap = r.state->read([](const state::State& s) { return s.snapshot(); });
    return ui::decide_channel_emblem_icon(snap, r.app->header, {}, nullptr, false, r.ui.now()).substitute;
  };
  EXPECT_EQ(header_icon(), ui::EmblemSubstitute::Hash);

  r.state->change_without_repaint([](state::State& s) { s.channel_themes[1] = 2; });
  r.frame();
  EXPECT_EQ(header_icon(), ui::EmblemSubstitute::ThemeSheet) << "the sheet plays once after the change";
  r.ui.advance(0.5);
  r.frame();
  EXPECT_EQ(header_icon(), ui::EmblemSubstitute::ThemeSheet);
  // Sixteen frames of 80 ms, then the still icon.
  r.ui.advance(1.0);
  r.frame();
  r.frame();
  EXPECT_EQ(header_icon(), ui::EmblemSubstitute::ThemeStill);

  // Another theme of the same channel plays again.
  r.state->change_without_repaint([](state::State& s) { s.channel_themes[1] = 4; });
  r.frame();
  EXPECT_EQ(header_icon(), ui::EmblemSubstitute::ThemeSheet);
}

TEST(ScreenWires, AReconnectionIntoTheSameChannelAsksForItsRolesAgain) {
  AppRig r;
  r.sign_in_to_lobby();
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelRoles>(), (std::vector<net::cmd::RequestChannelRoles>{{1}}));
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::RequestChannelRoles>().empty()) << "asked once per connection";

  r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::reconnecting("нет связи"); });
  r.frame();
  r.frame();
  r.drain();
  // The core rejoins the same channel on the new connection.
  r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::connected(); });
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelRoles>(), (std::vector<net::cmd::RequestChannelRoles>{{1}}));
}

// The message list's measurements and the link cards belong to the old
// connection: the list measures again, and the cards go.
TEST(ScreenWires, AReconnectionEmptiesTheLinkCardsAndMeasuresTheMessageListAgain) {
  AppRig r;
  r.sign_in_to_lobby([](state::State& s) {
    state::LineList l{said(1'700'000'000'000, "привет")};
    s.lines = state::SharedBox<state::LineList>(std::move(l));
  });
  r.frame();
  ASSERT_TRUE(r.app->chat.list_view_key);
  EXPECT_EQ(*r.app->chat.list_view_key, (ui::ListViewKey{1u, ""}));
  // A measurement of a row that is not there, and a card of the old server.
  const ui::RowId ghost{42, 0};
  r.app->chat.row_heights[ghost] = 300.0f;
  {
    std::lock_guard lock(r.app->pictures.link_cards->mutex);
    r.app->pictures.link_cards->cards["https://video.test/watch?v=old"] = linkcard::LinkCard{};
  }
  r.frame();
  ASSERT_TRUE(r.app->chat.row_heights.count(ghost)) << "kept while the key stays";

  r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::reconnecting("нет связи"); });
  r.frame();
  r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::connected(); });
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_FALSE(r.app->chat.row_heights.count(ghost));
  EXPECT_EQ(*r.app->chat.list_view_key, (ui::ListViewKey{1u, ""})) << "the list is keyed again as it draws";
  EXPECT_FALSE(linkcard::card(r.app->pictures.link_cards, "https://video.test/watch?v=old"));
}

// Ids of the old server mean nothing on the new connection: the hidden
// videos, the broadcast sound choices (also the mixer's copy of the
// volumes) and the attachment thumbnails are forgotten on a reconnection.
TEST(ScreenWires, AReconnectionForgetsWhatWasKeptByTheOldServersIds) {
  AppRig r(1280, 800, true);
  r.sign_in_to_lobby();
  r.frame();
  r.app->main_window.media.hidden_videos = {7};
  r.app->broadcast.stream_sound_off = {7};
  r.app->broadcast.stream_volume = {{7, 0.4f}, {8, 1.5f}};
  r.voice->replace_stream_volumes({{8, 1.5f}});
  r.app->pictures.thumbs.entries[42] = nullptr;  // a thumbnail that failed to decode
  r.frame();
  ASSERT_EQ(r.app->broadcast.stream_volume.size(), 2u) << "kept while connected";

  r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::reconnecting("нет связи"); });
  r.frame();
  EXPECT_EQ(r.app->broadcast.stream_volume.size(), 2u) << "kept until the connection is back";
  r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus::connected(); });
  r.frame();
  EXPECT_TRUE(r.app->main_window.media.hidden_videos.empty());
  EXPECT_TRUE(r.app->broadcast.stream_sound_off.empty());
  EXPECT_TRUE(r.app->broadcast.stream_volume.empty());
  EXPECT_TRUE(r.voice->snapshot().stream_volumes.empty());
  EXPECT_TRUE(r.app->pictures.thumbs.entries.empty());
}

TEST(ScreenIntents, TheOpenConversationIsRecordedInStateUntilTheBackButton) {
  AppRig r;
  r.sign_in_to_lobby();
  auto viewed = [&] { return r.state->read([](const state::State& s) { return s.dm_open; }); };
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  const auto before = r.state->read([](const state::State& s) { return s.revision(); });
  r.app->dm.open_dm = 20;
  r.frame();
  EXPECT_EQ(viewed(), 20u);
  EXPECT_EQ(r.state->read([](const state::State& s) { return s.revision(); }), before) << "the core reads it quietly";
  ASSERT_TRUE(r.ui.click("dm_back", draw));
  r.frame();
  EXPECT_FALSE(r.app->dm.open_dm);
  EXPECT_FALSE(viewed());
  // Opened again, then left for the channel chat by the header's search.
  r.app->dm.open_dm = 30;
  r.frame();
  EXPECT_EQ(viewed(), 30u);
  ASSERT_TRUE(r.ui.click("header_search", draw));
  r.frame();
  EXPECT_FALSE(viewed());
}

TEST(ScreenIntents, TheSquadResultIsMarkedShownOnceAtTheFrameTime) {
  AppRig r;
  constexpr std::uint64_t kWall = 1'700'000'000'000;
  r.seams().wall_clock_ms = [] { return kWall; };
  r.sign_in_to_lobby();
  r.state->change_without_repaint(
      [](state::State& s) { s.squad_result = state::SquadResult{std::nullopt, 1, 7, kWall + 30'000}; });
  const double at = r.ui.now();
  r.frame();
  auto result = [&] { return r.state->read([](const state::State& s) { return s.squad_result; }); };
  ASSERT_TRUE(result());
  EXPECT_EQ(result()->seen_at, at);
  r.ui.advance(0.5);
  r.frame();
  EXPECT_EQ(result()->seen_at, at) << "not moved again";
  // Four seconds past the roles deadline the block drops it.
  r.seams().wall_clock_ms = [] { return kWall + 34'001; };
  r.frame();
  EXPECT_FALSE(result());
}

TEST(ScreenIntents, ADrawnVideoLinkAsksTheCardServiceAndASwitchEmptiesIt) {
  AppRig r;
  int fetches = 0;
  r.app->pictures.link_cards->start_thread = [&](std::function<void()>) {
    ++fetches;  // never run: the card stays pending, nothing leaves the machine
    return true;
  };
  const std::string yt = "https://youtu.be/abcdefghijk";
  r.sign_in_to_lobby([&](state::State& s) {
    s.lines = state::SharedBox<state::LineList>(state::LineList{said(1'700'000'000'000, "глянь " + yt)});
  });
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  ASSERT_TRUE(r.ui.ctx().items().find("card:msg#1700000000000/0#0"));
  ASSERT_TRUE(linkcard::card(r.app->pictures.link_cards, yt));
  EXPECT_EQ(linkcard::card(r.app->pictures.link_cards, yt)->state, linkcard::LinkCard::State::Pending);
  EXPECT_EQ(fetches, 1) << "one fetch however many frames show it";
  // A query changes what the list shows: the map is emptied, the card asked for again.
  ASSERT_TRUE(r.ui.click("header_search", draw));
  r.frame();
  ASSERT_TRUE(r.ui.type_into("header_search_field", "глянь", draw));
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("card:msg#1700000000000/0#0"));
  EXPECT_EQ(fetches, 2);
}

// The pictures the screens drew without come back as intents, and App asks
// the server for each version once, however many rows and frames show it.
TEST(ScreenIntents, AMissingAvatarIsAskedForOncePerVersion) {
  AppRig r;
  r.sign_in_to_lobby([](state::State& s) {
    messages::UserInfo own;
    own.user_id = 1;
    own.nickname = "Анна";
    own.channel_id = 1;
    messages::UserInfo olya;
    olya.user_id = 2;
    olya.nickname = "Оля";
    olya.channel_id = 1;
    olya.has_avatar = true;
    olya.avatar_ver = 3;
    s.user_list = {own, olya};
    // Оля is in the members column and the author of a message: two rows want her picture.
    s.lines = state::SharedBox<state::LineList>(state::LineList{said(1'700'000'000'000, "привет")});
  });
  ASSERT_TRUE(r.ui.ctx().items().find("member#2"));
  ASSERT_TRUE(r.ui.ctx().items().find("msg#1700000000000/0"));
  EXPECT_EQ(r.drain_of<net::cmd::RequestAvatar>(), (std::vector<net::cmd::RequestAvatar>{{2}}))
      << "the own member has no picture; Оля's is asked for once";
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::RequestAvatar>().empty()) << "still on its way: not asked again";
  // A new picture: its version is asked for, once.
  r.state->change_without_repaint([](state::State& s) { s.user_list[1].avatar_ver = 4; });
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_EQ(r.drain_of<net::cmd::RequestAvatar>(), (std::vector<net::cmd::RequestAvatar>{{2}}));
}

// The application drawn on a GUI whose texture manager uploads (and counts),
// so the pictures App makes from the screens' intents really become textures.
struct GpuScreen {
  testui::HeadlessUi ui{1280, 800, true};
  void frame(AppRig& r) {
    ui.frame([&] { r.app->update(ui.ctx()); });
  }
};

// Whether the last frame drew anything with the texture.
bool drew(const uictx::TextureHandle& t) {
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const auto& cmd : data->CmdLists[l]->CmdBuffer)
      if (t && cmd.TextureId == t->imgui_id()) return true;
  return false;
}

// A picture App can decode: a theme's still icon (WebP) stands in for an
// emblem or a thumbnail the server sent.
messages::Bytes some_picture() {
  const auto b = theme_icons::theme_icon_bytes(2, false);
  return messages::Bytes(b.begin(), b.end());
}

// The header and the channel row draw the current channel's emblem from
// App's cache: the frame that lacks it hands it back, App builds it from
// State's store once per version, and the next frame shows it.
TEST(ScreenIntents, AMissingEmblemIsBuiltOncePerVersionAndShownNextFrame) {
  AppRig r;
  r.sign_in_to_lobby([](state::State& s) {
    s.channel_list[0].has_emblem = true;
    s.channel_list[0].emblem_ver = 2;
  });
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelEmblem>(), (std::vector<net::cmd::RequestChannelEmblem>{{1}}))
      << "the header and the row ask the server once";
  GpuScreen gpu;
  for (int i = 0; i < 3; ++i) gpu.frame(r);
  EXPECT_TRUE(r.app->pictures.header_emblems.entries.empty()) << "nothing to build while the store lacks it";
  r.state->change_without_repaint(
      [](state::State& s) { ASSERT_TRUE(s.store_emblem(1, state::EmblemEntry{2, some_picture(), {}})); });
  gpu.frame(r);  // drawn without it: wanted, and built by App after the draw
  const auto& entries = r.app->pictures.header_emblems.entries;
  ASSERT_TRUE(entries.contains(1));
  EXPECT_EQ(entries.at(1).version, 2u);
  const uictx::TextureHandle built = entries.at(1).texture;
  ASSERT_TRUE(built);
  const std::size_t uploads = gpu.ui.uploads();
  gpu.frame(r);
  EXPECT_TRUE(drew(built));
  for (int i = 0; i < 3; ++i) gpu.frame(r);
  EXPECT_EQ(gpu.ui.uploads(), uploads) << "built once however many frames show it";
  EXPECT_EQ(entries.at(1).texture, built);
  // A new version: asked for and, once stored, built again.
  r.state->change_without_repaint([](state::State& s) {
    s.channel_list[0].emblem_ver = 3;
    ASSERT_TRUE(s.store_emblem(1, state::EmblemEntry{3, some_picture(), {}}));
  });
  gpu.frame(r);
  EXPECT_EQ(entries.at(1).version, 3u);
  EXPECT_NE(entries.at(1).texture, built);
  EXPECT_EQ(r.drain_of<net::cmd::RequestChannelEmblem>(), (std::vector<net::cmd::RequestChannelEmblem>{{1}}));
}

// A photo in the chat is drawn from App's thumbnail cache: the first frame
// hands back its bytes, App decodes them once, the next frame shows it; a
// thumbnail that does not decode is kept as failed and not tried again.
TEST(ScreenIntents, AMissingThumbnailIsDecodedOnceAndShownNextFrame) {
  AppRig r;
  auto photo = [](std::uint64_t ts, std::uint64_t id, messages::Bytes thumb) {
    state::ChatLine l{"Оля", "", state::ChatFile{}, std::nullopt, ts, false};
    l.file->file_id = id;
    l.file->name = "фото.png";
    l.file->kind = messages::FileKind::Image;
    l.file->size = 2048;
    l.file->thumb = std::move(thumb);
    return state::share_line(std::move(l));
  };
  r.sign_in_to_lobby([&](state::State& s) {
    s.lines = state::SharedBox<state::LineList>(
        state::LineList{photo(1'700'000'000'000, 41, some_picture()), photo(1'700'000'060'000, 42, {1, 2, 3})});
  });
  EXPECT_TRUE(r.app->pictures.thumbs.entries.empty()) << "no texture manager: nothing decoded, nothing kept";
  GpuScreen gpu;
  gpu.frame(r);
  const auto& entries = r.app->pictures.thumbs.entries;
  ASSERT_TRUE(entries.contains(41));
  ASSERT_TRUE(entries.contains(42));
  const uictx::TextureHandle built = entries.at(41);
  ASSERT_TRUE(built);
  EXPECT_FALSE(entries.at(42)) << "not a picture: the failure is kept";
  const std::size_t uploads = gpu.ui.uploads();
  gpu.frame(r);
  EXPECT_TRUE(drew(built));
  for (int i = 0; i < 3; ++i) gpu.frame(r);
  EXPECT_EQ(gpu.ui.uploads(), uploads) << "decoded once; the broken one is not tried again";
  EXPECT_EQ(entries.at(41), built);
}

}  // namespace
