#pragma once
// The connection loop: the main task of "talvorin-net". Idle until a
// Connect, then one session at a time; after a lost session it backs off
// (1, 2, 4, 8, 16, 16 … s), fails over to the main server after two quick
// losses elsewhere, and gives up after 10 reconnects. While no session runs
// it serves the commands that need no server and drains the media channels.
// Asio header: network code only.
//
// Thread contract: runs on the loop context (the network thread); the
// session it awaits runs there too and alone reads the channels meanwhile.

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/base/runtime_names.h"
#include "net/commands/net_command.h"
#include "audio/audio_engine.h"
#include "net/base/services.h"
#include "net/session/session_end.h"
#include "state/settings/voice_prefs.h"

namespace net {

using Bytes = std::vector<std::uint8_t>;
using Flag = std::shared_ptr<std::atomic<bool>>;
using Level = std::shared_ptr<std::atomic<float>>;

// Everything the network thread owns.
struct NetThreadParts {
  StateHandle state;
  RepaintHook repaint;
  Receiver<NetCommand> commands;
  Receiver<Bytes> voice_frames;
  Receiver<Bytes> shared_sound;
  Receiver<std::uint8_t> speaking;
  Receiver<EncodedVideoFrame> video;
  std::shared_ptr<state::SharedVoicePrefs> voice_prefs;
  Flag ptt_key_held;
  Flag speaking_resend;
  Sender<ReceivedVideoFrame> video_frames_tx;
  UpdateInstaller installer;
  audio::AudioEngine audio;
};

// What one session gets from the loop (it borrows the channels for its run).
struct SessionArgs {
  std::string address;
  std::string nickname;
  std::optional<std::string> admin_pass;
  NetThreadParts& parts;
  const NetServices& services;
};

// By reference: the loop owns the arguments until the session ends.
using SessionRunner = std::function<asio::awaitable<SessionEnd>(SessionArgs&)>;

struct LoopOptions {
  std::string main_server;                  // default: the build's main server address
  std::optional<std::uint64_t> select_seed;  // fixed random start order (tests)
};

inline constexpr std::uint32_t MAX_RECONNECTS = 10;
inline constexpr std::uint32_t kFailuresBeforeFailover = 2;
inline constexpr std::chrono::seconds kLongSession{16};

asio::awaitable<void> run_connection_loop(NetThreadParts& parts, const NetServices& services, SessionRunner run_session,
                                          LoopOptions options = {});

}  // namespace net
