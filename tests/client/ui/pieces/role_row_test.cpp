// The roles editor's row on the headless GUI: the wave picker's text and
// what picking stores, two rows keeping separate pickers, the delete mark,
// the hints, and the own role and wave combos sending PickRole.

#include "ui/pieces/role_row.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"

namespace {

struct Editor {
  testui::HeadlessUi ui;
  std::vector<messages::RoleDef> roles{{"Медик", 0, ""}, {"Снайпер", 7, "прикрывает"}};
  std::optional<std::size_t> mark;
  std::vector<std::size_t> marks;  // every mark set, in order
  std::function<void()> fn() {
    return [this] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(460, 500));
      ImGui::Begin("roles");
      for (std::size_t i = 0; i < roles.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginChild("frame", ImVec2(0, 90), true);
        ui::draw_role_row(ui.ctx(), roles[i].name, roles[i].freq, roles[i].duty, i, mark);
        ImGui::EndChild();
        ImGui::PopID();
      }
      ImGui::End();
      // The editor removes a marked role after the list is drawn.
      if (mark) marks.push_back(*mark);
      if (mark && *mark < roles.size()) roles.erase(roles.begin() + static_cast<long>(*mark));
      mark.reset();
    };
  }
  std::size_t count(const std::string& label) {
    const std::string text = ui.ctx().items().to_text();
    std::size_t n = 0;
    for (std::size_t at = text.find(label + "\t"); at != std::string::npos; at = text.find(label + "\t", at + 1))
      if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
  }
};

// Opens a combo; one more frame lets ImGui place the popup it measured in
// its first frame, where a user then sees and clicks it.
void open(Editor& e, const std::string& combo) {
  ASSERT_TRUE(e.ui.click(combo, e.fn()));
  e.ui.frame(e.fn());
}

TEST(RoleRow, WaveTextAndPickStoresTheValue) {
  EXPECT_EQ(ui::role_wave_text(0), "эфир");
  EXPECT_EQ(ui::role_wave_text(3), "F3");
  Editor e;
  e.ui.frame(e.fn());
  open(e, "role_freq#0");
  EXPECT_EQ(e.count("role_wave#0"), 1u);  // one popup: the first row's
  ASSERT_TRUE(e.ui.click("role_wave#3", e.fn()));
  EXPECT_EQ(e.roles[0].freq, 3);
  EXPECT_EQ(e.roles[1].freq, 7);  // the other row's wave untouched
  e.ui.frame(e.fn());
  EXPECT_EQ(e.count("role_wave#0"), 0u);  // the popup closed with the pick
}

TEST(RoleRow, TwoRowsKeepIndependentPickers) {
  Editor e;
  e.ui.frame(e.fn());
  open(e, "role_freq#1");
  EXPECT_EQ(e.count("role_wave#0"), 1u);
  ASSERT_TRUE(e.ui.click("role_wave#0", e.fn()));
  EXPECT_EQ(e.roles[1].freq, 0);
  EXPECT_EQ(e.roles[0].freq, 0);
  e.ui.frame(e.fn());
  EXPECT_EQ(e.count("role_wave#0"), 0u);
  open(e, "role_freq#0");
  EXPECT_EQ(e.count("role_wave#0"), 1u);
  ASSERT_TRUE(e.ui.click("role_wave#10", e.fn()));
  EXPECT_EQ(e.roles[0].freq, 10);
  EXPECT_EQ(e.roles[1].freq, 0);
}

TEST(RoleRow, DeletingTheLastRowMarksItsIndexAndTheBlockGoes) {
  Editor e;
  e.ui.frame(e.fn());
  ASSERT_TRUE(e.ui.click("role_delete#1", e.fn()));
  EXPECT_EQ(e.marks, std::vector<std::size_t>{1});
  ASSERT_EQ(e.roles.size(), 1u);
  EXPECT_EQ(e.roles[0].name, "Медик");
  e.ui.frame(e.fn());
  EXPECT_FALSE(e.ui.ctx().items().find("role_delete#1"));
  EXPECT_TRUE(e.ui.ctx().items().find("role_delete#0"));
}

TEST(RoleRow, TitleAndDutyAreEditedInPlaceWithoutLimit) {
  Editor e;
  e.roles[0].name.clear();
  e.ui.frame(e.fn());
  const auto title = e.ui.ctx().items().find("role_title#0");
  ASSERT_TRUE(title);
  EXPECT_NEAR(title->x1 - title->x0, ui::kRoleTitleWidth, 0.5f);
  const std::string long_title(300, 'x');
  ASSERT_TRUE(e.ui.type_into("role_title#0", long_title, e.fn()));
  EXPECT_EQ(e.roles[0].name, long_title);
  const auto duty = e.ui.ctx().items().find("role_duty#1");
  ASSERT_TRUE(duty);
  EXPECT_GT(duty->x1 - duty->x0, 300.0f);  // the line's whole width
}

TEST(OwnCombos, RoleAndWavePicksSendPickRole) {
  testui::HeadlessUi ui;
  const std::vector<messages::RoleDef> roles{{"Медик", 4, ""}, {"Снайпер", 2, ""}};
  const std::optional<std::string> own = std::string("Медик");
  const auto role_rows = ui::decide_pick_role_list(roles, own);
  const auto wave_rows = ui::decide_pick_role_item(4, own);
  std::vector<net::NetCommand> sent;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("own");
    if (auto c = ui::my_role_combo(ui.ctx(), own, role_rows)) sent.push_back(*c);
    ImGui::SameLine();
    if (auto c = ui::my_wave_combo(ui.ctx(), "F4", theme::Palette::ONLINE, wave_rows)) sent.push_back(*c);
    ImGui::End();
  };
  ui.frame(draw);
  const auto combo = ui.ctx().items().find("my_role");
  ASSERT_TRUE(combo);
  EXPECT_NEAR(combo->x1 - combo->x0, ui::kOwnComboWidth, 0.5f);
  ASSERT_TRUE(ui.click("my_role", draw));
  ui.frame(draw);
  ASSERT_TRUE(ui.click("my_role#1", draw));
  ASSERT_TRUE(ui.click("my_freq", draw));
  ui.frame(draw);
  ASSERT_TRUE(ui.click("my_freq#0", draw));
  EXPECT_EQ(sent, (std::vector<net::NetCommand>{net::cmd::PickRole{"Снайпер", 2}, net::cmd::PickRole{"Медик", 0}}));
}

}  // namespace
