#pragma once
// The video grid above the channel chat: one tile per watched broadcast,
// the own one included, each the sender's newest picture fitted into its
// cell, the sender's name, the stream's size, rate and loss or a missing
// decoder's hint, the stream-sound chip while the pointer is over another's
// tile and the own broadcast's "Источник" and "Стоп" on the own tile. A
// click makes the tile the main window's full-screen video. Pure decide,
// thin draw; the grid keeps no state but the own tile's fade in UiMemory.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "theme/theme.h"
#include "ui/common/video_grid_geometry.h"
#include "ui/video/video_picture.h"
#include "ui/voice_bar/voice_controls.h"
#include "uictx/context.h"
#include "video/vdec.h"

namespace ui {

inline constexpr float kTileLabelInset = 10;
inline constexpr float kTileLabelLine = 14;
inline constexpr double kOwnChromeFadeS = 0.09;

struct VideoGridInputs {
  std::optional<std::uint64_t> own_id;
  std::map<std::uint64_t, std::string> member_names;  // the current channel's members
  std::uint8_t theme = 0;                             // the current channel's theme code
  std::vector<std::uint64_t> order;                   // the watched streams, in the grid's order
  const std::map<std::uint64_t, VideoPicture>* textures = nullptr;
  VideoPicture own_preview;                                      // no texture while there is none
  std::map<std::uint64_t, video::vdec::StreamRequest> requests;  // the decoder's entries of the watched
  std::set<std::uint64_t> stream_sound_off;
  std::map<std::uint64_t, float> stream_volume;
  theme::Colour accent = theme::accent_colour(0);
};

struct VideoTileView {
  std::uint64_t sender = 0;
  bool own = false;
  VideoPicture picture;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;         // the cell, from the grid's top left
  float img_x = 0, img_y = 0, img_w = 0, img_h = 0;  // the picture in it
  std::string label;                             // the name, "(ты)" on the own tile
  std::optional<std::string> stats;              // "W×H · F к/с", with the loss above 10 %
  theme::Colour stats_colour;
  std::optional<std::string> hint;               // the missing decoder
  std::optional<StreamSoundView> sound;          // others' tiles
  std::string item_id;                           // "chat_video_tile#<sender>"
};

struct VideoGridView {
  int columns = 0, rows = 0;
  float width = 0, height = 0;  // of the grid; 0 high: no grid
  std::vector<VideoTileView> tiles;
  theme::Colour accent = theme::accent_colour(0);
};

// The picture fitted into the cell, enlarged or reduced, centred.
void fit_tile_picture(VideoTileView& t);
// "Нет декодера {}\nнужен libavcodec с декодером {}", HEVC when bit 1 of
// the failed codec is set, else H.264.
std::string missing_decoder_hint(std::uint8_t failed_codec);
// The label of a sender: the member's name, else "<noun> #<id>"; "(ты)" added on the own tile.
std::string video_tile_label(const VideoGridInputs& in, std::uint64_t sender, bool own);

// The tiles the grid shows: the watched streams that have a picture.
std::size_t video_grid_tile_count(const VideoGridInputs& in);
VideoGridView decide_video_grid(const VideoGridInputs& in, float avail_w, float avail_h);

struct VideoGridIntents {
  std::optional<std::uint64_t> fullscreen;  // a tile clicked
  bool open_picker = false, stop_broadcast = false;
  std::optional<std::pair<std::uint64_t, StreamSoundIntents>> sound;
};
// Draws the grid at the cursor and takes its height plus 4 points of space.
VideoGridIntents draw_video_tiles(uictx::Context& ctx, const VideoGridView& view);

// The own-video window's body: "ожидание кадра…" until the first picture,
// then the preview at most as wide as the window, aspect kept; the camera
// microphone's error in the danger colour under it.
void draw_own_video(uictx::Context& ctx, const VideoPicture& preview, const std::optional<std::string>& mic_status);

}  // namespace ui
