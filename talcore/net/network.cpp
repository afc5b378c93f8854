#include "net/network.h"

#include <openssl/crypto.h>

#include <optional>

#include <stdexcept>
#include <thread>

#include "clientlog/client_log.h"
#include "net/dispatch/dispatch.h"
#include "net/session/session.h"
#include "net/network_options.h"
#include "net/base/runtime.h"
#include "net/base/runtime_names.h"
#include "net/media/tones.h"

namespace net {

namespace {
// The network thread is never joined: a process ends with it running, or
// ending. OpenSSL's exit handler would free its global state under that
// thread's feet, and a thread that ends after it can no longer free its own
// random generators (about 10 KB, which LeakSanitizer then reports). The
// system takes everything back at exit, so the handler is not installed.
// This must come before any other OpenSSL call, hence a static
// initialiser of the file that starts the thread.
[[maybe_unused]] const int kOpensslWithoutExitHandler = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}  // namespace

std::function<void(const std::optional<std::string>&)> mic_failure_writer(state::StateHandle state,
                                                                          state::RepaintHook repaint) {
  return [state = std::move(state), repaint = std::move(repaint)](const std::optional<std::string>& cause) {
    // The engine tells again on every device rebuild; an unchanged cause
    // moves no revision and repaints nothing.
    if (state->read([&](const state::State& st) { return st.mic_failure == cause; })) return;
    state->change(repaint, [&](state::State& st) { st.mic_failure = cause; });
  };
}

std::pair<Sender<NetCommand>, Receiver<NetCommand>> make_command_channel() {
  return make_channel<NetCommand>(kCommandQueue);
}
std::pair<Sender<Bytes>, Receiver<Bytes>> make_voice_out_channel() { return make_newest_channel<Bytes>(kVoiceOutQueue); }
std::pair<Sender<std::uint8_t>, Receiver<std::uint8_t>> make_speaking_channel() {
  return make_newest_channel<std::uint8_t>(kSpeakingQueue);
}
std::pair<Sender<EncodedVideoFrame>, Receiver<EncodedVideoFrame>> make_video_out_channel() {
  return make_channel<EncodedVideoFrame>(kVideoOutQueue);
}

NetHandle start_network(state::RepaintHook repaint, UpdateInstaller installer, state::StateHandle state, const state::Settings& settings,
                        NetOptions options) {
  // Device names as the settings have them (absent stays absent).
  auto input_device = settings.input_device;
  auto output_device = settings.output_device;
  // Commands (bounded; network.h says what a full queue does).
  auto [cmd_tx, cmd_rx] = make_command_channel();
  // Voice preferences behind their own lock.
  auto voice_prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs::from_settings(settings));
  // History settings; no revision step and no repaint.
  state->change_quietly([&](state::State& st) { st.copy_history_settings(settings); });
  // The four cells.
  auto ptt_key_held = std::make_shared<std::atomic<bool>>(false);
  auto talk_hold_b = std::make_shared<std::atomic<bool>>(false);
  auto mic_level = std::make_shared<std::atomic<float>>(0.0f);
  auto speaking_resend = std::make_shared<std::atomic<bool>>(false);
  // Media channels and the received-video queue. The voice engine sends
  // straight into the network side's selectable channels; voice, shared
  // sound and speaking flags keep the newest, video refuses (network.h).
  auto [voice_tx, voice_rx] = make_voice_out_channel();
  auto [sound_tx, sound_rx] = make_voice_out_channel();
  auto [speaking_tx, speaking_rx] = make_speaking_channel();
  auto [video_tx, video_rx] = make_video_out_channel();
  auto [frames_tx, frames_rx] = make_channel<ReceivedVideoFrame>(kReceivedVideoQueue);
  // The voice engine, on the devices of the given host.
  audio::EngineOptions engine_options;
  engine_options.host = std::move(options.audio_host);
  // The microphone's failure reaches the screen through the State.
  engine_options.on_input_failure = mic_failure_writer(state, repaint);
  audio::AudioEngine engine = audio::start_engine(std::move(voice_tx), std::move(sound_tx), std::move(speaking_tx),
                                                  voice_prefs, ptt_key_held, talk_hold_b, speaking_resend, mic_level, input_device,
                                                  output_device, std::move(engine_options));

  NetHandle handle{engine.cmd_tx,       std::move(frames_rx),   cmd_tx,         state,
                   voice_prefs,         mic_level,              ptt_key_held,   talk_hold_b,
                   engine.input_names,  engine.output_names,    engine.broadcast_queue, engine.memo_buffer,
                   video_tx};

  NetThreadParts parts{state,          std::move(repaint), std::move(cmd_rx), std::move(voice_rx), std::move(sound_rx),
                       std::move(speaking_rx), std::move(video_rx), voice_prefs, ptt_key_held, speaking_resend,
                       std::move(frames_tx), std::move(installer), std::move(engine)};
  NetOptionsImpl impl = options.impl ? *options.impl : NetOptionsImpl{};

  // The network thread, never joined.
  try {
    std::thread(network_thread_main, std::move(parts), std::move(impl)).detach();
  } catch (const std::system_error&) {
    throw std::runtime_error("не удалось запустить сетевой поток");
  }
  return handle;
}

void network_thread_main(NetThreadParts parts, NetOptionsImpl options) {
  set_thread_name("talvorin-net");
  // The runtime ends first (below), while the services, the session runner
  // and the parts still live: the frames its contexts still hold refer to
  // them.
  std::optional<Runtime> rt;
  rt.emplace();  // a failure here is an internal fault of this thread
  std::optional<BlockingRunnerScope> history_work;
  history_work.emplace([pool = rt->blocking()](std::function<void()> job) { asio::post(pool, std::move(job)); });
  NetServices services;
  services.workers = rt->workers();
  services.media = rt->media();
  services.parked = rt->parked();
  services.clocks = Clocks::system();
  services.log = options.log ? options.log : [](std::string_view l) { clientlog::append_line(l); };
  services.tasks = std::move(options.tasks);
  services.toggle_mute_or_deafen = std::move(options.toggle_mute_or_deafen);
  if (!services.toggle_mute_or_deafen)
    services.toggle_mute_or_deafen = [&parts](ToggleTarget t) {
      toggle_mute_or_deafen(t == ToggleTarget::Microphone, parts.voice_prefs, parts.audio.cmd_tx, parts.state, parts.repaint);
    };
  SessionOptions session_options;
  session_options.connect = options.connect;
  SessionRunner session = options.session ? std::move(options.session) : session_runner(std::move(session_options));
  rt->block_on(run_connection_loop(parts, services, std::move(session)));
  history_work.reset();  // queued history lines to disk while the pool still runs
  rt.reset();
}

}  // namespace net
