#pragma once
// Video wants both ways, decided each frame on the GUI thread
// (broadcast/video_wants.cpp):
// - as a viewer: which received streams the grid shows and in which order,
//   whose broadcast sound is heard at what volume, and what each sender is
//   asked for (VideoQualityRequest: size level, largest useful dimension,
//   the codecs this machine decodes, the loss it sees), repeated every 2.5 s
//   per stream as the sender's keep-alive of the want;
// - as a sender: the viewers' wants kept in State reduced to one target
//   (highest level and dimension, codecs every viewer decodes, mean and
//   worst loss), the dimension with hysteresis, written into the shared
//   VideoSendState the capture and encoder threads read.
// The pure parts below take plain values so tests drive them as tables.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "state/shared/state.h"
#include "uictx/context.h"
#include "video/live_encoder.h"
#include "video/vdec.h"

namespace app {

inline constexpr std::size_t kMaxGridVideos = 8;
inline constexpr std::uint64_t kWantExpiresMs = 8'000;
inline constexpr std::uint64_t kDimPendingMs = 3'000;
inline constexpr std::uint64_t kDimSettledMs = 5'000;
inline constexpr double kWantsLogEveryS = 3.0;
inline constexpr double kLossKeyframeEveryS = 1.5;
inline constexpr double kRequestRepeatS = 2.5;
inline constexpr double kSeenWithinS = 3.0;

// ---------------------------------------------------------------- the viewer's grid and sound
// Shown = the streams uploaded within the last 2 s, less the hidden ones,
// plus the own id (once) when the own preview exists, the own video is not
// hidden by the setting and the own id is not hidden.
std::set<std::uint64_t> shown_streams(const std::map<std::uint64_t, double>& painted_at,
                                      const std::set<std::uint64_t>& hidden, std::optional<std::uint64_t> own_id,
                                      bool own_preview, bool hide_own_video);
// The grid's order: the entries still shown, in their order, then the new
// ones by id while fewer than eight.
std::vector<std::uint64_t> next_video_order(const std::vector<std::uint64_t>& order, const std::set<std::uint64_t>& shown);
// The broadcast sound heard: the full-screen stream alone when there is one,
// else the grid; never the own id or a stream switched off; volume 1.0
// unless set.
std::map<std::uint64_t, float> broadcast_sound(const std::vector<std::uint64_t>& order,
                                               std::optional<std::uint64_t> fullscreen, std::optional<std::uint64_t> own_id,
                                               const std::set<std::uint64_t>& sound_off,
                                               const std::map<std::uint64_t, float>& volume);

// ---------------------------------------------------------------- the sender's target
// What the viewer side remembers between frames.
struct WantsMemory {
  std::set<std::uint64_t> last_wanted;  // viewers in the previous frame
  double wants_log_at = 0;              // GUI time of the last "[wants]" line
  double keyframe_req_at = -1e9;        // GUI time of the last loss-triggered key-frame request
};
struct SenderInputs {
  std::uint64_t now_ms = 0;        // system time, ms since 1970
  double gui_now = 0;              // GUI time, s
  std::uint8_t stream_quality = 0;  // the setting: 1–5 fixed, anything else automatic
  bool hevc_hw_encoder = false;
};
// What goes into VideoSendState; `codec` none: left as it is. `log_line`:
// the "[wants]" line due this frame.
struct SenderTarget {
  std::uint8_t step = 2;
  std::uint32_t max_dim = 0;
  std::uint8_t congestion = 0;
  std::uint8_t loss = 0;
  std::optional<std::uint8_t> codec;
  bool keyframe = false;
  std::optional<std::string> log_line;
  friend bool operator==(const SenderTarget&, const SenderTarget&) = default;
};
// Steps on the State (under its lock): expired wants removed, the
// dimension's hysteresis over quality_applied, quality_applied_ms and
// quality_pending, then the target.
SenderTarget sender_target(state::State& st, WantsMemory& memory, const SenderInputs& in);
// Writes the target; the key-frame flag is only ever raised here (the
// encoder clears it).
void apply_sender_target(const SenderTarget& t, video::VideoSendState& send);

// ---------------------------------------------------------------- the viewer's requests
struct RequestInputs {
  double gui_now = 0;
  runtime::MonoTime mono_now{};
  std::uint8_t local_codecs = 0;     // what this machine decodes, less what the decoder refuses
  std::uint32_t long_side = 1920;    // the monitor's long side in pixels
  bool decoder_overloaded = false;
  std::optional<std::uint64_t> fullscreen;
};
// Candidates = the streams with a texture and those seen within 3 s; each
// one asked for again when its level changed, its key frame is wanted or
// 2.5 s have passed. Takes the key-frame-wanted flags out of `requests`.
std::vector<net::cmd::VideoQualityRequest> quality_requests(
    const std::vector<std::uint64_t>& with_texture, const video::vdec::Tables& tables,
    const std::vector<std::uint64_t>& order, std::map<std::uint64_t, std::pair<std::uint8_t, double>>& sent,
    const RequestInputs& in);

}  // namespace app
