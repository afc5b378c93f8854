#include "app/app.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <thread>

#include "app/reactions.h"
#include "net/network.h"

extern char** environ;

namespace app {

CoreLink core_link(const net::NetHandle& handle) {
  return CoreLink{handle.cmd_tx, handle.state, handle.mic_level, handle.talk_hold_b};
}

void spawn_detached(const std::string& program, const std::string& arg) {
  // One argv element, no shell. A spawn error is ignored; the child is
  // reaped by a detached waiter so it never lingers as a zombie.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
  std::thread([pid] {
    int st = 0;
    waitpid(pid, &st, 0);
  }).detach();
}

App::App(CoreLink core, state::Settings s) : settings(std::move(s)), core_(std::move(core)) {
  const auto start = std::chrono::steady_clock::now();
  hotkey_clock_ms = [start] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  text_focus = [] { return false; };
}

void App::send(net::NetCommand command) {
  // Fire and forget: a channel whose receiving end is gone drops it.
  (void)core_.cmd_tx.send(std::move(command));
}

void App::connect() {
  const std::string server = normalize_addr(settings.last_server);
  std::string nick = settings.nickname;
  const auto first = nick.find_first_not_of(" \t\r\n");
  const auto last = nick.find_last_not_of(" \t\r\n");
  nick = first == std::string::npos ? std::string() : nick.substr(first, last - first + 1);
  if (nick.empty()) nick = "Без имени";
  settings.last_server = server;
  state::Settings::save(settings);
  send(net::cmd::Connect{server, nick, std::nullopt});
}

uictx::Rgba32f App::clear_color() {
  // Red, green and blue 12 at alpha 180, straight; premultiplied each colour
  // channel is 12 * 180 / 255 = 8.47, rounded to 8.
  return uictx::normalised(uictx::premultiply(12, 12, 12, 180));
}

}  // namespace app
