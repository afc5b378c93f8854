// Which part of the window a frame changes, on the headless GUI: an equal
// frame damages nothing; a square moved inside an unchanged window damages
// the box around its old and new places and nothing far from them; a
// changed text damages its line; another texture or clip rectangle damages
// what is drawn with it, an inserted line what moved; another display,
// extra bytes or a user callback damages everything, as does a change over
// most of the display or a frame after an invalidation.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "headless_ui.h"
#include "imgui.h"
#include "uictx/frame_damage.h"

namespace {

ImTextureID damage_tex(std::uintptr_t id) { return reinterpret_cast<ImTextureID>(id); }

struct DamageScene {
  float square_x = 100;    // a 10 x 10 square at (square_x, 150)
  const char* text = "Привет";
  std::uintptr_t texture = 5;
  float clip_right = 300;
  bool callback = false;
  bool extra_text = false;  // one more text line (more vertices)
  bool big = false;         // a rectangle over most of the window
};

void draw(const DamageScene& s) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(400, 300));
  ImGui::Begin("##damage", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::TextUnformatted(s.text);
  if (s.extra_text) ImGui::TextUnformatted("ещё");
  ImGui::Image(damage_tex(s.texture), ImVec2(16, 16));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(0, 0), ImVec2(s.clip_right, 280));
  dl->AddRectFilled(ImVec2(s.square_x, 150), ImVec2(s.square_x + 10, 160), IM_COL32(200, 10, 10, 255));
  dl->AddRectFilled(ImVec2(20, 200), ImVec2(s.big ? 390 : 30, s.big ? 290 : 210), IM_COL32(10, 200, 10, 255));
  if (s.big) dl->AddRectFilled(ImVec2(0, 0), ImVec2(400, 190), IM_COL32(10, 10, 200, 255));
  else dl->AddRectFilled(ImVec2(0, 0), ImVec2(1, 1), IM_COL32(10, 10, 200, 255));
  dl->PopClipRect();
  if (s.callback) dl->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
  ImGui::End();
}

struct Rig {
  testui::HeadlessUi ui{400, 300};
  uictx::FrameDamage damage;
  // Draws `s` (twice, so the window's layout has settled) and compares it
  // with the frame kept; then keeps it.
  uictx::Damage step(const DamageScene& s, std::span<const std::uint8_t> extra = {},
                     const uictx::TextureVersions& versions = {}) {
    ui.frame([&] { draw(s); });
    ui.frame([&] { draw(s); });
    const ImDrawData& d = *ImGui::GetDrawData();
    const uictx::Damage out = damage.compare(d, extra, versions);
    damage.keep(d, extra, versions);
    return out;
  }
};

TEST(FrameDamage, AnEqualFrameDamagesNothingAndAMovedSquareOnlyItsOldAndNewPlaces) {
  Rig r;
  EXPECT_EQ(r.step(DamageScene{}).kind, uictx::Damage::Kind::Full) << "nothing kept yet";
  EXPECT_EQ(r.step(DamageScene{}).kind, uictx::Damage::Kind::Same);

  DamageScene moved;
  moved.square_x = 130;
  const uictx::Damage d = r.step(moved);
  ASSERT_EQ(d.kind, uictx::Damage::Kind::Part);
  // Both places, 100..110 and 130..140 across, 150..160 down, within a
  // pixel of rounding; nothing of the text above or the green square below.
  EXPECT_LE(d.box.x0, 100);
  EXPECT_GE(d.box.x0, 98);
  EXPECT_GE(d.box.x1, 140);
  EXPECT_LE(d.box.x1, 142);
  EXPECT_LE(d.box.y0, 150);
  EXPECT_GE(d.box.y0, 148);
  EXPECT_GE(d.box.y1, 160);
  EXPECT_LE(d.box.y1, 162);

  EXPECT_EQ(r.step(moved).kind, uictx::Damage::Kind::Same);
}

TEST(FrameDamage, AChangedTextDamagesItsLineOnly) {
  Rig r;
  r.step(DamageScene{});
  DamageScene other;
  other.text = "Пока!!";  // the same number of glyphs' quads
  const uictx::Damage d = r.step(other);
  ASSERT_EQ(d.kind, uictx::Damage::Kind::Part);
  EXPECT_LT(d.box.y1, 40) << "the first line only";
  EXPECT_LT(d.box.x1, 120);
}

TEST(FrameDamage, ChangedTexturesClipsAndInsertedTextDamageTheirPartsACallbackOrMostOfTheDisplayAll) {
  using Kind = uictx::Damage::Kind;
  struct Case {
    const char* what;
    std::function<void(DamageScene&)> change;
    Kind kind;
    ImVec2 inside;   // Part: a point the box must hold
    ImVec2 outside;  // Part: one it must not
  };
  const Case cases[] = {
      // The image's quad on another texture: its 16 x 16 place.
      {"texture", [](DamageScene& s) { s.texture = 6; }, Kind::Part, ImVec2(16, 35), ImVec2(105, 155)},
      // The three rectangles under the clip rectangle get another one: their
      // places (up to the green one at 20..30, 200..210), not the window's
      // empty right half.
      {"clip rectangle", [](DamageScene& s) { s.clip_right = 299; }, Kind::Part, ImVec2(25, 205), ImVec2(200, 100)},
      // A line inserted after the first: the text below it and the image
      // move, everything drawn later (the squares) stays where it was.
      {"inserted text", [](DamageScene& s) { s.extra_text = true; }, Kind::Part, ImVec2(12, 30), ImVec2(105, 155)},
      {"a user callback", [](DamageScene& s) { s.callback = true; }, Kind::Full, {}, {}},
      {"most of the display", [](DamageScene& s) { s.big = true; }, Kind::Full, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.step(DamageScene{});
    ASSERT_EQ(r.step(DamageScene{}).kind, Kind::Same);
    DamageScene changed;
    c.change(changed);
    const uictx::Damage d = r.step(changed);
    ASSERT_EQ(d.kind, c.kind);
    if (c.kind != Kind::Part) continue;
    auto holds = [&](ImVec2 p) { return p.x >= d.box.x0 && p.x <= d.box.x1 && p.y >= d.box.y0 && p.y <= d.box.y1; };
    EXPECT_TRUE(holds(c.inside)) << d.box.x0 << "," << d.box.y0 << " - " << d.box.x1 << "," << d.box.y1;
    EXPECT_FALSE(holds(c.outside)) << d.box.x0 << "," << d.box.y0 << " - " << d.box.x1 << "," << d.box.y1;
  }
}

TEST(FrameDamage, OtherExtraBytesAnotherDisplayOrAnInvalidationDamageEverything) {
  Rig r;
  const std::uint8_t gen1[] = {1}, gen2[] = {2};
  r.step(DamageScene{}, gen1);
  ASSERT_EQ(r.step(DamageScene{}, gen1).kind, uictx::Damage::Kind::Same);
  EXPECT_EQ(r.step(DamageScene{}, gen2).kind, uictx::Damage::Kind::Full) << "a texture written in place";
  ASSERT_EQ(r.step(DamageScene{}, gen2).kind, uictx::Damage::Kind::Same);
  r.damage.invalidate();
  EXPECT_EQ(r.step(DamageScene{}, gen2).kind, uictx::Damage::Kind::Full) << "exposed";

  // The frame kept on one display compared on a wider one.
  testui::HeadlessUi wider(401, 300);
  wider.frame([&] { draw(DamageScene{}); });
  wider.frame([&] { draw(DamageScene{}); });
  EXPECT_EQ(r.damage.compare(*ImGui::GetDrawData(), gen2).kind, uictx::Damage::Kind::Full);
}

// A picture written in place (a preview, a video tile) keeps its texture id
// and its quad: only its version tells the frame apart, and only its box
// may be redrawn; another texture's version moving leaves the frame alike.
TEST(FrameDamage, ATextureWhosePixelsChangedInPlaceDamagesOnlyWhereItIsDrawn) {
  Rig r;
  std::uint64_t image_version = 1, other_version = 1;
  // The image's texture, another one the scene never draws, and the font
  // atlas and the rest, which never change.
  const uictx::TextureVersions versions = [&](ImTextureID id) -> std::uint64_t {
    if (id == damage_tex(5)) return image_version;
    if (id == damage_tex(99)) return other_version;
    return 7;
  };
  r.step(DamageScene{}, {}, versions);
  ASSERT_EQ(r.step(DamageScene{}, {}, versions).kind, uictx::Damage::Kind::Same);

  ++other_version;  // a texture this frame does not draw
  EXPECT_EQ(r.step(DamageScene{}, {}, versions).kind, uictx::Damage::Kind::Same);

  ++image_version;
  const uictx::Damage d = r.step(DamageScene{}, {}, versions);
  ASSERT_EQ(d.kind, uictx::Damage::Kind::Part);
  // The 16 x 16 image sits under the text line at the window's left; the
  // red square at (100, 150) and the green one at (20, 200) are outside.
  EXPECT_LE(d.box.x1 - d.box.x0, 16 + 4.0f);
  EXPECT_LE(d.box.y1 - d.box.y0, 16 + 4.0f);
  EXPECT_LT(d.box.y1, 150.0f);
  EXPECT_EQ(r.step(DamageScene{}, {}, versions).kind, uictx::Damage::Kind::Same) << "drawn again at the same version";

  // Without versions (a renderer that cannot tell), the same frames are alike.
  uictx::FrameDamage blind;
  r.ui.frame([&] { draw(DamageScene{}); });
  blind.keep(*ImGui::GetDrawData(), {});
  ++image_version;
  r.ui.frame([&] { draw(DamageScene{}); });
  EXPECT_EQ(blind.compare(*ImGui::GetDrawData(), {}).kind, uictx::Damage::Kind::Same);
}

TEST(FrameDamage, ClippingKeepsEachCommandInsideTheBoxWithOnlyTheTrianglesThatReachIt) {
  Rig r;
  r.ui.frame([&] { draw(DamageScene{}); });
  ImDrawData& d = *ImGui::GetDrawData();
  unsigned before = 0;
  for (int i = 0; i < d.CmdListsCount; ++i)
    for (const ImDrawCmd& c : d.CmdLists[i]->CmdBuffer) before += c.ElemCount;
  // Around the red square at (100, 150), away from the text and the rest.
  const uictx::DamageBox box{90, 140, 150, 170};
  uictx::clip_draw_data(d, box);
  int commands = 0;
  unsigned after = 0;
  bool red_kept = false;
  for (int i = 0; i < d.CmdListsCount; ++i) {
    const ImDrawList& l = *d.CmdLists[i];
    for (const ImDrawCmd& c : l.CmdBuffer) {
      ++commands;
      after += c.ElemCount;
      EXPECT_GE(c.ClipRect.x, box.x0);
      EXPECT_GE(c.ClipRect.y, box.y0);
      EXPECT_LE(c.ClipRect.z, box.x1);
      EXPECT_LE(c.ClipRect.w, box.y1);
      for (unsigned t = 0; t + 3 <= c.ElemCount; t += 3) {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (unsigned k = 0; k < 3; ++k) {
          const ImDrawVert& v = l.VtxBuffer[static_cast<int>(c.VtxOffset + l.IdxBuffer[static_cast<int>(c.IdxOffset + t + k)])];
          x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y), x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
          if (v.col == IM_COL32(200, 10, 10, 255)) red_kept = true;
        }
        EXPECT_TRUE(x1 >= box.x0 && x0 <= box.x1 && y1 >= box.y0 && y0 <= box.y1) << "a triangle outside the box was kept";
      }
    }
  }
  EXPECT_GT(commands, 1);
  EXPECT_TRUE(red_kept) << "the square inside the box is drawn";
  EXPECT_LT(after, before / 2) << "the text's and the window's triangles are left out";
}

}  // namespace
