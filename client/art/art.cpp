/*
 * Finds the embedded pictures by name, turns them into textures once and draws them as stills,
 * sticker animations or icons. A draw call asks ArtCache for a texture; on a miss the cache takes
 * the bytes from the embedded table, decodes and uploads them, and keeps the handle. Animated
 * stickers live in sheets whose names end in "_anim", and elapsed time picks the cell to show. The
 * remaining functions map chat text, reactions, role titles and links to picture names.
 */
#include "art/art.h"

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "art/embedded.h"
#include "files/image_decode.h"
#include "state/shared/lossy_utf8.h"

namespace art {

extern const EmbeddedFile kArtFiles[];
extern const std::size_t kArtFiles_count;

namespace {

// Pulls each cell's edges inwards, in texture coordinates, so that filtering does not blend in the
// neighbouring frame.
constexpr float kInset = 1.0f / 1024.0f;

// Our own pictures: small, but decoded through the same guarded entry as
// everything else.
const files::ImageLimits kArtLimits{.max_side = 1024, .max_pixels = 1024 * 1024};

// The root locale keeps the result independent of the user's language; Turkish rules, for one,
// would lower-case "I" differently.
std::string lower_unicode(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Bytes outside A to Z pass through unchanged, so multi-byte UTF-8 sequences stay intact.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

bool known(std::string_view name) {
  return std::find(ART_NAMES.begin(), ART_NAMES.end(), name) != ART_NAMES.end();
}

// The width is always `size` and the height follows the picture's proportions: 200x100 at size 64
// gives 64x32. A missing texture or unusable dimensions give a square.
ImVec2 item_size(const uictx::TextureHandle& tex, float size) {
  if (!tex || tex->width <= 0 || tex->height <= 0 || tex->width == tex->height) return {size, size};
  return {size, size * static_cast<float>(tex->height) / static_cast<float>(tex->width)};
}

}  // namespace

bool is_sheet(std::string_view name) { return name.ends_with("_anim"); }

// A name has to be in ART_NAMES and also have an entry in the embedded table. The span points into
// that table, so nothing is copied.
std::optional<std::span<const std::uint8_t>> asset_bytes(std::string_view name) {
  if (!known(name)) return std::nullopt;
  for (std::size_t i = 0; i < kArtFiles_count; ++i)
    if (kArtFiles[i].name == name) return kArtFiles[i].bytes;
  return std::nullopt;
}

UvRect sheet_frame_uv(unsigned n) {
  n = std::min(n, kSheetFrames - 1);
  const float c = static_cast<float>(n % kSheetColumns), r = static_cast<float>(n / kSheetColumns);
  return {{c / 4.0f + kInset, r / 4.0f + kInset}, {(c + 1.0f) / 4.0f - kInset, (r + 1.0f) / 4.0f - kInset}};
}

// Looped time wraps round the sheet. Unlooped time keeps counting past the last frame, and
// sheet_frame_uv then holds on that one. The cap is there because converting a double too large
// for unsigned is undefined.
unsigned sheet_frame_at(double elapsed_ms, bool looped) {
  if (!(elapsed_ms > 0)) return 0;  // also NaN
  const double f = std::floor(elapsed_ms / kSheetFrameMs);
  if (looped) return static_cast<unsigned>(std::fmod(f, kSheetFrames));
  return f >= 1e9 ? 1'000'000'000u : static_cast<unsigned>(f);
}

// The mutex covers only the map and the counter, so decoding and uploading do not block other
// callers. Two threads that miss on the same name may therefore both decode it; the later one
// replaces the entry, and each returns a handle of its own. Failures are not remembered: an empty
// handle means that the next call tries again.
uictx::TextureHandle ArtCache::texture(uictx::Context& ctx, std::string_view name) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(name); it != entries_.end()) return it->second;
  }
  const auto bytes = asset_bytes(name);
  if (!bytes) return {};
  auto* textures = ctx.shared().textures.get();
  if (!textures) return {};
  {
    std::lock_guard lock(mutex_);
    // Counted before decoding, so failed attempts are included, while cache hits and unknown names
    // are not.
    ++decodes_;
  }
  auto image = files::decode_image(*bytes, files::PixelLayout::Rgba8, kArtLimits);
  if (!image) return {};
  auto handle = textures->upload("art_" + std::string(name), image->pixels, static_cast<int>(image->width),
                                 static_cast<int>(image->height));
  if (!handle) return {};
  uictx::TextureHandle replaced;  // released after the lock
  {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[std::string(name)];
    replaced = std::exchange(slot, handle);
  }
  return handle;
}

std::size_t ArtCache::decodes() const {
  std::lock_guard lock(mutex_);
  return decodes_;
}

std::string sticker_code(std::string_view sticker_name) {
  std::string s = ":vx:";
  s += sticker_name;
  s += ':';
  return s;
}

// Reverses sticker_code, ignoring surrounding white space. ":vx:stk_cat:" has 12 characters, so
// the name is the 7 after the prefix, and it must then be found in ART_NAMES.
std::optional<std::string_view> parse_sticker_code(std::string_view text) {
  const std::string_view t = state::trim_unicode_space(text);
  // Five is the prefix plus the closing colon. Without this check ":vx:" alone would pass both
  // other tests, and the length computed below would wrap round.
  if (t.size() < 5 || !t.starts_with(":vx:") || !t.ends_with(':')) return std::nullopt;
  const std::string_view name = t.substr(4, t.size() - 5);
  if (!name.starts_with("stk_") || name.ends_with("_anim")) return std::nullopt;
  const auto it = std::find(ART_NAMES.begin(), ART_NAMES.end(), name);
  if (it == ART_NAMES.end()) return std::nullopt;
  return *it;  // a view of the table, valid for ever
}

// The text must match byte for byte. The heart is listed twice because it can arrive with or
// without the U+FE0F variation selector.
std::optional<std::string_view> reaction_asset_name(std::string_view r) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"\U0001F44D", "react_like"}, {"\u2764", "react_heart"},     {"\u2764\uFE0F", "react_heart"},
      {"\U0001F602", "react_lol"},  {"\U0001F62E", "react_wow"},   {"\U0001F622", "react_sad"},
      {"\U0001F525", "react_fire"}, {"\U0001F4AF", "react_100"},   {"\U0001FAE1", "react_salute"},
  };
  for (const auto& [text, name] : kTable)
    if (r == text) return name;
  return std::nullopt;
}

// The whole title has to match after trimming and lower-casing, so "Медик" gets its icon but
// "старший медик" gets the generic one. Cyrillic titles need the Unicode lower-casing, and
// "пулемётчик" is listed with both ё and е.
std::string_view role_icon_name(std::string_view title) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"командир", "role_commander"}, {"старший", "role_commander"},   {"главный", "role_commander"},
      {"руководитель", "role_commander"}, {"председатель", "role_commander"}, {"водитель", "role_driver"},
      {"штурмовик", "role_assault"},  {"разведчик", "role_scout"},     {"медик", "role_medic"},
      {"снайпер", "role_sniper"},     {"пулемётчик", "role_gunner"},   {"пулеметчик", "role_gunner"},
  };
  const std::string lower = lower_unicode(state::trim_unicode_space(title));
  for (const auto& [word, name] : kTable)
    if (lower == word) return name;
  return "role_generic";
}

// Searches the whole address, not just the host, and the first match in this order wins. Anything
// unrecognised gets the VK poster.
std::string_view link_poster_name(std::string_view url) {
  // Lower-casing ASCII is enough here: every service word is ASCII, and a
  // non-ASCII letter never lower-cases into one.
  const std::string l = lower_ascii(url);
  if (l.find("youtu") != std::string::npos) return "poster_youtube";  // also "youtube"
  if (l.find("rutube") != std::string::npos) return "poster_rutube";
  if (l.find("tiktok") != std::string::npos) return "poster_tiktok";
  return "poster_vk";
}

// Returns false when there is no texture, after reserving a square of `size` so that the layout
// still advances.
bool draw_picture(uictx::Context& ctx, ArtCache& cache, std::string_view name, float size) {
  auto tex = cache.texture(ctx, name);
  if (!tex) {
    ImGui::Dummy({size, size});
    return false;
  }
  ImGui::Image(tex->imgui_id(), item_size(tex, size));
  return true;
}

// A name that is not a sheet is treated like a missing texture, so a still is never cut into
// cells. Frames are drawn square.
bool draw_sheet_frame(uictx::Context& ctx, ArtCache& cache, std::string_view name, unsigned frame, float size) {
  auto tex = is_sheet(name) ? cache.texture(ctx, name) : uictx::TextureHandle{};
  if (!tex) {
    ImGui::Dummy({size, size});
    return false;
  }
  const UvRect uv = sheet_frame_uv(frame);
  ImGui::Image(tex->imgui_id(), {size, size}, uv.min, uv.max);
  return true;
}

bool draw_sticker(uictx::Context& ctx, ArtCache& cache, std::string_view sticker_name, float size,
                  std::optional<double> elapsed_ms) {
  // A sheet named directly plays (or rests on its first frame), never shows
  // all sixteen frames at once.
  if (is_sheet(sticker_name))
    return draw_sheet_frame(ctx, cache, sticker_name, elapsed_ms ? sheet_frame_at(*elapsed_ms, true) : 0, size);
  // With a time given, a still's name is tried with "_anim" added. A sticker that has no such
  // sheet falls through to its still picture.
  if (elapsed_ms) {
    const std::string sheet = std::string(sticker_name) + "_anim";
    if (known(sheet)) return draw_sheet_frame(ctx, cache, sheet, sheet_frame_at(*elapsed_ms, true), size);
  }
  return draw_picture(ctx, cache, sticker_name, size);
}

}  // namespace art
