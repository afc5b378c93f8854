// The system's seams: the steady and wall clocks, the detached program
// starters and no text focus until the window backend says otherwise.

#include "app/seams.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "state/wall_clock.h"
#include "ui/common/helpers.h"

extern char** environ;

namespace app {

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

Seams::Seams()
    : wall_clock_ms(state::system_wall_ms),
      spawn(spawn_detached),
      launch([](const std::string& program, const std::string& arg) { return ui::start_detached(program, arg); }),
      text_focus([] { return false; }) {
  const auto start = std::chrono::steady_clock::now();
  hotkey_clock_ms = [start] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
}

}  // namespace app
