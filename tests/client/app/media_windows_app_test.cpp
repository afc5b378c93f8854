// The media windows on the application object: a picked window's region
// (normal, minimised, 15 px high, unreadable), the region picker's one
// screenshot (none: nothing opens; already open: only the source picker
// closes) and its start replacing a running broadcast, the camera-sound
// switch, the voice bar's broadcast button, Escape in each picker with and
// without a pending confirmation, the own full screen without its picture,
// and the notice when no capture can start.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app_rig.h"
#include "fake/fake_screen_capture.h"

namespace {

using testapp::AppRig;

// Counts stop() calls in an int that belongs to the rig, so a test can still read the count after
// the application has dropped the worker.
struct FakeWorker : app::BroadcastWorker {
  explicit FakeWorker(int* stops) : stops_(stops) {}
  void stop() override { ++*stops_; }
  int* stops_;
};

// The arguments of one start_capture call, copied so that they can be examined after the click
// that caused it.
struct Started {
  app::BroadcastKind kind;
  ui::ScreenBroadcastRequest request;
};

// An application rig in which starting a capture only records the request and hands back a
// FakeWorker. Tests put the state they need straight into the application, draw it, click, and
// then read what was started and stopped.
struct MediaRig : AppRig {
  explicit MediaRig(bool textures = false) : AppRig(1280, 800, false, textures) {
    connect_state();
    session().skip_auto_connect();
    // The lambda keeps this, so the rig has to stay where it was built. The worker it returns is
    // what fills the application's worker slot, and every one of them adds to the same stop count.
    seams().start_capture = [this](app::BroadcastKind k, const ui::ScreenBroadcastRequest& r) {
      started.push_back({k, r});
      return std::make_unique<FakeWorker>(&stops);
    };
    // One 1920 × 1080 monitor at the origin, never the tester's display.
    seams().screen_deps.capture = platform::fake::fake_screen_capture(screen);
  }
  // Given to click, drag and hover so that they can run the application's own update on the rig's
  // context.
  std::function<void()> draw() {
    return [this] { app->update(ui.ctx()); };
  }
  // Clicks find their target by item id among what was drawn, so state set by a test has to be
  // drawn before it can be clicked.
  void settle() {
    for (int i = 0; i < 3; ++i) frame();
  }
  std::vector<Started> started;
  int stops = 0;
  // The initialiser runs before the constructor body, so the pointer is already set when the fake
  // capture takes it. Being shared, the script can still be changed afterwards, for example to
  // remove the primary display.
  std::shared_ptr<platform::fake::ScreenScript> screen = std::make_shared<platform::fake::ScreenScript>();
};

// Bounds are left, top, right and bottom edges, while a region is a corner with width and height:
// {100, 50, 900, 650} becomes 900 - 100 = 800 by 650 - 50 = 600. A side of 15 pixels gives no
// region and 16 is accepted; without a region the broadcast still starts.
TEST(MediaWindowsApp, APickedWindowBroadcastsItsFrameBoundsOrNoRegion) {
  struct Case {
    const char* name;
    std::optional<platform::WindowBounds> bounds;  // none: minimised, unmapped or unreadable
    // The region expected in the request; none means the request carries the window handle alone.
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
    // A case without bounds still gets an entry for the handle, just an empty one.
    lookup->windows[kHandle] = c.bounds;
    // The lookup must be filled before this move, since the local pointer is empty afterwards.
    r.seams().window_lookup = std::move(lookup);
    // Setting the list opens the picker directly, without going through the source picker.
    r.app->main_window.media.window_picker = std::vector<ui::PickableWindow>{{kHandle, "Редактор"}};
    r.app->main_window.media.broadcast_app_sound = true;
    r.settle();
    // The item id holds the handle in decimal, so 0x2a00007 is looked up as "window#44040199".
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

// Runs once with the old worker in the camera slot and once in the screen slot, because a window
// broadcast has to displace either kind.
TEST(MediaWindowsApp, APickedWindowReplacesTheRunningBroadcast) {
  for (const bool camera : {true, false}) {
    SCOPED_TRACE(camera ? "a camera runs" : "a screen runs");
    MediaRig r;
    auto lookup = std::make_unique<platform::FakeWindowLookup>();
    lookup->windows[7] = platform::WindowBounds{0, 0, 800, 600};
    r.seams().window_lookup = std::move(lookup);
    (camera ? r.broadcast().camera_worker : r.broadcast().screen_worker) = std::make_unique<FakeWorker>(&r.stops);
    r.app->main_window.media.window_picker = std::vector<ui::PickableWindow>{{7, "Редактор"}};
    r.settle();
    ASSERT_TRUE(r.ui.click("window#7", r.draw()));
    EXPECT_EQ(r.stops, 1) << "the running broadcast stopped first";
    EXPECT_FALSE(r.broadcast().camera_worker);
    ASSERT_EQ(r.started.size(), 1u);
    // In the second pass this slot was full from the start, so there only the stop count and the
    // recorded start prove that the broadcast was replaced.
    EXPECT_TRUE(r.broadcast().screen_worker);
    EXPECT_EQ(r.broadcast().kind, app::BroadcastKind::Window{7});
  }
}

TEST(MediaWindowsApp, ARegionReplacesTheRunningBroadcast) {
  MediaRig r;
  r.broadcast().camera_worker = std::make_unique<FakeWorker>(&r.stops);
  // The picker is opened without a texture and without a selection; the 1920 × 1080 size alone is
  // what screen points are scaled to.
  r.app->main_window.media.region_picker = ui::RegionPickerState{nullptr, 1920, 1080, {}, {}};
  r.settle();
  // The drag makes the selection that region_start sends, so it has to come first. Its 60 points
  // of height come to 115.2 pixels, not a whole number, and only the width is checked below.
  ASSERT_TRUE(r.ui.drag("region_frame", {100, 60}, r.draw()));
  ASSERT_TRUE(r.ui.click("region_start", r.draw()));
  EXPECT_EQ(r.stops, 1);  // the camera stopped first
  EXPECT_FALSE(r.broadcast().camera_worker);
  ASSERT_EQ(r.started.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<app::BroadcastKind::ScreenRegion>(r.started[0].kind.what));
  // The region travels twice, inside the kind and inside the request, and the two must agree.
  EXPECT_EQ(std::get<app::BroadcastKind::ScreenRegion>(r.started[0].kind.what).rect, r.started[0].request.region);
  ASSERT_TRUE(r.started[0].request.region);
  // 100 points over a screenshot shown at 1000 / 1920 (the box of a 1280 × 800 window).
  EXPECT_EQ(r.started[0].request.region->width, 192);
  EXPECT_FALSE(r.started[0].request.window_mode);
  EXPECT_TRUE(r.broadcast().screen_worker);
  EXPECT_FALSE(r.app->main_window.media.region_picker);
}

// A 64 × 48 screenshot whose pixel (x, y) is (x, y, 200).
platform::RgbImage test_screenshot() {
  platform::RgbImage img;
  img.width = 64;
  img.height = 48;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      // Three bytes a pixel, row after row, 64 × 48 × 3 = 9216 in all. Pixel (5, 2) starts at byte
      // (2 × 64 + 5) × 3 = 399 and holds 5, 2, 200. Both coordinates stay below 64, so the
      // narrowing loses nothing.
      img.rgb.push_back(static_cast<std::uint8_t>(x));
      img.rgb.push_back(static_cast<std::uint8_t>(y));
      img.rgb.push_back(200);
    }
  return img;
}

TEST(MediaWindowsApp, TheRegionPickerOpensOverOneScreenshot) {
  // Textures are switched on here because the test checks the picker's uploaded shot, which the
  // other tests do not need.
  MediaRig r(true);
  int shots = 0;
  r.seams().screenshot = [&]() -> std::optional<platform::RgbImage> {
    ++shots;
    return test_screenshot();
  };
  r.broadcast().picker_open = true;
  r.settle();
  ASSERT_TRUE(r.ui.click("source_region", r.draw()));
  EXPECT_FALSE(r.broadcast().picker_open);
  EXPECT_EQ(shots, 1);
  ASSERT_TRUE(r.app->main_window.media.region_picker);
  // A reference into the optional, read only before the next frames are drawn: closing the picker
  // would leave it dangling.
  const auto& p = *r.app->main_window.media.region_picker;
  EXPECT_EQ(p.shot_width, 64u);
  EXPECT_EQ(p.shot_height, 48u);
  // A fresh picker has no selection until the user drags one.
  EXPECT_FALSE(p.drag_start);
  EXPECT_FALSE(p.drag_current);
  ASSERT_TRUE(p.shot);
  EXPECT_EQ(p.shot->name, "region_shot");
  EXPECT_EQ(p.shot->width, 64);
  EXPECT_EQ(p.shot->height, 48);
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_EQ(shots, 1) << "taken once, never refreshed";
  EXPECT_TRUE(r.ui.ctx().items().find("region_frame"));
}

// Covers both sources of a screenshot. In one pass the seam is set and returns nothing; in the
// other it is left unset and the rig's fake screen has its primary display removed. The source
// picker closes either way.
TEST(MediaWindowsApp, WithoutAScreenshotNothingOpensAndThePickerCloses) {
  for (const bool seam : {false, true}) {
    SCOPED_TRACE(seam ? "the screenshot fails" : "no way to take one");
    MediaRig r;
    int shots = 0;
    if (seam)
      r.seams().screenshot = [&]() -> std::optional<platform::RgbImage> {
        ++shots;
        return std::nullopt;
      };
    else
      r.screen->primary.reset();  // no display to take it from
    r.broadcast().picker_open = true;
    r.settle();
    ASSERT_TRUE(r.ui.click("source_region", r.draw()));
    EXPECT_FALSE(r.broadcast().picker_open);
    EXPECT_FALSE(r.app->main_window.media.region_picker);
    // The counter belongs to the seam, so it stays at 0 in the pass where the seam was never set.
    EXPECT_EQ(shots, seam ? 1 : 0);
    // The item list shows what was last drawn, so a frame is needed before absence means anything.
    r.frame();
    EXPECT_FALSE(r.ui.ctx().items().find("region_frame"));
  }
}

TEST(MediaWindowsApp, AScreenshotOfTheWrongSizeOpensNothing) {
  MediaRig r;
  r.seams().screenshot = [] {
    platform::RgbImage img = test_screenshot();
    // Leaves 9215 bytes where 64 × 48 pixels need 9216, so the data no longer matches the stated
    // size.
    img.rgb.pop_back();
    return std::optional(img);
  };
  r.broadcast().picker_open = true;
  r.settle();
  ASSERT_TRUE(r.ui.click("source_region", r.draw()));
  EXPECT_FALSE(r.app->main_window.media.region_picker);
}

TEST(MediaWindowsApp, WhileTheRegionPickerIsOpenTheChoiceOnlyClosesTheSourcePicker) {
  MediaRig r;
  int shots = 0;
  r.seams().screenshot = [&]() -> std::optional<platform::RgbImage> {
    ++shots;
    return test_screenshot();
  };
  // Opened with a size and a selection that test_screenshot() could not produce, so a replaced
  // picker would be noticed.
  r.app->main_window.media.region_picker = ui::RegionPickerState{nullptr, 1920, 1080, ui::ShotPoint{100, 100}, ui::ShotPoint{400, 300}};
  r.broadcast().picker_open = true;
  r.settle();
  ASSERT_TRUE(r.ui.click("source_region", r.draw()));
  EXPECT_FALSE(r.broadcast().picker_open);
  EXPECT_EQ(shots, 0);
  ASSERT_TRUE(r.app->main_window.media.region_picker);
  // A newly opened picker would be 64 wide and have no drag start.
  EXPECT_EQ(r.app->main_window.media.region_picker->shot_width, 1920u);  // the open one, as it was
  EXPECT_EQ(r.app->main_window.media.region_picker->drag_start, (ui::ShotPoint{100, 100}));
}

// The switch is off at first, so the first click must give true and the second false. It sits
// among the sources but is an option, not a choice: no capture starts.
TEST(MediaWindowsApp, TheCameraSoundSwitchFlipsTheOptionAndStartsNothing) {
  MediaRig r;
  r.broadcast().picker_open = true;
  r.settle();
  ASSERT_TRUE(r.ui.click("source_camera_sound", r.draw()));
  EXPECT_TRUE(r.broadcast().camera_sound);
  EXPECT_TRUE(r.started.empty());
  EXPECT_FALSE(r.broadcast().camera_worker);
  EXPECT_TRUE(r.broadcast().picker_open) << "the picker stays for the choice";
  ASSERT_TRUE(r.ui.click("source_camera_sound", r.draw()));
  EXPECT_FALSE(r.broadcast().camera_sound);
  EXPECT_TRUE(r.started.empty());
}

TEST(MediaWindowsApp, TheVoiceBarsBroadcastButtonOpensAndClosesThePicker) {
  // The plain rig is enough, as no capture is started; the voice bar is reached by signing in to
  // the lobby.
  AppRig r;
  r.sign_in_to_lobby();
  auto draw = [&] { r.app->update(r.ui.ctx()); };
  ASSERT_TRUE(r.ui.click("voice_bar:broadcast", draw));
  EXPECT_TRUE(r.broadcast().picker_open);
  for (int i = 0; i < 3; ++i) r.frame();
  EXPECT_TRUE(r.ui.ctx().items().find("source_camera"));
  ASSERT_TRUE(r.ui.click("voice_bar:broadcast", draw));
  EXPECT_FALSE(r.broadcast().picker_open);
  r.frame();
  EXPECT_FALSE(r.ui.ctx().items().find("source_camera"));
}

TEST(MediaWindowsApp, TheWindowPickerOffersTheLookupsWindows) {
  MediaRig r;
  auto lookup = std::make_unique<platform::FakeWindowLookup>();
  // The second window has no title and must be offered all the same.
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
  // Shows that the untitled window has a row that can be pointed at, found by its handle as
  // "window#20971522".
  EXPECT_TRUE(r.ui.hover("window#" + std::to_string(0x1400002), r.draw()));  // drawn in the picker
}

// Everything is open at once, and a single Escape closes all of it unless a confirmation is
// pending. The expected open state therefore equals the confirmation flag in each check.
TEST(MediaWindowsApp, EscapeClosesThePickersOnlyWithoutAPendingConfirmation) {
  for (bool confirmation : {false, true}) {
    SCOPED_TRACE(confirmation);
    MediaRig r;
    auto& media = r.app->main_window.media;
    r.broadcast().picker_open = true;
    media.region_picker = ui::RegionPickerState{nullptr, 1920, 1080, {}, {}};
    // An empty list still counts as an open picker; only a missing one is closed.
    media.window_picker = std::vector<ui::PickableWindow>{};
    media.photo_view = 9;
    r.broadcast().screen_worker = std::make_unique<FakeWorker>(&r.stops);
    if (confirmation) r.app->main_window.pending_confirm = ui::confirm::Kick{7, "Борис"};
    // Draws the open dialogs before the key arrives; the frame after the key is the one that
    // handles it.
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

// Each dialog alone, so that no other window stands in for it.
TEST(MediaWindowsApp, EachPickerKeepsOpenOnEscapeWhileAConfirmationIsPending) {
  enum class Which { Source, Window, Region };
  for (const Which which : {Which::Source, Which::Window, Which::Region}) {
    for (const bool confirmation : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(which)) + (confirmation ? " with a confirmation" : " alone"));
      MediaRig r;
      auto& media = r.app->main_window.media;
      // The id of an item that the chosen dialog draws, used to tell whether it is on the screen.
      const char* item = nullptr;
      switch (which) {
        case Which::Source:
          r.broadcast().picker_open = true;
          item = "source_camera";
          break;
        case Which::Window:
          media.window_picker = std::vector<ui::PickableWindow>{{5, "Редактор"}};
          item = "window#5";
          break;
        case Which::Region:
          media.region_picker = ui::RegionPickerState{nullptr, 1920, 1080, ui::ShotPoint{1, 1}, ui::ShotPoint{500, 500}};
          item = "region_frame";
          break;
      }
      if (confirmation) r.app->main_window.pending_confirm = ui::confirm::Kick{7, "Борис"};
      r.settle();
      ASSERT_TRUE(r.ui.ctx().items().find(item));
      r.ui.key(uictx::Key::Escape);
      r.frame();
      // The other two were never opened in this pass, so this is the state of the dialog under
      // test.
      const bool open = r.broadcast().picker_open || media.window_picker || media.region_picker;
      EXPECT_EQ(open, confirmation);
      // The frame that handled Escape may have drawn the dialog before closing it, so the items
      // are checked one frame later.
      r.frame();
      EXPECT_EQ(r.ui.ctx().items().find(item).has_value(), confirmation);
      if (confirmation) {
        EXPECT_FALSE(r.app->main_window.pending_confirm) << "the Escape went to the confirmation: it cancelled it";
        EXPECT_TRUE(r.started.empty());
      }
    }
  }
}

TEST(MediaWindowsApp, OwnFullScreenWithoutAPreviewClosesAtOnce) {
  MediaRig r;
  r.app->main_window.media.fullscreen_video = 1;  // the own user
  // No worker runs, so there is no own picture to show, and one update is enough to clear the
  // field.
  r.frame();
  EXPECT_FALSE(r.app->main_window.media.fullscreen_video);
}

TEST(MediaWindowsApp, WithoutCaptureTheCameraChoiceSaysSoAndStartsNothing) {
  MediaRig r;
  // Calling an empty std::function throws, so the application has to test for it before starting.
  r.seams().start_capture = nullptr;
  r.broadcast().picker_open = true;
  r.settle();
  ASSERT_TRUE(r.ui.click("source_camera", r.draw()));
  EXPECT_FALSE(r.broadcast().camera_worker);
  // The kind must stay unset too, or the state would claim a broadcast that has no worker.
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
  // The failure can arrive later than the frame that read the bytes, so this keeps drawing for up
  // to 500 × 10 ms = 5 s and leaves as soon as it is recorded.
  for (int i = 0; i < 500 && !r.app->main_window.media.photo_failed.contains(9); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.frame();
  }
  // Counts over all the frames above, the waiting ones included: neither a pending nor a failed
  // photo is read again.
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(r.app->main_window.media.photo_failed.contains(9));
  EXPECT_TRUE(r.app->main_window.media.photo_view);  // still open, showing the failure
}

}  // namespace
