#include "audio/audio_engine.h"

#include <thread>

#include "audio/audio_constants.h"
#include "audio/diagnostics.h"
#include "audio/thread_name.h"
#include "audio/tones.h"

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

constexpr auto kSupervisorTick = std::chrono::milliseconds(100);

struct SupervisorLinks {
  Receiver<AudioCmd> commands;
  DeviceEnds ends;
  std::unique_ptr<AudioDevices> devices;
  SetDevices choice;
  std::shared_ptr<NameList> input_names, output_names;
  std::shared_ptr<DiagnosticsOutbox> encoder_outbox, mixer_outbox;
};

void device_supervisor_loop(SupervisorLinks l) {
  if (l.devices) l.devices->open_streams(l.choice, l.ends);
  AudioCmd cmd;
  for (;;) {
    const RecvStatus st = l.commands.recv_for(cmd, kSupervisorTick);
    if (st == RecvStatus::Disconnected) break;
    if (st == RecvStatus::Item) {
      if (const auto* tone = std::get_if<Tone>(&cmd)) {
        const float volume = l.ends.prefs->get(&state::VoicePrefs::beep_volume);
        play_tone(*l.ends.tone_ring, tone->id, volume);
      } else if (auto* set = std::get_if<SetDevices>(&cmd)) {
        l.choice = std::move(*set);
        if (l.devices) l.devices->open_streams(l.choice, l.ends);
      }
    }
    if (output_stalled().exchange(false) && l.devices) l.devices->open_streams(l.choice, l.ends);
    write_diagnostics(*l.encoder_outbox);
    write_diagnostics(*l.mixer_outbox);
  }
  write_diagnostics(*l.encoder_outbox);
  write_diagnostics(*l.mixer_outbox);
  // Dropping the master capture sender here lets the encoder end too.
}

template <class Body>
void spawn(const std::shared_ptr<EngineThreads>& threads, const char* name, bool raise, Body body) {
  threads->started(name);
  try {
    std::thread([threads, name, raise, body = std::move(body)]() mutable {
      set_current_thread_name(name);
      if (raise) raise_thread_priority(name);
      body();
      threads->ended();
    }).detach();
  } catch (const std::system_error&) {
    threads->ended();  // silently absent
  }
}

}  // namespace

AudioEngine start_engine(Sender<Packet> voice_tx, Sender<Packet> shared_sound_tx, Sender<std::uint8_t> speaking_tx,
                         std::shared_ptr<state::SharedVoicePrefs> prefs, std::shared_ptr<std::atomic<bool>> ptt_hotkey,
                         std::shared_ptr<std::atomic<bool>> ptt_screen,
                         std::shared_ptr<std::atomic<bool>> speaking_resend,
                         std::shared_ptr<std::atomic<float>> mic_level, std::optional<std::string> input_device,
                         std::optional<std::string> output_device, EngineOptions options) {
  auto& devices = options.devices;
  auto input_names = std::make_shared<NameList>(devices ? devices->input_names() : std::vector<std::string>{});
  auto output_names = std::make_shared<NameList>(devices ? devices->output_names() : std::vector<std::string>{});

  auto [cmd_tx, cmd_rx] = make_channel<AudioCmd>();
  auto [mixer_tx, mixer_rx] = make_channel<ReceivedVoicePacket>();
  auto [capture_tx, capture_rx] = make_channel<CaptureChunk>();

  auto memo = std::make_shared<MemoBuffer>();
  BroadcastAudioQueue broadcast;
  auto playback_ring = std::make_shared<SampleRing>(kPlaybackRingSamples);
  auto tone_ring = std::make_shared<SampleRing>(kToneRingSamples);
  auto output_level = std::make_shared<std::atomic<float>>(0.0f);
  auto encoder_outbox = std::make_shared<DiagnosticsOutbox>();
  auto mixer_outbox = std::make_shared<DiagnosticsOutbox>();
  auto threads = std::make_shared<EngineThreads>();

  EncoderLinks enc{std::move(voice_tx), std::move(shared_sound_tx), std::move(speaking_tx), prefs,
                   std::move(ptt_hotkey), std::move(ptt_screen), std::move(speaking_resend), std::move(mic_level),
                   output_level, broadcast, memo, encoder_outbox, options.clock};
  spawn(threads, "talvorin-encoder", true,
        [rx = std::move(capture_rx), enc = std::move(enc)]() mutable { encoder_loop(std::move(rx), std::move(enc)); });

  MixerLinks mix{playback_ring, prefs, output_level, mixer_outbox};
  spawn(threads, "talvorin-mixer", true, [rx = std::move(mixer_rx), mix = std::move(mix), clock = options.clock]() mutable {
    mixer_loop(std::move(rx), std::move(mix), clock.mono_ms);
  });

  SupervisorLinks sup{std::move(cmd_rx),
                      DeviceEnds{std::move(capture_tx), playback_ring, tone_ring, prefs},
                      std::move(options.devices),
                      SetDevices{std::move(input_device), std::move(output_device)},
                      input_names,
                      output_names,
                      encoder_outbox,
                      mixer_outbox};
  spawn(threads, "talvorin-audio", false,
        [sup = std::make_shared<SupervisorLinks>(std::move(sup))]() mutable { device_supervisor_loop(std::move(*sup)); });

  return AudioEngine{std::move(mixer_tx), std::move(cmd_tx), std::move(input_names), std::move(output_names),
                     std::move(broadcast), std::move(memo), std::move(threads)};
}

}  // namespace audio
