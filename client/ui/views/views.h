#pragma once
// The views that cover the whole main window (the channel photo viewer and
// the full-screen video view) and the two small framed boxes drawn over it
// (the file-drop hint and the own video tile's buttons). What they decide
// is pure and tested in tables: zoom, pan, fit, texts and close rules; the
// draws are thin.
//
// The photo is decoded and fitted on a worker thread (a 16,000-pixel photo
// takes far longer than a frame) and uploaded on the GUI thread in a later
// frame; "Загружаю фото…" shows until then. GUI thread, except the worker.

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/image_decode.h"
#include "theme/palette.h"
#include "uictx/context.h"
#include "uictx/texture.h"
#include "ui/voice_bar/voice_controls.h"

namespace ui {

// ------------------------------------------------------------ photo viewer

inline constexpr std::uint32_t kPhotoTextureBound = 4'096;  // the texture's longer side at most
inline constexpr float kPhotoZoomMin = 0.2f, kPhotoZoomMax = 8.0f;
inline constexpr float kPhotoZoomPerPoint = 0.001f;
// The wheel comes in points (a notch is uictx::kWheelPointsPerNotch), so
// one notch zooms by 5 %.
inline constexpr std::uint8_t kPhotoBackdropAlpha = 248, kVideoBackdropAlpha = 245;
inline constexpr const char* kPhotoLoading = "Загружаю фото…";
inline constexpr const char* kPhotoFailed = "Не удалось открыть фото";
inline constexpr const char* kPhotoHint = "колесо — зум · перетаскивание — сдвиг · Esc или двойной клик — закрыть";
inline constexpr const char* kLightboxCloseHint = "клик или Esc — закрыть";

// Picture bytes to pixels (avatar::decode_image unless a test counts).
using PhotoDecoder = std::function<std::optional<files::Image>(std::span<const std::uint8_t>)>;

// The viewer's photo being decoded and fitted on App's worker
// (app::start_photo_job).
struct PhotoJob {
  std::uint64_t photo_id = 0;
  std::future<std::optional<files::Image>> picture;  // none: the bytes did not decode
};

// Decoded (the default decoder when `decode` is empty) and fitted within
// kPhotoTextureBound, RGBA. Any thread.
std::optional<files::Image> prepare_photo(std::span<const std::uint8_t> bytes, const PhotoDecoder& decode);

// The wheel's zoom: zoom × (1 + 0.001 × dy), dy in points, within 0.2 to 8.
float photo_wheel_zoom(float zoom, float dy);
// A rectangle in window points.
struct ViewRect {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ViewRect&, const ViewRect&) = default;
};
// The photo's rectangle: its pixel size fitted into the window (never
// enlarged by the fit), times the zoom, centred at the window's centre
// plus the pan.
ViewRect photo_rect(int texture_w, int texture_h, ViewRect window, float zoom, const float pan[2]);

// The main window's fields the viewer reads and changes.
struct PhotoViewerFields {
  float& zoom;
  float (&pan)[2];
  uictx::TextureHandle& texture;
  std::optional<std::uint64_t>& texture_id;
  std::set<std::uint64_t>& failed;
  std::shared_ptr<PhotoJob>& job;
};
// True when the viewer of `photo_id` wants its bytes this frame: no
// picture of it, not failed, no worker on it.
bool photo_viewer_needs_bytes(std::uint64_t photo_id, const uictx::TextureHandle& texture,
                              const std::optional<std::uint64_t>& texture_id, const std::set<std::uint64_t>& failed,
                              const std::shared_ptr<PhotoJob>& job);
// The line shown instead of the photo: none when its picture is there.
std::optional<std::string> photo_viewer_message(std::uint64_t photo_id, bool has_picture, const std::set<std::uint64_t>& failed);

// A photo's bytes the viewer wants decoded: App starts the worker and puts
// its job into the viewer's fields.
struct PhotoDecodeWanted {
  std::uint64_t photo_id = 0;
  std::vector<std::uint8_t> bytes;
};
struct PhotoViewerIntents {
  bool close = false;  // a double click: App closes the viewer and frees its picture
  std::optional<PhotoDecodeWanted> decode;  // the bytes it was handed while it needs them
};
// One frame of the viewer over `window`: asks for the decode of `bytes`
// (PhotoViewerIntents::decode), uploads the job's picture as "photo_<id>"
// once it is ready (a failure goes into `failed`), zooms with the wheel,
// pans with a drag, draws the hint line.
PhotoViewerIntents draw_photo_viewer(uictx::Context& ctx, ViewRect window, PhotoViewerFields fields,
                                     std::optional<std::vector<std::uint8_t>> bytes, std::uint64_t photo_id);

// --------------------------------------------------------- full-screen video

// A broadcast's statistics as the decode thread leaves them.
struct StreamStats {
  std::uint32_t width = 0, height = 0, fps = 0;
  std::uint8_t loss = 0;  // percent
};
struct StatsLine {
  std::string text;
  theme::Colour colour;
};
// "W×H · F к/с", muted; above 10 % loss "W×H · F к/с · потери L%" in the
// danger colour; none without statistics or with width 0.
std::optional<StatsLine> stream_stats_line(const std::optional<StreamStats>& stats);
// The picture scaled to fill the window, enlarged without limit, centred.
ViewRect lightbox_rect(float picture_w, float picture_h, ViewRect window);

struct LightboxView {
  uictx::TextureHandle texture;
  float width = 0, height = 0;  // the picture's size in pixels
  std::uint64_t user_id = 0;
  bool own = false;                            // the user's own broadcast: no statistics, no sound controls
  std::optional<StatsLine> stats;              // decided from the user's entry
  std::optional<StreamSoundView> sound;        // others' broadcasts
};
LightboxView decide_lightbox(uictx::TextureHandle texture, float width, float height, std::uint64_t user_id,
                             std::optional<std::uint64_t> own_user, const std::optional<StreamStats>& stats,
                             const std::set<std::uint64_t>& stream_sound_off, const std::map<std::uint64_t, float>& stream_volume);
struct LightboxIntents {
  bool close = false;                     // a click on the view, outside the sound controls
  std::optional<StreamSoundIntents> sound;
};
LightboxIntents draw_lightbox(uictx::Context& ctx, ViewRect window, const LightboxView& view);

// ------------------------------------------------------- the framed boxes

// "Войди в канал, чтобы отправить файл" outside a channel, else
// "Отпусти — подписать и отправить в канал".
std::string_view file_drop_hint_text(bool in_channel);
// The hint label: strong, in the current accent, fully opaque.
void file_drop_hint_label(uictx::Context& ctx, std::string_view text);
// The hint box in the theme's pop-up style, centred on `centre`.
void show_overlay_area(uictx::Context& ctx, uictx::Vec2 centre, std::string_view text);

// The own tile's box opacity: clamped to 0..1; a non-finite value is opaque.
float tile_box_opacity(float opacity);
// "Источник" and "Стоп" ("Стоп" in the danger colour): each sets its flag
// when clicked this frame.
void own_tile_buttons(uictx::Context& ctx, bool& source, bool& stop);
// The own tile's controls box with its top-left corner at `at` (window
// points), holding the two buttons; the flags start false each frame.
void show_tile_area_alt(uictx::Context& ctx, uictx::Vec2 at, float opacity, bool& source, bool& stop);

}  // namespace ui
