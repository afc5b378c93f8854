/*
 * Gives a child process its standard input from one temporary file and collects its standard
 * output in another. run_wiredump creates both through temp_path, forks, polls until the child
 * ends or the limit passes, and only then reads the output back and removes the files. With files
 * in place of pipes, neither side can block on a full pipe, however long the lines are. join_lines
 * builds the input text from separate lines.
 */
#pragma once
// Runs the built wiredump binary once over a list of input lines and returns
// its output lines. The child is bounded in time and stopped by its PID.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace wiredump_test {

struct RunResult {
  int exit_code = -1;  // -1: did not exit normally (or timed out)
  std::vector<std::string> lines;
};

// mkstemp creates the file as well as the name, which the child relies on: it opens its output
// without O_CREAT.
inline std::string temp_path(const char* stem) {
  std::string tmpl = std::string(::testing::TempDir()) + stem + "XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd >= 0) ::close(fd);
  return tmpl;
}

inline RunResult run_wiredump(const std::vector<std::string>& args, const std::string& input,
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
  RunResult result;
  const std::string in_path = temp_path("wiredump_in_");
  const std::string out_path = temp_path("wiredump_out_");
  { std::ofstream(in_path, std::ios::binary) << input; }

  std::vector<std::string> argv_store{WIREDUMP_BIN};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_store, which must not change from here until
  // execv.
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0) ::_exit(127);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return result;

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // Marks a child that ran out of time, so exit_code keeps its -1; lines written before the
      // kill are still returned.
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status != -1 && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);

  std::ifstream out(out_path, std::ios::binary);
  std::string line;
  while (std::getline(out, line)) result.lines.push_back(line);
  ::unlink(in_path.c_str());
  ::unlink(out_path.c_str());
  return result;
}

inline std::string join_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

}  // namespace wiredump_test
