#pragma once
// A GUI context with a texture manager whose GPU side only records what it
// was given, for the art, theme-icon and texture-cache tests; and a frame
// around a drawing body whose draw data the test then reads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace arttest {

struct Upload {
  std::uint32_t id = 0;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  uictx::TextureFilter filter = uictx::TextureFilter::Linear;
};

class RecordingGpu final : public uictx::GpuTextures {
 public:
  explicit RecordingGpu(std::shared_ptr<std::vector<Upload>> log) : log_(std::move(log)) {}
  std::uint32_t create(std::span<const std::uint8_t> rgba, int w, int h) override {
    log_->push_back({static_cast<std::uint32_t>(log_->size() + 100), w, h, {rgba.begin(), rgba.end()}});
    return log_->back().id;
  }
  std::uint32_t create_filtered(std::span<const std::uint8_t> rgba, int w, int h, uictx::TextureFilter f) override {
    const std::uint32_t id = create(rgba, w, h);
    log_->back().filter = f;
    return id;
  }
  void destroy(std::uint32_t id) override { destroyed.push_back(id); }
  std::vector<std::uint32_t> destroyed;

 private:
  std::shared_ptr<std::vector<Upload>> log_;
};

class TextureUi {
 public:
  TextureUi();
  ~TextureUi();
  uictx::Context& ctx() { return *ctx_; }
  uictx::TextureManager& textures() { return *shared_.textures; }
  const std::vector<Upload>& uploads() const { return *uploads_; }
  // One ImGui frame around `draw`; afterwards draw_data() holds its output.
  void frame(const std::function<void()>& draw, double time = 1.0);
  ImDrawData* draw_data();
  // The UV of every vertex drawn with the texture `id` in the last frame.
  std::vector<ImVec2> uvs_of(std::uint32_t id);

 private:
  std::shared_ptr<std::vector<Upload>> uploads_ = std::make_shared<std::vector<Upload>>();
  uictx::SharedUi shared_;
  std::unique_ptr<uictx::Context> ctx_;
};

// Runs /usr/bin/python3 with `script` on stdin plus arguments; its stdout.
std::string run_python(const std::string& script, const std::vector<std::string>& args, int* exit_code);

}  // namespace arttest
