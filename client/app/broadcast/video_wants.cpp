/*
 * Decides each frame what is shown and heard here, what is asked of other senders, and how this
 * machine's own video is encoded for its viewers. Broadcast::sound_wants refreshes the grid order
 * first; Broadcast::viewer_wants then reads that order to choose each requested level. On the
 * sending side, sender_target reduces the stored wants to one target and apply_sender_target hands
 * it to the encoder's shared state. On the viewing side, quality_requests builds the outgoing
 * requests and remembers when each stream was last asked.
 */
#include "app/broadcast/video_wants.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "clientlog/tags.h"

namespace app {

// The paint times are not compared here: being in the map is enough, because stale_video_streams
// erases the silent ones.
std::set<std::uint64_t> shown_streams(const std::map<std::uint64_t, double>& painted_at,
                                      const std::set<std::uint64_t>& hidden, std::optional<std::uint64_t> own_id,
                                      bool own_preview, bool hide_own_video) {
  std::set<std::uint64_t> shown;
  for (const auto& [stream, at] : painted_at)
    if (!hidden.count(stream)) shown.insert(stream);
  if (own_id && own_preview && !hide_own_video && !hidden.count(*own_id)) shown.insert(*own_id);
  return shown;
}

// With order {7, 3, 9} and shown {2, 3, 7} the result is {7, 3, 2}: kept tiles do not jump, and a
// repeated entry is dropped. The limit stops additions only, so it never removes a tile already in
// the order.
std::vector<std::uint64_t> next_video_order(const std::vector<std::uint64_t>& order, const std::set<std::uint64_t>& shown) {
  std::vector<std::uint64_t> next;
  for (auto s : order)
    if (shown.count(s) && std::find(next.begin(), next.end(), s) == next.end()) next.push_back(s);
  // The set is sorted: the new streams come by id.
  for (auto s : shown) {
    if (next.size() >= kMaxGridVideos) break;
    if (std::find(next.begin(), next.end(), s) == next.end()) next.push_back(s);
  }
  return next;
}

std::map<std::uint64_t, float> broadcast_sound(const std::vector<std::uint64_t>& order,
                                               std::optional<std::uint64_t> fullscreen, std::optional<std::uint64_t> own_id,
                                               const std::set<std::uint64_t>& sound_off,
                                               const std::map<std::uint64_t, float>& volume) {
  std::map<std::uint64_t, float> heard;
  // The full-screen stream is heard even when it is not in the grid order.
  const std::vector<std::uint64_t> list = fullscreen ? std::vector<std::uint64_t>{*fullscreen} : order;
  for (auto s : list) {
    if ((own_id && s == *own_id) || sound_off.count(s)) continue;
    auto v = volume.find(s);
    heard[s] = v == volume.end() ? 1.0f : v->second;
  }
  return heard;
}

SenderTarget sender_target(state::State& st, WantsMemory& memory, const SenderInputs& in) {
  // A wall clock set back gives age 0; a plain unsigned subtraction would wrap and expire the
  // wants at once.
  auto age = [&](std::uint64_t at) { return at > in.now_ms ? 0 : in.now_ms - at; };
  std::erase_if(st.quality_wanted, [&](const auto& w) { return age(w.second.received_at) >= kWantExpiresMs; });

  std::uint8_t level = 2;
  std::uint32_t dim = 0;
  std::optional<std::uint8_t> codecs;
  std::vector<std::uint8_t> losses;
  std::set<std::uint64_t> viewers;
  for (const auto& [viewer, w] : st.quality_wanted) {
    // The first viewer replaces the default 2, so a lone viewer asking for 1 gets 1. Later viewers
    // can only raise it.
    level = viewers.empty() ? w.level : std::max(level, w.level);
    dim = std::max<std::uint32_t>(dim, w.max_dim);
    // Only bits common to the viewers remain: masks 3 and 1 leave 1.
    codecs = codecs ? static_cast<std::uint8_t>(*codecs & w.codecs) : w.codecs;
    losses.push_back(w.loss);
    viewers.insert(viewer);
  }

  // The wanted dimension moves only after a new one held for 3 s, and not
  // sooner than 5 s after the last move; it never falls back to 0.
  if (st.quality_applied == 0 && st.quality_applied_ms == 0 && dim > 0) {
    // The very first dimension is taken at once, as there is nothing to hold steady yet.
    st.quality_applied = dim;
    st.quality_applied_ms = in.now_ms;
  } else if (dim == 0 || dim == st.quality_applied) {
    // A want that returns to the applied value, or vanishes, cancels the pending move, so a later
    // change must hold for the full time again.
    st.quality_pending.reset();
  } else if (!st.quality_pending || st.quality_pending->level != dim) {
    // Another value restarts the wait. If 1280 was applied at 10 s and 1920 is wanted from 11 s
    // on, the hold is met at 14 s but the move comes at 15 s.
    st.quality_pending = state::QualityPending{dim, in.now_ms};
  } else if (age(st.quality_pending->since_ms) >= kDimPendingMs && age(st.quality_applied_ms) >= kDimSettledMs) {
    st.quality_applied = dim;
    st.quality_applied_ms = in.now_ms;
    st.quality_pending.reset();
  }

  SenderTarget t;
  if (!st.quality_wanted.empty() && in.gui_now - memory.wants_log_at > kWantsLogEveryS) {
    memory.wants_log_at = in.gui_now;
    std::vector<std::string> texts;
    for (const auto& [viewer, w] : st.quality_wanted)
      texts.push_back(fmt::format("#{}:ур{} кодеки{} dim{} потери{}%", viewer, w.level, w.codecs, w.max_dim, w.loss));
    std::sort(texts.begin(), texts.end());
    std::string line = clientlog::tagged<clientlog::tags::kWants, "">();
    for (std::size_t i = 0; i < texts.size(); ++i) line += (i ? " · " : "") + texts[i];
    t.log_line = std::move(line);
  }

  // A fixed setting overrides the viewers' level. The clamp is for that level, which comes from
  // requests and may be outside 1–5.
  const int step = (in.stream_quality >= 1 && in.stream_quality <= 5) ? in.stream_quality : level;
  t.step = static_cast<std::uint8_t>(std::clamp(step, 1, 5));
  t.max_dim = st.quality_applied;
  const unsigned sum = std::accumulate(losses.begin(), losses.end(), 0u);
  // Integer mean: losses 10 and 25 give congestion 17, while the loss reported below is the worst,
  // 25. On the TCP fallback congestion is at least 50.
  unsigned congestion = losses.empty() ? 0 : sum / static_cast<unsigned>(losses.size());
  if (st.tcp_fallback) congestion = std::max(congestion, 50u);
  t.congestion = static_cast<std::uint8_t>(std::min(congestion, 100u));
  const unsigned worst = losses.empty() ? 0 : *std::max_element(losses.begin(), losses.end());
  t.loss = static_cast<std::uint8_t>(std::min(worst, 100u));
  // Codec 2 needs its bit from every viewer and a hardware encoder here; otherwise 1. Without
  // viewers it stays unset, so the encoder's preference is left alone.
  if (codecs) t.codec = ((*codecs & 2) && in.hevc_hw_encoder) ? 2 : 1;
  for (auto v : viewers)
    if (!memory.last_wanted.count(v)) t.keyframe = true;  // a new viewer needs a key frame
  // Replaced on every call, so a viewer whose want expired counts as new on return and gets a key
  // frame again.
  memory.last_wanted = std::move(viewers);
  // Loss-driven key frames are spaced out, since the loss may persist over many frames. Those for
  // new viewers neither wait for this timer nor restart it.
  if (worst >= 3 && worst <= 89 && in.gui_now - memory.keyframe_req_at > kLossKeyframeEveryS) {
    t.keyframe = true;
    memory.keyframe_req_at = in.gui_now;
  }
  return t;
}

void apply_sender_target(const SenderTarget& t, video::VideoSendState& send) {
  send.level.store(t.step);
  send.max_dim.store(t.max_dim);
  send.congestion.store(t.congestion);
  send.loss.store(t.loss);
  if (t.codec) send.codec_pref.store(*t.codec);
  if (t.keyframe) send.keyframe_request.store(1);
}

std::vector<net::cmd::VideoQualityRequest> quality_requests(
    const std::vector<std::uint64_t>& with_texture, const video::vdec::Tables& tables,
    const std::vector<std::uint64_t>& order, std::map<std::uint64_t, std::pair<std::uint8_t, double>>& sent,
    const RequestInputs& in) {
  std::vector<std::uint64_t> candidates = with_texture;
  if (tables.arrivals) {
    std::lock_guard lock(tables.arrivals->mutex);
    // A stream that is arriving but has no texture yet must be asked for too.
    for (const auto& [stream, at] : tables.arrivals->map)
      if (std::chrono::duration<double>(in.mono_now - at).count() < kSeenWithinS) candidates.push_back(stream);
  }
  // A stream may come from both sources; sorting lets unique drop the repeat, so it is asked once.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  const std::uint32_t long_side = in.long_side ? in.long_side : 1920;
  const std::uint32_t capped = std::min<std::uint32_t>(long_side, 1280);
  std::vector<net::cmd::VideoQualityRequest> out;
  for (auto stream : candidates) {
    // Full screen outranks the grid. Level 1 is left for streams received but not shown, such as
    // hidden ones.
    const std::uint8_t level = in.fullscreen == stream                                           ? 3
                               : std::find(order.begin(), order.end(), stream) != order.end() ? 2
                                                                                              : 1;
    std::optional<video::vdec::StreamRequest> record;
    bool keyframe_wanted = false;
    if (tables.requests) {
      std::lock_guard lock(tables.requests->mutex);
      if (auto it = tables.requests->map.find(stream); it != tables.requests->map.end()) {
        // The flag is taken and cleared under the lock, so one wish for a key frame bypasses the
        // repeat interval once, not on every frame.
        keyframe_wanted = std::exchange(it->second.keyframe_wanted, false);
        record = it->second;
      }
    }
    // Asked at level 2 at 10.0 s, a stream is skipped up to and including 12.5 s unless its level
    // changes or a key frame is wanted.
    if (auto it = sent.find(stream);
        !keyframe_wanted && it != sent.end() && it->second.first == level && in.gui_now - it->second.second <= kRequestRepeatS)
      continue;
    std::uint8_t loss = record ? record->loss : 0;
    const std::uint8_t codecs = record ? static_cast<std::uint8_t>(in.local_codecs & ~record->struck_codecs) : in.local_codecs;
    std::uint32_t max_dim = long_side;
    if (in.decoder_overloaded) {
      // Raises the reported loss without lowering a worse real one. The value falls in the range
      // for which sender_target requests key frames.
      loss = std::max<std::uint8_t>(loss, 15);
      max_dim = capped;
    }
    if (record && record->stalled) loss = std::max<std::uint8_t>(loss, 16);
    net::cmd::VideoQualityRequest r;
    r.target = stream;
    r.level = level;
    r.codecs = codecs;
    // The request's field has 16 bits; a larger side is capped, not wrapped.
    r.max_dim = static_cast<std::uint16_t>(std::min<std::uint32_t>(max_dim, 65535));
    r.loss = loss;
    out.push_back(r);
    sent[stream] = {level, in.gui_now};
  }
  return out;
}

}  // namespace app

// ---------------------------------------------------------------- the frame's steps

#include "app/broadcast/broadcast.h"
#include "app/broadcast/video_wants.h"
#include "app/seams.h"
#include "state/settings/voice_prefs.h"
#include "clientlog/client_log.h"
#include "uictx/queries.h"
#include "video/vcodec.h"

namespace app {

// The new order is stored before the sound is chosen, so a stream that left the grid falls silent
// in the same frame unless it is full screen.
void Broadcast::sound_wants(const state::StateSnapshot& s, const std::set<std::uint64_t>& hidden_videos,
                            std::optional<std::uint64_t> fullscreen_video, bool hide_own_video) {
  Broadcast& b = *this;
  const auto shown = shown_streams(b.video_painted_at, hidden_videos, s.own_user, b.own_video_texture != nullptr,
                                   hide_own_video);
  b.video_order = next_video_order(b.video_order, shown);
  const auto heard = broadcast_sound(b.video_order, fullscreen_video, s.own_user, b.stream_sound_off, b.stream_volume);
  if (core_.voice_prefs) core_.voice_prefs->replace_stream_volumes(heard);
}

void Broadcast::viewer_wants(uictx::Context& ctx, const state::StateSnapshot& s, std::uint8_t stream_quality,
                             std::optional<std::uint64_t> fullscreen_video) {
  if (s.conn_status.kind() != state::ConnStatus::Kind::Connected) return;
  Broadcast& b = *this;
  const video::vcodec::CodecSupport encoders = seams_.hw_encoders ? seams_.hw_encoders() : video::vcodec::probe_hw_encoders();
  SenderInputs in;
  in.now_ms = seams_.wall_clock_ms();
  in.gui_now = uictx::input_time(ctx);
  in.stream_quality = stream_quality;
  in.hevc_hw_encoder = encoders.hevc;
  SenderTarget t;
  // Only the reduction runs inside the state change; logging and the encoder's values follow after
  // it.
  core_.state->change_quietly([&](state::State& st) { t = sender_target(st, b.wants, in); });
  if (t.log_line) clientlog::append_line(*t.log_line);
  if (b.video_send_state) apply_sender_target(t, *b.video_send_state);

  auto& values = video::vdec::process_values();
  const video::vcodec::CodecSupport decoders = seams_.decoders ? seams_.decoders() : video::vcodec::probe_decoders();
  RequestInputs r;
  r.gui_now = in.gui_now;
  r.mono_now = seams_.video_mono_clock ? seams_.video_mono_clock() : runtime::steady_clock().now();
  // Codecs of decoders excluded at run time are not offered to senders.
  r.local_codecs = video::vdec::accepted_codecs(decoders, values.excluded_decoders.load());
  r.long_side = monitor_long_side_px(ctx);
  r.decoder_overloaded = values.decoder_choking.load();
  r.fullscreen = fullscreen_video;
  std::vector<std::uint64_t> with_texture;
  for (const auto& [stream, pic] : b.video_textures) with_texture.push_back(stream);
  for (auto& request : app::quality_requests(with_texture, b.video_tables, b.video_order, b.quality_requests, r))
    core_.send(request);
}

}  // namespace app
