// The pictures of the channel list and the forms: the theme chips (colours,
// which chip shows its theme's icon, the icon's room in the chip), the
// picture square of a channel row (emblem, theme icon or placeholder, the
// lock badge) and which textures the drawn rows ask for.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"
#include "theme/palette.h"
#include "ui/channel_list/channel_list.h"
#include "ui/channel_list/theme_picker.h"

namespace {

uictx::TextureHandle texture(std::uint32_t id) {
  auto t = std::make_shared<uictx::Texture>();
  t->name = "t" + std::to_string(id);
  t->id = id;
  t->width = t->height = 64;
  return t;
}

TEST(ThemeChips, SelectedColoursAndIconsFollowTheirThemes) {
  const theme::Colour accent = theme::rgb(10, 200, 30);
  struct Case {
    std::uint8_t current;
    std::array<bool, 6> icons;
    int selected;  // -1: none
  };
  const Case cases[] = {
      {2, {true, true, true, true, true, true}, 2},
      {0, {false, true, false, false, false, true}, 0},
      {9, {}, -1},  // an unknown code marks no chip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.current));
    const auto chips = ui::decide_theme_chips(c.current, c.icons, accent);
    ASSERT_EQ(chips.size(), 6u);
    for (std::uint8_t code = 0; code < 6; ++code) {
      const auto& chip = chips[code];
      EXPECT_EQ(chip.code, code);
      EXPECT_EQ(chip.item, "theme#" + std::to_string(code));
      EXPECT_EQ(chip.label, ui::channel_theme_name(code));
      const bool sel = code == c.selected;
      EXPECT_EQ(chip.selected, sel);
      EXPECT_EQ(chip.fill, sel ? accent : theme::Palette::HOVER);
      EXPECT_EQ(chip.text, sel ? theme::Palette::PANEL : theme::Palette::TEXT);
      EXPECT_EQ(chip.icon, c.icons[code]);
    }
  }
}

TEST(ThemeChips, AThemeWithAnIconGetsItsRoomAndOneWithoutShowsItsNameOnly) {
  testui::HeadlessUi ui{400, 300};
  std::vector<int> asked;
  ui::ThemeIconSource icons = [&](uictx::Context&, std::uint8_t code) {
    asked.push_back(code);
    return code == 1 ? texture(41) : uictx::TextureHandle{};
  };
  std::optional<std::uint8_t> picked;
  auto draw_with = [&](const ui::ThemeIconSource* source) {
    return [&, source] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("chips", nullptr, ImGuiWindowFlags_NoDecoration);
      if (auto p = ui::channel_theme_description(ui.ctx(), 2, source)) picked = p;
      ImGui::End();
    };
  };
  ui.frame(draw_with(nullptr));
  const auto plain1 = *ui.ctx().items().find("theme#1"), plain3 = *ui.ctx().items().find("theme#3");
  asked.clear();
  ui.frame(draw_with(&icons));
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4, 5}));  // each theme once a frame
  const auto with1 = *ui.ctx().items().find("theme#1"), with3 = *ui.ctx().items().find("theme#3");
  EXPECT_FLOAT_EQ(with1.x1 - with1.x0, plain1.x1 - plain1.x0 + ui::kThemeChipIcon + 4);
  EXPECT_FLOAT_EQ(with3.x1 - with3.x0, plain3.x1 - plain3.x0);  // no texture: the name alone
  EXPECT_GE(with1.y1 - with1.y0, ui::kThemeChipIcon);
  // The picture changes nothing of what a click does.
  ASSERT_TRUE(ui.click("theme#1", draw_with(&icons)));
  EXPECT_EQ(picked, std::optional<std::uint8_t>(1));
}

TEST(RowPicture, EmblemThenThemeIconElsePlaceholderAndTheBadgeOnlyOverAPicture) {
  using K = ui::RowPictureKind;
  struct Case {
    bool has_emblem, emblem_texture, theme_texture, has_password;
    K kind;
    bool badge;
  };
  const Case cases[] = {
      {true, true, false, false, K::Emblem, false},
      {true, true, true, true, K::Emblem, true},
      {true, false, true, false, K::Placeholder, false},  // bytes not here yet: not the theme icon
      {false, false, true, true, K::ThemeIcon, true},
      {false, false, true, false, K::ThemeIcon, false},
      {false, true, false, false, K::Placeholder, false},  // an emblem texture of a channel without one is ignored
      {false, false, false, true, K::Placeholder, false},  // the placeholder's own lock glyph instead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.has_emblem << c.emblem_texture << c.theme_texture << c.has_password);
    const auto p = ui::decide_row_picture(c.has_emblem, c.emblem_texture, c.theme_texture, c.has_password);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.lock_badge, c.badge);
  }
}

TEST(RowPicture, DrawnRowsAskForTheEmblemOfTheirVersionOrTheirThemesIcon) {
  testui::HeadlessUi ui{300, 700};
  state::StateSnapshot snap;
  snap.own_account = 7;
  messages::ChannelInfo a, b, c;
  a.id = 1, a.name = "Штаб", a.has_emblem = true, a.emblem_ver = 4;
  b.id = 2, b.name = "Лес";
  c.id = 3, c.name = "Кухня", c.has_password = true, c.owner = 7;
  snap.channel_list = {a, b, c};
  snap.channel_themes = {{2, 3}};
  ui::ChannelListState st;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> emblems;
  std::vector<int> themes;
  ui::RowPictures pictures;
  pictures.emblem = [&](std::uint32_t ch, std::uint32_t ver) {
    emblems.emplace_back(ch, ver);
    return texture(50);
  };
  pictures.theme_icon = [&](uictx::Context&, std::uint8_t code) {
    themes.push_back(code);
    return texture(60 + code);
  };
  auto draw = [&] {
    const auto view = ui::decide_channel_list(snap, st, {});
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 700));
    ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
    auto i = ui::draw_channel_list(ui.ctx(), view, st, &pictures);
    ImGui::End();
    ui::apply_channel_list_intents(st, i);
  };
  ui.frame(draw);
  EXPECT_EQ(emblems, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 4}}));
  std::sort(themes.begin(), themes.end());
  EXPECT_EQ(themes, (std::vector<int>{0, 3}));  // "Кухня" has no theme entry: 0; "Лес" is 3
}

}  // namespace
