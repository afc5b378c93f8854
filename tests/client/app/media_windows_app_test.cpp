// The media windows on the application object: a picked window's region
// (normal, minimised, 15 px high, unreadable), the region picker's start
// replacing a running broadcast, Escape in the pickers with and without a
// pending confirmation, the own full screen without its picture, and the
// notice when no capture can start.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_rig.h"

namespace {

using testapp::AppRig;

struct FakeWorker : app::BroadcastWorker {
  explicit FakeWorker(int* stops) : stops_(stops) {}
  void stop() override { ++*stops_; }
  int* stops_;
};

struct Started {
  app::BroadcastKind kind;
  ui::ScreenBroadcastRequest request;
};

struct MediaRig : AppRig {
  MediaRig() {
    connect_state();
    session().auto_connect_done = true;
    seams().start_capture = [this](app::BroadcastKind k, const ui::ScreenBroadcastRequest& r) {
      started.push_back({k, r});
      return std::make_unique<FakeWorker>(&stops);
    };
  }
  std::function<void()> draw() {
    return [this] { app->update(ui.ctx()); };
  }
  void settle() {
    for (int i = 0; i < 3; ++i) frame();
  }
  std::vector<Started> started;
  int stops = 0;
};

TEST(MediaWindowsApp, APickedWindowBroadcastsItsFrameBoundsOrNoRegion) {
  struct Case {
    const char* name;
    std::optional<platform::WindowBounds> bounds;  // none: minimised, unmapped or unreadable
    std::optional<ui::ScreenArea> region;
  };
  const Case cases[] = {
      {"normal", platform::WindowBounds{100, 50, 900, 650}, ui::ScreenArea{100, 50, 800, 600}},
      {"minimised", std::nullopt, std::nullopt},
      {"15 px high", platform::WindowBounds{100, 50, 900, 65}, std::nullopt},
      {"15 px wide", platform::WindowBounds{100, 50, 115, 650}, std::nullopt},
      {"16 × 16", platform::WindowBounds{0, 0, 16, 16}, ui::ScreenArea{0, 0, 16, 16}},
  };
  constexpr std::uint64_t kHandle = 0x2a00007;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaRig r;
    auto lookup = std::make_unique<platform::FakeWindowLookup>();
    lookup->windows[kHandle] = c.bounds;
    r.seams().window_lookup = std::move(lookup);
    r.app->main_window.media.window_picker = std::vector<ui::PickableWindow>{{kHandle, "Редактор"}};
    r.app->main_window.media.broadcast_app_sound = true;
    r.settle();
    ASSERT_TRUE(r.ui.click("window#" + std::to_string(kHandle), r.draw()));
    ASSERT_EQ(r.started.size(), 1u);
    EXPECT_EQ(r.started[0].kind, app::BroadcastKind::Window{kHandle});
    EXPECT_EQ(r.started[0].request.region, c.region);
    EXPECT_TRUE(r.started[0].request.window_mode);
    EXPECT_EQ(r.started[0].request.window, kHandle);  // the handle goes along even without a region
    EXPECT_TRUE(r.started[0].request.app_sound);
    EXPECT_FALSE(r.app->main_window.media.window_picker);  // the picker closed with its answer
    EXPECT_TRUE(r.broadcast().screen_worker);
    EXPECT_EQ(r.broadcast().kind, app::BroadcastKind::Window{kHandle});
  }
}

TEST(MediaWindowsApp, ARegionReplacesTheRunningBroadcast) {
  MediaRig r;
  r.broadcast().camera_worker = std::make_unique<FakeWorker>(&r.stops);
  r.app->main_window.media.region_picker = ui::RegionPickerState{1920, 1080, {}, {}};
  r.settle();
  ASSERT_TRUE(r.ui.drag("region_frame", {100, 60}, r.draw()));
  ASSERT_TRUE(r.ui.click("region_start", r.draw()));
  EXPECT_EQ(r.stops, 1);  // the camera stopped first
  EXPECT_FALSE(r.broadcast().camera_worker);
  ASSERT_EQ(r.started.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<app::BroadcastKind::ScreenRegion>(r.started[0].kind.what));
  EXPECT_EQ(std::get<app::BroadcastKind::ScreenRegion>(r.started[0].kind.what).rect, r.started[0].request.region);
  ASSERT_TRUE(r.started[0].request.region);
  EXPECT_EQ(r.started[0].request.region->width, 400);
  EXPECT_FALSE(r.started[0].request.window_mode);
  EXPECT_TRUE(r.broadcast().screen_worker);
  EXPECT_FALSE(r.app->main_window.media.region_picker);
}

TEST(MediaWindowsApp, SourcePickerOpensTheRegionPickerAtTheScreensSize) {
  MediaRig r;
  r.broadcast().picker_open = true;
  r.settle();
  ASSERT_TRUE(r.ui.click("source_region", r.draw()));
  EXPECT_FALSE(r.broadcast().picker_open);
  ASSERT_TRUE(r.app->main_window.media.region_picker);
  EXPECT_GT(r.app->main_window.media.region_picker->screen_width, 0);
  EXPECT_GT(r.app->main_window.media.region_picker->screen_height, 0);
}

TEST(MediaWindowsApp, TheWindowPickerOffersTheLookupsWindows) {
  MediaRig r;
  auto lookup = std::make_unique<platform::FakeWindowLookup>();
  lookup->listed = {{0x1200007, "Редактор"}, {0x1400002, ""}};
  r.seams().window_lookup = std::move(lookup);
  r.broadcast().picker_open = true;
  r.settle();
  ASSERT_TRUE(r.ui.click("source_window", r.draw()));
  ASSERT_TRUE(r.app->main_window.media.window_picker);
  const auto& list = *r.app->main_window.media.window_picker;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].handle, 0x1200007u);
  EXPECT_EQ(list[0].title, "Редактор");
  EXPECT_FALSE(r.broadcast().picker_open);
  r.frame();
  EXPECT_TRUE(r.ui.hover("window#" + std::to_string(0x1400002), r.draw()));  // drawn in the picker
}

TEST(MediaWindowsApp, EscapeClosesThePickersOnlyWithoutAPendingConfirmation) {
  for (bool confirmation : {false, true}) {
    SCOPED_TRACE(confirmation);
    MediaRig r;
    auto& media = r.app->main_window.media;
    r.broadcast().picker_open = true;
    media.region_picker = ui::RegionPickerState{1920, 1080, {}, {}};
    media.window_picker = std::vector<ui::PickableWindow>{};
    media.photo_view = 9;
    r.broadcast().screen_worker = std::make_unique<FakeWorker>(&r.stops);
    if (confirmation) r.app->main_window.pending_confirm = ui::confirm::Kick{7, "Борис"};
    r.frame();
    r.ui.key(uictx::Key::Escape);
    r.frame();
    EXPECT_EQ(r.broadcast().picker_open, confirmation);
    EXPECT_EQ(media.region_picker.has_value(), confirmation);
    EXPECT_EQ(media.window_picker.has_value(), confirmation);
    EXPECT_EQ(media.photo_view.has_value(), confirmation);
    EXPECT_TRUE(r.broadcast().screen_worker);  // the own preview ignores Escape
    EXPECT_EQ(r.stops, 0);
  }
}

TEST(MediaWindowsApp, OwnFullScreenWithoutAPreviewClosesAtOnce) {
  MediaRig r;
  r.app->main_window.media.fullscreen_video = 1;  // the own user
  r.frame();
  EXPECT_FALSE(r.app->main_window.media.fullscreen_video);
}

TEST(MediaWindowsApp, WithoutCaptureTheCameraChoiceSaysSoAndStartsNothing) {
  MediaRig r;
  r.seams().start_capture = nullptr;
  r.broadcast().picker_open = true;
  r.settle();
  ASSERT_TRUE(r.ui.click("source_camera", r.draw()));
  EXPECT_FALSE(r.broadcast().camera_worker);
  EXPECT_FALSE(r.broadcast().kind);
  ASSERT_TRUE(r.app->main_window.notice);
  EXPECT_EQ(*r.app->main_window.notice, "Захват видео на этом компьютере пока недоступен");
}

TEST(MediaWindowsApp, ThePhotoBytesAreReadOnceAndAFailureIsKept) {
  MediaRig r;
  int reads = 0;
  r.seams().photo_source = [&](std::uint64_t id) -> std::optional<std::vector<std::uint8_t>> {
    ++reads;
    EXPECT_EQ(id, 9u);
    return std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0, 0};  // a broken PNG
  };
  r.app->main_window.media.photo_view = 9;
  r.frame();
  r.frame();
  for (int i = 0; i < 500 && !r.app->main_window.media.photo_failed.contains(9); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.frame();
  }
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(r.app->main_window.media.photo_failed.contains(9));
  EXPECT_TRUE(r.app->main_window.media.photo_view);  // still open, showing the failure
}

}  // namespace
