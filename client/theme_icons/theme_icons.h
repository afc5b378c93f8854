#pragma once
// theme_icons: each channel theme's still icon (256 × 256) and its sprite
// sheet (512 × 512, the layout of art::sheet_frame_uv) that plays once when
// a channel's theme changes, and the process-wide cache of their textures.
//
// Thread contract: theme_icon_bytes is pure; the cache uploads through the
// context's texture manager (GUI thread); it is mutex-guarded and never
// locked while decoding or uploading.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "uictx/context.h"
#include "uictx/texture.h"

namespace theme_icons {

inline constexpr std::uint8_t kThemeCount = 6;  // codes 0–5; others draw as 0

// The WebP file of a theme's still or sheet; codes above 5 get theme 0's.
std::span<const std::uint8_t> theme_icon_bytes(std::uint8_t code, bool animated);

// "theme_icon_<code>_static" or "theme_icon_<code>_anim".
std::string theme_icon_texture_name(std::uint8_t code, bool animated);

// A theme's picture a screen wanted and did not find: App makes it with
// ThemeIconCache::texture, and the next frame finds it.
struct IconWanted {
  std::uint8_t code = 0;
  bool animated = false;
  friend bool operator==(const IconWanted&, const IconWanted&) = default;
};
// Adds `w` to `wanted` unless it is there already.
void want_icon(std::vector<IconWanted>& wanted, const IconWanted& w);

// (code, animated) -> texture; the code is the key unchanged, so code 7 has
// an entry of its own holding theme 0's picture. Entries are never removed.
// App owns the program's one; tests make their own.
class ThemeIconCache {
 public:
  // Cached handle, or decode + upload; empty when the picture does not
  // decode or the context has no texture manager (nothing cached then).
  // A picture that does not decode is kept as failed and not decoded again.
  uictx::TextureHandle texture(uictx::Context& ctx, std::uint8_t code, bool animated);
  // What a screen reads: the texture when it is made, and whether it should
  // be made (neither made nor failed). Decodes and uploads nothing.
  struct Found {
    uictx::TextureHandle texture;
    bool wanted = false;
  };
  Found find(std::uint8_t code, bool animated) const;
  std::size_t decodes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::uint8_t, bool>, uictx::TextureHandle> entries_;
  std::set<std::pair<std::uint8_t, bool>> failed_;
  std::size_t decodes_ = 0;
};

}  // namespace theme_icons
