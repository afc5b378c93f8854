// The layout audit on real ImGui windows of a headless GUI: each kind of
// fault it names (out of the window, out of its panel, partly over another
// item) and the layouts it must let pass (a part inside its row, rows cut
// at a scrolling list's edge, a popup over the window); and the text check:
// labels read back from the glyphs drawn, a label cut by its panel's edge
// or its button's frame, and a name cut to fewer than eight characters.

#include "layout_audit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "headless_ui.h"
#include "imgui.h"

namespace {

using ::testing::HasSubstr;

// Places a button at absolute screen coordinates and registers it under its own label, so a case
// can name the item in the fault it expects. Registration gets no rectangle, only the name, so it
// must directly follow the Button call it belongs to.
void button_at(uictx::Context& ctx, const char* label, ImVec2 at, ImVec2 size) {
  ImGui::SetCursorScreenPos(at);
  ImGui::Button(label, size);
  uictx::register_item(ctx, label);
}

// One layout and its verdict. The loop compares `want` with the faults by index, so several
// expected faults would have to be listed in the order the audit reports them.
struct AuditCase {
  const char* name;
  std::function<void(uictx::Context&)> body;  // drawn inside the full-window "root"
  std::vector<std::string> want;              // substrings, one per expected fault; empty: none
};

TEST(LayoutAudit, NamesEachEscapeAndOverlapAndLetsNestingAndScrolledRowsPass) {
  const AuditCase cases[] = {
      {"inside a panel", [](uictx::Context& c) {
         // A child without a border adds no padding, so "left" starts at root's default padding of
         // 8 and spans 8..208 across. The button at 20..120 fits.
         ImGui::BeginChild("left", ImVec2(200, 300));
         button_at(c, "ok", ImVec2(20, 20), ImVec2(100, 30));
         ImGui::EndChild();
       }, {}},
      {"beyond the window's right edge", [](uictx::Context& c) { button_at(c, "far", ImVec2(560, 20), ImVec2(80, 30)); },
       {"far [560,20 – 640,50] escapes the window [0,0 – 600,400]"}},
      {"beyond its panel's edge", [](uictx::Context& c) {
         // The panel spans 8..158 across, so a button ending at 220 leaves it while staying well
         // inside the 600 wide window: one fault, not two. The expected text stops before the
         // closing quote because ImGui appends an id to a child window's name.
         ImGui::BeginChild("narrow", ImVec2(150, 200));
         button_at(c, "wide", ImVec2(100, 20), ImVec2(120, 30));
         ImGui::EndChild();
       }, {"wide [100,20 – 220,50] escapes its panel \"root/narrow"}},
      {"two buttons partly over each other", [](uictx::Context& c) {
         // The two share 80..120 across and 30..50 down, and neither contains the other, which is
         // what sets this apart from the nested case below.
         button_at(c, "a", ImVec2(20, 20), ImVec2(100, 30));
         button_at(c, "b", ImVec2(80, 30), ImVec2(100, 30));
       }, {"a [20,20 – 120,50] overlaps b [80,30 – 180,60]"}},
      {"a part inside its row", [](uictx::Context& c) {
         // The star's 280..310 by 25..55 lies wholly within the row's 20..320 by 20..60, so the
         // shared area counts as nesting.
         button_at(c, "row", ImVec2(20, 20), ImVec2(300, 40));
         button_at(c, "star", ImVec2(280, 25), ImVec2(30, 30));
       }, {}},
      {"side by side, edges touching", [](uictx::Context& c) {
         // The first button ends at x = 120, exactly where the second begins; a shared edge has no
         // area and must not count as an overlap.
         button_at(c, "left", ImVec2(20, 20), ImVec2(100, 30));
         button_at(c, "right", ImVec2(120, 20), ImVec2(100, 30));
       }, {}},
      {"rows of a scrolling list cut at its bottom, one below the composer", [](uictx::Context& c) {
         // Rows are 34 apart (30 high plus the default spacing of 4), so row 3 is laid out at
         // 110..140, below the list's bottom at 108. The composer at 120..150 crosses that place,
         // yet no overlap may be reported, since the row is scrolled out of view.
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
           // Row 1 alone is 400 wide and reaches x = 408, past the list's right edge at 308.
           // Scrolling down excuses rows below the edge, not width; the expected top of 42 is 8 +
           // 30 + 4.
           ImGui::Button(("row" + std::to_string(i)).c_str(), ImVec2(i == 1 ? 400 : 280, 30));
           uictx::register_item(c, "row#" + std::to_string(i));
         }
         ImGui::EndChild();
       }, {"row#1 [8,42 – 408,72] escapes its panel \"root/list"}},
      {"a popup over the window's buttons", [](uictx::Context& c) {
         button_at(c, "under", ImVec2(20, 20), ImVec2(200, 30));
         // Begin inside root's Begin still opens a separate top-level window. Its button starts at
         // y = 18 or lower and is 40 high, so it ends past the lower button's bottom at 50 and
         // cannot pass as nested in it.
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
    // ImGui sizes auto-resizing windows and scroll ranges from the previous frame's contents, so
    // only the second frame has the settled layout. A fresh GUI per case keeps window state from
    // carrying over.
    for (int frame = 0; frame < 2; ++frame)
      ui.frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        tc.body(ui.ctx());
        ImGui::End();
      });
    const auto faults = testui::audit_layout(ui.ctx().items(), 600, 400);
    // This must stop the test on a mismatch: the loop after it indexes `want` by the fault's
    // number and would read past its end if there were more faults than expected.
    ASSERT_EQ(faults.size(), tc.want.size()) << testui::describe_faults(faults);
    for (std::size_t i = 0; i < faults.size(); ++i) EXPECT_THAT(faults[i], HasSubstr(tc.want[i]));
  }
}

// Unlike the cases above, a body here may draw text without registering any item, because labels
// are recovered from the drawn glyphs; items matter where a fault concerns a named row.
struct TextCase {
  const char* name;
  std::function<void(uictx::Context&)> body;  // drawn inside the full-window "root"
  std::vector<std::string> want;              // substrings, one per expected fault; empty: none
};

// What the text check sees of one frame of `body`.
std::vector<std::string> text_faults(const std::function<void(uictx::Context&)>& body,
                                     std::vector<testui::TextRun>* runs_out = nullptr) {
  testui::HeadlessUi ui(600, 400);
  for (int frame = 0; frame < 2; ++frame)
    ui.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 400));
      ImGui::Begin("root", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      body(ui.ctx());
      ImGui::End();
    });
  // text_runs takes no context argument, so the GUI just drawn has to be the current one before
  // its text is read.
  ui.ctx().make_current();
  const auto runs = testui::text_runs();
  // Copied out so a caller can check the reading itself; the GUI they came from is destroyed on
  // return.
  if (runs_out) *runs_out = runs;
  return testui::audit_text(runs, ui.ctx().items());
}

TEST(LayoutAuditText, ReadsBackTheLabelsAsDrawnWithTheirSpaces) {
  std::vector<testui::TextRun> runs;
  const auto faults = text_faults(
      [](uictx::Context& c) {
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        ImGui::TextUnformatted("Лобби");
        ImGui::SetCursorScreenPos(ImVec2(20, 60));
        ImGui::Button("ОНЛАЙН — 3");
        uictx::register_item(c, "heading");
        // Placed at the same height as the button but far to its right, so the gap must split the
        // two labels into separate runs, while the spaces inside the button's label must not.
        ImGui::SetCursorScreenPos(ImVec2(300, 60));
        ImGui::TextUnformatted("Штаб");
      },
      &runs);
  EXPECT_TRUE(faults.empty()) << testui::describe_faults(faults);
  std::vector<std::string> texts;
  for (const auto& r : runs) texts.push_back(r.text);
  EXPECT_THAT(texts, ::testing::ElementsAre("Лобби", "ОНЛАЙН — 3", "Штаб"));
  // ElementsAre above only records a failure, so the size is asserted before indexing. The
  // button's run is left out of the position checks because its text is inset by the frame
  // padding.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_NEAR(runs[0].rect.x0, 20, 2);
  EXPECT_NEAR(runs[2].rect.x0, 300, 2);
}

TEST(LayoutAuditText, NamesEachCutLabelAndShortNameAndLetsWholeAndScrolledTextPass) {
  const TextCase cases[] = {
      {"a label inside its panel", [](uictx::Context&) {
         ImGui::BeginChild("left", ImVec2(200, 100));
         ImGui::TextUnformatted("Лобби");
         ImGui::EndChild();
       }, {}},
      {"a label running past its panel's right edge", [](uictx::Context&) {
         // The panel is only 60 wide, too narrow for the label, and nothing is registered: the
         // fault must come from the glyphs and the panel's clipping alone.
         ImGui::BeginChild("narrow", ImVec2(60, 100));
         ImGui::TextUnformatted("ОНЛАЙН — 3");
         ImGui::EndChild();
       }, {"is cut by the edge of \"root/narrow"}},
      {"a button narrower than its label", [](uictx::Context& c) {
         // A height of 0 lets ImGui choose it; only the width of 40 cuts the label. A button opens
         // no window of its own, so the fault names root, whose name has no id suffix and can be
         // matched with its closing quote.
         ImGui::Button("Отправить", ImVec2(40, 0));
         uictx::register_item(c, "send");
       }, {"is cut by the edge of \"root\""}},
      {"a label cut at the bottom of a panel that does not scroll", [](uictx::Context&) {
         // The panel is 8 high, less than a line of text, and both flags take away the means to
         // scroll. That makes the cut a fault, where the same cut in the scrolling list below is
         // not.
         ImGui::BeginChild("short", ImVec2(200, 8), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
         ImGui::TextUnformatted("Штаб");
         ImGui::EndChild();
       }, {"\"Ш"}},
      {"rows of a scrolling list cut at its bottom", [](uictx::Context&) {
         ImGui::BeginChild("list", ImVec2(200, 50));
         for (int i = 0; i < 8; ++i) ImGui::TextUnformatted("Строка списка");
         ImGui::EndChild();
       }, {}},
      {"a channel's name cut to three characters", [](uictx::Context& c) {
         // The button is wide enough for what it shows, so nothing is clipped; the fault is about
         // the shortened name. The ellipsis is not counted: "Раз…" gives 3, and a lone "…" gives
         // 0.
         ImGui::Button("Раз…", ImVec2(150, 0));
         uictx::register_item(c, "channel#3");
       }, {"channel#3 shows \"Раз…\": 3 characters"}},
      {"a channel's name cut to nothing", [](uictx::Context& c) {
         ImGui::Button("…", ImVec2(150, 0));
         uictx::register_item(c, "channel#4");
       }, {"channel#4 shows \"…\": 0 characters"}},
      {"a member's name keeping ten characters", [](uictx::Context& c) {
         // Nine letters and the space before the ellipsis make ten characters, above the minimum
         // of eight.
         ImGui::Button("Владислав …", ImVec2(150, 0));
         uictx::register_item(c, "member#2");
       }, {}},
      {"a hint cut with an ellipsis outside a name's row", [](uictx::Context& c) {
         ImGui::Button("Подключение…", ImVec2(150, 0));
         uictx::register_item(c, "status_line");
       }, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto faults = text_faults(tc.body);
    ASSERT_EQ(faults.size(), tc.want.size()) << testui::describe_faults(faults);
    for (std::size_t i = 0; i < faults.size(); ++i) EXPECT_THAT(faults[i], HasSubstr(tc.want[i]));
  }
}

// What a field holds scrolls inside it: a long line in a text field is no
// cut label, the same line on a button is.
TEST(LayoutAuditText, LetsTheTextOfAFieldScrollInsideIt) {
  const std::string text = "очень длинный адрес прокси, который не помещается в поле";
  // ImGui edits the field's text in place, so each field needs its own writable buffer. The line
  // takes 103 bytes in UTF-8 and fits in 128 with its terminator, so it is not truncated here.
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s", text.c_str());
  char multi[128];
  std::snprintf(multi, sizeof multi, "%s", text.c_str());
  EXPECT_TRUE(text_faults([&](uictx::Context& c) {
                ImGui::SetNextItemWidth(120);
                ImGui::InputText("##host", buf, sizeof buf);
                uictx::register_item(c, "proxy_host");
                ImGui::InputTextMultiline("##sites", multi, sizeof multi, ImVec2(120, 60));
                uictx::register_item(c, "proxy_sites");
              }).empty());
  // Same text, same width of 120 and same registered name as the single-line field above, so the
  // one fault expected here can only come from the widget being a button.
  EXPECT_EQ(text_faults([&](uictx::Context& c) {
              ImGui::Button(text.c_str(), ImVec2(120, 0));
              uictx::register_item(c, "proxy_host");
            }).size(),
            1u);
}

}  // namespace
