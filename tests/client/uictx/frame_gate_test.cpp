// The frame hash and gate on the headless GUI: equal frames hash equal; a
// change in text, position, texture, clip rectangle, display size or the
// extra bytes changes the hash; a user callback makes the frame unhashable;
// the gate admits the first frame, every change, and the frame after an
// invalidation.

#include <gtest/gtest.h>

#include <functional>

#include "headless_ui.h"
#include "imgui.h"
#include "uictx/frame_gate.h"

namespace {

ImTextureID tex(std::uintptr_t id) { return reinterpret_cast<ImTextureID>(id); }

struct Scene {
  const char* text = "Привет";
  float x = 10;
  std::uintptr_t texture = 5;
  float clip_right = 300;
};

std::optional<std::uint64_t> hash_of(testui::HeadlessUi& ui, const Scene& s, std::span<const std::uint8_t> extra = {}) {
  ui.frame([&] {
    ImGui::SetNextWindowPos(ImVec2(s.x, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("##gate", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted(s.text);
    ImGui::Image(tex(s.texture), ImVec2(16, 16));
    ImGui::GetWindowDrawList()->PushClipRect(ImVec2(0, 0), ImVec2(s.clip_right, 200));
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(20, 20), ImVec2(400, 60), IM_COL32(200, 10, 10, 255));
    ImGui::GetWindowDrawList()->PopClipRect();
    ImGui::End();
  });
  const ImDrawData* d = ImGui::GetDrawData();
  EXPECT_TRUE(d && d->Valid);
  return uictx::draw_data_hash(*d, extra);
}

TEST(FrameGate, EqualFramesHashEqualAndEachChangeChangesTheHash) {
  testui::HeadlessUi ui(640, 400);
  const Scene base;
  hash_of(ui, base);  // the first frame settles the window's layout
  const auto h0 = hash_of(ui, base);
  ASSERT_TRUE(h0);
  EXPECT_EQ(hash_of(ui, base), h0);

  struct Case {
    const char* what;
    std::function<void(Scene&)> change;
  };
  const Case cases[] = {
      {"text", [](Scene& s) { s.text = "Привет!"; }},
      {"position", [](Scene& s) { s.x = 11; }},
      {"texture", [](Scene& s) { s.texture = 6; }},
      {"clip rectangle", [](Scene& s) { s.clip_right = 299; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene changed = base;
    c.change(changed);
    hash_of(ui, changed);
    const auto h = hash_of(ui, changed);
    ASSERT_TRUE(h);
    EXPECT_NE(*h, *h0);
    hash_of(ui, base);
    EXPECT_EQ(hash_of(ui, base), h0) << "back to the first picture";
  }
  // The same scene on a wider display.
  {
    testui::HeadlessUi wider(641, 400);
    hash_of(wider, base);
    EXPECT_NE(hash_of(wider, base), h0);
  }
  ui.ctx().make_current();
  const std::uint8_t gen1[] = {1, 0, 0, 0}, gen2[] = {2, 0, 0, 0};
  const auto e1 = hash_of(ui, base, gen1);
  EXPECT_NE(e1, h0);
  EXPECT_EQ(hash_of(ui, base, gen1), e1);
  EXPECT_NE(hash_of(ui, base, gen2), e1);
}

TEST(FrameGate, AUserCallbackMakesTheFrameUnhashable) {
  testui::HeadlessUi ui(640, 400);
  auto draw = [](bool callback) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin("##cb");
    if (callback) ImGui::GetWindowDrawList()->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
    ImGui::TextUnformatted("x");
    ImGui::End();
  };
  ui.frame([&] { draw(false); });
  ui.frame([&] { draw(false); });
  EXPECT_TRUE(uictx::draw_data_hash(*ImGui::GetDrawData(), {}));
  ui.frame([&] { draw(true); });
  EXPECT_FALSE(uictx::draw_data_hash(*ImGui::GetDrawData(), {}));
}

TEST(FrameGate, AdmitsTheFirstFrameEachChangeAndTheFrameAfterAnInvalidation) {
  uictx::FrameGate g;
  struct Step {
    std::optional<std::uint64_t> hash;
    bool invalidate_before;
    bool admitted;
  };
  const Step steps[] = {
      {1, false, true},          // first frame
      {1, false, false},         // the same again
      {1, false, false},
      {2, false, true},          // changed
      {2, true, true},           // exposed: the picture may be gone
      {2, false, false},
      {std::nullopt, false, true},  // unhashable: always rendered
      {std::nullopt, false, true},
      {2, false, true},          // after an unhashable frame, nothing is known
      {2, false, false},
  };
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    if (s.invalidate_before) g.invalidate();
    EXPECT_EQ(g.admit(s.hash), s.admitted);
  }
  EXPECT_EQ(g.rendered(), 6u);
  EXPECT_EQ(g.skipped(), 4u);
}

}  // namespace
