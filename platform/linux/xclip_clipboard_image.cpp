// The clipboard's picture through an xclip child: posix_spawnp from an argv
// vector, stdout read through a non-blocking pipe against a deadline and a
// byte budget; a child past either is killed by its PID and reaped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include "clipboard_image.h"

extern char** environ;

namespace platform {

// Runs the child and blocks the calling thread until it is reaped. A failed start, a timeout, too
// much output, a non-zero exit and data that is not PNG all come back as the same nullopt.
std::optional<std::vector<std::uint8_t>> read_clipboard_png(const std::string& program,
                                                            std::chrono::milliseconds timeout, std::size_t max) {
  std::vector<std::string> args{program, "-selection", "clipboard", "-t", "image/png", "-o"};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 onto stdout makes a copy without
  // that flag. The parent drops its own write end after the spawn, or the read would never see end
  // of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // "target image/png not available" is the answer for a text clipboard.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  std::vector<std::uint8_t> out;
  bool ok = true, eof = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint8_t buf[65536];
  while (!eof) {
    // Rounded down to whole milliseconds, so less than 1 ms left counts as expired. Stopping at
    // zero also keeps a negative timeout, which means wait forever, away from poll.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ok = false;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int pr = ::poll(&p, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) {
      ok = false;
      break;
    }
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        // Checked before the append, so out never grows past max. With max 100000 and 65536 bytes
        // held, a read of 40000 would make 105536 and ends the call; reaching exactly max is
        // allowed.
        if (out.size() + static_cast<std::size_t>(n) > max) {
          ok = false;
          eof = true;
          break;
        }
        out.insert(out.end(), buf, buf + n);
        continue;
      }
      // End of file leaves both loops. EAGAIN only means the pipe is drained for now, so control
      // returns to poll with ok still true.
      if (n == 0) eof = true;
      else if (errno == EINTR) continue;
      else if (errno != EAGAIN) { ok = false; eof = true; }
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  if (!ok) ::kill(pid, SIGKILL);  // the child this call started, by its PID
  // Reaped on success and failure alike, so no zombie stays behind. The kill comes first, while
  // the PID still belongs to the unreaped child.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  // An owner that answers any target with its text gives no picture.
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (out.size() < sizeof kPng || !std::equal(kPng, kPng + sizeof kPng, out.begin())) return std::nullopt;
  return out;
}

namespace {

// Runs one read at a time on a worker thread. mu_ guards running_ and result_, which the worker
// sets together, so a finished read is seen with its result.
class XclipClipboardImage final : public ClipboardImage {
 public:
  XclipClipboardImage(std::function<void()> on_done, std::string program)
      : on_done_(std::move(on_done)), program_(std::move(program)) {}
  // Waits for a read in progress, so on_done_ can still be called during destruction.
  ~XclipClipboardImage() override {
    if (worker_.joinable()) worker_.join();
  }

  bool start() override {
    std::lock_guard lock(mu_);
    if (running_) return false;
    if (worker_.joinable()) worker_.join();  // finished: its result is stored
    running_ = true;
    result_.reset();
    worker_ = std::thread([this] {
      auto bytes = read_clipboard_png(program_);
      {
        std::lock_guard lock(mu_);
        result_ = std::move(bytes);
        running_ = false;
      }
      // Called on the worker thread after mu_ is released: the mutex is not recursive, so a take()
      // from the callback would otherwise block on its own lock.
      if (on_done_) on_done_();
    });
    return true;
  }

  // The outer optional is empty when there is nothing to collect: still running, never started or
  // already taken. An empty inner one means the read finished without a picture.
  std::optional<std::optional<std::vector<std::uint8_t>>> take() override {
    std::lock_guard lock(mu_);
    if (running_ || !result_) return std::nullopt;
    auto r = std::move(result_);
    // A moved-from optional still holds a value, so without the reset a second take() would report
    // another result.
    result_.reset();
    return r;
  }

  bool busy() const override {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  std::function<void()> on_done_;
  std::string program_;
  mutable std::mutex mu_;
  bool running_ = false;
  std::optional<std::optional<std::vector<std::uint8_t>>> result_;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<ClipboardImage> make_xclip_clipboard_image(std::function<void()> on_done, std::string program) {
  return std::make_unique<XclipClipboardImage>(std::move(on_done), std::move(program));
}

}  // namespace platform
