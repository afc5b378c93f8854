#pragma once
// A child process for end-to-end tests: started with its stdin and stdout on pipes,
// read line by line with a bound, stopped by its own PID (never by name).

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> extra_env = {});
  virtual ~ChildProcess();  // stop(); virtual: a TestServer is one too
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // The next stdout line, or nullopt after `limit` or at end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads lines until one starts with `prefix`; returns it (nullopt on bound).
  std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Writes one line (a newline is added) to the child's stdin.
  bool write_line(const std::string& line);
  // Closes the child's stdin: it reads end of input, as from </dev/null.
  void close_input();
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // Waits up to `limit` for the child to exit by itself; its exit status.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL after a bound, and reaps it. Idempotent.
  void stop();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int in_fd_ = -1;
  std::string buf_;
  std::vector<std::string> lines_;
  bool reaped_ = false;
};

}  // namespace e2e
