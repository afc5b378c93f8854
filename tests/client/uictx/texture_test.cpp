#include "uictx/texture.h"

#include <gtest/gtest.h>

#include <map>

#include <string>
#include <thread>
#include <vector>

namespace {

class FakeGpu final : public uictx::GpuTextures {
 public:
  FakeGpu(std::vector<std::uint32_t>* created, std::vector<std::uint32_t>* destroyed) : created_(created), destroyed_(destroyed) {}
  std::uint32_t create(std::span<const std::uint8_t>, int, int) override {
    created_->push_back(static_cast<std::uint32_t>(created_->size() + 1));
    return created_->back();
  }
  void destroy(std::uint32_t id) override { destroyed_->push_back(id); }

 private:
  std::vector<std::uint32_t>* created_;
  std::vector<std::uint32_t>* destroyed_;
};

TEST(TextureManager, ReleaseWaitsForTheEndOfTheFrame) {
  std::vector<std::uint32_t> created, destroyed;
  uictx::TextureManager m(std::make_unique<FakeGpu>(&created, &destroyed));
  const std::vector<std::uint8_t> px(2 * 3 * 4, 0xff);
  auto a = m.upload("avatar_1", px, 2, 3);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "avatar_1");
  EXPECT_EQ(a->width, 2);
  auto b = a;
  a.reset();
  EXPECT_EQ(m.pending_release(), 0u);  // still held
  // The last handle may go on another thread; only the id is queued.
  std::thread([h = std::move(b)]() mutable { h.reset(); }).join();
  EXPECT_EQ(m.pending_release(), 1u);
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(m.release_deferred(), 1u);
  EXPECT_EQ(destroyed, std::vector<std::uint32_t>{1});
  EXPECT_EQ(m.release_deferred(), 0u);
}

TEST(TextureManager, RefusesPixelsThatDoNotMatchTheSize) {
  std::vector<std::uint32_t> created, destroyed;
  uictx::TextureManager m(std::make_unique<FakeGpu>(&created, &destroyed));
  const std::vector<std::uint8_t> px(15, 0);
  EXPECT_FALSE(m.upload("bad", px, 2, 2));
  EXPECT_FALSE(m.upload("empty", {}, 0, 0));
  EXPECT_TRUE(created.empty());
}

TEST(TextureManager, WorkersPostPixelsAndTheGuiThreadUploadsThem) {
  std::vector<std::uint32_t> created, destroyed;
  uictx::TextureManager m(std::make_unique<FakeGpu>(&created, &destroyed));
  std::vector<uictx::TextureHandle> got;
  std::thread worker([&] {
    m.post("avatar_7", std::vector<std::uint8_t>(4 * 4 * 4, 1), 4, 4, [&](uictx::TextureHandle h) { got.push_back(h); });
    m.post("broken", std::vector<std::uint8_t>(3, 1), 4, 4, [&](uictx::TextureHandle h) { got.push_back(h); });
  });
  worker.join();
  EXPECT_TRUE(created.empty());  // nothing touched the GPU on the worker
  EXPECT_EQ(m.upload_posted(), 2u);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0]->name, "avatar_7");
  EXPECT_FALSE(got[1]);
  EXPECT_EQ(created.size(), 1u);
  EXPECT_EQ(m.upload_posted(), 0u);
}

}  // namespace

namespace {

class FilterGpu final : public uictx::GpuTextures {
 public:
  std::vector<std::string> calls;
  std::uint32_t create(std::span<const std::uint8_t>, int, int) override {
    calls.push_back("linear");
    return static_cast<std::uint32_t>(calls.size());
  }
  std::uint32_t create_filtered(std::span<const std::uint8_t>, int, int, uictx::TextureFilter f) override {
    calls.push_back(f == uictx::TextureFilter::Nearest ? "nearest" : "filtered-linear");
    return static_cast<std::uint32_t>(calls.size());
  }
  void destroy(std::uint32_t) override {}
};

TEST(TextureManager, UploadPassesTheFilterAndLinearStaysTheDefault) {
  auto gpu = std::make_unique<FilterGpu>();
  auto* g = gpu.get();
  uictx::TextureManager m(std::move(gpu));
  const std::vector<std::uint8_t> px(4 * 4 * 4, 0xff);
  auto a = m.upload("photo", px, 4, 4);
  auto b = m.upload("pin_qr", px, 4, 4, uictx::TextureFilter::Nearest);
  auto c = m.upload("bad", px, 3, 4, uictx::TextureFilter::Nearest);  // wrong size: nothing made
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(c);
  EXPECT_EQ(g->calls, (std::vector<std::string>{"linear", "nearest"}));
  // A backend without the choice still makes the texture, linearly.
  std::vector<std::uint32_t> created, destroyed;
  uictx::TextureManager plain(std::make_unique<FakeGpu>(&created, &destroyed));
  EXPECT_TRUE(plain.upload("pin_qr", px, 4, 4, uictx::TextureFilter::Nearest));
  EXPECT_EQ(created.size(), 1u);
}

}  // namespace

namespace {

// A backend that writes in place, keeping the pixels each id holds.
class InPlaceGpu final : public uictx::GpuTextures {
 public:
  std::map<std::uint32_t, std::vector<std::uint8_t>> pixels;
  std::uint32_t create(std::span<const std::uint8_t> rgba, int, int) override {
    const auto id = static_cast<std::uint32_t>(pixels.size() + 1);
    pixels[id].assign(rgba.begin(), rgba.end());
    return id;
  }
  void destroy(std::uint32_t id) override { pixels.erase(id); }
  bool update(std::uint32_t id, std::span<const std::uint8_t> rgba, int, int) override {
    pixels[id].assign(rgba.begin(), rgba.end());
    return true;
  }
};

TEST(TextureManager, AChangeInPlaceCountsInTheGenerationAndARefusedOneDoesNot) {
  auto gpu = std::make_unique<InPlaceGpu>();
  auto* g = gpu.get();
  uictx::TextureManager m(std::move(gpu));
  const std::vector<std::uint8_t> red(2 * 2 * 4, 0x10), green(2 * 2 * 4, 0x20), wrong(3 * 2 * 4, 0);
  auto t = m.upload("my_video", red, 2, 2);
  ASSERT_TRUE(t);
  const auto after_upload = m.generation();
  ASSERT_TRUE(m.update_same_size(t, green, 2, 2));
  EXPECT_EQ(m.generation(), after_upload + 1);  // the frame gate sees new pixels under the same id
  EXPECT_EQ(g->pixels[t->id], green);
  ASSERT_TRUE(m.update_same_size(t, red, 2, 2));
  EXPECT_EQ(m.generation(), after_upload + 2);
  // Another size, or a backend that cannot: nothing changed, nothing counted.
  EXPECT_FALSE(m.update_same_size(t, wrong, 3, 2));
  std::vector<std::uint32_t> created, destroyed;
  uictx::TextureManager plain(std::make_unique<FakeGpu>(&created, &destroyed));
  auto u = plain.upload("my_video", red, 2, 2);
  const auto plain_gen = plain.generation();
  EXPECT_FALSE(plain.update_same_size(u, green, 2, 2));
  EXPECT_EQ(plain.generation(), plain_gen);
  EXPECT_EQ(m.generation(), after_upload + 2);
}

// The partial redraw asks each texture's version: an update in place moves
// only that texture's, a change made without naming a texture moves the
// untracked count instead, and a deleted id forgets its version, so a new
// texture that gets the id is not taken for the old one's pixels.
TEST(TextureManager, EachTexturesVersionMovesWithItsOwnPixelsOnly) {
  auto gpu = std::make_unique<InPlaceGpu>();
  uictx::TextureManager m(std::move(gpu));
  const std::vector<std::uint8_t> red(2 * 2 * 4, 0x10), green(2 * 2 * 4, 0x20);
  auto a = m.upload("my_video", red, 2, 2);
  auto b = m.upload("avatar_1", red, 2, 2);
  ASSERT_TRUE(a && b);
  const auto va = m.version(a->imgui_id()), vb = m.version(b->imgui_id());
  EXPECT_NE(va, 0u);
  EXPECT_NE(va, vb);
  ASSERT_TRUE(m.update_same_size(a, green, 2, 2));
  EXPECT_GT(m.version(a->imgui_id()), va);
  EXPECT_EQ(m.version(b->imgui_id()), vb);
  // A renderer of its own writing into a texture id it names.
  const auto va2 = m.version(a->imgui_id());
  m.note_changed(a->id);
  EXPECT_GT(m.version(a->imgui_id()), va2);
  EXPECT_EQ(m.version(b->imgui_id()), vb);
  // Unnamed: every texture may have changed.
  const auto untracked = m.untracked();
  m.note_changed();
  EXPECT_EQ(m.untracked(), untracked + 1);
  EXPECT_EQ(m.version(b->imgui_id()), vb);
  // Gone: its version with it.
  const ImTextureID gone = b->imgui_id();
  b.reset();
  m.release_deferred();
  EXPECT_EQ(m.version(gone), 0u);
}

}  // namespace
