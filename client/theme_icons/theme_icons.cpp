/*
 * Finds a theme's embedded picture by name, decodes it and keeps the uploaded texture under its
 * code and animation flag. Screens call find(), which is a mere lookup, and collect missing
 * pictures with want_icon(); texture() does the costly work, after which find() returns the
 * result. The mutex guards the two containers and the counter.
 */
#include "theme_icons/theme_icons.h"

#include <algorithm>
#include <string_view>

#include "art/embedded.h"
#include "files/image_decode.h"

namespace theme_icons {

extern const art::EmbeddedFile kThemeIconFiles[];
extern const std::size_t kThemeIconFiles_count;

namespace {
const files::ImageLimits kIconLimits{.max_side = 1024, .max_pixels = 1024 * 1024};
}  // namespace

std::span<const std::uint8_t> theme_icon_bytes(std::uint8_t code, bool animated) {
  const unsigned c = code < kThemeCount ? code : 0;
  // Code 9 with animation looks for "theme_0_anim".
  const std::string want = "theme_" + std::to_string(c) + (animated ? "_anim" : "");
  for (std::size_t i = 0; i < kThemeIconFiles_count; ++i)
    if (kThemeIconFiles[i].name == want) return kThemeIconFiles[i].bytes;
  return {};  // only if the build left a picture out; decoding then fails
}

std::string theme_icon_texture_name(std::uint8_t code, bool animated) {
  return "theme_icon_" + std::to_string(code) + (animated ? "_anim" : "_static");
}

uictx::TextureHandle ThemeIconCache::texture(uictx::Context& ctx, std::uint8_t code, bool animated) {
  const auto key = std::make_pair(code, animated);
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) return it->second;
    if (failed_.contains(key)) return {};
  }
  auto* textures = ctx.shared().textures.get();
  // Not recorded as failed, so a later call can succeed once there is a texture manager.
  if (!textures) return {};
  {
    std::lock_guard lock(mutex_);
    ++decodes_;
  }
  auto image = files::decode_image(theme_icon_bytes(code, animated), files::PixelLayout::Rgba8, kIconLimits);
  uictx::TextureHandle handle;
  if (image)
    handle = textures->upload(theme_icon_texture_name(code, animated), image->pixels, static_cast<int>(image->width),
                              static_cast<int>(image->height));
  // An upload that gives no handle counts as a failure too, and is not retried.
  if (!handle) {
    std::lock_guard lock(mutex_);
    failed_.insert(key);
    return {};
  }
  uictx::TextureHandle replaced;  // released after the lock
  {
    std::lock_guard lock(mutex_);
    // Two threads can miss the same key and both decode it; the later handle wins. The one swapped
    // out is held until the lock is gone, so releasing it cannot run under the mutex.
    replaced = std::exchange(entries_[key], handle);
  }
  return handle;
}

ThemeIconCache::Found ThemeIconCache::find(std::uint8_t code, bool animated) const {
  const auto key = std::make_pair(code, animated);
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) return {it->second, false};
  return {nullptr, !failed_.contains(key)};
}

void want_icon(std::vector<IconWanted>& wanted, const IconWanted& w) {
  if (std::find(wanted.begin(), wanted.end(), w) == wanted.end()) wanted.push_back(w);
}

std::size_t ThemeIconCache::decodes() const {
  std::lock_guard lock(mutex_);
  return decodes_;
}

}  // namespace theme_icons
