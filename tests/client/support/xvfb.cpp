/*
 * Launches a private Xvfb process and returns an object that owns it. Display numbers with no lock
 * file or socket are tried in turn: a child is forked for each, and the parent waits on a pipe
 * until the server writes its number back. A failed attempt is stopped and reaped before the next,
 * and the destructor stops the server the same way.
 */
#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace testui {

namespace {

constexpr int kFirstDisplay = 200;
constexpr int kDisplayRange = 700;
constexpr int kAttempts = 12;
constexpr int kReadyMs = 15'000;

bool display_taken(int n) {
  std::error_code ec;
  return std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock", ec) ||
         std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n), ec);
}

// Waits for the child to exit, up to `ms`; true when reaped.
bool reap(pid_t pid, int ms) {
  // waitpid returns 0 while the child still runs. A negative result, such as no such child, also
  // ends the wait, since nothing is left to reap.
  for (int waited = 0; waited <= ms; waited += 10) {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid || r < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void stop_pid(pid_t pid) {
  // kill with 0 would signal the caller's whole process group, and with -1 nearly every process it
  // may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!reap(pid, 3'000)) {
    kill(pid, SIGKILL);
    reap(pid, 3'000);
  }
}

}  // namespace

tl::expected<std::unique_ptr<Xvfb>, std::string> Xvfb::start(int width, int height, std::vector<std::string> extra_args) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Spread parallel test processes over the range by PID.
  const int base = static_cast<int>(getpid() % kDisplayRange);
  std::string last_error = "no free display number";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // 53 shares no factor with 700, so the twelve attempts give different numbers, all within 200
    // to 899. PID 12345 has base 445: first :645, then :698, and the sixth attempt wraps to :210.
    const int n = kFirstDisplay + (base + attempt * 53) % kDisplayRange;
    if (display_taken(n)) continue;
    // Built before fork: the child only calls async-signal-safe functions.
    std::vector<std::string> args = {"Xvfb", ":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
                                      "-displayfd", "3"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // argv points into the strings of args, so args must not change from here until exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(std::string("pipe failed"));
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return tl::unexpected(std::string("fork failed"));
    }
    if (pid == 0) {
      // Child: only the write end stays open across exec.
      dup2(fds[1], 3);
      const int devnull = open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
      }
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    // While the parent held this write end, read could not report end of file when the child dies.
    close(fds[1]);
    std::string got;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyMs);
    while (got.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (poll(&p, 1, std::max(left, 1)) <= 0) break;
      char buf[32];
      const ssize_t r = read(fds[0], buf, sizeof buf);
      if (r <= 0) break;  // Xvfb ended (display taken meanwhile, or not installed)
      got.append(buf, static_cast<std::size_t>(r));
    }
    close(fds[0]);
    if (got.find('\n') != std::string::npos && std::atoi(got.c_str()) == n)
      return std::unique_ptr<Xvfb>(new Xvfb(pid, n));
    stop_pid(pid);
    last_error = "Xvfb did not come up on :" + std::to_string(n);
  }
  return tl::unexpected(last_error);
}

Xvfb::~Xvfb() { stop_pid(pid_); }

}  // namespace testui
