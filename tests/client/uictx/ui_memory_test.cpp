#include "uictx/ui_memory.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "ui/memory_keys.h"
#include "uictx/texture.h"

namespace {

class CountingGpu final : public uictx::GpuTextures {
 public:
  explicit CountingGpu(std::vector<std::uint32_t>* destroyed) : destroyed_(destroyed) {}
  std::uint32_t create(std::span<const std::uint8_t>, int, int) override { return ++next_; }
  void destroy(std::uint32_t id) override { destroyed_->push_back(id); }

 private:
  std::uint32_t next_ = 0;
  std::vector<std::uint32_t>* destroyed_;
};

TEST(UiMemory, SameKeyUnderAnotherTypeIsAnotherEntry) {
  uictx::UiMemory m;
  m.set<double>("autocopy_at", 12.5);
  EXPECT_FALSE(m.get<float>("autocopy_at").has_value());
  EXPECT_FALSE(m.get<std::string>("autocopy_at").has_value());
  m.set<float>("autocopy_at", 1.0f);
  EXPECT_EQ(m.get<double>("autocopy_at"), 12.5);
  EXPECT_EQ(m.get<float>("autocopy_at"), 1.0f);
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
  uictx::Context board(ui.shared(), uictx::named_viewport("talvorin-tablet"));
  tablet::set_map_bad(board, 77);
  EXPECT_EQ(tablet::map_bad_id(ui.ctx()), 77u);
}

TEST(MemoryKeys, AbsentKeysReadAsTheirDefaults) {
  testui::HeadlessUi ui;
  EXPECT_FLOAT_EQ(tablet::zoom(ui.ctx()), 1.0f);
  EXPECT_EQ(tablet::tab(ui.ctx()), 0);
  EXPECT_EQ(tablet::pan(ui.ctx()), (uictx::Offset2{0, 0}));
  EXPECT_FALSE(ui::chat_switch_at(ui.ctx()).has_value());
  EXPECT_FALSE(tablet::selected_map(ui.ctx()).has_value());
  ui.ctx().memory().set<float>("tablet_zoom", 2.5f);
  ui.ctx().memory().set<uictx::Offset2>("tablet_pan", uictx::Offset2{3, 4});
  EXPECT_FLOAT_EQ(tablet::zoom(ui.ctx()), 2.5f);
  tablet::reset_view(ui.ctx());
  EXPECT_FLOAT_EQ(tablet::zoom(ui.ctx()), 1.0f);
  EXPECT_EQ(tablet::pan(ui.ctx()), (uictx::Offset2{0, 0}));
}

TEST(MemoryKeys, CopyToastWritesClearsAndOverwrites) {
  testui::HeadlessUi ui;
  auto& c = ui.ctx();
  ui::clear_copy_toast(c, "autocopy_at");  // nothing showing: no change
  EXPECT_EQ(c.memory().size(), 0u);
  ui::show_copy_toast(c, 10.0, "Ссылка скопирована");
  EXPECT_EQ(c.memory().get<double>("autocopy_at"), 10.0);
  EXPECT_EQ(ui::copy_toast_text(c), "Ссылка скопирована");
  ui::show_copy_toast(c, 11.0, "Пин скопирован");
  EXPECT_EQ(c.memory().get<double>("autocopy_at"), 11.0);
  EXPECT_EQ(ui::copy_toast_text(c), "Пин скопирован");
  ui::show_default_copy_toast(c, "autocopy_at", 12.0);
  EXPECT_EQ(ui::copy_toast_text(c), "Текст скопирован");
  c.memory().set<std::string>("unrelated", "x");
  ui::clear_copy_toast(c, "autocopy_at");
  EXPECT_FALSE(c.memory().get<double>("autocopy_at").has_value());
  EXPECT_FALSE(ui::copy_toast_text(c).has_value());
  EXPECT_EQ(c.memory().size(), 1u);
}

TEST(MemoryKeys, RenameWritesIdAndBufferTogether) {
  testui::HeadlessUi ui;
  tablet::begin_rename(ui.ctx(), "Схема моста", 42);
  EXPECT_EQ(tablet::rename_id(ui.ctx()), 42u);
  EXPECT_EQ(tablet::rename_buf(ui.ctx()), "Схема моста");
  tablet::set_rename_buf(ui.ctx(), "Мост");
  EXPECT_EQ(tablet::rename_buf(ui.ctx()), "Мост");
}

TEST(MemoryKeys, MapTextureHandleIsSharedAndReleasedAfterTheFrame) {
  testui::HeadlessUi ui;
  std::vector<std::uint32_t> destroyed;
  uictx::TextureManager textures(std::make_unique<CountingGpu>(&destroyed));
  const std::vector<std::uint8_t> px(4 * 4 * 4, 0x80);
  {
    auto first = textures.upload("map_1", px, 4, 4);
    tablet::set_current_map_texture(ui.ctx(), 1, first);
  }
  auto read = tablet::current_map_texture(ui.ctx());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->first, 1u);
  const std::uint32_t first_id = read->second->id;
  // Replacing the pair drops the store's reference; the reader's keeps it.
  tablet::set_current_map_texture(ui.ctx(), 2, textures.upload("map_2", px, 4, 4));
  EXPECT_EQ(textures.pending_release(), 0u);
  read.reset();
  EXPECT_EQ(textures.pending_release(), 1u);
  EXPECT_TRUE(destroyed.empty());  // not before the frame was rendered
  EXPECT_EQ(textures.release_deferred(), 1u);
  EXPECT_EQ(destroyed, std::vector<std::uint32_t>{first_id});
}

}  // namespace
