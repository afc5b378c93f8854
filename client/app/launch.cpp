#include "app/launch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace app {

bool start_detached(const std::string& program, const std::string& arg) {
  pid_t pid = 0;
  std::string p = program, a = arg;
  char* argv[] = {p.data(), a.data(), nullptr};
  if (posix_spawnp(&pid, p.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  // Nobody waits for the file manager; a thread reaps it so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace app
