#pragma once
// Shared application sound: the thread "talvorin-apploop" records what one
// process plays, through the sound server's monitor of that process's own
// playback stream (so nothing else the sink mixes is heard), and pushes it
// into BroadcastAudioQueue as mono 48000 Hz.
//
// Thread contract: spawn from the application's thread; the capture
// callback runs on the audio host's thread and touches only the queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "audio/encode/broadcast_audio_queue.h"
#include "audio_host.h"

namespace apploop {

// The capture's stop flag and the doorbell its thread sleeps on: store(true)
// from any thread ends the capture at once; ring() (the stream's end, from
// the host's thread) wakes the thread to look at its stream again. The
// thread holds the lock only while it checks, never while it touches the
// host, so the host's thread may ring while the host's lock is held.
class StopFlag {
 public:
  void store(bool stop);
  bool load() const;
  explicit operator bool() const { return load(); }
  void ring();
  // Sleeps until stopped or rung, or until `timeout` passes when one is
  // given; takes the ring. True once stopped.
  bool wait(std::optional<std::chrono::milliseconds> timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool rung_ = false;
};

// How often the server is asked whether the process plays anything yet: the
// host tells nobody when a new application stream starts. While a stream of
// the process is recorded the thread sleeps until it ends or is stopped.
inline constexpr std::chrono::milliseconds kLookupEvery{100};

// Starts "talvorin-apploop" for `process_id` (and the processes it started)
// and returns its stop flag; setting it ends the capture at once. The
// thread is never joined; a thread that cannot start is ignored.
std::shared_ptr<StopFlag> spawn(std::uint32_t process_id, audio::BroadcastAudioQueue queue,
                                std::shared_ptr<platform::AudioHost> host);

// The thread body: runs the capture and logs its error.
void thread_main(std::uint32_t process_id, std::shared_ptr<StopFlag> stop, audio::BroadcastAudioQueue queue,
                 std::shared_ptr<platform::AudioHost> host);

// The whole capture session: waits for the process's playback stream,
// records it until the stop flag is set, and follows it when the process
// opens a new stream. Fails when the process has ended or the server fails.
tl::expected<void, std::string> activate_process_loopback(std::uint32_t process_id, StopFlag& stop,
                                                          const audio::BroadcastAudioQueue& queue,
                                                          platform::AudioHost& host);

// The sink input of `process_id` or one of its descendants, if any plays.
std::optional<std::uint32_t> find_process_stream(const std::vector<platform::ApplicationStream>& streams,
                                                 std::uint32_t process_id);
// Whether `pid` is `root` or descends from it (walks /proc parents).
bool in_process_tree(std::uint32_t pid, std::uint32_t root);

// Real-time: one callback's stereo float frames to mono i16,
// m = clamp((L + R) / 2, -1, 1) * 32767 truncated; `data` null is silence.
// Works in `scratch` (sized by the caller) and pushes in its pieces.
void push_stereo_float(const audio::BroadcastAudioQueue& queue, const float* data, std::size_t frames,
                       std::vector<std::int16_t>& scratch) noexcept;

}  // namespace apploop
