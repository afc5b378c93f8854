#pragma once
// art: the pictures built into the program (reactions, default avatars,
// stickers, role icons, video-link posters, sprite-sheet animations), the
// process-wide texture cache that uploads them on first use, the sheet
// layout, and the small mappings that pick a picture: the sticker code in a
// message, the reaction emoji, the role title and the video-link address.
//
// Thread contract: the mappings, asset_bytes and sheet_frame_uv are pure
// (any thread). texture() and the draw_* functions upload through the
// context's texture manager and so run on the GUI thread; the cache itself
// is mutex-guarded and never locked while decoding or uploading.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "imgui.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace art {

// Every picture, in the order pickers list them.
inline constexpr std::array<std::string_view, 77> ART_NAMES = {
    // reactions, 128 × 128
    "react_100", "react_fire", "react_heart", "react_like", "react_lol", "react_sad", "react_salute", "react_wow",
    // default avatars, 256 × 256
    "ava_alien", "ava_astronaut", "ava_bear", "ava_cat", "ava_cyborg", "ava_deer", "ava_diver", "ava_dragon",
    "ava_fox", "ava_gasmask", "ava_helmet", "ava_kitsune", "ava_knight", "ava_mecha", "ava_ninja", "ava_operator",
    "ava_owl", "ava_panda", "ava_phoenix", "ava_pilot", "ava_samurai", "ava_skull", "ava_tiger", "ava_wolf",
    // stickers, 256 × 256
    "stk_afk", "stk_alarm", "stk_alien", "stk_bye", "stk_clap", "stk_coffee", "stk_coolfire", "stk_facepalm",
    "stk_flex", "stk_gamepad", "stk_lolcat", "stk_love", "stk_onair", "stk_party", "stk_pizza", "stk_popcorn",
    "stk_question", "stk_rocket", "stk_shush", "stk_skull", "stk_sleep", "stk_thumbdown", "stk_thumbup",
    "stk_trophy",
    // animated stickers, 512 × 512 sheets
    "stk_facepalm_anim", "stk_rocket_anim", "stk_skull_anim", "stk_thumbup_anim", "stk_trophy_anim",
    // role icons, 128 × 128
    "role_assault", "role_commander", "role_driver", "role_generic", "role_gunner", "role_medic", "role_scout",
    "role_sniper",
    // video-link posters, 480 × 270
    "poster_rutube", "poster_tiktok", "poster_vk", "poster_youtube",
    // animations, 512 × 512 sheets
    "commander_drum_anim", "logo_anim", "react_burst_anim", "splash_mobile_anim"};

// Sprite sheets (every name ending in "_anim"): 16 frames of 128 × 128 in 4
// columns and 4 rows, left to right, then top to bottom; 80 ms a frame.
inline constexpr unsigned kSheetFrames = 16;
inline constexpr unsigned kSheetColumns = 4;
inline constexpr double kSheetFrameMs = 80.0;

bool is_sheet(std::string_view name);

// The complete WebP file of one of the 77 names (exact match, case
// included); none for anything else.
std::optional<std::span<const std::uint8_t>> asset_bytes(std::string_view name);

// Texture coordinates of frame n (clamped to 15), inset by 1/1024 on every
// side so linear filtering does not pick up the neighbouring frame.
struct UvRect {
  ImVec2 min;
  ImVec2 max;
  friend bool operator==(const UvRect& a, const UvRect& b) {
    return a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y;
  }
};
UvRect sheet_frame_uv(unsigned n);

// The frame a sheet shows after `elapsed_ms` of playing: ⌊elapsed ÷ 80⌋
// (0 before the start). Played once it is then clamped by sheet_frame_uv;
// `looped` wraps it to 0–15 for sheets that repeat (animated stickers).
unsigned sheet_frame_at(double elapsed_ms, bool looped = false);

// Name -> uploaded texture, entries never removed. App owns the program's
// one and hands it to whoever draws pictures; tests make their own.
class ArtCache {
 public:
  // Cached handle, or decode + upload as "art_<name>" (linear filtering,
  // clamped edges, no mipmaps). Empty handle for an unknown name, a
  // picture that does not decode or a context without a texture manager;
  // nothing is cached then, so a later call tries again.
  uictx::TextureHandle texture(uictx::Context& ctx, std::string_view name);
  std::size_t decodes() const;  // how many times a picture was decoded

 private:
  mutable std::mutex mutex_;
  std::map<std::string, uictx::TextureHandle, std::less<>> entries_;
  std::size_t decodes_ = 0;
};

// ":vx:" + name + ":", the text a sticker message carries.
std::string sticker_code(std::string_view sticker_name);
// The sticker of a message whose whole text (Unicode white space trimmed)
// is a sticker code: only the 24 still stickers, never "_anim" sheets.
std::optional<std::string_view> parse_sticker_code(std::string_view text);

// The picture of a reaction emoji; none unless the text is exactly one of
// the eight (❤ with or without U+FE0F).
std::optional<std::string_view> reaction_asset_name(std::string_view reaction);
// The icon of a role title: trimmed, fully lower-cased, whole title
// compared; role_generic when nothing matches.
std::string_view role_icon_name(std::string_view title);
// The poster of a video link by the service named in its lower-cased text;
// poster_vk when none is.
std::string_view link_poster_name(std::string_view url);

// ---- drawing (GUI thread, inside a frame) ----
// A still picture as a size × size item (posters keep their 16:9 within
// the width `size`). False, with the space still taken, when the picture
// has no texture.
bool draw_picture(uictx::Context& ctx, ArtCache& cache, std::string_view name, float size);
// One frame of a sheet as a size × size item.
bool draw_sheet_frame(uictx::Context& ctx, ArtCache& cache, std::string_view name, unsigned frame, float size);
// The sticker of a sticker code's name: a still picture, or when its
// animated sheet exists and `elapsed_ms` is given, the looping animation.
// A sheet's own name shows its frame 0 without `elapsed_ms`.
bool draw_sticker(uictx::Context& ctx, ArtCache& cache, std::string_view sticker_name, float size,
                  std::optional<double> elapsed_ms = std::nullopt);

}  // namespace art
