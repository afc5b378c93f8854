// The layout audit on real ImGui windows of a headless GUI: each kind of
// fault it names (out of the window, out of its panel, partly over another
// item) and the layouts it must let pass (a part inside its row, rows cut
// at a scrolling list's edge, a popup over the window).

#include "layout_audit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "headless_ui.h"
#include "imgui.h"

namespace {

using ::testing::HasSubstr;

void button_at(uictx::Context& ctx, const char* label, ImVec2 at, ImVec2 size) {
  ImGui::SetCursorScreenPos(at);
  ImGui::Button(label, size);
  uictx::register_item(ctx, label);
}

struct AuditCase {
  const char* name;
  std::function<void(uictx::Context&)> body;  // drawn inside the full-window "root"
  std::vector<std::string> want;              // substrings, one per expected fault; empty: none
};

TEST(LayoutAudit, NamesEachEscapeAndOverlapAndLetsNestingAndScrolledRowsPass) {
  const AuditCase cases[] = {
      {"inside a panel", [](uictx::Context& c) {
         ImGui::BeginChild("left", ImVec2(200, 300));
         button_at(c, "ok", ImVec2(20, 20), ImVec2(100, 30));
         ImGui::EndChild();
       }, {}},
      {"beyond the window's right edge", [](uictx::Context& c) { button_at(c, "far", ImVec2(560, 20), ImVec2(80, 30)); },
       {"far [560,20 – 640,50] escapes the window [0,0 – 600,400]"}},
      {"beyond its panel's edge", [](uictx::Context& c) {
         ImGui::BeginChild("narrow", ImVec2(150, 200));
         button_at(c, "wide", ImVec2(100, 20), ImVec2(120, 30));
         ImGui::EndChild();
       }, {"wide [100,20 – 220,50] escapes its panel \"root/narrow"}},
      {"two buttons partly over each other", [](uictx::Context& c) {
         button_at(c, "a", ImVec2(20, 20), ImVec2(100, 30));
         button_at(c, "b", ImVec2(80, 30), ImVec2(100, 30));
       }, {"a [20,20 – 120,50] overlaps b [80,30 – 180,60]"}},
      {"a part inside its row", [](uictx::Context& c) {
         button_at(c, "row", ImVec2(20, 20), ImVec2(300, 40));
         button_at(c, "star", ImVec2(280, 25), ImVec2(30, 30));
       }, {}},
      {"side by side, edges touching", [](uictx::Context& c) {
         button_at(c, "left", ImVec2(20, 20), ImVec2(100, 30));
         button_at(c, "right", ImVec2(120, 20), ImVec2(100, 30));
       }, {}},
      {"rows of a scrolling list cut at its bottom, one below the composer", [](uictx::Context& c) {
         ImGui::BeginChild("list", ImVec2(300, 100));
         for (int i = 0; i < 8; ++i) {
           ImGui::Button(("row" + std::to_string(i)).c_str(), ImVec2(280, 30));
           uictx::register_item(c, "row#" + std::to_string(i));
         }
         ImGui::EndChild();
         button_at(c, "composer", ImVec2(8, 120), ImVec2(300, 30));
       }, {}},
      {"a row of a scrolling list sticking out sideways", [](uictx::Context& c) {
         ImGui::BeginChild("list", ImVec2(300, 100));
         for (int i = 0; i < 8; ++i) {
           ImGui::Button(("row" + std::to_string(i)).c_str(), ImVec2(i == 1 ? 400 : 280, 30));
           uictx::register_item(c, "row#" + std::to_string(i));
         }
         ImGui::EndChild();
       }, {"row#1 [8,42 – 408,72] escapes its panel \"root/list"}},
      {"a popup over the window's buttons", [](uictx::Context& c) {
         button_at(c, "under", ImVec2(20, 20), ImVec2(200, 30));
         ImGui::SetNextWindowPos(ImVec2(40, 10));
         ImGui::Begin("dialog", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
         ImGui::Button("over", ImVec2(120, 40));
         uictx::register_item(c, "over");
         ImGui::End();
       }, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testui::HeadlessUi ui(600, 400);
    for (int frame = 0; frame < 2; ++frame)
      ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        tc.body(ui.ctx());
        ImGui::End();
      });
    const auto faults = testui::audit_layout(ui.ctx().items(), 600, 400);
    ASSERT_EQ(faults.size(), tc.want.size()) << testui::describe_faults(faults);
    for (std::size_t i = 0; i < faults.size(); ++i) EXPECT_THAT(faults[i], HasSubstr(tc.want[i]));
  }
}

}  // namespace
