// Word wrap of the multi-line fields: the soft breaks through a series of
// edits made on the shown text, as ImGui makes them, and the wrapping field
// on the headless GUI.

#include "ui/common/wrap_field.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "uictx/item_registry.h"

namespace {

float bytes_wide(std::string_view t) { return static_cast<float>(t.size()); }

// The shown text as a fresh layout of `text` at `width` lays it.
std::string laid(const std::string& text, float width) {
  std::string shown = text;
  for (const std::size_t i : ui::soft_wrap_points(text, width, bytes_wide)) shown[i] = '\n';
  return shown;
}

// One edit on the shown buffer (what ImGui does to its copy): `erase`
// bytes at `at` removed, then `insert` put there.
struct Edit {
  std::size_t at;
  std::size_t erase;
  std::string insert;
};

TEST(WrapField, SoftBreaksFollowEveryEditAndTheKeptTextNeverHoldsThem) {
  struct Case {
    const char* name;
    std::string start;
    float width;
    std::vector<Edit> edits;  // applied in turn, each on the shown text of the one before
    std::string kept;         // the text the caller keeps at the end
  };
  const std::vector<Case> cases = {
      {"typing at the end wraps the last word", "ab cd", 5, {{5, 0, " e"}, {7, 0, "f"}}, "ab cd ef"},
      {"typing at the start moves every point", "ab cd ef", 5, {{0, 0, "x"}}, "xab cd ef"},
      {"typing inside a word pushes it to the next line", "ab cd ef", 5, {{1, 0, "bb"}}, "abbb cd ef"},
      {"deleting a soft break joins the words", "ab cd ef", 5, {{5, 1, ""}}, "ab cdef"},
      {"deleting at the end takes the last letters", "ab cd ef gh", 5, {{9, 2, ""}}, "ab cd ef "},
      {"deleting everything", "ab cd ef", 5, {{0, 8, ""}}, ""},
      {"a long word stays whole on its own line", "ab", 5, {{2, 0, " abcdefghij"}, {13, 0, " x"}},
       "ab abcdefghij x"},
      {"a typed line break stays a line break", "ab cd ef", 5, {{2, 0, "\n"}}, "ab\n cd ef"},
      {"a line break typed just after a soft break", "ab cd ef", 5, {{6, 0, "\n"}}, "ab cd \nef"},
      {"a paste of several words in the middle", "ab ef", 5, {{3, 0, "cd xy "}}, "ab cd xy ef"},
      {"a selection over two soft breaks replaced", "ab cd ef gh ij", 5, {{1, 11, "Z"}}, "aZij"},
      {"cursor at the very end after a soft break", "ab cd", 5, {{5, 0, " "}, {6, 0, "e"}}, "ab cd e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> soft = ui::soft_wrap_points(c.start, c.width, bytes_wide);
    std::string shown = laid(c.start, c.width);
    for (const Edit& e : c.edits) {
      const std::string before = shown;
      ASSERT_LE(e.at + e.erase, shown.size());
      shown.replace(e.at, e.erase, e.insert);
      const std::string kept = ui::follow_edit(shown, soft, before);
      ui::lay_soft_breaks(shown.data(), shown.size(), soft, kept, c.width, bytes_wide);
      // After each edit the shown text is the fresh layout of the kept one.
      EXPECT_EQ(shown, laid(kept, c.width)) << "after the edit at " << e.at;
      EXPECT_EQ(ui::unwrapped(shown, soft), kept);
    }
    EXPECT_EQ(ui::unwrapped(shown, soft), c.kept);
    // No shown line but a lone word passes the width.
    std::size_t from = 0;
    while (from <= shown.size()) {
      const std::size_t to = std::min(shown.find('\n', from), shown.size());
      const std::string_view line(shown.data() + from, to - from);
      if (line.find(' ') != std::string_view::npos) EXPECT_LE(line.size(), c.width) << line;
      from = to + 1;
    }
  }
}

TEST(WrapField, LayingReportsWhetherAPointMoved) {
  std::string text = "ab cd ef";
  std::vector<std::size_t> soft;
  std::string shown = text;
  EXPECT_TRUE(ui::lay_soft_breaks(shown.data(), shown.size(), soft, text, 5, bytes_wide));
  EXPECT_EQ(shown, "ab cd\nef");
  EXPECT_FALSE(ui::lay_soft_breaks(shown.data(), shown.size(), soft, text, 5, bytes_wide));
  // Wider: the break goes back to a blank.
  EXPECT_TRUE(ui::lay_soft_breaks(shown.data(), shown.size(), soft, text, 20, bytes_wide));
  EXPECT_EQ(shown, text);
  EXPECT_TRUE(soft.empty());
}

TEST(WrapField, TypedTextWrapsInTheFieldAndComesBackWithBlanks) {
  testui::HeadlessUi ui(800, 600);
  std::string text;
  const float field_w = 200;
  ImGuiID field_id = 0;
  auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("wrap_host");
    field_id = ImGui::GetID("##wrapped");
    ui::wrapped_text_area(ui.ctx(), "##wrapped", text, ImVec2(field_w, 120));
    uictx::register_item(ui.ctx(), "wrapped");
    ImGui::End();
  };
  ui.frame(draw);
  const std::string typed = "one two three four five six seven eight nine ten eleven twelve";
  ASSERT_TRUE(ui.type_into("wrapped", typed, draw));
  ui.frame(draw);
  // The kept text is what was typed: no soft break leaks into it.
  EXPECT_EQ(text, typed);
  // What ImGui edits and shows has line breaks, and each shown line fits
  // the field's inner width.
  ImGuiInputTextState* st = ImGui::GetInputTextState(field_id);
  ASSERT_NE(st, nullptr) << "the field should still be active";
  const std::string shown(st->TextA.Data, static_cast<std::size_t>(st->CurLenA));
  EXPECT_NE(shown.find('\n'), std::string::npos) << shown;
  const float inner = ui::wrap_width_of_field(field_w);
  std::size_t from = 0, lines = 0;
  ui.frame([&] {
    draw();
    while (from <= shown.size()) {
      const std::size_t to = std::min(shown.find('\n', from), shown.size());
      EXPECT_LE(ui::current_font_width(std::string_view(shown).substr(from, to - from)), inner);
      ++lines;
      from = to + 1;
    }
  });
  EXPECT_GE(lines, 3u) << shown;
  // Typing on continues the kept text with blanks only.
  ui.type_text(" thirteen");
  ui.frame(draw);
  EXPECT_EQ(text, typed + " thirteen");
}

}  // namespace
