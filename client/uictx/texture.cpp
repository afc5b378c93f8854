/*
 * Creates and updates GPU textures, and splits their release in two: dropping the last handle only
 * queues the id, and release_deferred later destroys the GPU object. Pixels from other threads
 * wait in a second list until upload_posted turns them into handles. Each successful upload or
 * update raises one shared generation and stores it as that id's version.
 */
#include "uictx/texture.h"

namespace uictx {

TextureManager::TextureManager(std::unique_ptr<GpuTextures> gpu) : gpu_(std::move(gpu)), queue_(std::make_shared<Queue>()) {}

// Runs while gpu_ and queue_ are still alive, as members are destroyed after this body. Posts not
// yet uploaded are dropped without their done being called.
TextureManager::~TextureManager() { release_deferred(); }

std::uint64_t TextureManager::version(ImTextureID id) const {
  const auto it = versions_.find(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(id)));
  return it == versions_.end() ? 0 : it->second;
}

TextureHandle TextureManager::upload(std::string name, std::span<const std::uint8_t> rgba, int width, int height,
                                     TextureFilter filter) {
  // Widened before multiplying so the product is not computed in int; a 2 x 3 picture needs
  // exactly 24 bytes.
  if (width <= 0 || height <= 0 || rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return nullptr;
  const std::uint32_t id =
      filter == TextureFilter::Linear ? gpu_->create(rgba, width, height) : gpu_->create_filtered(rgba, width, height, filter);
  if (id == 0) return nullptr;
  ++generation_;
  versions_[id] = generation_;
  // The deleter holds the queue, not the manager: a handle may outlive the
  // manager (its id then leaks with the GL context, which is gone anyway).
  std::weak_ptr<Queue> q = queue_;
  auto* t = new Texture{std::move(name), id, width, height};
  return TextureHandle(t, [q](const Texture* p) {
    if (auto queue = q.lock()) {
      std::lock_guard lock(queue->mutex);
      queue->ids.push_back(p->id);
    }
    delete p;
  });
}

bool TextureManager::update_same_size(const TextureHandle& t, std::span<const std::uint8_t> rgba, int width, int height) {
  if (!t || t->width != width || t->height != height) return false;
  if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return false;
  if (!gpu_->update(t->id, rgba, width, height)) return false;
  // Same id, new pixels: the frame gate must see a change, or a preview
  // updated in place shows its first picture only.
  ++generation_;
  versions_[t->id] = generation_;
  return true;
}

void TextureManager::post(std::string name, std::vector<std::uint8_t> rgba, int width, int height,
                          std::function<void(TextureHandle)> done) {
  std::lock_guard lock(posted_mutex_);
  posted_.push_back(Posted{std::move(name), std::move(rgba), width, height, std::move(done)});
}

std::size_t TextureManager::upload_posted() {
  std::vector<Posted> batch;
  {
    std::lock_guard lock(posted_mutex_);
    // Swapped out so that done runs without the lock and may itself call post; such a post waits
    // for the next call.
    batch.swap(posted_);
  }
  for (auto& p : batch) {
    TextureHandle h = upload(std::move(p.name), p.rgba, p.width, p.height);
    if (p.done) p.done(std::move(h));
  }
  return batch.size();
}

std::size_t TextureManager::release_deferred() {
  std::vector<std::uint32_t> ids;
  {
    std::lock_guard lock(queue_->mutex);
    ids.swap(queue_->ids);
  }
  for (auto id : ids) {
    gpu_->destroy(id);
    // Uploads share this thread, so the id cannot have been reused yet and no newer texture's
    // version is lost.
    versions_.erase(id);
  }
  return ids.size();
}

std::size_t TextureManager::pending_release() const {
  std::lock_guard lock(queue_->mutex);
  return queue_->ids.size();
}

}  // namespace uictx
