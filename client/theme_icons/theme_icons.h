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
#include <span>
#include <string>
#include <utility>

#include "uictx/context.h"
#include "uictx/texture.h"

namespace theme_icons {

inline constexpr std::uint8_t kThemeCount = 6;  // codes 0–5; others draw as 0

// The WebP file of a theme's still or sheet; codes above 5 get theme 0's.
std::span<const std::uint8_t> theme_icon_bytes(std::uint8_t code, bool animated);

// "theme_icon_<code>_static" or "theme_icon_<code>_anim".
std::string theme_icon_texture_name(std::uint8_t code, bool animated);

// (code, animated) -> texture; the code is the key unchanged, so code 7 has
// an entry of its own holding theme 0's picture. Entries are never removed.
// App owns the program's one; tests make their own.
class ThemeIconCache {
 public:
  // Cached handle, or decode + upload; empty when the picture does not
  // decode or the context has no texture manager (nothing cached then).
  uictx::TextureHandle texture(uictx::Context& ctx, std::uint8_t code, bool animated);
  std::size_t decodes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::uint8_t, bool>, uictx::TextureHandle> entries_;
  std::size_t decodes_ = 0;
};

}  // namespace theme_icons
