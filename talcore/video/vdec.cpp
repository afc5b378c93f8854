// The decode thread: per-sender reorder buffer and pacing, sequence and
// key-frame gating, decoder life (creation, codec change, errors, silent
// decoders), the per-sender and thread-wide windows, and the requests to
// broadcasters.

#include "video/vdec.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "clientlog/tags.h"
#include "runtime/process_wide.h"
#include "runtime/thread_name.h"

namespace video::vdec {

using runtime::MonoTime;
using std::chrono::milliseconds;

namespace {

// Each call of DecodeLoop::pass stores an arriving frame in its sender's pending map, drops silent
// senders, closes the statistics window when due and releases frames that are ready. A released
// frame goes through one_frame and decode, then to hand_over if it gave a picture or to no_picture
// if not. Pictures leave through tables.latest and wishes to broadcasters through tables.requests,
// each under its own mutex. The senders and windows maps have no lock, so one thread must make all
// calls on a loop. The thread made by spawn runs until its channel closes.
constexpr auto kWait = milliseconds(15);
// With no sender there is nothing to release, age or count: the first
// frame wakes the thread, and a long wait saves an idle core its wake-ups.
constexpr auto kWaitWithoutSenders = std::chrono::seconds(10);
constexpr auto kIdleEvery = std::chrono::seconds(2);
constexpr auto kIdleAfter = std::chrono::seconds(10);
constexpr auto kWindow = std::chrono::seconds(3);
// Counted per sender. Code that must ask again at once resets last_request first.
constexpr auto kRequestGap = std::chrono::seconds(1);
// Applies only while choking lasts: a window without choking resets last_report, so the next
// choking window may report at once.
constexpr auto kReportGap = std::chrono::seconds(300);
constexpr int kReportVersion = 186;
constexpr std::size_t kReleaseAtCount = 13;     // pending frames that force a release
constexpr auto kReleaseAtAge = milliseconds(400);  // age of the oldest that forces one
constexpr int kSequenceRestart = -256;          // a jump back further is a restart

std::int64_t ms_between(MonoTime later, MonoTime earlier) {
  return std::chrono::duration_cast<milliseconds>(later - earlier).count();
}

// Stops at 255 instead of wrapping to 0, which would make a long run of failures look like a first
// one.
std::uint8_t sat_inc(std::uint8_t v) { return v == 255 ? v : static_cast<std::uint8_t>(v + 1); }

// Codec numbers 1 and 2 double as their mask bits. Any other codec gives 0, so or-ing it into a
// mask changes nothing.
std::uint8_t codec_bit(std::uint8_t codec) { return codec == 1 || codec == 2 ? codec : 0; }

struct PendingFrame {
  net::ReceivedVideoFrame frame;
  MonoTime arrival;
};

// All the times start at the first frame's arrival, so silence and pacing are measured from there.
// waiting_for_key starts true, which keeps frames that depend on an unseen key away from a new
// decoder.
struct SenderState {
  explicit SenderState(MonoTime now) : last_arrival(now), previous_arrival(now), last_release(now), last_picture(now) {}
  bool has_sequence = false;
  std::uint32_t last_sequence = 0;
  MonoTime last_arrival, previous_arrival, last_release, last_picture;
  std::optional<MonoTime> last_key_frame, last_request;
  std::optional<hevc::Decoder> decoder;
  std::uint8_t decoder_codec = 0;
  // Ordered by sequence number, so begin() is the lowest one waiting and frames that arrived out
  // of order are released in order.
  std::map<std::uint32_t, PendingFrame> pending;
  float average_interval = 33.0f;  // ms
  std::uint32_t frames_since_picture = 0;
  std::uint32_t keys_since_picture = 0;
  bool waiting_for_key = true;
  std::optional<std::uint8_t> failed_codec;
  // Frames held back against reordering, kept within 1 to 8 by window(). A paced release needs
  // more than this many pending.
  std::uint8_t jitter_depth = 1;
  std::uint8_t calm_windows = 0;
  // Set back to zero by a codec change, not by a picture. decode_errors, in contrast, is cleared
  // by each successful decode and so counts consecutive errors.
  std::uint8_t recreations = 0;
  std::uint8_t decode_errors = 0;
};

struct WindowStats {
  std::optional<MonoTime> start;
  std::uint32_t frames = 0, lost = 0, pictures = 0;
};

}  // namespace

ProcessValues& process_values() { return runtime::process_wide<ProcessValues>(); }

// The offer is later called with diag_mutex held, so calling back into this function or
// take_diag_report from it would take that lock a second time.
void set_report_offer(std::function<bool(std::string)> offer, ProcessValues& values) {
  std::lock_guard lock(values.diag_mutex);
  values.offer_report = std::move(offer);
}

// Emptying the slot is what lets statistics_window store another report when no offer is set.
std::optional<std::string> take_diag_report(ProcessValues& values) {
  std::lock_guard lock(values.diag_mutex);
  return std::exchange(values.diag_report, std::nullopt);
}

// With both decoders present the mask is 3; excluding 2 leaves 1, H.264 alone.
std::uint8_t accepted_codecs(vcodec::CodecSupport d, std::uint8_t excluded) {
  const std::uint8_t mask = static_cast<std::uint8_t>((d.hevc ? 2 : 0) | (d.h264 ? 1 : 0));
  return static_cast<std::uint8_t>(mask & ~excluded);
}

std::string codec_label(std::uint8_t codec) {
  switch (codec) {
    case 0: return "Reserved0";
    case 1: return "H264";
    case 2: return "Hevc";
    default: return fmt::format("Codec{}", codec);
  }
}

struct DecodeLoop::Impl {
  Impl(Tables t, Deps d) : tables(std::move(t)), deps(std::move(d)) {
    if (!deps.clock) deps.clock = std::shared_ptr<runtime::MonotonicClock>(&runtime::steady_clock(), [](auto*) {});
    values = deps.values ? deps.values : &process_values();
    // Start: the decoder probe, and the codecs it found absent excluded.
    support = deps.probe ? deps.probe() : vcodec::probe_decoders();
    // The bits are or-ed into shared values, so an exclusion also holds for other loops using the
    // same ProcessValues.
    if (!support.h264) values->excluded_decoders.fetch_or(1);
    if (!support.hevc) values->excluded_decoders.fetch_or(2);
    window_start = last_idle = now();
  }

  MonoTime now() const { return deps.clock->now(); }
  void log(std::string_view line) const {
    if (deps.log)
      deps.log(line);
    else
      clientlog::append_line(line);
  }
  void repaint() const {
    if (deps.repaint_root) deps.repaint_root();
  }
  // Copies the tile list inside the state read and calls the callback after it, so the callback
  // does not run inside that read.
  void repaint_tile(std::uint64_t sender) const {
    if (!deps.state || !deps.repaint_tile) return;
    const auto tiles = deps.state->read([](const state::State& s) { return s.overlay_tiles; });
    if (std::find(tiles.begin(), tiles.end(), sender) != tiles.end()) deps.repaint_tile(sender);
  }
  // Creates the sender's entry if there is none. The functor runs under the requests mutex, so it
  // must stay short and must not call with_request again.
  template <class F>
  void with_request(std::uint64_t sender, F&& f) {
    std::lock_guard lock(tables.requests->mutex);
    f(tables.requests->map[sender]);
  }
  // Looks only at the start-up probe, not at exclusions added later by failures.
  bool supported(std::uint8_t codec) const { return (codec == 1 && support.h264) || (codec == 2 && support.hevc); }

  // At most one request per sender per second; an earlier repeat is dropped without a log line.
  // The caller therefore cannot assume that a call set keyframe_wanted again.
  void request_keyframe(SenderState& st, std::uint64_t sender, std::string_view reason) {
    const MonoTime t = now();
    if (st.last_request && t - *st.last_request < kRequestGap) return;
    st.last_request = t;
    with_request(sender, [](StreamRequest& r) {
      r.keyframe_wanted = true;
      // Raises a low loss figure to 5 and keeps 6 or more: 2 becomes 5, 12 stays. The next closed
      // window() overwrites it with the measured loss.
      if (r.loss < 6) r.loss = 5;
    });
    repaint();
    log(fmt::format(clientlog::tagged<clientlog::tags::kVdec, "прошу ключевой у #{}: {}">(), sender, reason));
  }

  // ------------------------------------------------------------ arrival

  void arrive(net::ReceivedVideoFrame f) {
    const MonoTime t = now();
    ++received;
    {
      std::lock_guard lock(tables.arrivals->mutex);
      tables.arrivals->map[f.user_id] = t;
    }
    auto it = senders.try_emplace(f.user_id, t).first;
    SenderState& st = it->second;
    st.last_arrival = t;
    const auto d = ms_between(t, st.previous_arrival);
    st.previous_arrival = t;
    // Gaps under 2 ms (bursts) and from 500 ms up (pauses) would distort the pace, so they are
    // left out. With an average of 33, a gap of 43 ms gives 29.7 + 4.3 = 34.
    if (d >= 2 && d < 500) st.average_interval = 0.9f * st.average_interval + 0.1f * static_cast<float>(d);
    // Read before the frame is moved into the map. A second frame with a number still pending
    // replaces the first and restarts its age.
    const std::uint32_t seq = f.frame_seq;
    st.pending.insert_or_assign(seq, PendingFrame{std::move(f), t});
  }

  void idle_check() {
    const MonoTime t = now();
    if (t - last_idle < kIdleEvery) return;
    last_idle = t;
    // Senders go first, because the requests and windows below are kept or dropped by whether
    // their sender is still in this map. Erasing a sender also destroys its decoder and pending
    // frames.
    std::erase_if(senders, [&](const auto& kv) { return t - kv.second.last_arrival >= kIdleAfter; });
    {
      std::lock_guard lock(tables.arrivals->mutex);
      std::erase_if(tables.arrivals->map, [&](const auto& kv) { return t - kv.second >= kIdleAfter; });
    }
    {
      std::lock_guard lock(tables.requests->mutex);
      std::erase_if(tables.requests->map, [&](const auto& kv) { return !senders.contains(kv.first); });
    }
    std::erase_if(windows, [&](const auto& kv) { return !senders.contains(kv.first); });
  }

  // ------------------------------------------------------------ statistics

  std::string report_text() const {
    // Runs with diag_mutex held by statistics_window, so nothing in here may take that mutex.
    std::vector<std::string> decoders, failed, ages;
    std::size_t waiting = 0;
    for (const auto& [id, st] : senders) {
      if (st.decoder) decoders.push_back(codec_label(st.decoder_codec));
      if (st.failed_codec) failed.push_back(codec_label(*st.failed_codec));
      waiting += st.waiting_for_key;
    }
    const std::string age = stream_age_text();
    auto join = [](const std::vector<std::string>& v, const char* none) {
      return v.empty() ? std::string(none) : fmt::format("{}", fmt::join(v, ","));
    };
    const std::string pad(38, ' ');
    // The mask is printed with its prefix and two digits: H.264 alone shows as 0b01, both codecs
    // as 0b11.
    return fmt::format("ПК-ВИДЕО-ДИАГ v{}: вход={} декод={} за 3с (декодер давится){}декодеры={} непереваримые={} ждут_ключевой={} "
                       "опора_приходила={}{}маска_моих_декодеров={:#04b}",
                       kReportVersion, received, decoded, pad, join(decoders, "нет"), join(failed, "нет"), waiting,
                       age.empty() ? std::string("-") : age, pad, accepted_codecs(support, values->excluded_decoders.load()));
  }

  // Covers only senders waiting for a key frame: the age of the last key decoded, or a note that
  // none came. Empty when nobody waits, which the report prints as a dash.
  std::string stream_age_text() const {
    std::vector<std::string> parts;
    const MonoTime t = now();
    for (const auto& [id, st] : senders) {
      if (!st.waiting_for_key) continue;
      parts.push_back(st.last_key_frame ? fmt::format("{}мс назад", ms_between(t, *st.last_key_frame)) : std::string("не приходила"));
    }
    return fmt::format("{}", fmt::join(parts, ","));
  }

  void statistics_window() {
    const MonoTime t = now();
    if (t - window_start < kWindow) return;
    if (received || decoded) {
      std::uint8_t depth = 0;
      for (const auto& [id, st] : senders) depth = std::max(depth, st.jitter_depth);
      log(fmt::format(clientlog::tagged<clientlog::tags::kVdec, "вход={} (~{} fps) декод={} (~{} fps) декод_avg={}мс буфер={}">(), received, received / 3, decoded, decoded / 3,
                      static_cast<std::uint64_t>(decode_ms / std::max<std::uint64_t>(decoded, 1)), depth));
    }
    // Fewer than a third of the arrivals became pictures. Of 90 frames, 29 pictures count as
    // choking (87 < 90) and 30 do not. Below 20 arrivals the sample is too small to judge.
    const bool choking = received >= 20 && decoded * 3 < received;
    values->decoder_choking.store(choking);
    if (choking) {
      if (!(last_report && t - *last_report < kReportGap)) {
        std::lock_guard lock(values->diag_mutex);
        if (values->offer_report) {
          // A refused offer (one still waits) counts as no report: the next window tries again.
          if (values->offer_report(report_text())) last_report = t;
        } else if (!values->diag_report) {
          values->diag_report = report_text();
          last_report = t;
        }
      }
    } else {
      last_report.reset();
    }
    received = decoded = 0;
    decode_ms = 0;
    window_start = t;
  }

  // ------------------------------------------------------------ release

  void release_pass() {
    const MonoTime t = now();
    std::vector<std::pair<std::uint64_t, net::ReceivedVideoFrame>> list;
    for (auto& [id, st] : senders) {
      // At most two frames per sender and pass. After the first, last_release equals t, so the
      // pacing test fails and the second can go only by count or age; that is how a backlog drains
      // faster than the normal pace.
      for (int released = 0; released < 2 && !st.pending.empty(); ++released) {
        auto first = st.pending.begin();
        const std::size_t n = st.pending.size();
        // At an average of 33 ms the threshold is 23.1, so 24 whole milliseconds must have passed
        // since the last release. Going a little faster than the arrival pace keeps the buffer
        // from growing.
        const bool paced = n > st.jitter_depth && double(ms_between(t, st.last_release)) >= 0.7 * st.average_interval;
        if (!(paced || n >= kReleaseAtCount || t - first->second.arrival >= kReleaseAtAge)) break;
        list.emplace_back(id, std::move(first->second.frame));
        st.pending.erase(first);
        st.last_release = t;
      }
    }
    // Decoding waits until the scan is over because one_frame can clear a sender's pending map,
    // which would invalidate the iterator in use above.
    for (auto& [id, f] : list) one_frame(id, f);
  }

  // ------------------------------------------------------------ one frame

  void one_frame(std::uint64_t sender, const net::ReceivedVideoFrame& f) {
    auto it = senders.find(sender);
    if (it == senders.end()) return;
    SenderState& st = it->second;
    const std::string name = codec_label(f.codec);
    // 1-3. Sequence.
    bool first = !st.has_sequence;
    std::uint32_t missing = 0;
    if (st.has_sequence) {
      // The unsigned difference read as signed survives wrap-around: from 4294967295 to 1 the gap
      // is 2, so one frame is missing.
      const std::int32_t gap = static_cast<std::int32_t>(f.frame_seq - st.last_sequence);
      // After 1000, number 900 (gap -100) is merely late and dropped, while 700 (gap -300) means
      // the broadcaster began counting anew. Frames still pending belong to the old numbering, and
      // last_request is reset so that the key request below goes out at once.
      if (gap < kSequenceRestart) {
        st.has_sequence = false;
        st.waiting_for_key = true;
        st.pending.clear();
        st.last_request.reset();
        first = true;
      } else if (gap <= 0) {
        // Leaves before window(), so duplicates and late frames count neither as received nor as
        // lost.
        return;  // duplicate or late
      } else {
        missing = static_cast<std::uint32_t>(gap - 1);
      }
    }
    st.has_sequence = true;
    // Advanced before decoding: a frame that fails to decode is still used up and is not counted
    // as missing later.
    st.last_sequence = f.frame_seq;
    // Limits what one jump adds to the loss figure: 1000 missing frames count as 30.
    const std::uint32_t counted = std::min<std::uint32_t>(missing, 30);
    // One to six missing frames pass on to the decoder without a key request. From seven on, or at
    // a first frame, the stream needs a key, and decode() is told to wait for one.
    if (missing >= 7 || first) request_keyframe(st, sender, fmt::format("разрыв {} кадров", counted));
    const MonoTime t0 = now();
    std::optional<hevc::DecodedPicture> picture = decode(st, sender, f, first || missing >= 7, name, t0);
    if (!picture) no_picture(st, sender, name, f.codec);
    window(st, sender, counted, picture.has_value());
    if (picture) hand_over(st, sender, std::move(*picture), f.rot);
  }

  std::optional<hevc::DecodedPicture> decode(SenderState& st, std::uint64_t sender, const net::ReceivedVideoFrame& f, bool gap,
                                             const std::string& name, MonoTime t0) {
    // 5. Codec 0 carries no picture.
    if (f.codec == 0) return std::nullopt;
    // 6. A codec that failed for good with this sender.
    if (st.failed_codec && *st.failed_codec == f.codec) {
      request_keyframe(st, sender, fmt::format("не умею {}", name));
      return std::nullopt;
    }
    // 7. The broadcaster changed codec.
    if (st.decoder && st.decoder_codec != f.codec) {
      // The failed-codec check comes before this, so stray frames of a codec already given up do
      // not throw away a working decoder for the other one.
      st.decoder.reset();
      st.waiting_for_key = true;
      st.recreations = 0;
      st.keys_since_picture = 0;
      with_request(sender, [](StreamRequest& r) { r.failed_codec = 0; });
      request_keyframe(st, sender, "вещатель сменил кодек");
    }
    // 8. Key gating.
    if (gap) st.waiting_for_key = true;
    // A key frame passes even while waiting, but the flag is cleared only after the decoder
    // accepts it. If creation or decoding fails, the wait goes on.
    if (!f.key && st.waiting_for_key) return std::nullopt;
    // 9. A decoder for the codec.
    if (!st.decoder) {
      if (!supported(f.codec)) {
        log(fmt::format(clientlog::tagged<clientlog::tags::kVcodec, "{} не поддерживается (стартовая проба) — не пробую создавать декодер">(), name));
        // Not struck, so the codec leaves this client's mask for every broadcaster: a missing
        // decoder is this machine's problem, not the stream's.
        fail_codec(st, sender, f.codec, false);
        request_keyframe(st, sender, fmt::format("нет декодера {}", name));
        return std::nullopt;
      }
      // The same nominal size and rate are passed for each stream; the size shown later comes from
      // the decoded picture. The cast relies on hevc::Codec having the wire's numbers, and
      // supported() has let only 1 and 2 through.
      auto d = hevc::create_decoder(1920, 1080, 30, static_cast<hevc::Codec>(f.codec), deps.decoder_factory, deps.log);
      if (!d) {
        log(fmt::format(clientlog::tagged<clientlog::tags::kVcodec, "декодер {} не создан (0x{:08X}) — исключаю кодек из моей маски">(), name, d.error().code));
        fail_codec(st, sender, f.codec, false);
        request_keyframe(st, sender, fmt::format("декодер {} не создан", name));
        return std::nullopt;
      }
      st.decoder.emplace(std::move(*d));
      st.decoder_codec = f.codec;
    }
    // 10. Decode.
    auto r = hevc::decode_sample(*st.decoder, f.data);
    if (!r) {
      log(fmt::format(clientlog::tagged<clientlog::tags::kVcodec, "ошибка декода {} (0x{:08X}) — сброс, ждём ключевой">(), name, r.error().code));
      st.decoder.reset();
      st.waiting_for_key = true;
      const std::uint8_t e = st.decode_errors;
      st.decode_errors = sat_inc(st.decode_errors);
      // The first two consecutive errors only drop the decoder and ask for a key. The third
      // strikes the codec from the request to this broadcaster.
      if (e < 2) {
        request_keyframe(st, sender, "ошибка декода");
      } else {
        st.decode_errors = 0;
        fail_codec(st, sender, f.codec, true);
        log(fmt::format(clientlog::tagged<clientlog::tags::kVcodec, "декодер {} от #{} падает подряд — вычёркиваю кодек из заявки этому вещателю">(), name, sender));
        request_keyframe(st, sender, "декодер падает, прошу другой кодек");
      }
      return std::nullopt;
    }
    // Accepting the data is enough to end the wait, even if no picture came out yet.
    st.waiting_for_key = false;
    st.decode_errors = 0;
    if (f.key) {
      // Counts keys the decoder accepted since its last picture. no_picture() uses it to tell a
      // silent decoder from a stream that sends no keys.
      if (st.keys_since_picture != UINT32_MAX) ++st.keys_since_picture;
      st.last_key_frame = now();
    }
    if (r->empty()) return std::nullopt;
    // Measured from before any decoder creation, and added only for frames that gave a picture.
    decode_ms += static_cast<std::uint64_t>(std::max<std::int64_t>(ms_between(now(), t0), 0));
    st.last_picture = now();
    st.frames_since_picture = 0;
    st.keys_since_picture = 0;
    {
      std::lock_guard lock(tables.requests->mutex);
      // Looks the entry up instead of using with_request, so that none is created just to clear a
      // flag.
      if (auto e = tables.requests->map.find(sender); e != tables.requests->map.end()) e->second.stalled = false;
    }
    // If the decoder returned several pictures, only the newest is shown and the others are
    // dropped.
    return std::move(r->back());
  }

  // The codec failed for good with this sender. Struck: only from the
  // request to this broadcaster; otherwise also out of this client's mask.
  void fail_codec(SenderState& st, std::uint64_t sender, std::uint8_t codec, bool struck) {
    // Stays until another codec fails for this sender or the sender is erased; decode() refuses
    // frames of this codec meanwhile.
    st.failed_codec = codec;
    if (!struck) values->excluded_decoders.fetch_or(codec_bit(codec));
    with_request(sender, [&](StreamRequest& r) {
      r.failed_codec = codec;
      if (struck) r.struck_codecs = static_cast<std::uint8_t>(r.struck_codecs | codec_bit(codec));
    });
  }

  void no_picture(SenderState& st, std::uint64_t sender, const std::string& name, std::uint8_t codec) {
    ++st.frames_since_picture;
    const MonoTime t = now();
    const auto p = ms_between(t, st.last_picture);
    // Needs both three frames and 700 ms without a picture, so neither a short burst of dropped
    // frames nor a slow stream alone sets off a key request.
    if (st.frames_since_picture < 3 || p < 700) return;
    st.waiting_for_key = true;
    request_keyframe(st, sender, fmt::format("нет картинки {}мс", p));
    // No picture for 3 s and no key decoded within 3 s either: the stream is marked stalled until
    // a picture comes.
    if (p >= 3000 && (!st.last_key_frame || t - *st.last_key_frame >= std::chrono::seconds(3)))
      with_request(sender, [](StreamRequest& r) { r.stalled = true; });
    // The opposite case: three keys were accepted and still nothing came out for 3 s, so the
    // decoder itself is replaced.
    if (st.keys_since_picture >= 3 && t - st.last_picture >= std::chrono::seconds(3)) {
      st.keys_since_picture = 0;
      // Gives the new decoder its own 3 s before it can be judged silent.
      st.last_picture = t;
      st.recreations = sat_inc(st.recreations);
      const std::uint8_t r = st.recreations;
      st.decoder.reset();
      st.waiting_for_key = true;
      // The request made a few lines above has just started the one-second gap; without this reset
      // the one below would be dropped.
      st.last_request.reset();
      // Attempts 1 and 2 recreate the decoder. The third time the codec is struck for this
      // broadcaster only, leaving the client-wide mask as it was.
      if (r < 3) {
        log(fmt::format(clientlog::tagged<clientlog::tags::kVcodec, "декодер {} от #{} проглотил ключевые и молчит — пересоздаю (попытка {})">(), name, sender, r));
        request_keyframe(st, sender, "пересоздал молчащий декодер");
      } else {
        st.failed_codec = codec;
        with_request(sender, [&](StreamRequest& q) {
          q.struck_codecs = static_cast<std::uint8_t>(q.struck_codecs | codec_bit(codec));
          q.failed_codec = codec;
        });
        log(fmt::format(clientlog::tagged<clientlog::tags::kVcodec, "декодер {} от #{} молчит после {} пересозданий — вычёркиваю кодек из заявки этому вещателю">(), name, sender,
                        r));
        request_keyframe(st, sender, "декодер молчит, прошу другой кодек");
      }
    }
  }

  void window(SenderState& st, std::uint64_t sender, std::uint32_t counted, bool picture) {
    const MonoTime t = now();
    WindowStats& w = windows[sender];
    if (!w.start) w.start = t;
    w.lost += counted;
    ++w.frames;
    if (picture) ++w.pictures;
    if (t - *w.start < kWindow) return;
    const double s = std::max(std::chrono::duration<double>(t - *w.start).count(), 0.1);
    const std::uint32_t total = w.lost + w.frames;
    // Percent of the frames expected: 10 lost and 90 received give 10. The frame just counted
    // keeps total above zero.
    const std::uint8_t loss = total ? static_cast<std::uint8_t>(std::min<std::uint64_t>(std::uint64_t(w.lost) * 100 / total, 100)) : 0;
    const auto fps = static_cast<std::uint32_t>(std::lround(w.pictures / s));
    with_request(sender, [&](StreamRequest& r) {
      r.fps = fps;
      r.loss = loss;
    });
    // About 280 ms worth of frames, rounded down: an interval of 70 ms gives 4, 100 ms gives 2,
    // and 33 ms gives 8.
    const auto target = static_cast<std::uint8_t>(std::clamp(280.0f / std::max(st.average_interval, 20.0f), 1.0f, 8.0f));
    if (w.lost > 0) {
      // Loss deepens the buffer by up to two at once, while it takes two calm windows to go down
      // by one. From depth 1, a lossy window at 33 ms gives 3, and two calm ones bring it to 2.
      st.jitter_depth = std::min<std::uint8_t>(target, static_cast<std::uint8_t>(st.jitter_depth + 2));
      st.calm_windows = 0;
    } else {
      st.calm_windows = sat_inc(st.calm_windows);
      if (st.calm_windows == 2) {
        st.jitter_depth = std::max<std::uint8_t>(static_cast<std::uint8_t>(st.jitter_depth - 1), 1);
        st.calm_windows = 0;
      }
      // Applied in calm windows too, since a slower stream lowers the target and would otherwise
      // keep too long a delay.
      if (st.jitter_depth > target) st.jitter_depth = target;
    }
    w = WindowStats{t, 0, 0, 0};
  }

  void hand_over(SenderState& st, std::uint64_t sender, hevc::DecodedPicture pic, std::uint8_t rot) {
    ++decoded;
    with_request(sender, [&](StreamRequest& r) {
      r.width = pic.width;
      // The failed-codec mark in the request is cleared below, as a picture proves the current
      // codec works; struck_codecs is left alone.
      r.height = pic.height;
      r.failed_codec = 0;
    });
    ++picture_counter;
    Nv12Frame frame{std::move(pic.data), picture_counter, pic.width, pic.height, static_cast<std::uint8_t>(rot & 3), std::move(pic.held)};
    // The picture this one replaces: a held decoder frame is released
    // (outside the lock) back to the decoder's pool; bytes of our own go
    // back to the decoder for its next conversion.
    Nv12Frame replaced;
    {
      std::lock_guard lock(tables.latest->mutex);
      // When the sender already has an entry, try_emplace leaves frame unmoved, so it can still be
      // assigned below.
      auto [it, fresh] = tables.latest->map.try_emplace(sender, std::move(frame));
      if (!fresh) {
        replaced = std::move(it->second);
        it->second = std::move(frame);
      }
    }
    if (st.decoder && !replaced.data.empty()) st.decoder->recycle(std::move(replaced.data));
    repaint();
    repaint_tile(sender);
  }

  Tables tables;
  Deps deps;
  ProcessValues* values = nullptr;
  vcodec::CodecSupport support;
  std::map<std::uint64_t, SenderState> senders;
  std::map<std::uint64_t, WindowStats> windows;
  std::uint64_t received = 0, decoded = 0, decode_ms = 0;
  MonoTime window_start, last_idle;
  std::optional<MonoTime> last_report;
  std::uint64_t picture_counter = 0;
};

DecodeLoop::DecodeLoop(Tables tables, Deps deps) : impl_(std::make_unique<Impl>(std::move(tables), std::move(deps))) {}
DecodeLoop::~DecodeLoop() = default;

void DecodeLoop::pass(std::optional<net::ReceivedVideoFrame> frame) {
  // The arrival goes in first: it refreshes last_arrival, so a sender returning after a long
  // silence is not erased by the idle check, and its frame may be released in this same pass.
  if (frame) impl_->arrive(std::move(*frame));
  impl_->idle_check();
  impl_->statistics_window();
  impl_->release_pass();
}

// Destroys the decoders and pending frames; the shared tables keep their contents.
void DecodeLoop::close() { impl_->senders.clear(); }

std::size_t DecodeLoop::senders() const { return impl_->senders.size(); }
// While there are senders, the short wait lets held frames go out by time even if nothing more
// arrives.
runtime::MonoDuration DecodeLoop::next_wait() const {
  return impl_->senders.empty() ? runtime::MonoDuration(kWaitWithoutSenders) : runtime::MonoDuration(kWait);
}
std::string DecodeLoop::stream_age_text() const { return impl_->stream_age_text(); }
// 0 means an unknown sender, since a known one has at least 1.
std::uint8_t DecodeLoop::jitter_depth(std::uint64_t s) const {
  auto it = impl_->senders.find(s);
  return it == impl_->senders.end() ? 0 : it->second.jitter_depth;
}
bool DecodeLoop::waiting_for_key(std::uint64_t s) const {
  auto it = impl_->senders.find(s);
  return it != impl_->senders.end() && it->second.waiting_for_key;
}
bool DecodeLoop::has_decoder(std::uint64_t s) const {
  auto it = impl_->senders.find(s);
  return it != impl_->senders.end() && it->second.decoder.has_value();
}

void thread_main(runtime::Receiver<net::ReceivedVideoFrame> rx, DecodeLoop& loop) {
  for (;;) {
    auto r = rx.recv_for(loop.next_wait());
    if (r.state == runtime::RecvState::Closed) {
      loop.close();
      return;
    }
    // A timeout also makes a pass, without a frame, so release, statistics and idle checks go on
    // between arrivals.
    loop.pass(r.state == runtime::RecvState::Item ? std::move(r.value) : std::nullopt);
  }
}

Tables spawn(runtime::Receiver<net::ReceivedVideoFrame> rx, Deps deps) {
  Tables tables;
  try {
    std::thread([rx = std::move(rx), tables, deps = std::move(deps)]() mutable {
      runtime::set_thread_name("talvorin-vdec");
      // Built on the new thread, so the decoder probe in its constructor does not hold up the
      // caller. The loop works on the same maps as the Tables returned below.
      DecodeLoop loop(tables, std::move(deps));
      thread_main(std::move(rx), loop);
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the tables stay empty and nothing is decoded.
  }
  return tables;
}

}  // namespace video::vdec
