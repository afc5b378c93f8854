// The system's seams: the keyboard hook's and the wall clocks, the detached
// program starters and no text focus until the window backend says otherwise.

#include "app/seams.h"

#include "app/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "hotkey/hotkey_config.h"
#include "state/shared/wall_clock.h"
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
      launch(start_detached),
      text_focus([] { return false; }) {
  // The hook compares the deadline with hotkey::clock_ms(): a clock of our
  // own would start elsewhere and move the deadline by the difference.
  hotkey_clock_ms = [] { return hotkey::clock_ms(); };
}

}  // namespace app
