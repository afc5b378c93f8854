#pragma once
// Image textures of the UI: pictures that arrive as bytes (direct-message
// photos, attachment thumbnails, channel emblems, user avatars, a picture
// chosen for sending) become GPU textures once per picture (and version),
// kept in per-kind caches that the application object owns; every later
// frame is a map lookup and a handle copy. One scaling rule (fit_image)
// bounds GPU memory. Decoding goes through the guarded entry
// (avatar::decode_image), never a codec directly.
//
// Thread contract: the caches are touched on the GUI thread only, and
// uploads happen there (uictx::TextureManager::upload). The one worker-side
// function, decode_file_draft_preview, only reads and decodes;
// load_file_draft_preview hands its pixels to the GUI thread with
// TextureManager::post. The State lock is taken only to copy bytes and is
// released before decoding.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/image_decode.h"
#include "state/shared/state_cell.h"
#include "textures/avatar/avatar.h"
#include "uictx/colour.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui {

// Size limits of the caches.
inline constexpr std::uint32_t kDmPhotoBound = 1'600;
inline constexpr std::uint32_t kThumbBound = 4'096;
inline constexpr std::uint32_t kEmblemBound = 4'096;
inline constexpr std::uint32_t kDraftPreviewBound = 320;
inline constexpr std::uint64_t kDraftPreviewMaxFile = 104'857'600;       // 100 MiB
inline constexpr std::uint64_t kDraftPreviewMaxDecode = 536'870'912;     // 512 MiB
inline constexpr std::size_t kDmPhotoCacheMax = 24;

// When the longer side exceeds `bound`: scaled by min(b/w, b/h) (double),
// sides rounded, at least 1, triangle filter. Never enlarged. RGBA8 out.
files::Image fit_image(const files::Image& image, std::uint32_t bound);
// Just the size fit_image gives.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height, std::uint32_t bound);

// The caches the application object keeps (one value of each).
struct DmPhotoCache {
  std::map<std::uint64_t, uictx::TextureHandle> entries;  // at most 24
};
struct ThumbCache {
  // An empty handle records that the thumbnail failed to decode.
  std::map<std::uint64_t, uictx::TextureHandle> entries;
};
struct EmblemCache {
  struct Entry {
    std::uint32_t version = 0;
    uictx::TextureHandle texture;  // empty: that version failed to decode
  };
  std::map<std::uint32_t, Entry> entries;
};
struct AvatarCache {
  std::map<std::uint64_t, avatar::AnimatedAvatar> textures;
  std::map<std::uint64_t, std::uint32_t> failed;     // user -> version that failed
  std::map<std::uint64_t, std::uint32_t> requested;  // user -> version asked of the server
  void clear() {
    textures.clear();
    failed.clear();
    requested.clear();
  }
};

// Texture names.
std::string dm_photo_texture_name(std::uint64_t photo_id);  // "dm_{:016x}"
std::string thumb_texture_name(std::uint64_t attachment_id);
std::string emblem_texture_name(std::uint32_t channel_id);
inline constexpr const char* kDraftPreviewName = "file_draft_preview";

// Direct-message photo: cached, or decoded, fitted within 1,600 and
// uploaded; a full cache (24) is cleared before the insert. A failure is not
// cached (tried again next frame).
uictx::TextureHandle dm_photo_texture(uictx::Context& ctx, DmPhotoCache& cache, std::uint64_t photo_id,
                                      std::span<const std::uint8_t> bytes);

// Attachment thumbnail; a failure is recorded per id and not retried. No
// bytes: nothing, not cached.
uictx::TextureHandle attachment_thumb_texture(uictx::Context& ctx, ThumbCache& cache, std::uint64_t attachment_id,
                                              const std::optional<std::vector<std::uint8_t>>& thumb);

// Channel emblem of version `version` from State's emblem store; nothing
// (and nothing cached) while the store lacks it or holds another version.
uictx::TextureHandle channel_emblem_texture(uictx::Context& ctx, EmblemCache& cache, const state::StateHandle& state,
                                            std::uint32_t channel_id, std::uint32_t version);

// Builds the textures of one avatar; the real loader is avatar_textures
// below, tests count its calls.
using AvatarLoader = std::function<std::optional<avatar::AnimatedAvatar>(
    uictx::Context&, std::uint64_t user, std::span<const std::uint8_t> bytes, std::uint32_t version,
    messages::AvatarKind kind)>;
// A GIF (by the kind the server reports): one texture per frame,
// "avatar_{id}_{n}", each fitted within 96 × 96, its delay in seconds at
// least 0.02, the total their sum; a file of that kind that is no GIF
// gives nothing. Any other picture: one texture "avatar_{id}" fitted within
// 96 × 96, total 0.
std::optional<avatar::AnimatedAvatar> avatar_textures(uictx::Context& ctx, std::uint64_t user,
                                                      std::span<const std::uint8_t> bytes, std::uint32_t version,
                                                      messages::AvatarKind kind);

// The frame to show now of the user's avatar, or nothing. A version not in
// State is asked for once through `request` (RequestAvatar with the id).
uictx::TextureHandle user_avatar_texture(uictx::Context& ctx, AvatarCache& cache, const state::StateHandle& state,
                                         std::uint64_t user, bool has_avatar, std::uint32_t version, double now_s,
                                         const std::function<void(std::uint64_t user)>& request,
                                         const AvatarLoader& loader = avatar_textures);

// A user's picture a screen wanted and did not find ready: App builds it
// from State's avatar store, or asks the server for that version once.
struct AvatarWanted {
  std::uint64_t user = 0;
  std::uint32_t version = 0;
  friend bool operator==(const AvatarWanted&, const AvatarWanted&) = default;
};

// What a screen reads of the avatar cache in a frame: the picture of a
// user at a version as the cache holds it now, and whether it should be
// fetched. A pure look-up: it builds, loads and asks for nothing; the
// screen hands back what it wanted (AvatarWanted) and App fetches it with
// user_avatar_texture, so the next frame finds it.
class AvatarPictures {
 public:
  struct Found {
    uictx::TextureHandle texture;  // the frame to show at the frame's time
    bool wanted = false;           // a picture exists, is not here and did not fail to decode
  };
  AvatarPictures() = default;
  AvatarPictures(const AvatarCache& cache, double now_s) : cache_(&cache), now_s_(now_s) {}
  Found find(std::uint64_t user, bool has_avatar, std::uint32_t version) const;

 private:
  const AvatarCache* cache_ = nullptr;  // none: nothing is ready, every picture is wanted
  double now_s_ = 0;
};

// Adds `w` to `wanted` unless it is there already (a user drawn twice in a
// frame is fetched once).
void want_avatar(std::vector<AvatarWanted>& wanted, const AvatarWanted& w);

// An attachment's thumbnail a screen wanted and did not find: App decodes
// and uploads it once (a failure is kept, so it is not wanted again). The
// bytes travel with it, copied from the file the screen drew.
struct ThumbWanted {
  std::uint64_t file_id = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const ThumbWanted&, const ThumbWanted&) = default;
};

// What a screen reads of the thumbnail cache: the file's thumbnail as the
// cache holds it now. Pure: nothing is decoded here.
class ThumbPictures {
 public:
  struct Found {
    uictx::TextureHandle texture;
    bool wanted = false;  // no texture or failure is kept for it, and the file has thumbnail bytes
  };
  ThumbPictures() = default;
  explicit ThumbPictures(const ThumbCache& cache) : cache_(&cache) {}
  Found find(std::uint64_t file_id, const std::optional<std::vector<std::uint8_t>>& thumb) const;

 private:
  const ThumbCache* cache_ = nullptr;  // none: nothing is ready
};
// Adds the file's thumbnail to `wanted` unless it is there already.
void want_thumb(std::vector<ThumbWanted>& wanted, std::uint64_t file_id, const std::vector<std::uint8_t>& bytes);

// A channel's emblem of a version a screen wanted and did not find: App
// builds it from State's emblem store (once per version; nothing while the
// store lacks that version).
struct EmblemWanted {
  std::uint32_t channel = 0;
  std::uint32_t version = 0;
  friend bool operator==(const EmblemWanted&, const EmblemWanted&) = default;
};

// What a screen reads of the emblem cache: the channel's emblem at a
// version. Pure: the store is not read and nothing is uploaded here.
class EmblemPictures {
 public:
  struct Found {
    uictx::TextureHandle texture;  // empty while missing, or when that version failed to decode
    bool wanted = false;           // the cache holds nothing for this version
  };
  EmblemPictures() = default;
  explicit EmblemPictures(const EmblemCache& cache) : cache_(&cache) {}
  Found find(std::uint32_t channel, std::uint32_t version) const;

 private:
  const EmblemCache* cache_ = nullptr;  // none: every emblem is wanted
};
void want_emblem(std::vector<EmblemWanted>& wanted, const EmblemWanted& w);

// Picture chosen for sending. The worker side: read (at most 100 MiB),
// decode with a 512 MiB allocation limit, fit within 320; nothing on any
// failure.
std::optional<files::Image> decode_file_draft_preview(const std::filesystem::path& path);
// decode_file_draft_preview, then the pixels go to the GUI thread, which
// uploads them as "file_draft_preview" with its next upload_posted and
// passes the handle to `done` there (never called when there is nothing to
// upload: `done(nullptr)` is called at once instead, on this thread).
void load_file_draft_preview(uictx::TextureManager& textures, const std::filesystem::path& path,
                             std::function<void(uictx::TextureHandle)> done);

// Round avatar. The colours come from the theme (its eight accent
// colours, the panel and the online colour); the circle's colour is chosen
// by the caller's index & 7, never by the current accent.
struct AvatarColours {
  std::array<std::uint32_t, 8> accents{};  // 0xRRGGBB, the accent table's order
  uictx::Rgba8 panel;
  uictx::Rgba8 online;
};
// The accent at 90 % opacity, premultiplied: each channel × 0.9 rounded,
// alpha 230.
uictx::Rgba8 avatar_circle_colour(std::uint32_t rgb);
// Takes a size × size item. With a texture: the picture in a square whose
// corner radius is ⌊size / 2⌋, so a circle. Without: a circle of the
// colour, and the initial (avatar_initial) centred at 0.46·size in the
// panel colour. Online: a panel-coloured dot of 0.15·size with an online
// dot of 0.11·size on it, 0.16·size in from the lower-right corner.
void draw_avatar(std::string_view name, std::uint32_t colour_index, bool online, float size,
                 const uictx::TextureHandle& texture, const AvatarColours& colours);

// The letter a round avatar without a picture shows: the name's first
// character upper-cased (full mapping, so "ß" gives "SS"), "?" for an
// empty name.
std::string avatar_initial(std::string_view name);

}  // namespace ui
