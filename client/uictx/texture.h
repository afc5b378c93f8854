#pragma once
// Textures of the UI. Uploads happen on the GUI thread only (workers decode
// and hand over pixels); a texture is released when its last handle goes,
// but the GPU object is deleted only after the frame that may still draw it
// has been rendered (release_deferred, called by the window loop).
//
// Thread contract: upload, upload_posted and release_deferred on the GUI
// thread; post from any thread (a worker hands over decoded pixels); handles
// may be dropped on any thread (they only queue the id).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "imgui.h"

namespace uictx {

// How a texture is sampled when drawn at another size: linear for
// pictures, nearest for pixel art whose edges must stay hard (a QR code).
enum class TextureFilter : unsigned char { Linear, Nearest };

// What the GPU side provides (OpenGL in uiwin; a fake in tests).
class GpuTextures {
 public:
  virtual ~GpuTextures() = default;
  // RGBA8, straight alpha, row-major, width * height * 4 bytes; linear.
  virtual std::uint32_t create(std::span<const std::uint8_t> rgba, int width, int height) = 0;
  // The same with the sampling filter; a backend without the choice samples linearly.
  virtual std::uint32_t create_filtered(std::span<const std::uint8_t> rgba, int width, int height, TextureFilter) {
    return create(rgba, width, height);
  }
  virtual void destroy(std::uint32_t id) = 0;
  // Replaces the pixels of a texture of the same size in place; false when
  // the backend cannot (the caller then makes a new texture).
  virtual bool update(std::uint32_t, std::span<const std::uint8_t>, int, int) { return false; }
};

struct Texture {
  std::string name;
  std::uint32_t id = 0;
  int width = 0;
  int height = 0;
  ImTextureID imgui_id() const { return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(id)); }
};
using TextureHandle = std::shared_ptr<const Texture>;

class TextureManager {
 public:
  explicit TextureManager(std::unique_ptr<GpuTextures> gpu);
  ~TextureManager();  // deletes whatever is still queued
  // Uploads pixels; empty handle when the size does not match the pixels.
  TextureHandle upload(std::string name, std::span<const std::uint8_t> rgba, int width, int height,
                       TextureFilter filter = TextureFilter::Linear);
  // Replaces the picture of `texture` in place when the new one has its
  // size (a preview or video stream reuses its texture every frame); false,
  // with nothing changed, on another size, a bad pixel count or a backend
  // without in-place updates.
  bool update_same_size(const TextureHandle& texture, std::span<const std::uint8_t> rgba, int width, int height);
  // Hands decoded pixels to the GUI thread, which uploads them with the
  // next upload_posted and passes the handle (empty on a bad size) to
  // `done` there. Wakes nothing: the caller asks for a repaint.
  void post(std::string name, std::vector<std::uint8_t> rgba, int width, int height,
            std::function<void(TextureHandle)> done);
  // Uploads everything posted so far; returns how many.
  std::size_t upload_posted();
  // Deletes the GPU objects of every texture whose last handle went before
  // now. Returns how many.
  std::size_t release_deferred();
  std::size_t pending_release() const;
  // Counts every new GPU texture and every change in place (note_changed):
  // a new texture may get the id of one deleted before it, so equal texture
  // ids in two frames draw the same pixels only under the same generation.
  std::uint64_t generation() const { return generation_; }
  // Pixels changed in place outside this manager: of the GL texture `id`
  // (its version moves, so only where it is drawn is redrawn), or of
  // textures unnamed (every texture counts as changed: untracked() moves).
  void note_changed(std::uint32_t id) {
    ++generation_;
    versions_[id] = generation_;
  }
  void note_changed() {
    ++generation_;
    ++untracked_;
  }
  // The generation at which the texture drawn under `id` last got its
  // pixels (0: none known), for the partial redraw to tell a picture
  // changed in place from one drawn alike; and the count of changes made
  // without naming a texture, which the partial redraw must take as a
  // change of everything.
  std::uint64_t version(ImTextureID id) const;
  std::uint64_t untracked() const { return untracked_; }

 private:
  struct Queue {
    std::mutex mutex;
    std::vector<std::uint32_t> ids;
  };
  struct Posted {
    std::string name;
    std::vector<std::uint8_t> rgba;
    int width = 0, height = 0;
    std::function<void(TextureHandle)> done;
  };
  std::unique_ptr<GpuTextures> gpu_;
  std::shared_ptr<Queue> queue_;
  std::mutex posted_mutex_;
  std::vector<Posted> posted_;
  std::uint64_t generation_ = 0;  // GUI thread
  std::uint64_t untracked_ = 0;   // GUI thread
  std::unordered_map<std::uint32_t, std::uint64_t> versions_;  // GUI thread; by GL id
};

}  // namespace uictx
