#pragma once
// Starting the core: the channels between the user interface, the voice
// engine and the network side, the voice engine, and the thread
// "talvorin-net", which runs the connection loop on its own runtime until
// every sender of the command channel is gone. Plain header (no Asio): the
// application object includes it.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/base/runtime_names.h"
#include "net/commands/net_command.h"
#include "audio/audio_engine.h"
#include "state/settings/settings.h"
#include "state/shared/state_cell.h"

namespace net {

inline constexpr std::size_t kReceivedVideoQueue = 64;

// The queues start_network makes, each with what it does when full: a
// stalled network thread or a server that keeps it busy grows none of
// them past its bound, and no command of the user's goes unanswered.
//
// Commands from the user interface, the hook thread and the tools: room
// for a frame's burst (an avatar request for each member of a large
// channel) many times over, so a person's pace fills it only when the
// network thread has stopped taking. App::send then refuses the command
// and the notice says so (kCommandRefused); the hook thread and the tools
// wait for room.
inline constexpr std::size_t kCommandQueue = 4096;
inline constexpr const char* kCommandRefused =
    "Команда не выполнена: сетевая часть программы не отвечает. Повторите через несколько секунд";
// Voice and shared sound from the encoder, 50 packets a second each: one
// second waits at most; a send into a full queue drops the oldest packet
// (counted by the channel), since late voice is worth less than fresh.
inline constexpr std::size_t kVoiceOutQueue = 50;
// The encoder's speaking flags: only the newest few matter (the last one
// says the state), so a full queue drops the oldest.
inline constexpr std::size_t kSpeakingQueue = 8;
// Encoded video from the capture workers: about four seconds at 30 frames
// a second. A full queue refuses the frame (counted by the channel) and
// the encoder asks itself for a key frame, so the viewers recover.
inline constexpr std::size_t kVideoOutQueue = 120;

std::pair<Sender<NetCommand>, Receiver<NetCommand>> make_command_channel();
std::pair<Sender<std::vector<std::uint8_t>>, Receiver<std::vector<std::uint8_t>>> make_voice_out_channel();
std::pair<Sender<std::uint8_t>, Receiver<std::uint8_t>> make_speaking_channel();
std::pair<Sender<EncodedVideoFrame>, Receiver<EncodedVideoFrame>> make_video_out_channel();

// What the application object keeps.
struct NetHandle {
  Sender<audio::AudioCmd> audio_cmd_tx;
  Receiver<ReceivedVideoFrame> video_frames_rx;
  Sender<NetCommand> cmd_tx;
  state::StateHandle state;
  std::shared_ptr<state::SharedVoicePrefs> voice_prefs;
  std::shared_ptr<std::atomic<float>> mic_level;
  std::shared_ptr<std::atomic<bool>> ptt_key_held;
  std::shared_ptr<std::atomic<bool>> talk_hold_b;
  std::shared_ptr<audio::NameList> input_devices;
  std::shared_ptr<audio::NameList> output_devices;
  audio::BroadcastAudioQueue broadcast_audio;
  std::shared_ptr<audio::MemoBuffer> recording;
  Sender<EncodedVideoFrame> video_tx;
};

struct NetOptionsImpl;  // network_thread.cpp: what tests may replace
struct NetOptions {
  std::shared_ptr<NetOptionsImpl> impl;  // null: the build's own behaviour
  // The sound devices of the voice engine; none: no devices (tests, tools).
  std::shared_ptr<platform::AudioHost> audio_host;
};

// Called once by the application object. Internal faults only (a thread
// that cannot start), never an error value.
NetHandle start_network(state::RepaintHook repaint, UpdateInstaller installer, state::StateHandle state, const state::Settings& settings,
                        NetOptions options = {});

// The voice engine's teller of the microphone's failure
// (EngineOptions::on_input_failure): the cause goes into State::mic_failure
// by a full change (the revision moves, the screen is repainted).
std::function<void(const std::optional<std::string>&)> mic_failure_writer(state::StateHandle state,
                                                                          state::RepaintHook repaint);

}  // namespace net
