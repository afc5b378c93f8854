/*
 * Checks the UI's key-value memory. An entry is found by key and type together, a key can be a
 * name alone or a name paired with a number, and contexts built on the same shared state read and
 * write one store.
 */
#include "uictx/ui_memory.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "ui/tablet/board_keys.h"

namespace {

TEST(UiMemory, SameKeyUnderAnotherTypeIsAnotherEntry) {
  uictx::UiMemory m;
  m.set<double>("autocopy_at", 12.5);
  EXPECT_FALSE(m.get<float>("autocopy_at").has_value());
  EXPECT_FALSE(m.get<std::string>("autocopy_at").has_value());
  m.set<float>("autocopy_at", 1.0f);
  EXPECT_EQ(m.get<double>("autocopy_at"), 12.5);
  EXPECT_EQ(m.get<float>("autocopy_at"), 1.0f);
  // Removal is typed as well: the double under the same name keeps its 12.5.
  m.remove<float>("autocopy_at");
  EXPECT_EQ(m.get<double>("autocopy_at"), 12.5);
  EXPECT_FALSE(m.get<float>("autocopy_at").has_value());
}

TEST(UiMemory, PairKeysAreDistinctPerSender) {
  uictx::UiMemory m;
  m.set<float>(uictx::memory_id("ov_tile_size", 5), 120.0f);
  m.set<float>(uictx::memory_id("ov_tile_size", 9), 200.0f);
  EXPECT_EQ(m.get<float>(uictx::memory_id("ov_tile_size", 5)), 120.0f);
  EXPECT_EQ(m.get<float>(uictx::memory_id("ov_tile_size", 9)), 200.0f);
  EXPECT_FALSE(m.get<float>("ov_tile_size").has_value());
  EXPECT_NE(uictx::memory_id("ov_tile_size", 5), uictx::memory_id("ov_tile_pos", 5));
  // Ids are stable across runs: FNV-1a 64 of "a" is a published value.
  EXPECT_EQ(uictx::memory_id("a"), 0xaf63dc4c8601ec8cull);
}

TEST(UiMemory, SharedByEveryWindowOfTheProcess) {
  testui::HeadlessUi ui;
  // A second context for another viewport over the same shared state; the 77 written through it
  // must be readable through the first.
  uictx::Context board(ui.shared(), uictx::named_viewport("talvorin-tablet"));
  ui::tablet::set_map_bad(board, 77);
  EXPECT_EQ(ui::tablet::map_bad_id(ui.ctx()), 77u);
}

}  // namespace
