#include "audio/audio_engine.h"

#include <thread>

#include <algorithm>

#include <fmt/format.h>

#include "audio/base/audio_constants.h"
#include "audio/base/audio_texts.h"
#include "audio/device_streams.h"
#include "audio/base/diagnostics.h"
#include "runtime/thread_name.h"
#include "audio/playback/tones.h"
#include "audio/base/wire_clock.h"
#include "clientlog/client_log.h"

namespace audio {

void EngineThreads::started(std::string name) {
  std::lock_guard lock(mutex_);
  names_.push_back(std::move(name));
  ++running_;
}

void EngineThreads::ended() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

std::vector<std::string> EngineThreads::names() const {
  std::lock_guard lock(mutex_);
  return names_;
}

std::size_t EngineThreads::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool EngineThreads::wait_all_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

namespace {

// The supervisor writes the real-time threads' log lines at this pace; the
// device checks wait for a whole quiet period (EngineOptions). With no
// device stream and both real-time threads asleep on their inputs there is
// nothing to write, and it waits for the device check alone.
constexpr auto kSupervisorTick = std::chrono::milliseconds(100);

// Closes the capture ring when the supervisor's links go, on its return or
// when its thread never started, so the encoder ends too.
struct RingCloser {
  std::shared_ptr<CaptureRing> ring;
  explicit RingCloser(std::shared_ptr<CaptureRing> r) : ring(std::move(r)) {}
  RingCloser(RingCloser&&) noexcept = default;
  RingCloser& operator=(RingCloser&&) noexcept = default;
  ~RingCloser() {
    if (ring) ring->close();
  }
};

struct SupervisorLinks {
  runtime::Receiver<AudioCmd> commands;
  std::shared_ptr<CaptureRing> capture_ring;
  std::shared_ptr<SampleRing> playback_ring, tone_ring;
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::shared_ptr<platform::AudioHost> host;
  std::optional<std::string> saved_input, saved_output;
  std::shared_ptr<NameList> input_names, output_names;
  std::shared_ptr<DiagnosticsOutbox> encoder_outbox, mixer_outbox;
  std::chrono::milliseconds check_period;
  std::uint32_t rescan_every;
  std::shared_ptr<LoopTurns> turns;
  // The supervisor's word: a command and every outbox post bump it. None:
  // it looks in on the outboxes every kSupervisorTick while streams run.
  std::shared_ptr<WakeWord> wake;
  std::function<void(const std::optional<std::string>&)> on_input_failure;
  RingCloser closer{capture_ring};
};

// Nothing for the supervisor to write until a device stream runs or a
// real-time thread wakes.
bool engine_at_rest(const StreamPair& streams, const DiagnosticsOutbox& encoder, const DiagnosticsOutbox& mixer) {
  return !streams.capture && !streams.playback && encoder.producer_idle() && mixer.producer_idle() && encoder.empty() &&
         mixer.empty();
}

void write_capture_drops(CaptureRing& ring) {
  if (const std::uint64_t n = ring.take_dropped())
    clientlog::append_line(fmt::format(fmt::runtime(texts::kCaptureDropped), n));
}

std::optional<std::string> resolve(const std::optional<platform::AudioDevice>& d) {
  return d ? device_name(*d) : std::nullopt;
}

// Owns the streams: builds them at start, rebuilds them on SetDevices, on a
// stream error, on a playback stream that stopped draining the ring, and
// when the device behind a saved name (or the default) changed. Serves the
// tones; keeps the name lists current.
void device_supervisor_loop(SupervisorLinks l) {
  platform::AudioHost* host = l.host.get();
  auto stream_failed = std::make_shared<std::atomic<bool>>(false);
  const StreamEnds ends{l.capture_ring, l.playback_ring, l.tone_ring, l.prefs, stream_failed};
  // The devices are looked up before the build: a device that goes away
  // while the streams are being built is then still seen to change at the
  // next check, where a lookup after the build would already miss it.
  std::optional<std::string> current_input = resolve(find_input_device(host, l.saved_input));
  std::optional<std::string> current_output = resolve(find_output_device(host, l.saved_output));
  StreamPair streams = build_streams(host, l.saved_input, l.saved_output, ends);
  // The microphone's state as last told: only its changes are told.
  std::optional<std::string> told_failure;
  const auto tell_input = [&] {
    if (streams.capture_failure == told_failure) return;
    told_failure = streams.capture_failure;
    if (l.on_input_failure) l.on_input_failure(told_failure);
  };
  tell_input();
  std::uint32_t timeouts = 0;
  WakeWord* const word = l.wake.get();
  std::shared_ptr<WordWaker> command_waker;  // the channel holds it weakly
  if (word) {
    command_waker = std::make_shared<WordWaker>(l.wake, *word);
    l.commands.source()->attach(command_waker);
  }
  const auto drop_streams = [&] {
    streams.capture.reset();  // capture first, then playback
    streams.playback.reset();
  };

  using Clock = std::chrono::steady_clock;
  auto quiet_since = Clock::now();
  for (;;) {
    const auto due = quiet_since + l.check_period;
    // Rounded up: a wait truncated to 0 ms short of the deadline would spin
    // through empty turns until it is reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
    // Woken by what it serves (a command, a record to write), it needs no
    // short tick: only the device check's period.
    const auto tick =
        word || engine_at_rest(streams, *l.encoder_outbox, *l.mixer_outbox) ? l.check_period : kSupervisorTick;
    const auto wait = std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(tick));
    runtime::Received<AudioCmd> got;
    if (word) {
      const std::uint32_t seen = word->seen();
      got = l.commands.try_recv();
      if (got.state == runtime::RecvState::Empty && wait.count() > 0) {
        word->wait_for(seen, wait);
        got = l.commands.try_recv();
      }
    } else {
      got = l.commands.recv_for(wait);
    }
    l.turns->supervisor.fetch_add(1, std::memory_order_relaxed);
    if (got.state == runtime::RecvState::Closed) break;
    if (got) {
      AudioCmd& cmd = *got.value;
      if (const auto* tone = std::get_if<Tone>(&cmd)) {
        const float volume = l.prefs->get(&state::VoicePrefs::beep_volume);
        play_tone(*l.tone_ring, tone->id, volume);
      } else if (auto* set = std::get_if<SetDevices>(&cmd)) {
        l.saved_input = std::move(set->input);
        l.saved_output = std::move(set->output);
        drop_streams();
        stream_failed->store(false);
        current_input = resolve(find_input_device(host, l.saved_input));
        current_output = resolve(find_output_device(host, l.saved_output));
        streams = build_streams(host, l.saved_input, l.saved_output, ends);
        tell_input();
      }
      quiet_since = Clock::now();  // a command restarts the quiet period
    } else if (Clock::now() >= due) {
      quiet_since = Clock::now();
      ++timeouts;  // wraps
      if (l.rescan_every != 0 && timeouts % l.rescan_every == 0) {
        DeviceNames names = list_device_names(host);
        if (l.input_names->get() != names.capture) l.input_names->set(std::move(names.capture));
        if (l.output_names->get() != names.playback) l.output_names->set(std::move(names.playback));
      }
      auto new_input = resolve(find_input_device(host, l.saved_input));
      auto new_output = resolve(find_output_device(host, l.saved_output));
      const bool failed = stream_failed->exchange(false);
      const bool stalled = output_stalled().exchange(false);
      const char* reason = failed                                                           ? texts::kReasonStreamError
                           : stalled                                                        ? texts::kReasonOutputStalled
                           : (new_input != current_input || new_output != current_output) ? texts::kReasonDeviceChange
                                                                                            : nullptr;
      if (reason) {
        clientlog::append_line(fmt::format(fmt::runtime(texts::kRebuildLine), reason, debug_name(current_input),
                                           debug_name(new_input), debug_name(current_output),
                                           debug_name(new_output)));
        drop_streams();
        streams = build_streams(host, l.saved_input, l.saved_output, ends);
        tell_input();
        current_input = std::move(new_input);
        current_output = std::move(new_output);
      }
    }
    write_diagnostics(*l.encoder_outbox);
    write_diagnostics(*l.mixer_outbox);
    write_capture_drops(*l.capture_ring);
  }
  drop_streams();
  write_diagnostics(*l.encoder_outbox);
  write_diagnostics(*l.mixer_outbox);
  write_capture_drops(*l.capture_ring);
  // The links' RingCloser closes the capture ring now that no stream feeds
  // it, and the encoder ends too.
}

template <class Body>
void spawn(const std::shared_ptr<EngineThreads>& threads, const char* name, bool raise, Body body) {
  threads->started(name);
  try {
    std::thread([threads, name, raise, body = std::move(body)]() mutable {
      runtime::set_thread_name(name);
      if (raise) raise_thread_priority(name);
      body();
      threads->ended();
    }).detach();
  } catch (const std::system_error&) {
    threads->ended();  // silently absent
  }
}

}  // namespace

bool raise_thread_priority(std::string_view name) {
  if (runtime::raise_thread_priority()) return true;
  clientlog::append_line(fmt::format(fmt::runtime(texts::kPriorityFailed), name));
  return false;
}

AudioEngine start_engine(runtime::Sender<Packet> voice_tx, runtime::Sender<Packet> shared_sound_tx, runtime::Sender<std::uint8_t> speaking_tx,
                         std::shared_ptr<state::SharedVoicePrefs> prefs, std::shared_ptr<std::atomic<bool>> ptt_hotkey,
                         std::shared_ptr<std::atomic<bool>> ptt_screen,
                         std::shared_ptr<std::atomic<bool>> speaking_resend,
                         std::shared_ptr<std::atomic<float>> mic_level, std::optional<std::string> input_device,
                         std::optional<std::string> output_device, EngineOptions options) {
  DeviceNames names = list_device_names(options.host.get());
  auto input_names = std::make_shared<NameList>(std::move(names.capture));
  auto output_names = std::make_shared<NameList>(std::move(names.playback));

  // Both bounded; audio_engine.h says what a full one does.
  auto [cmd_tx, cmd_rx] = runtime::make_channel<AudioCmd>(kAudioCommandQueue);
  auto [mixer_tx, mixer_rx] = runtime::make_channel<ReceivedVoicePacket>(kMixerQueue);
  // The encoder sleeps on one word that capture chunks and shared sound bump.
  auto encoder_wake = std::make_shared<WakeWord>();
  auto capture_ring = std::make_shared<CaptureRing>(kCaptureRingSamples, encoder_wake);
  // A press wakes an idle encoder with the chunk that follows it.
  capture_ring->set_press_flags(ptt_hotkey, ptt_screen, kIdleWakeSamples);
  auto turns = std::make_shared<LoopTurns>();

  auto memo = std::make_shared<MemoBuffer>();
  BroadcastAudioQueue broadcast(encoder_wake);
  auto playback_ring = std::make_shared<SampleRing>(kPlaybackRingSamples);
  auto tone_ring = std::make_shared<SampleRing>(kToneRingSamples);
  auto output_level = std::make_shared<std::atomic<float>>(0.0f);
  // The supervisor sleeps on one word that commands and the outboxes' posts bump.
  auto supervisor_wake = std::make_shared<WakeWord>();
  auto encoder_outbox = std::make_shared<DiagnosticsOutbox>(supervisor_wake);
  auto mixer_outbox = std::make_shared<DiagnosticsOutbox>(supervisor_wake);
  auto threads = std::make_shared<EngineThreads>();

  auto packet_pool = std::make_shared<PacketPool>(kVoicePacketPoolSlots, kOpusMaxPacketBytes);
  EncoderLinks enc{std::move(voice_tx), std::move(shared_sound_tx), std::move(speaking_tx), prefs,
                   std::move(ptt_hotkey), std::move(ptt_screen), std::move(speaking_resend), std::move(mic_level),
                   output_level, broadcast, memo, encoder_outbox, options.clocks, turns, packet_pool};
  spawn(threads, "talvorin-encoder", true,
        [ring = capture_ring, enc = std::move(enc)]() mutable { encoder_loop(std::move(ring), std::move(enc)); });

  MixerLinks mix{playback_ring, prefs, output_level, mixer_outbox};
  mix.turns = turns;
  spawn(threads, "talvorin-mixer", true, [rx = std::move(mixer_rx), mix = std::move(mix), mono = options.clocks.mono]() mutable {
    mixer_loop(std::move(rx), std::move(mix), [mono] { return clock_ms(*mono); });
  });

  SupervisorLinks sup{std::move(cmd_rx),      capture_ring,              playback_ring,
                      tone_ring,              prefs,                     std::move(options.host),
                      std::move(input_device), std::move(output_device), input_names,
                      output_names,           encoder_outbox,            mixer_outbox,
                      options.device_check_period, options.rescan_every, turns};
  sup.wake = std::move(supervisor_wake);
  sup.on_input_failure = std::move(options.on_input_failure);
  spawn(threads, "talvorin-audio", false,
        [sup = std::make_shared<SupervisorLinks>(std::move(sup))]() mutable { device_supervisor_loop(std::move(*sup)); });

  return AudioEngine{std::move(mixer_tx), std::move(cmd_tx),  std::move(input_names),
                     std::move(output_names), std::move(broadcast), std::move(memo),
                     std::move(threads), turns, std::move(packet_pool),
                     std::make_shared<MixerIntake>(playback_ring)};
}

std::shared_ptr<platform::AudioHost> system_audio_host() {
  auto host = platform::make_pulse_audio_host("TALVORIN");
  if (!host) return nullptr;
  return std::move(*host);
}

}  // namespace audio
