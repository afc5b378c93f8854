// The palette, the accent table, the colour arithmetic and the visuals
// derived from them, with the look's own worked numbers.

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "theme/palette.h"
#include "theme/theme.h"

namespace {

using theme::Colour;
using theme::Palette;

// Spells out all four channels as decimal text, alpha last, so a failed comparison prints both
// colours in full: Colour{85, 59, 0, 89} becomes "(85, 59, 0, 89)".
std::string show(Colour c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
         std::to_string(c.a) + ")";
}

// Comparing the texts means all four channels must match, alpha too. Being a macro, it makes gtest
// report the line of the test that used it, not a line in a shared helper.
#define EXPECT_COLOUR(actual, expected) EXPECT_EQ(show(actual), show(expected))

// The order is part of the contract, because callers pick an accent by index: index 3 must stay
// 0x60A5FA and index 7 must stay 0xF87171, as the Install tests also expect. Moving a row changes
// the colour behind a given index.
TEST(Palette, AccentTableInItsStoredOrder) {
  struct Row {
    const char* name;
    std::uint32_t rgb;
  };
  const Row rows[] = {{"Оранжевый", 0xF2A900}, {"Зелёный", 0x46C46E}, {"Бирюза", 0x22C1C4}, {"Синий", 0x60A5FA},
                      {"Фиолет", 0xA78BFA},    {"Розовый", 0xF05BA6}, {"Янтарь", 0xF59E0B}, {"Красный", 0xF87171}};
  // This stops the test on a wrong size, since the loop below indexes eight entries and would read
  // past the end of a shorter table.
  ASSERT_EQ(theme::ACCENTS.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(theme::ACCENTS[i].name, rows[i].name);
    EXPECT_EQ(theme::ACCENTS[i].rgb, rows[i].rgb);
    // User marks mask their own index to the table, whatever the accent.
    EXPECT_COLOUR(theme::accent_colour(static_cast<std::uint32_t>(i + 8)), theme::from_hex(rows[i].rgb));
  }
}

TEST(Palette, MixLightenAndFadeWithTheWorkedNumbers) {
  struct Case {
    const char* what;
    Colour got, want;
  };
  const Colour red = theme::from_hex(0xF87171), orange = theme::from_hex(0xF2A900);
  // The three operations round differently. mix truncates. fade scales all four channels, alpha
  // included, and rounds: orange at 0.35 gives 242 * 0.35 = 84.7 -> 85, 59.15 -> 59, and alpha
  // 89.25 -> 89. lighten adds 34 to each channel after the cap, so red's 113 becomes 147 while its
  // 248 is held to 221 and ends at 255.
  const Case cases[] = {
      {"hovered fill, red", theme::mix(Palette::BG, red, 0.2f), theme::rgb(58, 33, 37)},
      {"lighten red", theme::lighten(red), theme::rgb(255, 147, 147)},
      {"selection fill, orange", theme::mix(Palette::BG, orange, 0.2f), theme::rgb(57, 44, 14)},
      {"window stroke, orange", theme::fade(orange, 0.35f), Colour{85, 59, 0, 89}},
      // lighten caps at 255 through min(channel, 221) + 34.
      {"lighten at the cap", theme::lighten(Colour{221, 222, 0, 10}), theme::rgb(255, 255, 34)},
      {"mix end t=0", theme::mix(Palette::BG, red, 0.0f), Palette::BG},
      {"mix end t=1", theme::mix(Palette::BG, red, 1.0f), red},
      // The pressed accent button: mix(BG, accent, 0.68), truncated.
      {"pressed button, orange", theme::mix(Palette::BG, orange, 0.68f), theme::rgb(168, 119, 5)},
      {"fade to nothing", theme::fade(Palette::TEXT, 0.0f), Colour{0, 0, 0, 0}},
      {"fade 1 keeps", theme::fade(Palette::ONLINE, 1.0f), Palette::ONLINE},
      // Rounded, not truncated: 255 * 0.5 + 0.5 = 128.
      {"fade rounds", theme::fade(Colour{255, 1, 3, 255}, 0.5f), Colour{128, 1, 2, 128}},
      // Out-of-range mixes clamp.
      {"mix clamps", theme::mix(Palette::BG, theme::rgb(255, 255, 255), 2.0f), theme::rgb(255, 255, 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_COLOUR(c.got, c.want);
  }
}

TEST(Palette, VisualsOfAnAccent) {
  const Colour red = theme::from_hex(0xF87171);
  const theme::Visuals v = theme::build_visuals(red);
  EXPECT_COLOUR(v.text, Palette::TEXT);
  EXPECT_COLOUR(v.noninteractive.bg_fill, Palette::RAISED);
  EXPECT_COLOUR(v.noninteractive.bg_stroke.colour, theme::fade(red, 0.22f));
  EXPECT_COLOUR(v.inactive.bg_fill, Palette::HOVER);
  EXPECT_COLOUR(v.inactive.bg_stroke.colour, Palette::BORDER);
  // The literals here and for the hovered foreground stroke are the worked results for red from
  // the test above, so a wrong blend inside build_visuals can't hide behind the same wrong helper.
  EXPECT_COLOUR(v.hovered.bg_fill, theme::rgb(58, 33, 37));
  EXPECT_EQ(v.hovered.bg_stroke.width, 1.5f);
  EXPECT_COLOUR(v.hovered.fg_stroke.colour, theme::rgb(255, 147, 147));
  EXPECT_COLOUR(v.active.bg_fill, red);
  EXPECT_COLOUR(v.open.bg_stroke.colour, Palette::BORDER);
  EXPECT_COLOUR(v.selection_stroke.colour, theme::lighten(red));
  EXPECT_COLOUR(v.hyperlink, red);
  EXPECT_COLOUR(v.extreme_bg, Palette::BG);
  EXPECT_COLOUR(v.window_stroke.colour, theme::fade(red, 0.35f));
  EXPECT_EQ(v.window_rounding, 10.0f);
  EXPECT_COLOUR(v.panel_fill, Palette::PANEL);
  // The five widget states share one rounding, and each state's weak fill equals its normal fill;
  // a state given a new bg_fill needs the same weak_bg_fill.
  for (const auto* w : {&v.noninteractive, &v.inactive, &v.hovered, &v.active, &v.open}) {
    EXPECT_EQ(w->rounding, 6.0f);
    EXPECT_COLOUR(w->weak_bg_fill, w->bg_fill);
  }
}

class Install : public ::testing::Test {
 protected:
  testui::HeadlessUi ui_;
  ImGuiStyle& style() {
    // ImGui::GetStyle() returns the style of whichever context is current, so this fixture's
    // context has to be selected first.
    ui_.ctx().make_current();
    return ImGui::GetStyle();
  }
  // Rounds ImGui's float channels to 8 bits each, giving the packed form theme::im returns, so the
  // two compare exactly.
  static std::uint32_t packed(const ImVec4& c) { return ImGui::ColorConvertFloat4ToU32(c); }
};

TEST_F(Install, AccentIndexOutsideTheTable) {
  // Starting from blue rather than row 0 lets the next step tell "kept the accent" from "fell back
  // to orange".
  theme::install(ui_.ctx(), 3);
  EXPECT_EQ(theme::accent_rgb(), 0x60A5FAu);
  // install keeps the current accent for an unknown index ...
  theme::install(ui_.ctx(), 200);
  EXPECT_EQ(theme::accent_rgb(), 0x60A5FAu);
  // ... set_accent falls back to orange, re-applies and asks for a repaint.
  ui_.clear_repaints();
  // 8 is the first index past the table.
  theme::set_accent(ui_.ctx(), 8);
  EXPECT_EQ(theme::accent_rgb(), 0xF2A900u);
  EXPECT_COLOUR(theme::accent(), theme::rgb(0xF2, 0xA9, 0x00));
  EXPECT_EQ(packed(style().Colors[ImGuiCol_ButtonActive]), theme::im(theme::rgb(0xF2, 0xA9, 0x00)));
  // The repaint list was cleared just before set_accent, so the single entry comes from that call
  // alone.
  ASSERT_EQ(ui_.repaints().size(), 1u);
  EXPECT_EQ(ui_.repaints()[0], uictx::kMainViewport);
  theme::set_accent(ui_.ctx(), 7);
  EXPECT_EQ(theme::accent_rgb(), 0xF87171u);
  EXPECT_EQ(packed(style().Colors[ImGuiCol_ButtonHovered]), theme::im(theme::rgb(58, 33, 37)));
  EXPECT_EQ(theme::visuals(), theme::build_visuals(theme::from_hex(0xF87171)));
  // Accent getters such as accent_rgb() take no context, so the test ends with the accent back on
  // row 0.
  theme::set_accent(ui_.ctx(), 0);
}

TEST_F(Install, StyleSpacingFontsAndDarkColours) {
  theme::install(ui_.ctx(), 0);
  ImGuiStyle& st = style();
  EXPECT_EQ(st.ItemSpacing.x, 8);
  EXPECT_EQ(st.ItemSpacing.y, 6);
  EXPECT_EQ(st.FramePadding.x, 12);
  EXPECT_EQ(st.FramePadding.y, 8);
  EXPECT_EQ(st.WindowPadding.x, 12);
  EXPECT_EQ(st.WindowPadding.y, 12);
  EXPECT_EQ(st.WindowRounding, 10);
  EXPECT_EQ(st.FrameRounding, 6);
  EXPECT_EQ(packed(st.Colors[ImGuiCol_WindowBg]), theme::im(Palette::RAISED));
  EXPECT_EQ(packed(st.Colors[ImGuiCol_FrameBg]), theme::im(Palette::BG));
  EXPECT_EQ(packed(st.Colors[ImGuiCol_Separator]), theme::im(theme::fade(theme::accent(), 0.22f)));
  EXPECT_EQ(packed(st.Colors[ImGuiCol_Text]), theme::im(Palette::TEXT));
  // Unnamed colours keep ImGui's dark ones.
  ImGuiStyle dark;
  // Passing a destination fills this local style and leaves the current context's colours alone.
  ImGui::StyleColorsDark(&dark);
  EXPECT_EQ(packed(st.Colors[ImGuiCol_PlotHistogram]), packed(dark.Colors[ImGuiCol_PlotHistogram]));
  // The text styles find fonts of their sizes in the shared atlas.
  struct Want {
    theme::TextStyle s;
    float size;
  };
  for (const Want w : {Want{theme::TextStyle::Heading, 22}, Want{theme::TextStyle::Body, 15},
                       Want{theme::TextStyle::Button, 15}, Want{theme::TextStyle::Monospace, 13},
                       Want{theme::TextStyle::Small, 13}}) {
    ImFont* f = theme::text_font(w.s);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FontSize, w.size);
  }
  // Both styles are 13 points, so the size check above can't tell them apart; they must be
  // different fonts.
  EXPECT_NE(theme::text_font(theme::TextStyle::Monospace), theme::text_font(theme::TextStyle::Small));
  // Text drawn without pushing a font therefore comes out in the Body style.
  EXPECT_EQ(ImGui::GetIO().FontDefault, theme::text_font(theme::TextStyle::Body));
}

}  // namespace
