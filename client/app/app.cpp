#include "app/app.h"
#include "app/decoder_report_slot.h"
#include "video/vdec.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <thread>

#include "app/session/crash_upload.h"
#include "app/link_guard.h"
#include "ui/common/helpers.h"
#include "avatarcrop/avatarcrop.h"
#include "textures/avatar/avatar.h"
#include "net/network.h"
#include "clientlog/client_log.h"
#include "servers/server_address.h"
#include "servers/servers.h"

#include "clientlog/tags.h"

namespace app {

CoreLink core_link(const net::NetHandle& handle) {
  return CoreLink{handle.cmd_tx,      handle.state,    handle.mic_level,     handle.talk_hold_b,
                  handle.voice_prefs, handle.video_tx, handle.recording,     handle.audio_cmd_tx,
                  handle.input_devices, handle.output_devices};
}

App::App(CoreLink core, state::Settings s) : core_(std::move(core)), settings(std::move(s)) {
  // The decode thread's diagnostic reports wait in the process's report slot.
  video::vdec::set_report_offer([](std::string text) { return DecoderReportSlot::process().offer(std::move(text)); });
}

// The system proxy this App pointed at its listener is put back before
// anything else goes.
App::~App() { local_proxy.drop_system_proxy(); }

void App::send(net::NetCommand command) {
  // Never waits (this is the frame's thread): a full queue means the
  // network side has stopped taking, and the user is told the command did
  // not go. A channel whose receiving end is gone drops it.
  if (core_.cmd_tx.try_send(std::move(command)) != net::SendResult::Full) return;
  main_window.notice = net::kCommandRefused;
  main_window.notice_until = frame_now_ + kCommandRefusedNoticeS;
}

void App::set_avatar(std::vector<std::uint8_t> bytes, const std::string& name) {
  if (!files.set_avatar(std::move(bytes), name)) return;
  settings.avatar_path = name;
  session.save_settings();
}

uictx::Rgba32f clear_color() {
  // Red, green and blue 12 at alpha 180, straight; premultiplied each colour
  // channel is 12 * 180 / 255 = 8.47, rounded to 8.
  return uictx::normalised(uictx::premultiply(12, 12, 12, 180));
}

}  // namespace app
