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
  session.crash_file = crash_report_path().value_or(std::filesystem::path());
  session.oauth_host = std::string(oauth_host_setting());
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

void App::save_settings() {
  if (!session.unconfirmed_previous_server) {
    state::Settings::save(settings);
    return;
  }
  state::Settings kept = settings;
  kept.last_server = *session.unconfirmed_previous_server;
  state::Settings::save(kept);
}

bool App::connect_typed(std::string typed) {
  auto checked = servers::check_server_address(typed);
  if (!checked) {
    // The typed text itself is not logged: it may hold anything.
    clientlog::append_line(clientlog::tagged<clientlog::tags::kApp, "адрес сервера не принят: ">() + checked.error());
    session.address_draft = std::move(typed);
    session.address_error = "Адрес не принят: " + checked.error();
    return false;
  }
  settings.last_server = std::move(*checked);
  return connect();
}

bool App::connect(bool confirmed) {
  auto checked = servers::check_server_address(settings.last_server);
  if (!checked) {
    clientlog::append_line(clientlog::tagged<clientlog::tags::kApp, "адрес сервера не принят: ">() + checked.error());
    session.address_error = "Адрес не принят: " + checked.error();
    return false;
  }
  session.address_draft.reset();
  session.address_error.reset();
  if (confirmed) session.unconfirmed_previous_server.reset();
  const std::string server = std::move(*checked);
  std::string nick = settings.nickname;
  const auto first = nick.find_first_not_of(" \t\r\n\f\v");
  const auto last = nick.find_last_not_of(" \t\r\n\f\v");
  nick = first == std::string::npos ? std::string() : nick.substr(first, last - first + 1);
  if (nick.empty()) {
    nick = "Без имени";
    settings.nickname = nick;  // a blank name is stored as the placeholder too
  }
  settings.last_server = server;
  save_settings();
  session.picker_requested = false;
  send(net::cmd::Connect{server, nick, std::nullopt});
  return true;
}

void App::set_avatar(std::vector<std::uint8_t> bytes, const std::string& name) {
  if (!files.set_avatar(std::move(bytes), name)) return;
  settings.avatar_path = name;
  save_settings();
}

uictx::Rgba32f clear_color() {
  // Red, green and blue 12 at alpha 180, straight; premultiplied each colour
  // channel is 12 * 180 / 255 = 8.47, rounded to 8.
  return uictx::normalised(uictx::premultiply(12, 12, 12, 180));
}

}  // namespace app
