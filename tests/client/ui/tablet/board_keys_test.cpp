// The board's UI-memory keys: defaults, the two-key writes, and the
// current map's texture handle kept across frames.

#include "ui/tablet/board_keys.h"

#include <gtest/gtest.h>

#include "headless_ui.h"
#include "uictx/texture.h"

namespace {

// Stands in for the graphics side: it ignores the pixels, numbers the textures from 1 and notes
// each destroyed id in a list it does not own, which must outlive it.
class CountingGpu final : public uictx::GpuTextures {
 public:
  explicit CountingGpu(std::vector<std::uint32_t>* destroyed) : destroyed_(destroyed) {}
  std::uint32_t create(std::span<const std::uint8_t>, int, int) override { return ++next_; }
  void destroy(std::uint32_t id) override { destroyed_->push_back(id); }

 private:
  std::uint32_t next_ = 0;
  std::vector<std::uint32_t>* destroyed_;
};

TEST(BoardKeys, AbsentKeysReadAsTheirDefaults) {
  testui::HeadlessUi ui;
  EXPECT_FLOAT_EQ(ui::tablet::zoom(ui.ctx()), 1.0f);
  EXPECT_EQ(ui::tablet::tab(ui.ctx()), 0);
  EXPECT_EQ(ui::tablet::pan(ui.ctx()), (uictx::Offset2{0, 0}));
  EXPECT_FALSE(ui::tablet::selected_map(ui.ctx()).has_value());
  // Writing the raw keys proves that the accessors read these very names and types. The reset then
  // has to bring both values back to their defaults.
  ui.ctx().memory().set<float>("tablet_zoom", 2.5f);
  ui.ctx().memory().set<uictx::Offset2>("tablet_pan", uictx::Offset2{3, 4});
  EXPECT_FLOAT_EQ(ui::tablet::zoom(ui.ctx()), 2.5f);
  ui::tablet::reset_view(ui.ctx());
  EXPECT_FLOAT_EQ(ui::tablet::zoom(ui.ctx()), 1.0f);
  EXPECT_EQ(ui::tablet::pan(ui.ctx()), (uictx::Offset2{0, 0}));
}

TEST(BoardKeys, RenameWritesIdAndBufferTogether) {
  testui::HeadlessUi ui;
  ui::tablet::begin_rename(ui.ctx(), "Схема моста", 42);
  EXPECT_EQ(ui::tablet::rename_id(ui.ctx()), 42u);
  EXPECT_EQ(ui::tablet::rename_buf(ui.ctx()), "Схема моста");
  ui::tablet::set_rename_buf(ui.ctx(), "Мост");
  EXPECT_EQ(ui::tablet::rename_buf(ui.ctx()), "Мост");
}

TEST(BoardKeys, MapTextureHandleIsSharedAndReleasedAfterTheFrame) {
  testui::HeadlessUi ui;
  std::vector<std::uint32_t> destroyed;
  // destroyed is declared before the manager so that it still exists if textures are destroyed
  // during the manager's teardown.
  uictx::TextureManager textures(std::make_unique<CountingGpu>(&destroyed));
  const std::vector<std::uint8_t> px(4 * 4 * 4, 0x80);
  {
    // The inner scope drops the local handle, leaving the UI memory's reference to keep the
    // texture alive.
    auto first = textures.upload("map_1", px, 4, 4);
    ui::tablet::set_current_map_texture(ui.ctx(), 1, first);
  }
  auto read = ui::tablet::current_map_texture(ui.ctx());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->first, 1u);
  // The id is saved now because read is emptied before the final comparison.
  const std::uint32_t first_id = read->second->id;
  // Replacing the pair drops the store's reference; the reader's keeps it.
  ui::tablet::set_current_map_texture(ui.ctx(), 2, textures.upload("map_2", px, 4, 4));
  EXPECT_EQ(textures.pending_release(), 0u);
  // The last reference to the first texture goes here, which only queues it; release_deferred then
  // destroys it. The second texture is still held by the memory, so one id is expected.
  read.reset();
  EXPECT_EQ(textures.pending_release(), 1u);
  EXPECT_TRUE(destroyed.empty());  // not before the frame was rendered
  EXPECT_EQ(textures.release_deferred(), 1u);
  EXPECT_EQ(destroyed, std::vector<std::uint32_t>{first_id});
}

}  // namespace
