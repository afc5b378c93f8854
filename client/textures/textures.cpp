/*
 * Turns picture bytes into textures for chat photos, thumbnails, emblems and avatars, and draws
 * the avatar circle. Each lookup tries its cache first; on a miss the bytes are decoded under
 * limits, shrunk to a bound, widened to RGBA and uploaded under a name built from the id. Emblem
 * and avatar bytes are copied out of the shared state by a short read, with decoding left until
 * after it. The caches belong to the caller and also steer retries: depending on the picture, a
 * failure is remembered for good, for one version, or not at all.
 */
#include "textures/textures.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "files/resize.h"
#include "imgui.h"

namespace ui {

namespace {

// Any layout other than Rgba8 is read as three bytes a pixel, and the added alpha is opaque.
files::Image to_rgba(files::Image image) {
  if (image.layout == files::PixelLayout::Rgba8) return image;
  files::Image out;
  out.width = image.width;
  out.height = image.height;
  out.layout = files::PixelLayout::Rgba8;
  const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
  out.pixels.resize(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    out.pixels[i * 4] = image.pixels[i * 3];
    out.pixels[i * 4 + 1] = image.pixels[i * 3 + 1];
    out.pixels[i * 4 + 2] = image.pixels[i * 3 + 2];
    out.pixels[i * 4 + 3] = 255;
  }
  return out;
}

// The pixels must already be RGBA, since only the sides go along with them. Without a texture
// manager the result is an empty handle, which callers treat as a failure.
uictx::TextureHandle upload(uictx::Context& ctx, std::string name, const files::Image& rgba) {
  auto* textures = ctx.shared().textures.get();
  if (!textures) return {};
  return textures->upload(std::move(name), rgba.pixels, static_cast<int>(rgba.width), static_cast<int>(rgba.height));
}

// Decoded, fitted and uploaded; empty on any failure.
uictx::TextureHandle decode_fit_upload(uictx::Context& ctx, std::span<const std::uint8_t> bytes, std::uint32_t bound,
                                       std::string name) {
  // Tested before decoding, so no work is spent on a picture that could not be uploaded.
  if (!ctx.shared().textures) return {};
  auto image = avatar::decode_image(bytes);
  if (!image) return {};
  return upload(ctx, std::move(name), fit_image(*image, bound));
}

}  // namespace

// Keeps the proportions and never enlarges. A zero side is returned as it is, which also keeps it
// out of the divisions. With bound 96, 3000 × 10 gets the scale 0.032: the width becomes 96, and
// the height 0.32 rounds to 0 and is lifted to 1, so no side vanishes.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t bound) {
  if (std::max(width, height) <= bound || width == 0 || height == 0) return {width, height};
  const double s = std::min(static_cast<double>(bound) / width, static_cast<double>(bound) / height);
  auto side = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(v) * s)));
  };
  return {side(width), side(height)};
}

// A picture already within the bound skips the resampling, but its layout is still converted, so
// the result is RGBA either way.
files::Image fit_image(const files::Image& image, std::uint32_t bound) {
  const auto [w, h] = fitted_size(image.width, image.height, bound);
  if (w == image.width && h == image.height) return to_rgba(image);
  return to_rgba(files::resize_triangle(image, w, h));
}

// The id is padded to sixteen hex digits: 255 gives "dm_00000000000000ff".
std::string dm_photo_texture_name(std::uint64_t photo_id) { return fmt::format("dm_{:016x}", photo_id); }
std::string thumb_texture_name(std::uint64_t attachment_id) { return fmt::format("thumb_{}", attachment_id); }
std::string emblem_texture_name(std::uint32_t channel_id) { return fmt::format("emblem_{}", channel_id); }

uictx::TextureHandle dm_photo_texture(uictx::Context& ctx, DmPhotoCache& cache, std::uint64_t photo_id,
                                      std::span<const std::uint8_t> bytes) {
  if (auto it = cache.entries.find(photo_id); it != cache.entries.end()) return it->second;
  auto tex = decode_fit_upload(ctx, bytes, kDmPhotoBound, dm_photo_texture_name(photo_id));
  // A failure is not cached, so the next call with this id decodes again.
  if (!tex) return {};
  // A full cache is emptied whole, with no order of age kept; photos still on show are rebuilt
  // from their bytes at their next call.
  if (cache.entries.size() >= kDmPhotoCacheMax) cache.entries.clear();
  cache.entries.emplace(photo_id, tex);
  return tex;
}

uictx::TextureHandle attachment_thumb_texture(uictx::Context& ctx, ThumbCache& cache, std::uint64_t attachment_id,
                                              const std::optional<std::vector<std::uint8_t>>& thumb) {
  // The entry found may be an empty handle, the mark of an earlier failure, and then nothing is
  // decoded again.
  if (auto it = cache.entries.find(attachment_id); it != cache.entries.end()) return it->second;
  // Missing bytes or a missing manager are not recorded as a failure, so a later call can still
  // succeed.
  if (!thumb || !ctx.shared().textures) return {};
  auto tex = decode_fit_upload(ctx, *thumb, kThumbBound, thumb_texture_name(attachment_id));
  cache.entries[attachment_id] = tex;  // empty records the failure
  return tex;
}

uictx::TextureHandle channel_emblem_texture(uictx::Context& ctx, EmblemCache& cache, const state::StateHandle& state,
                                            std::uint32_t channel_id, std::uint32_t version) {
  // An entry of another version counts as a miss. A matching one may hold an empty texture, so a
  // broken emblem is not decoded again until its version changes.
  if (auto it = cache.entries.find(channel_id); it != cache.entries.end() && it->second.version == version)
    return it->second.texture;
  if (!state || !ctx.shared().textures) return {};
  // Only a copy under the lock (which marks it drawn); decoding happens
  // after it is released. One the budget dropped comes again with the
  // server's next emblem message; nothing to ask for here.
  auto stored = state->read([&](const state::State& s) { return s.draw_emblem(channel_id).entry; });
  // Nothing is cached while the state holds no emblem or another version, so later calls look
  // again.
  if (!stored || stored->ver != version) return {};
  auto tex = decode_fit_upload(ctx, stored->image, kEmblemBound, emblem_texture_name(channel_id));
  cache.entries[channel_id] = EmblemCache::Entry{version, tex};  // drops the previous version
  return tex;
}

// Builds the whole value before returning it: one frame that fails to upload discards the
// animation, so a caller never gets part of one. A still becomes a single frame with no delay.
std::optional<avatar::AnimatedAvatar> avatar_textures(uictx::Context& ctx, std::uint64_t user,
                                                      std::span<const std::uint8_t> bytes, std::uint32_t version,
                                                      messages::AvatarKind kind) {
  if (kind == messages::AvatarKind::Gif) {
    auto frames = avatar::decode_gif_frames(bytes);
    if (!frames) return std::nullopt;
    avatar::AnimatedAvatar a;
    a.version = version;
    for (std::size_t n = 0; n < frames->size(); ++n) {
      // The frame number in the name keeps the frames of one user apart.
      auto tex = upload(ctx, fmt::format("avatar_{}_{}", user, n), fit_image((*frames)[n].image, 96));
      if (!tex) return std::nullopt;
      // The floor of 20 ms keeps the total positive, which the frame lookup needs to advance: a
      // stored 0 becomes 0.02 s, while 50 ms stays 0.05 s.
      const float delay = std::max(0.02f, static_cast<float>((*frames)[n].delay_ms) / 1000.0f);
      a.frames.push_back({std::move(tex), delay});
      a.total += delay;
    }
    return a;
  }
  auto image = avatar::decode_image(bytes);
  if (!image) return std::nullopt;
  auto tex = upload(ctx, fmt::format("avatar_{}", user), fit_image(*image, 96));
  if (!tex) return std::nullopt;
  avatar::AnimatedAvatar a;
  a.frames.push_back({std::move(tex), 0.0f});
  a.version = version;
  a.total = 0;
  return a;
}

// Goes from cheapest to dearest: the built texture, the remembered failure, the bytes in the
// state, and last a request to fetch them. All the memory between calls is in the cache, keyed by
// user and checked against the version, so a new version passes every earlier mark.
uictx::TextureHandle user_avatar_texture(uictx::Context& ctx, AvatarCache& cache, const state::StateHandle& state,
                                         std::uint64_t user, bool has_avatar, std::uint32_t version, double now_s,
                                         const std::function<void(std::uint64_t user)>& request,
                                         const AvatarLoader& loader) {
  if (!has_avatar) return {};
  if (auto it = cache.textures.find(user); it != cache.textures.end() && it->second.version == version)
    return it->second.frame_at(now_s);
  if (auto it = cache.failed.find(user); it != cache.failed.end() && it->second == version) return {};
  if (!state) return {};
  // A copy under the lock, marked drawn; `dropped` when the avatar budget
  // let it go since it came: then it is asked for again, once.
  auto found = state->read([&](const state::State& s) {
    auto d = s.draw_avatar(user);
    // Bytes of another version are treated as absent, which leads to a request below instead of a
    // picture filed under the wrong version.
    if (d.entry && d.entry->ver != version) d.entry.reset();
    return d;
  });
  auto& stored = found.entry;
  // Forgets the earlier request, or the check further down would hold back the new one.
  if (found.dropped) cache.requested.erase(user);
  if (stored) {
    auto built = loader ? loader(ctx, user, stored->image, stored->ver, stored->kind) : std::nullopt;
    if (!built || built->frames.empty()) {
      // Covers a missing loader as well as a broken picture; this version is not tried again while
      // the mark stands.
      cache.failed[user] = version;
      return {};
    }
    cache.failed.erase(user);
    auto& slot = cache.textures[user];
    slot = std::move(*built);  // the old version's textures go with the old value
    return slot.frame_at(now_s);
  }
  // One request per user and version, however many frames are drawn before the bytes arrive. The
  // mark is set before the callback runs.
  if (auto it = cache.requested.find(user); it != cache.requested.end() && it->second == version) return {};
  cache.requested[user] = version;
  if (request) request(user);
  return {};
}

// Reads the cache without changing it or asking for anything. The flag is true when this version
// is neither built nor marked failed; a failed one is answered like a user with no avatar.
AvatarPictures::Found AvatarPictures::find(std::uint64_t user, bool has_avatar, std::uint32_t version) const {
  if (!has_avatar) return {};
  if (!cache_) return {nullptr, true};
  if (auto it = cache_->textures.find(user); it != cache_->textures.end() && it->second.version == version)
    return {it->second.frame_at(now_s_), false};
  if (auto it = cache_->failed.find(user); it != cache_->failed.end() && it->second == version) return {};
  return {nullptr, true};
}

// Keeps the order of first asking and drops duplicates by a linear search.
void want_avatar(std::vector<AvatarWanted>& wanted, const AvatarWanted& w) {
  if (std::find(wanted.begin(), wanted.end(), w) == wanted.end()) wanted.push_back(w);
}

std::optional<files::Image> decode_file_draft_preview(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // Checked before reading, so a huge file costs no memory.
  if (ec || size > kDraftPreviewMaxFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read means the file shrank or failed after its size was taken.
  if (static_cast<std::uint64_t>(in.gcount()) != size) return std::nullopt;
  // The file may have grown since its size was read: one more byte is too many.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // Only the pixel count is bounded here, at four bytes a pixel; a long, narrow picture is not
  // refused for its side.
  const files::ImageLimits limits{.max_side = 0xFFFF'FFFFu, .max_pixels = kDraftPreviewMaxDecode / 4};
  auto image = files::decode_image(bytes, files::PixelLayout::Rgba8, limits);
  if (!image) return std::nullopt;
  return fit_image(*image, kDraftPreviewBound);
}

// On failure the callback gets a null texture directly, before this returns; on success it is
// handed on with the pixels. It may be empty.
void load_file_draft_preview(uictx::TextureManager& textures, const std::filesystem::path& path,
                             std::function<void(uictx::TextureHandle)> done) {
  auto image = decode_file_draft_preview(path);
  if (!image) {
    if (done) done(nullptr);
    return;
  }
  const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
  textures.post(kDraftPreviewName, std::move(image->pixels), w, h, std::move(done));
}

// Takes red from the top byte of 0xRRGGBB, darkens each channel to nine tenths and fixes the alpha
// at 230: 0xC86432 gives 180, 90, 45.
uictx::Rgba8 avatar_circle_colour(std::uint32_t rgb) {
  auto ch = [&](int shift) { return static_cast<std::uint8_t>(std::lround(((rgb >> shift) & 0xFF) * 0.9)); };
  return uictx::Rgba8{ch(16), ch(8), ch(0), 230};
}

void draw_avatar(std::string_view name, std::uint32_t colour_index, bool online, float size,
                 const uictx::TextureHandle& texture, const AvatarColours& colours) {
  // Taken before the Dummy below, which moves the cursor on.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImVec2 q(p.x + size, p.y + size);
  ImGui::Dummy(ImVec2(size, size));  // the space, and hover
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (texture) {
    // Rounding by half the side turns the square into a circle.
    dl->AddImageRounded(texture->imgui_id(), p, q, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE,
                        std::floor(size / 2.0f));
  } else {
    const ImVec2 c(p.x + size / 2.0f, p.y + size / 2.0f);
    // The mask wraps the index into 0 to 7, so 9 picks accent 1; the palette must hold at least
    // eight.
    dl->AddCircleFilled(c, size / 2.0f, uictx::to_straight_u32(avatar_circle_colour(colours.accents[colour_index & 7])));
    const std::string letter = avatar_initial(name);
    const float font_size = 0.46f * size;
    ImFont* font = ImGui::GetFont();
    const ImVec2 ts = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, letter.c_str(), letter.c_str() + letter.size());
    dl->AddText(font, font_size, ImVec2(c.x - ts.x / 2.0f, c.y - ts.y / 2.0f), uictx::to_straight_u32(colours.panel),
                letter.c_str(), letter.c_str() + letter.size());
  }
  if (online) {
    // At size 100 the centre lies 16 in from the right and bottom edges. The panel-coloured disc
    // of radius 15 goes first, so the dot of radius 11 keeps a rim of 4 and both stay inside the
    // square.
    const ImVec2 d(q.x - 0.16f * size, q.y - 0.16f * size);
    dl->AddCircleFilled(d, 0.15f * size, uictx::to_straight_u32(colours.panel));
    dl->AddCircleFilled(d, 0.11f * size, uictx::to_straight_u32(colours.online));
  }
}

std::string avatar_initial(std::string_view name) {
  if (name.empty()) return "?";
  const auto* p = reinterpret_cast<const std::uint8_t*>(name.data());
  std::int32_t i = 0;
  UChar32 c = 0;
  // Reads one whole code point, so a letter of several bytes is not cut. Upper-casing may lengthen
  // it: "ß" becomes "SS", which is why the result is a string.
  U8_NEXT(p, i, static_cast<std::int32_t>(name.size()), c);
  if (c < 0) return "?";  // not UTF-8: nothing sensible to show
  std::string out;
  icu::UnicodeString(c).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace ui
