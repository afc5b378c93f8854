#pragma once
// What the application object and its parts keep of the started core: the
// command channel, the shared State, and the voice engine's and video
// module's cells. Built from the NetHandle in the application, from a bare
// channel and state in tests. A part takes this rather than the whole App.

#include <atomic>
#include <memory>

#include "audio/audio_engine.h"
#include "net/commands/net_command.h"
#include "net/base/runtime_names.h"
#include "state/shared/state_cell.h"

namespace net {
struct NetHandle;
}
namespace audio {
class MemoBuffer;
}
namespace state {
struct SharedVoicePrefs;
}

namespace app {

struct CoreLink {
  net::Sender<net::NetCommand> cmd_tx;
  state::StateHandle state;
  std::shared_ptr<std::atomic<float>> voice_level;  // published by the voice engine
  std::shared_ptr<std::atomic<bool>> screen_ptt;    // on-screen push-to-talk, read by the voice engine
  std::shared_ptr<state::SharedVoicePrefs> voice_prefs;  // the voice engine's settings cell (the PTT bar's flag)
  net::Sender<net::EncodedVideoFrame> video_tx;     // capture workers queue encoded frames here
  std::shared_ptr<audio::MemoBuffer> memo_buffer;   // the voice engine's memo recording (none: no engine)
  // The audio device supervisor's commands and the engine's device names
  // (none: no engine; the settings window then lists only the default).
  net::Sender<audio::AudioCmd> audio_cmd_tx;
  std::shared_ptr<audio::NameList> input_devices, output_devices;

  // Set when a part's command met a full queue; App tells the user once
  // the frame is over (the parts hold no screen of their own).
  std::shared_ptr<std::atomic<bool>> refused = std::make_shared<std::atomic<bool>>(false);

  // Posts one command without waiting (the parts run on the frame's
  // thread); a full queue is remembered in `refused`. A channel whose
  // receiving end is gone drops it.
  void send(net::NetCommand command) const {
    if (cmd_tx.try_send(std::move(command)) == net::SendResult::Full && refused) refused->store(true);
  }
};
CoreLink core_link(const net::NetHandle& handle);

}  // namespace app
