#pragma once
// The decode thread "talvorin-vdec": every broadcaster's frames from the
// received-video queue, reordered and paced per sender, decoded, and the
// newest picture of each sender left in LatestFrames for the GUI thread.
// It also writes what this client must ask of each broadcaster (key
// frames, lower load, another codec) into StreamRequests, and every 3 s
// logs statistics and, when decoding cannot keep up, a diagnostic report.
//
// Thread contract: DecodeLoop belongs to the decode thread. The three
// tables are shared with the application object, each behind its own
// mutex held for one insert, look-up, removal or retain (never two at
// once). ProcessValues may be read from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "net/commands/video_frames.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "state/shared/state_cell.h"
#include "video/hevc.h"
#include "video/nv12_frame.h"
#include "video/vcodec.h"

namespace video::vdec {

// A map keyed by sender id behind its own mutex.
template <class V>
struct SharedTable {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, V> map;
};

struct StreamRequest {
  std::uint32_t width = 0;   // of the last picture decoded from the sender
  std::uint32_t height = 0;
  std::uint32_t fps = 0;        // pictures per second in the last window
  std::uint8_t loss = 0;        // % missing in the last window; a key-frame request raises it to 5
  std::uint8_t failed_codec = 0;   // VideoCodec this client failed to decode, 0 none
  std::uint8_t struck_codecs = 0;  // bits (= codec values) struck from the request
  bool keyframe_wanted = false;    // the application object reads and clears it
  bool stalled = false;            // no picture and no key frame fed for 3 s

  friend bool operator==(const StreamRequest&, const StreamRequest&) = default;
};

using LatestFrames = SharedTable<Nv12Frame>;
using LastArrivals = SharedTable<runtime::MonoTime>;
using StreamRequests = SharedTable<StreamRequest>;

struct Tables {
  std::shared_ptr<LatestFrames> latest = std::make_shared<LatestFrames>();
  std::shared_ptr<LastArrivals> arrivals = std::make_shared<LastArrivals>();
  std::shared_ptr<StreamRequests> requests = std::make_shared<StreamRequests>();
};

// Shared with the application object for the life of the process.
struct ProcessValues {
  std::atomic<std::uint8_t> excluded_decoders{0};  // EXCLUDED_DECODERS: codec bits this client refuses
  std::atomic<bool> decoder_choking{false};        // DECODER_CHOKING
  std::mutex diag_mutex;
  std::optional<std::string> diag_report;          // DIAG_REPORT: filled only when empty
  // Where the decode thread offers its report instead (the application's
  // report slot): false while an earlier one still waits. Set under
  // diag_mutex; called on the decode thread with diag_mutex held.
  std::function<bool(std::string)> offer_report;
};
ProcessValues& process_values();

// Sends the decode thread's reports to `offer` from now on (none: back to DIAG_REPORT).
void set_report_offer(std::function<bool(std::string)> offer, ProcessValues& values = process_values());
// Takes the diagnostic report out of DIAG_REPORT, if there is one.
std::optional<std::string> take_diag_report(ProcessValues& values = process_values());

// This client's accepted-codec mask: HEVC supported × 2 + H.264
// supported, without the excluded bits.
std::uint8_t accepted_codecs(vcodec::CodecSupport decoders, std::uint8_t excluded);

// The codec's name in log lines ("Reserved0", "H264", "Hevc").
std::string codec_label(std::uint8_t codec);

// What the decode thread uses from outside; tests give fakes.
struct Deps {
  std::shared_ptr<runtime::MonotonicClock> clock;  // null: the steady clock
  hevc::DecoderFactory decoder_factory;             // empty: libavcodec
  hevc::LogSink log;                                // empty: the client log
  std::function<vcodec::CodecSupport()> probe;      // empty: vcodec::probe_decoders
  ProcessValues* values = nullptr;                  // null: process_values()
  // Repaint of the root viewport, and of one viewport of an overlay tile
  // (by sender id). Either may be empty.
  std::function<void()> repaint_root;
  std::function<void(std::uint64_t)> repaint_tile;
  state::StateHandle state;  // for the overlay-tile list (may be null)
};

// The loop of the decode thread, one wait result at a time (so tests can
// drive it in virtual time).
class DecodeLoop {
 public:
  DecodeLoop(Tables tables, Deps deps);
  ~DecodeLoop();
  DecodeLoop(const DecodeLoop&) = delete;
  DecodeLoop& operator=(const DecodeLoop&) = delete;

  // One pass: the frame that came (or none, after the wait timed out),
  // then the idle check, the statistics window and the release pass.
  void pass(std::optional<net::ReceivedVideoFrame> frame);
  // The queue's sending side is gone: every sender's state is dropped.
  void close();
  // How long the thread waits for the next frame: 15 ms while any sender
  // has state (pacing, gaps and silence need the passes), 1 s with none, so
  // an idle client does not wake this thread 66 times a second for nothing.
  runtime::MonoDuration next_wait() const;

  // For the diagnostic report and tests.
  std::size_t senders() const;
  std::string stream_age_text() const;
  std::uint8_t jitter_depth(std::uint64_t sender) const;
  bool waiting_for_key(std::uint64_t sender) const;
  bool has_decoder(std::uint64_t sender) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The thread body: waits up to next_wait() per pass; returns when the
// queue's sending side is gone.
void thread_main(runtime::Receiver<net::ReceivedVideoFrame> rx, DecodeLoop& loop);

// Creates the tables and starts "talvorin-vdec" (never joined; it ends
// with the queue). A thread that cannot start leaves the tables empty.
Tables spawn(runtime::Receiver<net::ReceivedVideoFrame> rx, Deps deps);

}  // namespace video::vdec
