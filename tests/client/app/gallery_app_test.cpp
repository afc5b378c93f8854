// The channel media window through the application object on the headless
// GUI: the header's media button opens it, and a photo tile opens the viewer
// and asks the core for the file's bytes only when the shared state does
// not hold them yet (looked up under the state lock).

#include <gtest/gtest.h>

#include "app_rig.h"

namespace {

using testapp::AppRig;

state::ChatLinePtr photo(std::uint64_t ts, std::uint64_t id, std::string name) {
  state::ChatLine l{"Оля", "", state::ChatFile{}, {}, ts, false};
  l.file->file_id = id;
  l.file->name = std::move(name);
  l.file->kind = messages::FileKind::Image;
  l.file->size = 4096;
  return state::share_line(std::move(l));
}

void signed_in_with_photos(AppRig& r) {
  r.sign_in_to_lobby([](state::State& s) {
    state::LineList l{photo(1'700'000'000'000, 21, "нет.png"), photo(1'700'000'060'000, 22, "есть.png")};
    s.lines = state::SharedBox<state::LineList>(std::move(l));
    s.file_data[22] = {1, 2, 3};  // this photo's bytes are here already
  });
}

TEST(GalleryApp, HeaderButtonOpensItAndAPhotoAsksOnlyForAbsentBytes) {
  AppRig r;
  signed_in_with_photos(r);
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  ASSERT_FALSE(r.app->main_window.dialogs.gallery_open);
  ASSERT_TRUE(r.ui.click("header_media", draw));
  EXPECT_TRUE(r.app->main_window.dialogs.gallery_open);
  r.frame();
  ASSERT_TRUE(r.ui.ctx().items().find("gallery_photo#22"));
  r.drain();

  ASSERT_TRUE(r.ui.click("gallery_photo#22", draw));
  EXPECT_EQ(r.app->main_window.media.photo_view, 22u);
  EXPECT_TRUE(r.drain_of<net::cmd::DownloadMap>().empty());

  r.app->main_window.media.photo_view.reset();  // the viewer closed
  r.frame();
  ASSERT_TRUE(r.ui.click("gallery_photo#21", draw));
  EXPECT_EQ(r.app->main_window.media.photo_view, 21u);
  EXPECT_EQ(r.drain_of<net::cmd::DownloadMap>(), (std::vector<net::cmd::DownloadMap>{{21}}));
}

TEST(GalleryApp, ClosedWhileOffline) {
  AppRig r;
  signed_in_with_photos(r);
  r.app->main_window.dialogs.gallery_open = true;
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("gallery_list"));
  r.state->change_without_repaint([](state::State& s) { s.conn_status = state::ConnStatus{}; });
  r.frame();
  r.frame();
  EXPECT_FALSE(r.app->main_window.dialogs.gallery_open);
  EXPECT_FALSE(r.ui.ctx().items().find("gallery_list"));
}

}  // namespace
