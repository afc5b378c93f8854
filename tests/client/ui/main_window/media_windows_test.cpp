// The broadcast windows and media viewers: which show and in which order,
// the camera before the screen, what Escape and a missing picture close,
// when the viewer needs a photo's bytes, the broadcast dialogs' bodies each
// window carries, and the pickers' answers through the host on HeadlessUi.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/file_picks.h"
#include "headless_ui.h"
#include "screen_states.h"
#include "imgui.h"
#include "ui/main_window/media_windows.h"

namespace {

using ui::MediaWindowId;

// Keeps only the ids, so one comparison checks both which windows are present and their order, and
// a mismatch in a title or body is left to its own assertion.
std::vector<MediaWindowId> window_ids(const std::vector<ui::MediaWindow>& w) {
  std::vector<MediaWindowId> out;
  for (const auto& x : w) out.push_back(x.id);
  return out;
}

// Makes a texture handle without pixels, enough for code that looks at presence and size. The id
// is 7 in each call, so two of these textures differ by handle or size, not by id.
uictx::TextureHandle texture(int w, int h) {
  auto t = std::make_shared<uictx::Texture>();
  t->name = "t";
  t->id = 7;
  t->width = w;
  t->height = h;
  return t;
}

TEST(MediaWindows, OwnPreviewShowsTheCameraFirstAndStopsAnEndedWorker) {
  struct Case {
    const char* name;
    // A worker flag says that a broadcast was started, running says that it still goes on. A
    // worker with running false is the ended case: no window, and stop_broadcast asks the caller
    // to clean up.
    bool camera, screen, running;
    bool shown;
    const char* title;
    bool stop;
  };
  const Case cases[] = {
      {"none", false, false, true, false, "", false},
      {"camera", true, false, true, true, "\xee\x93\x9a Моя камера", false},
      {"screen", false, true, true, true, "\xee\x8c\xae Мой экран", false},
      {"both: the camera", true, true, true, true, "\xee\x93\x9a Моя камера", false},
      {"ended by itself", false, true, false, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testui::ScreenStates st;
    ui::MediaInputs in;
    in.camera_worker = c.camera;
    in.screen_worker = c.screen;
    in.worker_running = c.running;
    in.escape = true;  // the preview does not react to Escape
    const auto v = ui::decide_media_windows({}, st, in);
    // An assertion that ends the test, because windows[0] below would read past the end of an
    // empty vector.
    ASSERT_EQ(v.windows.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      EXPECT_EQ(v.windows[0].id, MediaWindowId::OwnPreview);
      EXPECT_EQ(v.windows[0].title, c.title);
      EXPECT_FALSE(v.windows[0].picture.texture);  // "ожидание кадра…" until a frame comes
    }
    EXPECT_EQ(v.stop_broadcast, c.stop);
    EXPECT_TRUE(v.closed.empty());
  }
}

TEST(MediaWindows, AllOpenInTheirOrderAndOneEscapeClosesAllButThePreview) {
  state::StateSnapshot s;
  // The own user is 1 and the full-screen stream is user 4's, so its picture has to come from the
  // streams map and not from the own preview texture.
  s.own_user = 1;
  testui::ScreenStates st;
  st.media.photo_view = 9;
  st.media.fullscreen_video = 4;
  st.media.region_picker = ui::RegionPickerState{nullptr, 1920, 1080, {}, {}};
  // An empty list still means an open picker. Only an unset optional means closed, which is why
  // the window appears below and carries empty_text.
  st.media.window_picker = std::vector<ui::PickableWindow>{};
  const std::map<std::uint64_t, ui::VideoPicture> streams{{4, {texture(640, 360), 640, 360}}};
  ui::MediaInputs in;
  // worker_running keeps its default here. It has to count as running, since a stopped worker
  // would leave the preview out and shift each index used below.
  in.camera_worker = true;
  // Only the address is stored, so the map must outlive each decide call that uses these inputs.
  in.video_textures = &streams;
  in.broadcast_picker_open = true;
  auto v = ui::decide_media_windows(s, st, in);
  EXPECT_EQ(window_ids(v.windows), (std::vector<MediaWindowId>{MediaWindowId::OwnPreview, MediaWindowId::PhotoViewer,
                                                       MediaWindowId::FullscreenVideo, MediaWindowId::RegionPicker,
                                                       MediaWindowId::SourcePicker, MediaWindowId::WindowPicker}));
  EXPECT_EQ(v.windows[1].gui_id, "photo_view");
  EXPECT_EQ(v.windows[2].gui_id, "video_fullscreen");
  EXPECT_EQ(v.windows[2].picture.width, 640);
  EXPECT_EQ(v.windows[3].title, "\xee\x8c\xae Область экрана");
  EXPECT_EQ(v.windows[4].title, "\xee\x83\xb2 Трансляция");
  EXPECT_EQ(v.windows[5].title, "\xee\x8c\xae Окно для трансляции");
  // Each dialog carries its body, and only its own.
  EXPECT_TRUE(v.windows[3].region && !v.windows[3].source && !v.windows[3].window_list);
  EXPECT_TRUE(v.windows[4].source && !v.windows[4].region && !v.windows[4].window_list);
  EXPECT_TRUE(v.windows[5].window_list && !v.windows[5].region && !v.windows[5].source);
  EXPECT_TRUE(v.windows[5].window_list->empty_text);
  EXPECT_TRUE(v.closed.empty());

  in.escape = true;
  // The same state is decided again. The first call changed nothing in it, and this one only
  // reports in closed what should go; clearing the fields is the job of close_media_window.
  v = ui::decide_media_windows(s, st, in);
  EXPECT_EQ(window_ids(v.windows), (std::vector<MediaWindowId>{MediaWindowId::OwnPreview}));
  EXPECT_EQ(v.closed, (std::vector<MediaWindowId>{MediaWindowId::PhotoViewer, MediaWindowId::FullscreenVideo,
                                                  MediaWindowId::RegionPicker, MediaWindowId::SourcePicker,
                                                  MediaWindowId::WindowPicker}));
}

// The picture is looked up in one of two places: own_video_texture when the watched user is the
// own one, the streams map for anybody else. If that place has none, the window is not shown and
// is reported as closed in the same call.
TEST(MediaWindows, FullScreenWithoutItsPictureClosesAtOnce) {
  struct Case {
    const char* name;
    std::uint64_t user;
    bool own_texture;
    bool closes;
  };
  const Case cases[] = {
      {"own stream, no preview texture", 1, false, true},
      {"own stream with its preview", 1, true, false},
      {"a stream that has a picture", 4, false, false},
      {"a stream without a picture", 5, true, true},
  };
  state::StateSnapshot s;
  s.own_user = 1;
  const std::map<std::uint64_t, ui::VideoPicture> streams{{4, {texture(640, 360), 640, 360}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testui::ScreenStates st;
    st.media.fullscreen_video = c.user;
    ui::MediaInputs in;
    in.video_textures = &streams;
    // The last row sets it too, although user 5 is watched: the own preview must not stand in for
    // another user's missing stream.
    if (c.own_texture) in.own_video_texture = texture(320, 240);
    const auto v = ui::decide_media_windows(s, st, in);
    EXPECT_EQ(v.windows.empty(), c.closes);
    EXPECT_EQ(v.closed, c.closes ? std::vector<MediaWindowId>{MediaWindowId::FullscreenVideo} : std::vector<MediaWindowId>{});
    if (!c.closes) { EXPECT_EQ(v.windows[0].user_id, c.user); }
    // Run for the rows that stay open as well: the function clears the field whether or not there
    // is a picture.
    ui::close_media_window(st, MediaWindowId::FullscreenVideo);
    EXPECT_FALSE(st.media.fullscreen_video);
  }
}

// Bytes are needed when a photo is open, the texture held is not that photo's, and the photo has
// not failed. With photo 9 open, a texture of photo 8 still gives true, while a texture of 9 or a
// failure of 9 gives false.
TEST(MediaWindows, ThePhotoBytesAreAskedForOnlyWhileThePictureIsMissing) {
  struct Case {
    const char* name;
    // texture_of is the id of the photo that the held texture was made from. It may differ from
    // view right after a switch to another photo.
    std::optional<std::uint64_t> view, texture_of;
    bool failed;
    bool needs;
  };
  const Case cases[] = {
      {"no photo", std::nullopt, std::nullopt, false, false},
      {"new photo", 9, std::nullopt, false, true},
      {"loaded", 9, 9, false, false},
      {"another photo's picture", 9, 8, false, true},
      {"failed before", 9, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::MediaFields m;
    m.photo_view = c.view;
    if (c.texture_of) {
      m.photo_texture = texture(10, 10);
      m.photo_texture_id = c.texture_of;
    }
    if (c.failed) m.photo_failed.insert(9);
    EXPECT_EQ(ui::photo_needs_bytes(m), c.needs);
    testui::ScreenStates st;
    st.media = m;
    ui::MediaInputs in;
    // Bytes are offered in every row, so their absence from a window shows that the decision held
    // them back, not that there were none.
    in.photo_bytes = std::vector<std::uint8_t>{1, 2, 3};
    const auto v = ui::decide_media_windows({}, st, in);
    if (c.view) {
      ASSERT_EQ(v.windows.size(), 1u);
      EXPECT_EQ(v.windows[0].photo_bytes.has_value(), c.needs);  // never decoded twice
      EXPECT_EQ(v.windows[0].photo_failed, c.failed);
    }
  }
}

TEST(MediaWindows, ClosingThePhotoReleasesItsPictureAndResetsTheView) {
  testui::ScreenStates st;
  st.media.photo_view = 9;
  st.media.photo_texture = texture(10, 10);
  st.media.photo_texture_id = 9;
  // Zoom and pan are single fields used for whichever photo is open, so values left behind would
  // apply to the next one. Both start away from their rest values, which are 1 for zoom and 0 for
  // pan.
  st.media.photo_zoom = 3;
  st.media.photo_pan[0] = 40;
  ui::close_media_window(st, MediaWindowId::PhotoViewer);
  EXPECT_FALSE(st.media.photo_view);
  EXPECT_FALSE(st.media.photo_texture);
  EXPECT_FALSE(st.media.photo_texture_id);
  EXPECT_EQ(st.media.photo_zoom, 1.0f);
  EXPECT_EQ(st.media.photo_pan[0], 0.0f);
}

TEST(MediaWindows, TheDialogsBodiesFollowTheirInputs) {
  testui::ScreenStates st;
  st.media.region_picker = ui::RegionPickerState{nullptr, 1920, 1080, ui::ShotPoint{100, 100}, ui::ShotPoint{116, 300}};
  st.media.window_picker = std::vector<ui::PickableWindow>{{7, "Редактор"}};
  st.media.broadcast_app_sound = true;
  ui::MediaInputs in;
  in.broadcast_picker_open = true;
  in.camera_sound = true;
  in.display_size = {980, 660};
  in.accent = theme::rgb(96, 165, 250);
  const auto v = ui::decide_media_windows({}, st, in);
  // No worker is set and no photo or video is open, so the three dialogs take indices 0 to 2 in
  // their usual order.
  ASSERT_EQ(v.windows.size(), 3u);
  ASSERT_TRUE(v.windows[0].region);
  // Of 980 × 660 points the box leaves 80 in width and 160 in height.
  EXPECT_EQ(v.windows[0].region->box, (uictx::Vec2{900, 500}));  // fitted to the main window
  // The corners (100, 100) and (116, 300) become an origin and a size: 116 - 100 = 16 wide and 300
  // - 100 = 200 high.
  EXPECT_EQ(v.windows[0].region->selection, (ui::ScreenArea{100, 100, 16, 200}));
  // The outline is a lighter accent. Here each channel is 34 higher, 96 to 130 and 165 to 199,
  // while 250 would pass the limit and stays at 255.
  EXPECT_EQ(v.windows[0].region->outline, theme::rgb(130, 199, 255));
  ASSERT_TRUE(v.windows[1].source);
  EXPECT_TRUE(v.windows[1].source->camera_sound);
  ASSERT_TRUE(v.windows[2].window_list);
  EXPECT_TRUE(v.windows[2].window_list->app_sound);
  ASSERT_EQ(v.windows[2].window_list->rows.size(), 1u);
  // Rows are labelled by window id and not by title, so windows with equal or empty titles can
  // still be told apart.
  EXPECT_EQ(v.windows[2].window_list->rows[0].label, "window#7");
}

// ---- the bodies on HeadlessUi

struct Rig {
  // Stands in for App around the drawing: it keeps the state and inputs between frames and
  // collects the answers. It never applies closed, so a dialog stays open after its answer until a
  // test changes the state or inputs.
  testui::HeadlessUi ui{1280, 800};
  testui::ScreenStates st;
  ui::MediaInputs in = [] {
    ui::MediaInputs i;
    i.display_size = {1280, 800};
    return i;
  }();
  std::vector<ui::MediaIntents> answers;
  int decodes_asked = 0;
  // A centred window that sizes itself settles in its place over a few frames.
  void settle() {
    for (int i = 0; i < 3; ++i) ui.frame(draw());
    // Drops the answers of the settling frames, so that the next take holds only what the test
    // itself caused.
    take();
  }
  // The closure captures this, so it must not outlive the Rig. It decides afresh in each frame,
  // and what drawing writes into st, such as a drag or a pan, is seen by the next decision.
  std::function<void()> draw() {
    return [this] {
      const auto v = ui::decide_media_windows({}, st, in);
      auto out = ui::draw_media_windows(ui.ctx(), v, st);
      // The viewer's decode is App's (app::apply_picks): its job goes into the fields.
      if (out.photo_decode) {
        ++decodes_asked;
        st.media.photo_job = app::start_photo_job(out.photo_decode->photo_id, out.photo_decode->bytes, {});
      }
      answers.push_back(std::move(out));
    };
  }
  // The answers of all frames since the last call, merged.
  ui::MediaIntents take() {
    // Flags are joined with or, and for optional answers the last frame that has one wins.
    // photo_decode is not carried over, as draw has already acted on it.
    ui::MediaIntents out;
    for (auto& a : answers) {
      out.start_camera |= a.start_camera;
      out.stop_broadcast |= a.stop_broadcast;
      out.open_region_picker |= a.open_region_picker;
      out.open_window_picker |= a.open_window_picker;
      if (a.camera_sound) out.camera_sound = a.camera_sound;
      if (a.start_screen) out.start_screen = a.start_screen;
      if (a.region_picked) out.region_picked = a.region_picked;
      if (a.window_chosen) out.window_chosen = a.window_chosen;
      // Appended without removing duplicates: a window reported closed in two frames would be
      // listed twice and fail the exact comparisons in the tests.
      out.closed.insert(out.closed.end(), a.closed.begin(), a.closed.end());
    }
    answers.clear();
    return out;
  }
};

TEST(MediaBodies, SourcePickerAnswersAndClosesWithItsAnswer) {
  struct Case {
    const char* label;
    bool camera, screen, region, window;
  };
  const Case cases[] = {
      {"source_camera", true, false, false, false},
      {"source_screen", false, true, false, false},
      {"source_region", false, false, true, false},
      {"source_window", false, false, false, true},
      {"source_cancel", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new Rig for each row, since nothing here closes the picker and earlier GUI state would
    // carry over to the next click.
    Rig r;
    r.in.broadcast_picker_open = true;
    r.settle();
    ASSERT_TRUE(r.ui.click(c.label, r.draw()));
    const auto a = r.take();
    EXPECT_EQ(a.start_camera, c.camera);
    EXPECT_EQ(a.start_screen.has_value(), c.screen);
    if (c.screen) { EXPECT_EQ(*a.start_screen, ui::ScreenBroadcastRequest{}); }  // the whole screen
    EXPECT_EQ(a.open_region_picker, c.region);
    EXPECT_EQ(a.open_window_picker, c.window);
    EXPECT_EQ(a.closed, (std::vector<MediaWindowId>{MediaWindowId::SourcePicker}));
  }
}

TEST(MediaBodies, TheCameraSoundSwitchAnswersItsNewValueAndKeepsThePickerOpen) {
  Rig r;
  r.in.broadcast_picker_open = true;
  r.in.camera_sound = true;
  r.settle();
  ASSERT_TRUE(r.ui.click("source_camera_sound", r.draw()));
  const auto a = r.take();
  // The switch starts on, so one click answers false. That differs from an unset optional, which
  // means the switch was not touched.
  EXPECT_EQ(a.camera_sound, std::optional<bool>(false));
  EXPECT_FALSE(a.start_camera);
  EXPECT_FALSE(a.start_screen);
  EXPECT_TRUE(a.closed.empty());
}

TEST(MediaBodies, RegionPickerKeepsTheDragAndStartsItsRectangle) {
  Rig r;
  r.st.media.region_picker = ui::RegionPickerState{nullptr, 1920, 1080, {}, {}};
  r.settle();
  // Nothing chosen yet: "Транслировать" answers nothing.
  ASSERT_TRUE(r.ui.click("region_start", r.draw()));
  EXPECT_FALSE(r.take().start_screen);
  // A 1280 × 800 window: a box of 1000 × 620, the screenshot at s = 1000 / 1920.
  const float s = 1000.0f / 1920;
  ASSERT_TRUE(r.ui.drag("region_frame", {100, 60}, r.draw()));
  r.take();
  // Drawing keeps the drag points in the state, so the selection survives from the drag to the
  // later click on the start button.
  const auto& p = *r.st.media.region_picker;
  ASSERT_TRUE(p.drag_start && p.drag_current);
  // The drag starts at the picture's centre, the middle of the screen.
  EXPECT_NEAR(p.drag_start->x, 960, 0.5 / s);
  EXPECT_NEAR(p.drag_start->y, 540, 0.5 / s);
  const auto want = ui::region_from_drag(*p.drag_start, *p.drag_current, 1920, 1080);
  ASSERT_TRUE(want);
  // One point covers 1920 / 1000 = 1.92 pixels, so 100 points give 192, and 60 points give 115.2,
  // which becomes 115.
  EXPECT_EQ(want->width, 192);  // 100 points
  EXPECT_EQ(want->height, 115);  // 60 points
  ASSERT_TRUE(r.ui.click("region_start", r.draw()));
  const auto a = r.take();
  // The rectangle in screenshot pixels: App places it on the desktop and
  // closes the picker only once it is accepted.
  EXPECT_EQ(a.region_picked, want);
  EXPECT_FALSE(a.start_screen);
  EXPECT_TRUE(a.closed.empty());
  // "Отмена" closes it.
  ASSERT_TRUE(r.ui.click("region_cancel", r.draw()));
  EXPECT_EQ(r.take().closed, (std::vector<MediaWindowId>{MediaWindowId::RegionPicker}));
}

TEST(MediaBodies, WindowPickerAnswersTheClickedWindowWithTheSoundChoice) {
  Rig r;
  r.st.media.window_picker = std::vector<ui::PickableWindow>{{0x1200007, "Редактор"}, {0x1400002, ""}};
  r.settle();
  ASSERT_TRUE(r.ui.click("window_app_sound", r.draw()));
  // The sound choice is written straight into the state by the drawing, so it is read there and
  // not from the answers.
  EXPECT_TRUE(r.st.media.broadcast_app_sound);
  r.take();
  // The label holds the id in decimal, here window#20971522. This is the entry with the empty
  // title.
  ASSERT_TRUE(r.ui.click("window#" + std::to_string(0x1400002), r.draw()));
  const auto a = r.take();
  EXPECT_EQ(a.window_chosen, std::optional<std::uint64_t>(0x1400002));
  EXPECT_EQ(a.closed, (std::vector<MediaWindowId>{MediaWindowId::WindowPicker}));
}

TEST(MediaBodies, PhotoThatDoesNotDecodeIsRememberedAndClosedByADoubleClick) {
  Rig r;
  r.st.media.photo_view = 9;
  r.in.photo_bytes = std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  r.ui.frame(r.draw());
  EXPECT_EQ(r.decodes_asked, 1);      // the viewer asked App for the decode
  EXPECT_TRUE(r.st.media.photo_job);  // decoded off the GUI thread
  EXPECT_FALSE(ui::photo_needs_bytes(r.st.media));  // not handed over twice meanwhile
  // Waits at most 500 pauses of 10 ms, so a job that does not finish fails the check below instead
  // of looping forever. Frames go on being drawn meanwhile, as they would in the program.
  for (int i = 0; i < 500 && !r.st.media.photo_failed.contains(9); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    r.ui.frame(r.draw());
  }
  EXPECT_TRUE(r.st.media.photo_failed.contains(9));
  EXPECT_FALSE(ui::photo_needs_bytes(r.st.media));  // not tried again
  EXPECT_EQ(r.decodes_asked, 1);
  r.take();
  ASSERT_TRUE(r.ui.click("photo_view", r.draw()));
  EXPECT_TRUE(r.take().closed.empty());  // a single click keeps it
  // Moves the clock on, so that the single click above cannot count as the first half of the
  // double click.
  r.ui.advance(1.0);
  ASSERT_TRUE(r.ui.double_click("photo_view", r.draw()));
  EXPECT_EQ(r.take().closed, (std::vector<MediaWindowId>{MediaWindowId::PhotoViewer}));
}

TEST(MediaBodies, ThePhotoPansByDraggingAndKeepsItsPicture) {
  Rig r;
  r.st.media.photo_view = 9;
  r.st.media.photo_texture = texture(400, 300);
  r.st.media.photo_texture_id = 9;
  r.ui.frame(r.draw());
  ASSERT_TRUE(r.ui.drag("photo_view", {40, 20}, r.draw()));
  // The pan is in GUI points and follows the pointer one to one: a drag by (40, 20) moves the
  // picture by exactly that.
  EXPECT_EQ(r.st.media.photo_pan[0], 40.0f);
  EXPECT_EQ(r.st.media.photo_pan[1], 20.0f);
  EXPECT_EQ(r.st.media.photo_zoom, 1.0f);
  EXPECT_TRUE(r.take().closed.empty());  // a drag on the picture does not close it
  EXPECT_FALSE(ui::photo_needs_bytes(r.st.media));
}

}  // namespace
