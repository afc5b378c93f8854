// The full-window views and the feedback dialog on the application object:
// the viewer's bytes come from the received files and a 6,000 × 4,000 JPEG
// becomes a 4,096 × 2,731 texture, decoded once; a reset lets a failed
// photo be tried again; the full-screen view's statistics come from the
// decode table; the drop hint shows while files are dragged; a feedback
// send goes out, closes the window and thanks; the feedback screenshot is
// chosen and read by App.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_rig.h"
#include "fake/fake_file_dialog.h"
#include "scratch.h"
#include "ui/feedback/feedback.h"
#include "files/jpeg_codec.h"
#include "textures/avatar/avatar.h"

namespace {

using testapp::AppRig;

std::vector<std::uint8_t> gradient_jpeg(std::uint32_t w, std::uint32_t h) {
  files::Image img;
  img.width = w;
  img.height = h;
  img.layout = files::PixelLayout::Rgb8;
  img.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(x * 255 / w);
      p[1] = static_cast<std::uint8_t>(y * 255 / h);
      p[2] = 128;
    }
  return files::encode_jpeg_baseline(img, 80).value();
}

// Frames until the viewer has its picture or has failed (bounded: 60 s).
void settle_viewer(AppRig& r) {
  auto& m = r.app->main_window.media;
  for (int i = 0; i < 6000; ++i) {
    r.frame();
    if (!m.photo_job && (m.photo_texture || !m.photo_failed.empty())) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FAIL() << "the viewer's worker did not finish";
}

TEST(ViewsApp, TheViewerDecodesTheReceivedPhotoOnceIntoAFittedTexture) {
  AppRig r(1280, 800, false, true);
  std::atomic<int> decodes{0};
  r.seams().photo_decoder = [&](std::span<const std::uint8_t> b) {
    ++decodes;
    return avatar::decode_image(b);
  };
  const auto jpeg = gradient_jpeg(6000, 4000);
  r.sign_in_to_lobby([&](state::State& s) { s.file_data[31] = jpeg; });
  r.app->main_window.media.photo_view = 31;
  r.frame();
  EXPECT_TRUE(r.app->main_window.media.photo_job);  // the frame did not decode it
  EXPECT_TRUE(r.ui.ctx().items().find("photo_loading"));  // "Загружаю фото…" meanwhile
  settle_viewer(r);
  const auto& m = r.app->main_window.media;
  ASSERT_TRUE(m.photo_texture);
  EXPECT_EQ(m.photo_texture_id, 31u);
  EXPECT_EQ(m.photo_texture->width, 4096);
  EXPECT_EQ(m.photo_texture->height, 2731);
  EXPECT_EQ(m.photo_texture->name, "photo_31");
  for (int i = 0; i < 5; ++i) r.frame();
  EXPECT_EQ(decodes, 1);
  // A double click closes the viewer and lets its picture go.
  r.ui.advance(1.0);
  ASSERT_TRUE(r.ui.double_click("photo_view", [&] { r.app->update(r.ui.ctx()); }));
  r.frame();
  EXPECT_FALSE(r.app->main_window.media.photo_view);
  EXPECT_FALSE(r.app->main_window.media.photo_texture);
}

TEST(ViewsApp, NoBytesYetKeepsLoadingAndAResetRetriesAFailedPhoto) {
  AppRig r(1280, 800, false, true);
  r.sign_in_to_lobby();
  r.app->main_window.media.photo_view = 40;  // not received
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_FALSE(r.app->main_window.media.photo_job);
  EXPECT_TRUE(r.ui.ctx().items().find("photo_loading"));
  // Garbage arrives: it fails once and is not tried again.
  r.state->change_without_repaint([](state::State& s) { s.file_data[40] = {'n', 'o', 'p', 'e'}; });
  settle_viewer(r);
  EXPECT_TRUE(r.app->main_window.media.photo_failed.contains(40));
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("photo_failed"));  // "Не удалось открыть фото"
  EXPECT_FALSE(ui::photo_needs_bytes(r.app->main_window.media));
  // The connection's reset empties the failures: the photo is asked for again.
  r.app->reset_connection_caches();
  EXPECT_TRUE(r.app->main_window.media.photo_failed.empty());
  EXPECT_TRUE(ui::photo_needs_bytes(r.app->main_window.media));
}

TEST(ViewsApp, TheFullScreenViewShowsTheStreamsStatisticsAndClosesWithoutAPicture) {
  AppRig r;
  r.sign_in_to_lobby();
  auto t = std::make_shared<uictx::Texture>();
  t->width = 1280;
  t->height = 720;
  r.app->broadcast.video_textures[2] = ui::VideoPicture{t, 1280, 720};
  {
    auto& table = *r.app->broadcast.video_tables.requests;
    std::lock_guard lock(table.mutex);
    table.map[2].width = 1280;
    table.map[2].height = 720;
    table.map[2].fps = 30;
    table.map[2].loss = 11;
  }
  r.app->main_window.media.fullscreen_video = 2;
  r.frame();
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("video_stats"));
  EXPECT_TRUE(r.ui.ctx().items().find("stream_sound#2"));
  // The picture is gone from the map: the view closes.
  r.app->broadcast.video_textures.erase(2);
  r.frame();
  EXPECT_FALSE(r.app->main_window.media.fullscreen_video);
}

// The full-screen view's sound controls reach the voice engine: a new
// broadcaster is heard at 1.0, the button switches the sound off and on
// again, the slider's volume is what the mixer reads.
TEST(ViewsApp, TheFullScreenViewsSoundControlsSetTheVoiceEnginesStreamVolumes) {
  AppRig r(1280, 800, /*with_voice_prefs=*/true);
  r.sign_in_to_lobby();
  auto t = std::make_shared<uictx::Texture>();
  t->width = 1280;
  t->height = 720;
  r.app->broadcast.video_textures[2] = ui::VideoPicture{t, 1280, 720};
  r.app->main_window.media.fullscreen_video = 2;
  auto volumes = [&] { return r.voice->read([](const state::VoicePrefs& p) { return p.stream_volumes; }); };
  r.frame();
  r.frame();
  EXPECT_EQ(volumes(), (std::map<std::uint64_t, float>{{2, 1.0f}}));
  EXPECT_FLOAT_EQ(r.app->broadcast.stream_volume.at(2), 1.0f);

  auto frame = [&] { r.app->update(r.ui.ctx()); };
  ASSERT_TRUE(r.ui.click("stream_sound#2", frame));
  EXPECT_TRUE(r.app->broadcast.stream_sound_off.count(2));
  EXPECT_TRUE(volumes().empty()) << "switched off, the mixer must not hear it";
  r.frame();
  ASSERT_TRUE(r.ui.click("stream_sound#2", frame));
  EXPECT_FALSE(r.app->broadcast.stream_sound_off.count(2));
  EXPECT_EQ(volumes(), (std::map<std::uint64_t, float>{{2, 1.0f}}));

  r.frame();
  ASSERT_TRUE(r.ui.drag("stream_volume#2", {-4000, 0}, frame));
  EXPECT_FLOAT_EQ(r.app->broadcast.stream_volume.at(2), 0.0f);
  EXPECT_EQ(volumes(), (std::map<std::uint64_t, float>{{2, 0.0f}}));
}

TEST(ViewsApp, TheDropHintShowsWhileFilesAreDraggedOverTheWindow) {
  AppRig r;
  r.sign_in_to_lobby();
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.files_hovered = true; });
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("file_drop_hint"));
  r.ui.ctx().report([](uictx::ViewportInfo& v) { v.files_hovered = false; });
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("file_drop_hint"));
}

struct CountingWorker : app::BroadcastWorker {
  explicit CountingWorker(int* stops) : stops_(stops) {}
  void stop() override { ++*stops_; }
  int* stops_;
};

TEST(ViewsApp, TheOwnTilesButtonsStopEverySourceAndKeepThePickerOpen) {
  AppRig r;
  r.sign_in_to_lobby();
  int stops = 0;
  r.broadcast().camera_worker = std::make_unique<CountingWorker>(&stops);
  r.broadcast().screen_worker = std::make_unique<CountingWorker>(&stops);
  r.broadcast().picker_open = true;
  r.app->apply_own_tile(true, false);  // "Источник" with the picker open
  EXPECT_TRUE(r.broadcast().picker_open);
  EXPECT_EQ(stops, 0);
  r.app->apply_own_tile(false, false);
  EXPECT_TRUE(r.broadcast().picker_open);
  r.app->apply_own_tile(false, true);  // "Стоп": both sources at once
  EXPECT_EQ(stops, 2);
  EXPECT_FALSE(r.broadcast().camera_worker);
  EXPECT_FALSE(r.broadcast().screen_worker);
  r.app->apply_own_tile(true, false);
  EXPECT_TRUE(r.broadcast().picker_open);
}

TEST(ViewsApp, AFeedbackSendGoesOutClosesTheWindowAndThanks) {
  AppRig r;
  r.sign_in_to_lobby();
  r.app->main_window.dialogs.feedback_open = true;
  r.app->feedback.feedback_text = "Кнопка «Стоп» не видна на тёмной теме";
  r.app->feedback.feedback_is_bug = true;
  for (int i = 0; i < 3; ++i) r.frame();
  r.drain();
  // The log's folder goes to the file manager through the spawn seam.
  std::vector<std::pair<std::string, std::string>> spawned;
  r.seams().spawn = [&](const std::string& p, const std::string& a) { spawned.emplace_back(p, a); };
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  ASSERT_TRUE(r.ui.click("feedback_log_folder", draw));
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].first, "xdg-open");
  EXPECT_EQ(spawned[0].second, ui::client_log_path().parent_path().string());
  ASSERT_TRUE(r.ui.click("feedback_send", draw));
  const auto sent = r.drain_of<net::cmd::Feedback>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].text.starts_with("Кнопка «Стоп» не видна на тёмной теме"));
  EXPECT_EQ(sent[0].kind, 1);
  EXPECT_FALSE(r.app->main_window.dialogs.feedback_open);
  ASSERT_TRUE(r.app->main_window.notice);
  EXPECT_EQ(*r.app->main_window.notice, "Отзыв отправлен — спасибо!");
  EXPECT_NEAR(r.app->main_window.notice_until - r.ui.now(), 25.0, 1.0);
  EXPECT_TRUE(r.app->feedback.feedback_text.empty());
  EXPECT_TRUE(r.app->feedback.feedback_is_bug);
}

// The screenshot button goes through App: its chooser opens on App's
// FileDialog, the chosen file is read and compressed off the GUI thread
// (frames go on meanwhile), the attachment lands in App's feedback state;
// a file too large takes it away again and says so for 25 s.
TEST(ViewsApp, TheFeedbackScreenshotIsChosenAndReadByApp) {
  tal_test::ScratchDir dir;
  const auto good = dir.path() / "shot.jpg";
  {
    const auto jpeg = gradient_jpeg(1600, 900);
    std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  }
  const auto huge = dir.path() / "huge.png";
  { std::ofstream(huge, std::ios::binary).put('x'); }
  std::filesystem::resize_file(huge, 30'000'000);
  AppRig r;
  auto fake = std::make_unique<platform::FakeFileDialog>();
  platform::FakeFileDialog* chooser = fake.get();
  r.files().dialog = std::move(fake);
  r.sign_in_to_lobby();
  r.app->main_window.dialogs.feedback_open = true;
  for (int i = 0; i < 3; ++i) r.frame();
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  ASSERT_TRUE(r.ui.click("feedback_attach_shot", draw));
  ASSERT_EQ(chooser->open_count(), 1u);
  ASSERT_EQ(chooser->requests().back().filters.size(), 1u);
  EXPECT_EQ(chooser->requests().back().filters[0].name, "Изображения");
  EXPECT_EQ(chooser->requests().back().filters[0].patterns.size(), 4u);
  // A second click while the chooser is open opens none.
  ASSERT_TRUE(r.ui.click("feedback_attach_shot", draw));
  EXPECT_EQ(chooser->requests().size(), 1u);
  ASSERT_TRUE(chooser->choose({good}));
  for (int i = 0; i < 2000 && !r.app->feedback.feedback_screenshot; ++i) {
    r.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(r.app->feedback.feedback_screenshot);
  EXPECT_LE(r.app->feedback.feedback_screenshot->size(), ui::kFeedbackShotBudget);
  EXPECT_FALSE(r.picks().feedback_shot_busy());
  r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("feedback_shot_attached"));
  // Too large: the attachment goes, the notice says why.
  ASSERT_TRUE(r.ui.click("feedback_attach_shot", draw));
  ASSERT_TRUE(chooser->choose({huge}));
  for (int i = 0; i < 2000 && r.app->feedback.feedback_screenshot; ++i) {
    r.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(r.app->feedback.feedback_screenshot);
  ASSERT_TRUE(r.app->main_window.notice);
  EXPECT_EQ(*r.app->main_window.notice, ui::kShotTooLarge);
  EXPECT_NEAR(r.app->main_window.notice_until - r.ui.now(), 25.0, 1.0);
}

}  // namespace
