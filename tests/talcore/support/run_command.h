/*
 * Feeds and captures the child through files in the caller's work folder rather than pipes, so
 * large output cannot block the child while the parent only polls for its exit. The files are read
 * back once the child has been reaped, then deleted.
 */
#pragma once
// Runs one program to completion for a test: argv as given (no shell),
// standard input from a string, standard output and error captured. The
// wait is bounded; a program still running then is killed by its PID.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tal_test {

struct CommandResult {
  int status = -1;  // exit code; -1 when it did not exit normally in time
  std::string out;
  std::string err;
};

inline CommandResult run_command(const std::vector<std::string>& argv, const std::filesystem::path& work_dir,
                                 const std::string& input = {},
                                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  static int counter = 0;
  // The process id and a running number keep the files of successive calls, and of test processes
  // sharing a folder, apart.
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
  const auto in_path = work_dir / ("cmd-" + tag + ".in");
  const auto out_path = work_dir / ("cmd-" + tag + ".out");
  const auto err_path = work_dir / ("cmd-" + tag + ".err");
  { std::ofstream(in_path, std::ios::binary) << input; }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn needs the argument array to end with a null pointer.
  cargv.push_back(nullptr);
  pid_t pid = -1;
  CommandResult r;
  // posix_spawn does not search PATH, so argv must be non-empty and start with a usable path.
  // Failure comes back as the return value, not through errno.
  const int rc = ::posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    r.err = "spawn failed: " + std::to_string(rc);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  bool done = false;
  while (std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG, waitpid returns 0 while the child is still running, so the loop sleeps 5 ms
    // and asks again.
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      done = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  } else if (WIFEXITED(st)) {
    // A child ended by a signal skips this and keeps status -1, as does one killed at the
    // deadline.
    r.status = WEXITSTATUS(st);
  }
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  // The error_code overloads keep a failed removal from throwing.
  std::error_code ec;
  std::filesystem::remove(in_path, ec);
  std::filesystem::remove(out_path, ec);
  std::filesystem::remove(err_path, ec);
  return r;
}

}  // namespace tal_test
