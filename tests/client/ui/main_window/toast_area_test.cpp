// The copy toast's label and its click-through area; the stream-sound
// chip's area around the controls.

#include "ui/main_window/toast_area.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "theme/icons.h"

namespace {
namespace toast_test {

// An unset text and an empty one differ: the first gets the default wording, the second leaves
// just the check and the two spaces.
TEST(CopyToast, LabelIsTheCheckTwoSpacesAndTheText) {
  const std::string check(theme::icon::CHECK.utf8);
  struct Case {
    std::optional<std::string> text;
    std::string label;
  };
  const Case cases[] = {
      {std::nullopt, check + "  Текст скопирован"},
      {"Ссылка скопирована", check + "  Ссылка скопирована"},
      {"Пин скопирован", check + "  Пин скопирован"},
      {"", check + "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(ui::copy_toast_label(c.text), c.label);
  }
}

TEST(CopyToast, AClickOnItsSpotReachesTheButtonBehind) {
  testui::HeadlessUi ui(640, 480, false);
  int clicks = 0;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(640, 480));
    // Without NoBringToFrontOnFocus a click would raise this full-size window above the toast and
    // change what the test is about.
    ImGui::Begin("behind", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // A wide button across the toast's spot, 76 points above the bottom.
    ImGui::SetCursorScreenPos(ImVec2(0, 480 - 76 - 30));
    // The button spans y from 374 to 404 over the full width, so the centred toast has it behind
    // whatever the toast's width is.
    if (ImGui::Button("##behind", ImVec2(640, 30))) ++clicks;
    uictx::register_item(ui.ctx(), "behind");
    ImGui::End();
    ui::show_toast_area(ui.ctx(), ui::copy_toast_label(std::nullopt));
  };
  ui.frame(draw);
  ui.frame(draw);
  const auto toast = ui.ctx().items().find("copy_toast");
  const auto behind = ui.ctx().items().find("behind");
  ASSERT_TRUE(toast);
  ASSERT_TRUE(behind);
  // The toast stands over the button, centred, its bottom 76 points up.
  EXPECT_GT(toast->cy(), behind->y0);
  EXPECT_LT(toast->cy(), behind->y1);
  EXPECT_NEAR(toast->cx(), 320, 1);
  // Aims at the toast's own registered place. The count can rise only if the click passes through
  // to the button.
  ASSERT_TRUE(ui.click("copy_toast", draw));
  EXPECT_EQ(clicks, 1) << "the toast takes no input";
}

TEST(StreamSoundChip, HoldsTheControlsAndNewBroadcastersStartAtOne) {
  testui::HeadlessUi ui(640, 480, false);
  std::set<std::uint64_t> off;
  std::map<std::uint64_t, float> volumes;
  auto draw = [&] {
    const auto v = ui::decide_stream_sound_controls(12, off, volumes);
    // Decides, draws and applies in one frame, as the sets must carry each change into the next
    // decision. The first pass also enters the unknown broadcaster 12 at volume 1.
    ui::apply_stream_sound(12, ui::draw_stream_sound_chip(ui.ctx(), {100, 50}, v), off, volumes);
  };
  ui.frame(draw);
  EXPECT_EQ(volumes, (std::map<std::uint64_t, float>{{12, 1.0f}}));
  ui.frame(draw);
  const auto button = ui.ctx().items().find("stream_sound#12");
  ASSERT_TRUE(button);
  EXPECT_FLOAT_EQ(button->x0, 105);  // 5 points of margin inside the chip
  EXPECT_FLOAT_EQ(button->y0, 53);
  ASSERT_TRUE(ui.click("stream_sound#12", draw));
  // Muting is kept as membership in off, apart from the volume.
  EXPECT_EQ(off, std::set<std::uint64_t>{12});
}

}  // namespace toast_test
}  // namespace
