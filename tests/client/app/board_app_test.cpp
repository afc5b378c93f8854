// The board's App side on the headless GUI (its window embedded in the
// frame): shown only while connected with board_open set, the map list
// asked once, the add button's chooser turned into UploadMap, a held map
// decoded into its texture, a broken one marked and nothing else changed,
// and the close clearing board_open.

#include <gtest/gtest.h>

#include "app_rig.h"
#include "fake/fake_file_dialog.h"
#include "files/png_codec.h"
#include "ui/tablet/board_keys.h"
#include "ui/tablet/photos_tab.h"

namespace {

using testapp::AppRig;

// An AppRig whose file dialog is swapped for a fake, so a test can count the choosers opened, read
// their filters and give the answer itself.
struct BoardRig : AppRig {
  BoardRig() : AppRig(1280, 800, false, true) {
    auto fake = std::make_unique<platform::FakeFileDialog>();
    dialog = fake.get();
    // The raw pointer is taken before the move because `fake` is null afterwards. Ownership goes
    // with the move, so `dialog` only observes and must not be deleted here.
    files().set_dialog(std::move(fake));
  }
  bool has(const std::string& label) { return ui.ctx().items().find(label).has_value(); }
  // The closure captures `this` and runs one App update. It is handed to click(), which needs a
  // way to draw the frames in which the press is seen.
  std::function<void()> draw() {
    return [this] { app->update(ui.ctx()); };
  }
  platform::FakeFileDialog* dialog = nullptr;
};

// Layout Rgb8 takes 3 bytes per pixel, so 300 by 200 needs 180000 bytes. They are all 120, an even
// grey, as only the size of the decoded picture is checked.
messages::Bytes png_of(std::uint32_t w, std::uint32_t h) {
  files::Image img;
  img.width = w;
  img.height = h;
  img.layout = files::PixelLayout::Rgb8;
  img.pixels.assign(std::size_t(w) * h * 3, 120);
  return *files::encode_png(img);
}

TEST(BoardApp, ShownOnlyWhileConnectedWithTheFlagSet) {
  BoardRig r;
  r.state->change_without_repaint([](state::State& s) { s.board_open = true; });
  r.frame();
  EXPECT_FALSE(r.has("tablet_add_map")) << "not connected: no board";
  r.sign_in_to_lobby([](state::State& s) { s.board_open = false; });
  EXPECT_FALSE(r.has("tablet_add_map"));
  // Throws away the commands sent so far, so the count below covers only what opening the board
  // sends.
  r.drain();
  r.state->change_without_repaint([](state::State& s) { s.board_open = true; });
  // Three frames rather than one: a request repeated on each pass would give a count above 1.
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_TRUE(r.has("tablet_add_map"));
  const auto asked = r.drain_of<net::cmd::RequestWarehouseMaps>();
  ASSERT_EQ(asked.size(), 1u) << "once for the channel shown";
  EXPECT_EQ(asked[0].channel_id, 1u);
}

TEST(BoardApp, AfterAReconnectTheListIsAskedForAgain) {
  BoardRig r;
  r.sign_in_to_lobby([](state::State& s) { s.board_open = true; });
  r.frame();
  // Draining here also takes the first request out of the queue; the single one found at the end
  // is therefore a new one.
  ASSERT_EQ(r.drain_of<net::cmd::RequestWarehouseMaps>().size(), 1u);
  // The connection drops (State's lists are emptied) and comes back in the same channel.
  r.state->change_without_repaint([](state::State& s) {
    s.conn_status = state::ConnStatus::reconnecting("нет связи");
    s.reset_after_disconnect();
  });
  r.frame();
  EXPECT_FALSE(r.has("tablet_add_map")) << "no board while not connected";
  // The channel is given the same id as before the drop. Remembering "already asked for channel 1"
  // across the disconnect would suppress the second request and fail the test.
  r.state->change_without_repaint([](state::State& s) {
    s.conn_status = state::ConnStatus::connected();
    s.current_channel = 1;
  });
  for (int i = 0; i < 3; ++i) r.frame();
  const auto asked = r.drain_of<net::cmd::RequestWarehouseMaps>();
  ASSERT_EQ(asked.size(), 1u) << "the emptied list is asked for once more";
  EXPECT_EQ(asked[0].channel_id, 1u);
}

TEST(BoardApp, TheAddButtonsPickBecomesUploadMap) {
  BoardRig r;
  r.sign_in_to_lobby([](state::State& s) { s.board_open = true; });
  r.frame();
  ASSERT_TRUE(r.ui.click("tablet_add_map", r.draw()));
  ASSERT_EQ(r.dialog->open_count(), 1u);
  const auto req = r.dialog->requests().back();
  ASSERT_EQ(req.filters.size(), 1u);
  EXPECT_EQ(req.filters[0].name, "Изображения");
  EXPECT_EQ(req.filters[0].patterns, ui::tablet::map_file_patterns());
  // The first chooser is still unanswered at this point, so this click must leave the open count
  // at 1.
  ASSERT_TRUE(r.ui.click("tablet_add_map", r.draw()));
  EXPECT_EQ(r.dialog->open_count(), 1u) << "one chooser at a time";
  r.drain();
  // Answering the fake is not enough by itself: the frame after it picks the answer up and sends
  // the command.
  ASSERT_TRUE(r.dialog->choose({"/tmp/схема.png"}));
  r.frame();
  const auto up = r.drain_of<net::cmd::UploadMap>();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].path, std::filesystem::path("/tmp/схема.png"));
}

TEST(BoardApp, AHeldMapIsDecodedAndABrokenOneMarked) {
  BoardRig r;
  // The full eight-byte PNG signature followed by three junk bytes, 11 in all. A check of the
  // signature alone would accept it, so the failure has to come from the decoding.
  const messages::Bytes broken = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 'z', 'z', 'z'};
  r.sign_in_to_lobby([&](state::State& s) {
    s.board_open = true;
    s.warehouse_maps[1] = {{501, "схема", 3000}, {502, "битая", 11}};
    // With the bytes already in file_data, selecting a map goes straight to decoding, with no
    // DownloadMap first.
    s.file_data[501] = png_of(300, 200);
    s.file_data[502] = broken;
  });
  r.frame();
  r.drain();
  ASSERT_TRUE(r.ui.click("map#501", r.draw()));
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::DownloadMap>().empty()) << "held bytes: nothing asked";
  EXPECT_TRUE(r.has("tablet_image_view"));
  auto tex = ui::tablet::current_map_texture(r.ui.ctx());
  ASSERT_TRUE(tex);
  EXPECT_EQ(tex->first, 501u);
  EXPECT_EQ(tex->second->name, "map_501");
  EXPECT_EQ(tex->second->width, 300);

  ASSERT_TRUE(r.ui.click("map#502", r.draw()));
  r.frame();
  EXPECT_TRUE(r.has("tablet_map_bad"));
  EXPECT_EQ(ui::tablet::map_bad_id(r.ui.ctx()), 502u);
  EXPECT_TRUE(r.has("map#501")) << "the list is as it was";
  // Each count adds 1 for a held entry, so 2 means that the good bytes and the broken ones both
  // stayed.
  const auto kept = r.app->core().state->read([](const state::State& s) { return s.file_data.count(501) + s.file_data.count(502); });
  EXPECT_EQ(kept, 2u) << "State is not touched";
  // Going back to 501 shows that the mark left by 502 does not block a later good map.
  ASSERT_TRUE(r.ui.click("map#501", r.draw()));
  r.frame();
  EXPECT_TRUE(r.has("tablet_image_view")) << "the good one decodes again";
}

TEST(BoardApp, TheWindowsCloseClearsTheFlagAndRepaintsTheMainWindow) {
  BoardRig r;
  r.sign_in_to_lobby([](state::State& s) { s.board_open = true; });
  r.frame();
  ASSERT_TRUE(r.has("tablet_add_map"));
  // Taken before the close and compared after it. As the flag is cleared without a new revision,
  // the main window's repaint has to be asked for separately, which the repaint list then shows.
  const auto revision = r.app->core().state->read([](const state::State& s) { return s.revision(); });
  // Empties the list of repaints asked for during sign-in, which could otherwise satisfy the check
  // below.
  r.ui.clear_repaints();
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.close_requested = true; });
  r.frame();
  EXPECT_FALSE(r.app->core().state->read([](const state::State& s) { return s.board_open; }));
  EXPECT_EQ(r.app->core().state->read([](const state::State& s) { return s.revision(); }), revision) << "no revision step";
  const auto asked = r.ui.repaints();
  EXPECT_NE(std::find(asked.begin(), asked.end(), uictx::kMainViewport), asked.end());
  // The flag is checked right after the frame that handles the close, but the board's absence only
  // after one more frame, drawn with the flag already false.
  r.frame();
  EXPECT_FALSE(r.has("tablet_add_map"));
}

}  // namespace
