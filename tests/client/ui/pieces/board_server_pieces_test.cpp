// The board's pencil, member tags and title tags, and the servers
// section's row body: the decide tables, and the draws on the headless GUI
// (the pencil's two memory writes, the pills' items, the row's colours as
// painted).

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "ui/pieces/board_tags.h"
#include "ui/pieces/server_row_body.h"
#include "ui/tablet/board_keys.h"

namespace {

// The decided views are compared by value, then given to the matching draw in a headless frame,
// and the tests read back what that frame left behind: registered items, two memory values or
// painted vertices. The accent goes into the decide calls as an argument, so a result in this
// colour can be told apart from the palette's fixed ones. Draw closures run inside a window pinned
// to the origin, and the vertex checks read ImGui's draw data, so they have to follow a frame.
constexpr theme::Colour kBoardAccent = theme::rgb(96, 165, 250);

TEST(BoardMemberTags, WaveOneToTenAndTheRoleTitle) {
  struct Case {
    std::uint8_t wave;
    std::optional<std::string> role;
    std::vector<ui::BoardTag> want;
  };
  const ui::BoardTag medic{"board_role", "Медик", theme::Palette::WARN};
  const Case cases[] = {
      {0, std::nullopt, {}},  // no wave, no role: nothing
      {1, std::nullopt, {{"board_wave", "F1", kBoardAccent}}},
      {10, std::nullopt, {{"board_wave", "F10", kBoardAccent}}},
      {11, std::nullopt, {}},  // beyond F10: no wave tag
      {255, "Медик", {medic}},
      {0, "Медик", {medic}},
      {7, "Медик", {{"board_wave", "F7", kBoardAccent}, medic}},  // wave first, then the role
      {3, "", {{"board_wave", "F3", kBoardAccent}, {"board_role", "", theme::Palette::WARN}}},  // present, though empty
  };
  for (const auto& c : cases) {
    // The wave is cast to int because a uint8_t would be streamed as a character, which for 0 or
    // 10 is unreadable in a failure trace.
    SCOPED_TRACE(testing::Message() << int(c.wave) << " " << c.role.value_or("(none)"));
    EXPECT_EQ(ui::decide_board_member_tags(c.wave, c.role, kBoardAccent), c.want);
  }
}

TEST(BoardTitleTags, TheF11HintAndTheTextInTheAccent) {
  const auto empty = ui::decide_board_title_tags("", kBoardAccent);
  EXPECT_EQ(empty.hint, "F11");
  EXPECT_FALSE(empty.tag) << "an empty text shows only F11";
  const auto named = ui::decide_board_title_tags("Штаб рейда", kBoardAccent);
  EXPECT_EQ(named.hint, "F11");
  // ASSERT rather than EXPECT: the comparison after it dereferences the optional, so the test has
  // to stop here when there is no tag.
  ASSERT_TRUE(named.tag);
  EXPECT_EQ(*named.tag, (ui::BoardTag{"board_title_tag", "Штаб рейда", kBoardAccent}));
}

// Hosts body in an undecorated window of 400 by 300, the same numbers the callers give HeadlessUi.
// ImGui requires End after Begin whatever Begin returns, so body has to come back normally for the
// pair to stay balanced.
void window(const char* name, const std::function<void()>& body) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 300));
  ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration);
  body();
  ImGui::End();
}

TEST(BoardTags, TheDrawsRegisterOnePillPerTagAndTheHint) {
  testui::HeadlessUi ui{400, 300};
  auto draw = [&](std::uint8_t wave, std::optional<std::string> role, std::string title) {
    // The three values are captured by copy because the outer lambda's parameters are gone by the
    // time the frame runs this closure; ui outlives it and can be held by reference.
    return [&ui, wave, role, title] {
      window("board", [&] {
        ui::board_title_tags(ui.ctx(), ui::decide_board_title_tags(title, kBoardAccent));
        ui::board_member_tags(ui.ctx(), ui::decide_board_member_tags(wave, role, kBoardAccent));
      });
    };
  };
  ui.frame(draw(0, std::nullopt, ""));
  EXPECT_TRUE(ui.ctx().items().find("board_f11"));
  EXPECT_FALSE(ui.ctx().items().find("board_title_tag"));
  EXPECT_FALSE(ui.ctx().items().find("board_wave"));
  EXPECT_FALSE(ui.ctx().items().find("board_role"));
  ui.frame(draw(4, "Снайпер", "Штаб"));
  const auto f11 = ui.ctx().items().find("board_f11"), tag = ui.ctx().items().find("board_title_tag");
  const auto wave = ui.ctx().items().find("board_wave"), role = ui.ctx().items().find("board_role");
  ASSERT_TRUE(f11 && tag && wave && role);
  EXPECT_GT(tag->x0, f11->x1) << "the channel tag beside the hint";
  // The hint and the channel tag may differ by up to 6 in their vertical centres, while the two
  // pills below must agree within 1.
  EXPECT_NEAR(tag->cy(), f11->cy(), 6);
  EXPECT_GT(role->x0, wave->x1) << "the role pill after the wave pill, on one line";
  EXPECT_NEAR(role->cy(), wave->cy(), 1);
}

TEST(BoardDutyEdit, TheClickWritesTheRoleAndACopyOfItsDutyUnderTheTwoKeys) {
  const messages::RoleDef medic{"Медик", 2, "перевязывает раненых"};
  const messages::RoleDef sniper{"Снайпер", 5, ""};
  const auto v = ui::decide_board_duty_edit_button(7, medic);
  // The index is part of the item name, so the two pencils drawn in one window stay separate:
  // duty_edit#7 and duty_edit#9.
  EXPECT_EQ(v.item, "duty_edit#7");
  EXPECT_EQ(v.glyph, std::string(theme::icon::PENCIL_SIMPLE.utf8));
  EXPECT_EQ(v.tooltip, "Изменить описание роли");
  EXPECT_EQ(v.on_click, (ui::DutyEditWrite{7, "перевязывает раненых"}));

  testui::HeadlessUi ui{400, 300};
  // Adds up the return values of both buttons over all runs of draw. A total of 1 after the first
  // click therefore means a single true, however many frames the click took.
  int clicks = 0;
  auto draw = [&] {
    window("roles", [&] {
      clicks += ui::board_duty_edit_button(ui.ctx(), ui::tablet::kDutyEditKey, ui::tablet::kDutyBufKey,
                                           ui::decide_board_duty_edit_button(7, medic));
      clicks += ui::board_duty_edit_button(ui.ctx(), ui::tablet::kDutyEditKey, ui::tablet::kDutyBufKey,
                                           ui::decide_board_duty_edit_button(9, sniper));
    });
  };
  ui.frame(draw);
  // The reads below spell the keys out instead of using the constants passed to the draw, so a
  // change to either constant's text fails here.
  auto& mem = ui.ctx().memory();
  EXPECT_FALSE(mem.get<std::uint64_t>("tablet_duty_edit")) << "drawing alone writes nothing";
  EXPECT_FALSE(mem.get<std::string>("tablet_duty_buf"));
  ASSERT_TRUE(ui.click("duty_edit#7", draw));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(mem.get<std::uint64_t>("tablet_duty_edit"), std::optional<std::uint64_t>(7));
  EXPECT_EQ(mem.get<std::string>("tablet_duty_buf"), std::optional<std::string>("перевязывает раненых"));
  // The buffer is a copy: editing it leaves the role as it was.
  mem.set<std::string>("tablet_duty_buf", std::string("правка"));
  EXPECT_EQ(medic.duty, "перевязывает раненых");
  // Another role's pencil replaces both values, an empty duty included.
  ASSERT_TRUE(ui.click("duty_edit#9", draw));
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(mem.get<std::uint64_t>("tablet_duty_edit"), std::optional<std::uint64_t>(9));
  EXPECT_EQ(mem.get<std::string>("tablet_duty_buf"), std::optional<std::string>(""));
}

TEST(ServerRowBody, DotAndNameColoursByLocalNetworkAndCurrent) {
  // One label serves all the cases, the non-LAN ones included. The trailing check thus shows that
  // the row body passes on the label it was given and does not choose the text from the lan flag.
  const ui::PingLabelView lan_label = ui::decide_server_ping_label(std::nullopt, std::nullopt, 3);
  struct Case {
    bool lan, current;
    theme::Colour dot, name;
  };
  // The two flags act independently: lan alone picks the dot and current alone picks the name.
  // With lan false and current true, both come out in the accent.
  const Case cases[] = {
      {false, false, kBoardAccent, theme::Palette::TEXT},
      {false, true, kBoardAccent, kBoardAccent},
      {true, false, theme::Palette::ONLINE, theme::Palette::TEXT},
      {true, true, theme::Palette::ONLINE, kBoardAccent},  // both: green dot, accent name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lan << c.current);
    const auto v = ui::decide_server_row_body(c.lan, "Домашний", c.current, lan_label, kBoardAccent);
    EXPECT_EQ(v.dot, c.dot);
    EXPECT_EQ(v.name_colour, c.name);
    EXPECT_EQ(v.name, "Домашний");
    EXPECT_EQ(v.name_size, 13);
    EXPECT_TRUE(v.name_strong);
    EXPECT_EQ(v.trailing.text, "LAN · 3");
  }
}

// The colours of the vertices painted inside `r` (straight RGBA as ImGui holds them).
std::set<ImU32> colours_in(const uictx::ItemRect& r) {
  // Edges count as inside, and only vertices are tested. A shape that covers r with all its
  // corners outside, such as the window background, adds no colour.
  std::set<ImU32> out;
  // ImGui keeps this data valid from Render until the next NewFrame, so call this after a frame
  // and before starting another.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const auto& v : data->CmdLists[l]->VtxBuffer)
      if (v.pos.x >= r.x0 && v.pos.x <= r.x1 && v.pos.y >= r.y0 && v.pos.y <= r.y1) out.insert(v.col);
  return out;
}

TEST(ServerRowBody, PaintsTheViewsColoursIntoTheRowAndKeepsTheNameClearOfTheStatus) {
  testui::HeadlessUi ui{400, 300};
  ui::ServerRowBodyView view;
  // The closure holds view by reference, so assigning a new view between frames changes what the
  // next frame draws.
  auto draw = [&] {
    window("servers", [&] {
      // Reserves a 220 by 26 area and paints nothing itself, so the dot, name and status colours
      // found there come from server_row_body.
      ImGui::InvisibleButton("row", ImVec2(220, 26));
      uictx::register_item(ui.ctx(), "row");
      ui::server_row_body(ui.ctx(), view);
    });
  };
  const auto fast = ui::decide_server_ping_label(24, true, std::nullopt);
  view = ui::decide_server_row_body(false, "Москва", true, fast, kBoardAccent);
  ui.frame(draw);
  // A copy of the rectangle, used again after two more frames; the row's place does not change
  // with the view.
  auto row = *ui.ctx().items().find("row");
  auto seen = colours_in(row);
  EXPECT_TRUE(seen.count(theme::im(kBoardAccent))) << "accent dot and name";
  EXPECT_TRUE(seen.count(theme::im(theme::Palette::ONLINE))) << "24 мс in green";
  // This row is current and not on the LAN, so dot and name are both in the accent and nothing is
  // left to use the plain text colour.
  EXPECT_FALSE(seen.count(theme::im(theme::Palette::TEXT)));

  view = ui::decide_server_row_body(true, "Домашний", false, ui::decide_server_ping_label(std::nullopt, std::nullopt, 3), kBoardAccent);
  ui.frame(draw);
  seen = colours_in(row);
  EXPECT_TRUE(seen.count(theme::im(theme::Palette::TEXT))) << "a name not current in the text colour";
  EXPECT_TRUE(seen.count(theme::im(theme::Palette::ONLINE)));
  EXPECT_FALSE(seen.count(theme::im(kBoardAccent)));

  // A long name is clipped before the status: no name glyph reaches into
  // the status's place at the right end.
  view = ui::decide_server_row_body(false, std::string(60, 'W'), false, ui::decide_server_ping_label(212, true, std::nullopt), kBoardAccent);
  ui.frame(draw);
  // Colour tells the parts apart: the name is not current and so uses the text colour, the 212 ms
  // status is red, and the dot stays in the accent and matches neither.
  const ImU32 text = theme::im(theme::Palette::TEXT), red = theme::im(theme::Palette::DANGER);
  // Both start at values no match would leave, so the asserts after the loop catch a name or
  // status that was never painted.
  float name_right = 0, status_left = 1e9f;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* dl = data->CmdLists[l];
    // Goes through the draw commands, unlike colours_in, because the clip rectangle belongs to the
    // command. A name vertex at x 400 under a clip edge of 180 counts as 180.
    for (const auto& cmd : dl->CmdBuffer)
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        const ImDrawVert& v = dl->VtxBuffer[dl->IdxBuffer[cmd.IdxOffset + i]];
        // Clipping happens on the GPU: the name's glyphs stop at the clip rectangle.
        if (v.col == text) name_right = std::max(name_right, std::min(v.pos.x, cmd.ClipRect.z));
        if (v.col == red) status_left = std::min(status_left, v.pos.x);
      }
  }
  ASSERT_GT(name_right, 0);
  ASSERT_LT(status_left, 1e9f);
  EXPECT_LT(name_right, status_left);
  EXPECT_LE(status_left, row.x1);
}

}  // namespace
