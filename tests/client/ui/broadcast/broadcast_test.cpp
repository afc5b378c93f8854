// The broadcast dialogs: the source picker's rows and answers (the
// camera-sound switch starts nothing), the window picker's titles cut by
// characters rather than bytes, its empty list and its scroll area, the
// region selection's box, scale, clamped points, rounded rectangle, size
// label and colours, and a drag over the screenshot confirmed on the
// headless GUI.

#include "ui/broadcast/broadcast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "headless_ui.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "layout_audit.h"
#include "theme/theme.h"

namespace {

// Counts repetitions of the piece, not characters or bytes: repeat("aЯ", 30) is 60 characters in
// 90 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// ---------------------------------------------------------------- decides

TEST(BroadcastPicker, RowsInTheirOrderWithTheirTexts) {
  // The switch's state is the one thing that may differ between the two passes; the texts and
  // labels must be the same in both.
  for (const bool sound : {false, true}) {
    SCOPED_TRACE(sound);
    const auto v = ui::decide_broadcast_picker(sound);
    EXPECT_EQ(v.prompt, "Что транслировать:");
    EXPECT_EQ(v.camera.text, "\xee\x93\x9a Камера");  // U+E4DA
    EXPECT_EQ(v.camera.label, "source_camera");
    EXPECT_EQ(v.camera_sound_text, "Звук с камеры (микрофон)");
    EXPECT_EQ(v.camera_sound, sound);
    EXPECT_EQ(v.screen.text, "\xee\x8c\xae Весь экран");  // U+E32E
    EXPECT_EQ(v.screen.label, "source_screen");
    EXPECT_EQ(v.region.text, "Область экрана…");
    EXPECT_EQ(v.region.label, "source_region");
    EXPECT_EQ(v.window.text, "Окно приложения…");
    EXPECT_EQ(v.window.label, "source_window");
    EXPECT_EQ(v.cancel.text, "Отмена");
    EXPECT_EQ(v.cancel.label, "source_cancel");
  }
}

// Up to 60 characters a title stays whole; a longer one keeps its first 57 and gets "…", so 61
// characters become 58.
TEST(WindowPicker, TitlesAreCutByCharactersNotBytes) {
  struct Case {
    const char* name;
    std::string title, shown;
  };
  const std::string cyr60 = repeat("ж", 60);  // 120 bytes
  // 30 pairs and the emoji make 61 characters in 94 bytes. The first 57 are 28 pairs and one more
  // "a", so the cut falls inside a pair but never inside a character.
  const std::string mixed61 = repeat("aЯ", 30) + "😀";  // 1- , 2- and 4-byte characters
  const Case cases[] = {
      {"60 Cyrillic characters: whole", cyr60, cyr60},
      {"61 Cyrillic characters: 57 and …", repeat("ж", 61), repeat("ж", 57) + "…"},
      {"61 mixed characters", mixed61, repeat("aЯ", 28) + "a…"},
      {"61 ASCII characters", std::string(61, 'x'), std::string(57, 'x') + "…"},
      {"ill-formed bytes shown as U+FFFD", "Окно \xff\xfe", "Окно \xef\xbf\xbd\xef\xbf\xbd"},
      {"short", "Редактор", "Редактор"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::shorten_window_title(c.title), c.shown);
  }
}

// n rows take n × 28 + (n - 1) × 6. Twenty would need 560 + 114 = 674, so the limit of 360
// applies, or the display height less kWindowPickerChrome where that is smaller. Two rows, 62, are
// the floor for a long list, and a display height of 0 sets no limit.
TEST(WindowPicker, RowsLabelsAndTheListsHeight) {
  struct Case {
    const char* name;
    std::size_t windows;
    float display_height;
    float height;
  };
  const Case cases[] = {
      {"no windows", 0, 660, 0},
      {"one", 1, 660, 28},
      {"three: rows and the gaps between them", 3, 660, 3 * 28 + 2 * 6},
      {"twenty: the area stops at 360 and scrolls", 20, 660, 360},
      {"twenty, no display given", 20, 0, 360},
      {"twenty in a 480 high window: the dialog keeps on the display", 20, 480, 480 - ui::kWindowPickerChrome},
      {"twenty in a tiny window: still two rows", 20, 200, 2 * 28 + 6},
      {"three in a 480 high window: as they are", 3, 480, 3 * 28 + 2 * 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ui::PickableWindow> list;
    // Handles start at 0x1000 rather than 0, so a row that carried its index instead of its handle
    // would fail.
    for (std::size_t i = 0; i < c.windows; ++i) list.push_back({0x1000 + i, "Окно " + std::to_string(i)});
    const auto v = ui::decide_window_picker(list, true, c.display_height);
    EXPECT_EQ(v.prompt, "Выбери окно — транслироваться будет оно и следовать за ним.");
    EXPECT_EQ(v.empty_text.has_value(), c.windows == 0);
    if (v.empty_text) { EXPECT_EQ(*v.empty_text, "Подходящих окон не найдено."); }
    ASSERT_EQ(v.rows.size(), c.windows);
    for (std::size_t i = 0; i < c.windows; ++i) {
      EXPECT_EQ(v.rows[i].handle, 0x1000 + i);
      // The label holds the handle in decimal, 0x1000 giving "window#4096", so rows stay distinct
      // even when two windows share a title.
      EXPECT_EQ(v.rows[i].label, "window#" + std::to_string(0x1000 + i));
      EXPECT_EQ(v.rows[i].text, "Окно " + std::to_string(i));
    }
    EXPECT_FLOAT_EQ(v.list_height, c.height);
    EXPECT_EQ(v.app_sound_text, "Транслировать со звуком этого приложения");
    EXPECT_EQ(v.app_sound_hint, "Канал услышит звук выбранного окна вместе с твоим голосом.");
    EXPECT_TRUE(v.app_sound);
  }
}

// The box is the main window less 80 across and 160 down, held to 320–1000 by 240–620. For example
// 980 × 660 gives 900 × 500, while 300 × 300 would give 220 × 140 and is raised to 320 × 240. The
// last case meets the lower limit in width and the upper one in height.
TEST(RegionSelect, TheBoxFollowsTheMainWindowWithinItsLimits) {
  struct Case {
    uictx::Vec2 main, box;
  };
  const Case cases[] = {
      {{980, 660}, {900, 500}},  {{300, 300}, {320, 240}},   {{720, 480}, {640, 320}},
      {{1920, 1080}, {1000, 620}}, {{1080, 780}, {1000, 620}}, {{400, 1000}, {320, 620}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.main.x) + "x" + std::to_string(c.main.y));
    EXPECT_EQ(ui::region_box(c.main), c.box);
  }
}

TEST(RegionSelect, TheScreenshotIsShownWholeAtTheSmallerRatio) {
  ui::RegionSelectInputs in;
  in.shot_width = 1920;
  in.shot_height = 1080;
  in.main_size = {980, 660};
  const auto v = ui::decide_region_select(in);
  EXPECT_EQ(v.box, (uictx::Vec2{900, 500}));
  // The width alone would allow 900 / 1920 ≈ 0.469; the smaller ratio keeps the whole screenshot
  // inside the box, leaving its width at 1920 × 0.463 ≈ 888.9.
  EXPECT_NEAR(v.scale, 500.0 / 1080, 1e-6);  // ≈ 0.463: the height limits it
  EXPECT_NEAR(v.image.x, 888.9, 0.1);
  EXPECT_NEAR(v.image.y, 500, 1e-3);
  // A side of 0 counts as 1 instead of dividing by zero.
  EXPECT_FLOAT_EQ(ui::region_scale({900, 500}, 0, 1000), 0.5f);
  // Both sides count as 1, so the ratios are 900 and 500 and the smaller one is taken.
  EXPECT_FLOAT_EQ(ui::region_scale({900, 500}, 0, 0), 500.0f);
}

// A rectangle needs at least 16 screenshot pixels each way, measured after clamping and rounding.
// The corners may come in either order; the result starts at the top left.
TEST(RegionSelect, TheDraggedRectangleItsLabelAndTheStartButton) {
  struct Case {
    const char* name;
    ui::ShotPoint from, to;
    std::optional<ui::ScreenArea> area;
    const char* label;
  };
  // The size is rounded from the exact difference, not taken between rounded corners. In the
  // halves case 26 - 10.5 = 15.5 gives 16, whereas 26 - 11 would give 15 and refuse the rectangle.
  const Case cases[] = {
      {"15 wide: too narrow", {100, 100}, {115, 300}, std::nullopt, nullptr},
      {"16 wide", {100, 100}, {116, 300}, ui::ScreenArea{100, 100, 16, 200}, "16×200 @ 100,100"},
      {"right to left: the same rectangle", {116, 300}, {100, 100}, ui::ScreenArea{100, 100, 16, 200}, "16×200 @ 100,100"},
      {"15 high", {100, 100}, {400, 115}, std::nullopt, nullptr},
      {"halves round away from zero", {10.5f, 20.5f}, {26.0f, 40.0f}, ui::ScreenArea{11, 21, 16, 20}, "16×20 @ 11,21"},
      {"15.5 wide rounds up to 16", {100, 100}, {115.5f, 300}, ui::ScreenArea{100, 100, 16, 200}, "16×200 @ 100,100"},
      {"outside the image: clamped to it", {-50, -20}, {5000, 5000}, ui::ScreenArea{0, 0, 1920, 1080},
       "1920×1080 @ 0,0"},
      {"a click", {300, 300}, {300, 300}, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::RegionSelectInputs in;
    in.shot_width = 1920;
    in.shot_height = 1080;
    in.main_size = {980, 660};
    in.drag_start = c.from;
    in.drag_current = c.to;
    const auto v = ui::decide_region_select(in);
    EXPECT_EQ(v.selection, c.area);
    // The same drag goes through the bare function too, so the dialog's decision and
    // region_from_drag cannot drift apart.
    EXPECT_EQ(ui::region_from_drag(c.from, c.to, 1920, 1080), c.area);
    EXPECT_EQ(v.size_label.has_value(), c.label != nullptr);
    // The guard keeps a missing label a plain failure of the check above instead of reading an
    // empty optional.
    if (c.label && v.size_label) { EXPECT_EQ(*v.size_label, c.label); }
    EXPECT_EQ(v.confirm.start_enabled, c.area.has_value());
    EXPECT_TRUE(v.span) << "the rectangle is drawn, valid or not";
  }
  // Without both points nothing is drawn or offered.
  ui::RegionSelectInputs in;
  in.shot_width = 1920;
  in.shot_height = 1080;
  // Only the start is set; drag_current stays empty, so there is no second corner.
  in.drag_start = ui::ShotPoint{10, 10};
  const auto v = ui::decide_region_select(in);
  EXPECT_FALSE(v.span);
  EXPECT_FALSE(v.selection);
  EXPECT_FALSE(v.confirm.start_enabled);
}

// The image's corner is subtracted and the rest divided by the scale: (140 - 40) / 0.5 = 200 and
// (120 - 70) / 0.5 = 100. Each axis is clamped on its own, and the upper limit is 1920 itself, not
// 1919, so a drag can take in the full width.
TEST(RegionSelect, PointerToScreenshotPixelsIsClampedToTheImage) {
  struct Case {
    const char* name;
    uictx::Vec2 pointer;
    ui::ShotPoint want;
  };
  // The image's corner at (40, 70), half a point per pixel, 1920 × 1080.
  const Case cases[] = {
      {"inside", {140, 120}, {200, 100}},
      {"left of and above the image", {0, 0}, {0, 0}},
      {"past the far corner", {2000, 900}, {1920, 1080}},
      {"past the right only", {1500, 120}, {1920, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::shot_point(c.pointer, {40, 70}, 0.5f, 1920, 1080), c.want);
  }
}

// Worked for the second accent: 96 + 34 = 130, and 250 is first held to 221, so it ends at 255
// without overflowing. The fill takes 96 × 0.12 + 0.5 = 12.02, cut to 12, so its colour channels
// are already scaled down along with the alpha.
TEST(RegionSelect, OutlineIsTheLightenedAccentAndTheFillItAtAlpha31) {
  struct Case {
    theme::Colour accent, outline, fill;
  };
  const Case cases[] = {
      // orange: each channel up to 221, then + 34; × 0.12 + 0.5 truncated, alpha 31
      {theme::rgb(242, 169, 0), theme::rgb(255, 203, 34), theme::Colour{29, 20, 0, 31}},
      {theme::rgb(96, 165, 250), theme::rgb(130, 199, 255), theme::Colour{12, 20, 30, 31}},
  };
  for (const auto& c : cases) {
    // Neither a screenshot nor a drag is given: the colours depend on the accent alone.
    ui::RegionSelectInputs in;
    in.accent = c.accent;
    const auto v = ui::decide_region_select(in);
    EXPECT_EQ(v.outline, c.outline);
    EXPECT_EQ(v.fill, c.fill);
  }
}

// ---------------------------------------------------------------- draws

// A dialog as the main window hosts them: centred, sized to its content.
void in_dialog(const char* id, float min_content, const std::function<void()>& body) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // ImGui's size constraints cover the whole window, so the padding of both sides is added to
  // leave min_content for the content itself.
  const float min_width = min_content + 2 * ImGui::GetStyle().WindowPadding.x;
  // The pivot of 0.5 puts the window's middle, not its corner, at the display's centre. Setting it
  // on each frame keeps the dialog centred while its size still adapts to the content.
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0), ImVec2(FLT_MAX, FLT_MAX));
  // Only a starting size; from then on the auto-resize flag fits the window to its content.
  ImGui::SetNextWindowSize(ImVec2(min_width, 240), ImGuiCond_Once);
  ImGui::Begin(id, nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  body();
  // ImGui wants End for each Begin, whatever Begin returned, so the result is not looked at.
  ImGui::End();
}

// Decides and draws the source picker afresh on each frame and collects the answers. A test calls
// settle(), lets HeadlessUi act with draw() as the frame body, then reads the outcome with take().
// Answers are not fed back, so camera_sound stays as the test set it.
struct SourceRig {
  testui::HeadlessUi ui{980, 660};
  bool camera_sound = false;
  std::vector<ui::BroadcastPickerIntents> answers;
  // The closure refers to this rig, so it must not outlive it.
  std::function<void()> draw() {
    return [this] {
      in_dialog("source", ui::kPickerMinWidth, [this] {
        answers.push_back(ui::draw_broadcast_picker(ui.ctx(), ui::decide_broadcast_picker(camera_sound)));
      });
    };
  }
  // An auto-sized, centred window needs a few frames before its items stop moving; a click aimed
  // at earlier positions could miss. Answers from these frames are dropped so that take() reports
  // the action alone.
  void settle() {
    for (int i = 0; i < 3; ++i) ui.frame(draw());
    answers.clear();
  }
  // One action can span several frames, and the answer may fall in one of them. The flags are
  // therefore joined over all collected frames, and the list is emptied for the next action.
  ui::BroadcastPickerIntents take() {
    ui::BroadcastPickerIntents out;
    for (const auto& a : answers) {
      out.start_camera |= a.start_camera;
      out.start_screen |= a.start_screen;
      out.open_region |= a.open_region;
      out.open_window |= a.open_window;
      out.close |= a.close;
      // Copied only when set, so a later frame without an answer does not wipe out the switch's
      // new value.
      if (a.camera_sound) out.camera_sound = a.camera_sound;
    }
    answers.clear();
    return out;
  }
};

// Each row gets a rig of its own, so nothing carries over from the click before. Cancel answers
// with close alone.
TEST(BroadcastPickerDraw, EachRowAnswersAndCloses) {
  struct Case {
    const char* label;
    bool camera, screen, region, window;
  };
  const Case cases[] = {
      {"source_camera", true, false, false, false},  {"source_screen", false, true, false, false},
      {"source_region", false, false, true, false},  {"source_window", false, false, false, true},
      {"source_cancel", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SourceRig r;
    r.settle();
    ASSERT_TRUE(r.ui.click(c.label, r.draw()));
    const auto a = r.take();
    EXPECT_EQ(a.start_camera, c.camera);
    EXPECT_EQ(a.start_screen, c.screen);
    EXPECT_EQ(a.open_region, c.region);
    EXPECT_EQ(a.open_window, c.window);
    EXPECT_FALSE(a.camera_sound);
    EXPECT_TRUE(a.close);
  }
}

TEST(BroadcastPickerDraw, TheCameraSoundSwitchFlipsTheOptionAndStartsNothing) {
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before);
    SourceRig r;
    r.camera_sound = before;
    r.settle();
    ASSERT_TRUE(r.ui.click("source_camera_sound", r.draw()));
    const auto a = r.take();
    ASSERT_TRUE(a.camera_sound);
    // The answer carries the wanted state, not a mere "toggled". As the rig does not store it,
    // later frames still draw the old state and the result remains !before.
    EXPECT_EQ(*a.camera_sound, !before);
    EXPECT_FALSE(a.start_camera || a.start_screen || a.open_region || a.open_window);
    EXPECT_FALSE(a.close) << "the picker stays open for the choice";
  }
}

// Sizes are read from the items recorded while drawing, with half a point of tolerance for
// positions that fall between whole points.
TEST(BroadcastPickerDraw, BigButtonsAre244x32AndTheContentAtLeast260Wide) {
  SourceRig r;
  r.settle();
  const auto& items = r.ui.ctx().items();
  float left = 1e9f, right = -1e9f;
  for (const char* label : {"source_camera", "source_screen", "source_region", "source_window"}) {
    SCOPED_TRACE(label);
    const auto b = items.find(label);
    ASSERT_TRUE(b);
    EXPECT_NEAR(b->x1 - b->x0, 244, 0.5);
    EXPECT_NEAR(b->y1 - b->y0, 32, 0.5);
  }
  const auto sw = items.find("source_camera_sound");
  ASSERT_TRUE(sw);
  left = sw->x0;
  right = sw->x1;
  EXPECT_GE(right - left, 260 - 0.5) << "the switch spans the content";
  // Top to bottom in the table's order.
  const char* order[] = {"source_camera", "source_camera_sound", "source_screen", "source_region", "source_window",
                         "source_cancel"};
  // A row must begin where the one above it ends or lower, give or take half a point. Comparing
  // neighbours proves the whole order and that no two rows overlap.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_GT(items.find(order[i])->y0, items.find(order[i - 1])->y1 - 0.5f);
  }
}

// The same pattern as SourceRig for the window list. app_sound is an input only: a click on the
// switch shows in the answers and does not change the field. The 660 passed as display height
// matches the headless display.
struct WindowRig {
  testui::HeadlessUi ui{980, 660};
  std::vector<ui::PickableWindow> list;
  bool app_sound = false;
  std::vector<ui::WindowPickerIntents> answers;
  std::function<void()> draw() {
    return [this] {
      in_dialog("windows", ui::kWindowPickerMinWidth,
                [this] { answers.push_back(ui::draw_window_picker(ui.ctx(), ui::decide_window_picker(list, app_sound, 660))); });
    };
  }
  void settle() {
    for (int i = 0; i < 3; ++i) ui.frame(draw());
    answers.clear();
  }
  // Keeps the last choice and the last switch state that were set; frames without one leave them
  // alone.
  ui::WindowPickerIntents take() {
    ui::WindowPickerIntents out;
    for (const auto& a : answers) {
      if (a.chosen) out.chosen = a.chosen;
      if (a.app_sound) out.app_sound = a.app_sound;
      out.close |= a.close;
    }
    answers.clear();
    return out;
  }
};

TEST(WindowPickerDraw, ARowChoosesItsWindowTheSwitchFlipsTheSoundCancelCloses) {
  WindowRig r;
  // The middle title has 80 characters and is shown shortened, yet its row is still found and
  // chosen, because label and answer go by the handle.
  r.list = {{0x1200007, "Редактор"}, {0x1400002, repeat("ж", 80)}, {0x1600001, "Браузер"}};
  r.settle();
  ASSERT_TRUE(r.ui.click("window_app_sound", r.draw()));
  auto a = r.take();
  // The switch starts at false, so one click asks for true; it neither picks a window nor closes
  // the dialog.
  EXPECT_EQ(a.app_sound, std::optional<bool>(true));
  EXPECT_FALSE(a.chosen);
  EXPECT_FALSE(a.close);
  ASSERT_TRUE(r.ui.click("window#" + std::to_string(0x1400002), r.draw()));
  a = r.take();
  EXPECT_EQ(a.chosen, std::optional<std::uint64_t>(0x1400002));
  EXPECT_TRUE(a.close);
  ASSERT_TRUE(r.ui.click("window_cancel", r.draw()));
  a = r.take();
  EXPECT_FALSE(a.chosen);
  EXPECT_TRUE(a.close);
}

// Three rows need 3 × 28 + 2 × 6 = 96 and fit. Twenty-five need 700 + 144 = 844, so the area stays
// at its limit and scrolls.
TEST(WindowPickerDraw, RowsAre340x28InAScrollAreaOfAtMost360) {
  struct Case {
    std::size_t windows;
    bool scrolls;
  };
  for (const Case c : {Case{3, false}, Case{25, true}}) {
    SCOPED_TRACE(c.windows);
    WindowRig r;
    for (std::size_t i = 0; i < c.windows; ++i) r.list.push_back({0x100 + i, "Окно номер " + std::to_string(i)});
    r.settle();
    // The first row is measured because it is at the top of the area, in view without scrolling.
    const auto first = r.ui.ctx().items().find("window#" + std::to_string(0x100));
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->x1 - first->x0, 340, 0.5);
    EXPECT_NEAR(first->y1 - first->y0, 28, 0.5);
    // GImGui is a global pointer to the current context, and each rig has its own, so the right
    // one must be selected before its windows are walked.
    r.ui.ctx().make_current();
    ImGuiWindow* area = nullptr;
    // ImGui builds a child window's name from its parent's name, its own id and a hash, so it is
    // found by a fragment. Active leaves out windows that were not drawn in the latest frame.
    for (ImGuiWindow* w : GImGui->Windows)
      if (std::string_view(w->Name).find("/window_list_") != std::string_view::npos && w->Active) area = w;
    ASSERT_TRUE(area);
    EXPECT_LE(area->Size.y, 360.5f);
    EXPECT_EQ(area->ScrollbarY, c.scrolls);
    // The vertical bar takes width from the rows; if they did not allow for it, a second,
    // horizontal bar would appear.
    EXPECT_FALSE(area->ScrollbarX) << "the rows fit beside the scroll bar";
    // The switch, hint and cancel come after the area, not over it.
    const auto sw = r.ui.ctx().items().find("window_app_sound");
    ASSERT_TRUE(sw);
    EXPECT_GE(sw->y0, area->Pos.y + area->Size.y);
  }
}

// Every title reads whole (a descender too) or ends in "…", and a cut
// title is told whole on hover; a whole one shows no tooltip.
TEST(WindowPickerDraw, TitlesReadWholeOrCutWithTheWholeTitleOnHover) {
  WindowRig r;
  const std::string long_title = "Карта местности — схема высот и подходов к мосту через реку, версия от вторника";
  // Installed before the first frame, because the text widths, and with them where a title is cut,
  // depend on the fonts.
  theme::install(r.ui.ctx(), 0);  // the application's fonts, Cyrillic included
  r.list = {{0x1200007, "Терминал"}, {0x1400002, long_title}};
  r.settle();
  // text_runs() takes no context, so the rig's own has to be current when it is called.
  r.ui.ctx().make_current();
  const auto runs = testui::text_runs();
  const auto faults = testui::audit_text(runs, r.ui.ctx().items());
  EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
  // Stays false unless the run starting with "Карта" ends in "…". That character is three bytes in
  // UTF-8, hence the comparison of the last three.
  bool cut = false;
  for (const auto& run : runs)
    if (run.text.rfind("Карта", 0) == 0) cut = run.text.size() >= 3 && run.text.compare(run.text.size() - 3, 3, "…") == 0;
  EXPECT_TRUE(cut);
  // Hovers the row, draws one more frame with the pointer resting there, then joins the text found
  // in ImGui's tooltip windows, whose names begin with "##Tooltip". An empty result means that no
  // tooltip was drawn.
  auto tooltip = [&](const std::string& label) {
    EXPECT_TRUE(r.ui.hover(label, r.draw()));
    r.ui.frame(r.draw());
    r.ui.ctx().make_current();
    std::string told;
    for (const auto& run : testui::text_runs())
      if (run.window.rfind("##Tooltip", 0) == 0) told += run.text;
    return told;
  };
  // A long title may be wrapped into several runs, so the checks look for its first and last words
  // instead of the exact string. The last word is one the cut row cannot show.
  const std::string told = tooltip("window#" + std::to_string(0x1400002));
  EXPECT_EQ(told.rfind("Карта", 0), 0u) << told;
  EXPECT_NE(told.find("вторника"), std::string::npos) << told;
  // Moving on to the short title also shows that the earlier tooltip has gone.
  EXPECT_EQ(tooltip("window#" + std::to_string(0x1200007)), "");
}

TEST(WindowPickerDraw, AnEmptyListShowsNoRowsButTheSwitchAndCancel) {
  WindowRig r;
  r.settle();
  // rfind with position 0 tests for a prefix: it gives 0 only when the label begins with
  // "window#".
  for (const auto& i : r.ui.ctx().items().all()) EXPECT_NE(i.label.rfind("window#", 0), 0u) << i.label;
  EXPECT_TRUE(r.ui.ctx().items().find("window_app_sound"));
  ASSERT_TRUE(r.ui.click("window_cancel", r.draw()));
  EXPECT_TRUE(r.take().close);
}

// Unlike the other two rigs this one feeds answers back: the drag's points return to the inputs,
// so the next frame's decision sees the rectangle. Tests may also preset points or a refusal in
// the inputs.
struct RegionRig {
  testui::HeadlessUi ui{980, 660};
  ui::RegionSelectInputs in;
  std::vector<ui::RegionSelectIntents> answers;
  // A 1920 × 1080 screenshot in a 980 × 660 window gives the 900 × 500 box and a scale of about
  // 0.463.
  RegionRig() {
    in.shot_width = 1920;
    in.shot_height = 1080;
    in.main_size = {980, 660};
  }
  // The host's part: the drag's points go back into the inputs.
  std::function<void()> draw() {
    return [this] {
      // No minimum width is asked for: the picture sets the dialog's width.
      in_dialog("region", 0, [this] {
        auto a = ui::draw_region_select(ui.ctx(), ui::decide_region_select(in));
        // A frame without a drag leaves the stored points alone. Otherwise the rectangle would be
        // lost before the pointer reached the start button.
        if (a.drag_start) in.drag_start = a.drag_start;
        if (a.drag_current) in.drag_current = a.drag_current;
        answers.push_back(a);
      });
    };
  }
  void settle() {
    for (int i = 0; i < 3; ++i) ui.frame(draw());
    answers.clear();
  }
  // The drag points are not merged here, since draw() has already put them into the inputs.
  ui::RegionSelectIntents take() {
    ui::RegionSelectIntents out;
    for (const auto& a : answers) {
      if (a.confirmed) out.confirmed = a.confirmed;
      out.close |= a.close;
    }
    answers.clear();
    return out;
  }
};

TEST(RegionSelectDraw, ADragOverTheScreenshotThenStartGivesItsRectangle) {
  RegionRig r;
  r.settle();
  const auto frame = r.ui.ctx().items().find("region_frame");
  ASSERT_TRUE(frame);
  // The box is the one region_box gives for 980 × 660; the scale turns points on the display into
  // screenshot pixels and back.
  const float s = ui::region_scale({900, 500}, 1920, 1080);
  EXPECT_NEAR(frame->x1 - frame->x0, 1920 * s, 0.5);
  EXPECT_NEAR(frame->y1 - frame->y0, 500, 0.5);
  // Nothing dragged yet: "Транслировать" does nothing, no size shows.
  EXPECT_FALSE(r.ui.ctx().items().find("region_size"));
  // The button is there to be clicked even while it is disabled; the check is that no rectangle
  // comes out.
  ASSERT_TRUE(r.ui.click("region_start", r.draw()));
  EXPECT_FALSE(r.take().confirmed);
  // A click alone on the picture starts no rectangle.
  ASSERT_TRUE(r.ui.click("region_frame", r.draw()));
  EXPECT_FALSE(r.in.drag_start);
  // From the picture's centre, 100 × 60 points right and down.
  ASSERT_TRUE(r.ui.drag("region_frame", {100, 60}, r.draw()));
  ASSERT_TRUE(r.in.drag_start && r.in.drag_current);
  const float cx = (frame->x0 + frame->x1) / 2, cy = (frame->y0 + frame->y1) / 2;
  // The pointer sits on whole points: half a point is about a pixel of the screenshot.
  const double px = 0.5 / s;
  // The drag begins at the frame's centre, so the expected start is half the frame's size divided
  // by the scale, about (960, 540).
  EXPECT_NEAR(r.in.drag_start->x, (cx - frame->x0) / s, px);
  EXPECT_NEAR(r.in.drag_start->y, (cy - frame->y0) / s, px);
  EXPECT_NEAR(r.in.drag_current->x - r.in.drag_start->x, 100 / s, px);
  EXPECT_NEAR(r.in.drag_current->y - r.in.drag_start->y, 60 / s, px);
  // Computed from the points the rig really stored, not the ideal ones, so the confirmed rectangle
  // can be compared exactly further down.
  const auto want = ui::region_from_drag(*r.in.drag_start, *r.in.drag_current, 1920, 1080);
  ASSERT_TRUE(want);
  EXPECT_NEAR(want->width, 216, 1);  // 100 / 0.463
  // 60 / 0.463 ≈ 129.6, which rounds to 130; the tolerance covers the whole-point pointer.
  EXPECT_NEAR(want->height, 130, 1);
  // Drops the drag's answers so that the next take() covers the start button alone.
  r.take();
  // Each frame decides before it draws, so points stored in the last frame of a drag show their
  // size label only one frame later.
  r.ui.frame(r.draw());
  EXPECT_TRUE(r.ui.ctx().items().find("region_size"));
  ASSERT_TRUE(r.ui.click("region_start", r.draw()));
  const auto a = r.take();
  EXPECT_EQ(a.confirmed, want);
  EXPECT_FALSE(a.close) << "the owner closes the dialog once it accepts the rectangle";
}

TEST(RegionSelectDraw, ARefusalShowsAboveTheFooterAndTheDialogStays) {
  RegionRig r;
  r.in.drag_start = ui::ShotPoint{100, 100};
  r.in.drag_current = ui::ShotPoint{500, 400};
  r.settle();
  EXPECT_FALSE(r.ui.ctx().items().find("region_refusal")) << "nothing refused yet";
  // Set after a first settled layout, so the refusal's absence is checked with the very same
  // rectangle; the second settle() lets the dialog take its new height.
  r.in.refusal = "Выделенная область не на экране — выдели её заново.";
  r.settle();
  const auto& items = r.ui.ctx().items();
  const auto refusal = items.find("region_refusal"), frame = items.find("region_frame"), start = items.find("region_start");
  ASSERT_TRUE(refusal && frame && start);
  // Top to bottom: picture, refusal, footer. The point of slack in the next check allows the text
  // to touch the buttons.
  EXPECT_GT(refusal->y0, frame->y1);
  EXPECT_LT(refusal->y1, start->y0 + 1);
  // The decision hands the text through unchanged.
  EXPECT_EQ(ui::decide_region_select(r.in).refusal, r.in.refusal);
  ASSERT_TRUE(r.ui.click("region_start", r.draw()));
  const auto a = r.take();
  EXPECT_TRUE(a.confirmed) << "a new try is still offered";
  EXPECT_FALSE(a.close);
}

TEST(RegionSelectDraw, ADragPastThePictureStopsAtItsEdgeAndANewDragReplacesTheOld) {
  RegionRig r;
  r.settle();
  // 2000 points from the centre leaves the picture, and the 980 × 660 display too, in both
  // directions, so the clamp acts on both axes.
  ASSERT_TRUE(r.ui.drag("region_frame", {2000, 2000}, r.draw()));
  ASSERT_TRUE(r.in.drag_current);
  EXPECT_EQ(*r.in.drag_current, (ui::ShotPoint{1920, 1080}));
  // Copied, because the second drag overwrites the stored start.
  const ui::ShotPoint first = *r.in.drag_start;
  ASSERT_TRUE(r.ui.drag("region_frame", {-2000, -2000}, r.draw()));
  EXPECT_EQ(*r.in.drag_current, (ui::ShotPoint{0, 0}));
  EXPECT_NEAR(r.in.drag_start->x, first.x, 0.5);  // both drags start at the centre
  r.take();
  r.ui.frame(r.draw());
  ASSERT_TRUE(r.ui.click("region_start", r.draw()));
  const auto a = r.take();
  ASSERT_TRUE(a.confirmed);
  // The second drag runs from about (960, 540) up to (0, 0), so its end, not its start, is the
  // rectangle's corner. Getting 0, 0 shows that the corners were put in order and that the first
  // drag's rectangle is gone.
  EXPECT_EQ(a.confirmed->x, 0);
  EXPECT_EQ(a.confirmed->y, 0);
}

TEST(RegionSelectDraw, TheFooterEndsAtTheRightWithCancelLast) {
  RegionRig r;
  // A rectangle large enough to be valid, 400 × 300, is preset because the size label is drawn
  // only for a selection.
  r.in.drag_start = ui::ShotPoint{100, 100};
  r.in.drag_current = ui::ShotPoint{500, 400};
  r.settle();
  const auto& items = r.ui.ctx().items();
  const auto frame = items.find("region_frame"), size = items.find("region_size"), start = items.find("region_start"),
             cancel = items.find("region_cancel");
  ASSERT_TRUE(frame && size && start && cancel);
  // Left to right the footer holds the size, the start button and cancel, none of them
  // overlapping.
  EXPECT_LT(size->x1, start->x0);
  EXPECT_LT(start->x1, cancel->x0);
  EXPECT_NEAR(cancel->x1, frame->x1, 1.5) << "the row ends where the picture does";
  EXPECT_GT(start->y0, frame->y1);
  ASSERT_TRUE(r.ui.click("region_cancel", r.draw()));
  const auto a = r.take();
  EXPECT_TRUE(a.close);
  // Cancel closes without an answer even though a valid rectangle is selected.
  EXPECT_FALSE(a.confirmed);
}

}  // namespace
