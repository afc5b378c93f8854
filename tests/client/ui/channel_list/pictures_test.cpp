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
  testui::HeadlessUi ui{400, 300, true};
  // App's cache holds theme 1's still icon; the others are not made yet.
  theme_icons::ThemeIconCache icons;
  ASSERT_TRUE(icons.texture(ui.ctx(), 1, false));
  std::vector<theme_icons::IconWanted> asked;
  std::optional<std::uint8_t> picked;
  auto draw_with = [&](const theme_icons::ThemeIconCache* source) {
    return [&, source] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 300));
      ImGui::Begin("chips", nullptr, ImGuiWindowFlags_NoDecoration);
      if (auto p = ui::channel_theme_description(ui.ctx(), 2, source, &asked)) picked = p;
      ImGui::End();
    };
  };
  ui.frame(draw_with(nullptr));
  EXPECT_TRUE(asked.empty()) << "without the cache: names only, nothing wanted";
  const auto plain1 = *ui.ctx().items().find("theme#1"), plain3 = *ui.ctx().items().find("theme#3");
  ui.frame(draw_with(&icons));
  // Each missing theme once a frame, the made one not; nothing is decoded by the draw.
  EXPECT_EQ(asked, (std::vector<theme_icons::IconWanted>{{0, false}, {2, false}, {3, false}, {4, false}, {5, false}}));
  EXPECT_EQ(icons.decodes(), 1u);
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
  // Empty caches: every painted row's picture is wanted.
  ui::EmblemCache emblem_cache;
  theme_icons::ThemeIconCache icon_cache;
  ui::RowPictures pictures;
  pictures.emblems = ui::EmblemPictures(emblem_cache);
  pictures.theme_icons = &icon_cache;
  auto draw = [&] {
    const auto view = ui::decide_channel_list(snap, st, {});
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(300, 700));
    ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
    auto i = ui::draw_channel_list(ui.ctx(), view, st, &pictures);
    ImGui::End();
    for (const auto& w : i.wanted_emblems) emblems.emplace_back(w.channel, w.version);
    for (const auto& w : i.wanted_theme_icons) {
      EXPECT_FALSE(w.animated) << "rows show the still icon";
      themes.push_back(w.code);
    }
    ui::apply_channel_list_intents(st, i);
  };
  ui.frame(draw);
  EXPECT_EQ(emblems, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 4}}));
  std::sort(themes.begin(), themes.end());
  EXPECT_EQ(themes, (std::vector<int>{0, 3}));  // "Кухня" has no theme entry: 0; "Лес" is 3
  // Once App has made the emblem of that version, the row finds it and wants nothing more.
  emblem_cache.entries[1] = ui::EmblemCache::Entry{4, texture(50)};
  emblems.clear();
  ui.frame(draw);
  EXPECT_TRUE(emblems.empty());
  // A new version is wanted again.
  snap.channel_list[0].emblem_ver = 5;
  ui.frame(draw);
  EXPECT_EQ(emblems, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 5}}));
}

}  // namespace
