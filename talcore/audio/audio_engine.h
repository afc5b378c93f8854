#pragma once
// The voice engine: audio::start_engine builds every queue and cell the
// engine's threads share and starts "talvorin-encoder" (capture chain and
// Opus), "talvorin-mixer" (decoding, jitter, mixing) and the supervisor
// "talvorin-audio" (devices, tones, and the log lines the real-time threads
// hand it). It is called once per process; the threads are detached and end
// only when their input channels lose every sender.
//
// The channel ends toward the session (encoded voice, shared sound, the
// speaking flag) are the network side's selectable channels, which the
// engine's threads send into directly; mixer_tx, from the UDP receiver, is
// the mixer's own (all of runtime/channel.h).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audio/encode/broadcast_audio_queue.h"
#include "runtime/channel.h"
#include "audio/base/diagnostics.h"
#include "audio/encode/memo_buffer.h"
#include "audio/playback/intake.h"
#include "audio/playback/mixer.h"
#include "audio/base/sample_ring.h"
#include "audio/encode/voice_encoder.h"
#include "audio_host.h"
#include "state/settings/voice_prefs.h"

namespace audio {

// ---- commands to the supervisor ----
struct SetDevices {
  std::optional<std::string> input;   // absent: the system default
  std::optional<std::string> output;
};
struct Tone {
  std::uint8_t id = 0;  // 0, 1, 2; the mute/deafen toggles send 1 (on) or 0 (off)
};
using AudioCmd = std::variant<SetDevices, Tone>;

// ---- the device side ----
// Devices come from a platform::AudioHost (audio_host.h): the PulseAudio
// backend in the program, the fake one in tests. The supervisor thread owns
// the streams; their callbacks are in audio/device_streams.h.

// A shared, locked list of device names (for the settings window).
class NameList {
 public:
  explicit NameList(std::vector<std::string> names) : names_(std::move(names)) {}
  std::vector<std::string> get() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  void set(std::vector<std::string> names) {
    std::lock_guard lock(mutex_);
    names_ = std::move(names);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

// Liveness of the engine's threads: each counts itself in at start and out
// when its body returns. Lets a caller wait until every thread has ended.
class EngineThreads {
 public:
  void started(std::string name);
  void ended();
  std::vector<std::string> names() const;
  std::size_t running() const;
  // True when every started thread ended within `timeout`.
  bool wait_all_ended(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> names_;
  std::size_t running_ = 0;
};

// The engine's two input queues and what each does when full.
// Commands to the supervisor: tones rung by server events and the user's
// device choice. A stalled device can hold the supervisor in the sound
// server's calls; then at most kAudioCommandQueue wait. Tones are dropped
// (counted by the channel); the user's choice is refused and the notice
// says so (kAudioCommandRefused).
inline constexpr std::size_t kAudioCommandQueue = 64;
inline constexpr const char* kAudioCommandRefused =
    "Устройства не переключены: звуковая часть программы не отвечает. Выбор сохранён, повторите через несколько секунд";
// Received voice and shared sound for the mixer, from the receive task, at
// the server's pace: a full queue drops the packet (counted by the
// channel), since the mixer takes all that waits each pass (up to 4096)
// and a full queue means it cannot keep up. The stream resets that the
// session sends wait for room instead: they are few and must arrive.
inline constexpr std::size_t kMixerQueue = 1024;

struct AudioEngine {
  runtime::Sender<ReceivedVoicePacket> mixer_tx;
  runtime::Sender<AudioCmd> cmd_tx;
  std::shared_ptr<NameList> input_names;
  std::shared_ptr<NameList> output_names;
  BroadcastAudioQueue broadcast_queue;
  std::shared_ptr<MemoBuffer> memo_buffer;
  std::shared_ptr<EngineThreads> threads;
  std::shared_ptr<LoopTurns> turns;  // each thread's wake-ups, for tests
  // The voice packets' vectors: the session gives each back once sealed.
  std::shared_ptr<PacketPool> packet_pool;
  // The mixer's pace for the network receiver (audio/playback/intake.h).
  std::shared_ptr<MixerIntake> intake;
};

struct EngineOptions {
  std::shared_ptr<platform::AudioHost> host;  // none: no device, empty name lists
  runtime::Clocks clocks = runtime::Clocks::system();
  // The supervisor checks the devices after this long without a command.
  std::chrono::milliseconds device_check_period{2000};
  // ... and re-scans the name lists on every this many checks.
  std::uint32_t rescan_every = 5;
  // Told, on the supervisor's thread, each time the reason no microphone
  // stream runs changes (StreamPair::capture_failure); none again once one
  // runs. Nothing is told while the microphone runs from the start.
  std::function<void(const std::optional<std::string>&)> on_input_failure;
};

// The program's host: the PulseAudio server of this session, or none (with
// no devices) when it cannot be reached.
std::shared_ptr<platform::AudioHost> system_audio_host();

// Raises the calling engine thread's priority (runtime::raise_thread_priority).
// On failure writes "[audio] приоритет потока {} поднять не удалось" once and
// returns false; the thread keeps its old priority.
bool raise_thread_priority(std::string_view name);

AudioEngine start_engine(runtime::Sender<Packet> voice_tx, runtime::Sender<Packet> shared_sound_tx, runtime::Sender<std::uint8_t> speaking_tx,
                         std::shared_ptr<state::SharedVoicePrefs> prefs, std::shared_ptr<std::atomic<bool>> ptt_hotkey,
                         std::shared_ptr<std::atomic<bool>> ptt_screen,
                         std::shared_ptr<std::atomic<bool>> speaking_resend,
                         std::shared_ptr<std::atomic<float>> mic_level, std::optional<std::string> input_device,
                         std::optional<std::string> output_device, EngineOptions options = {});

}  // namespace audio
