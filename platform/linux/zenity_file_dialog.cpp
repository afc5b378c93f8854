// The file chooser as a zenity child: started with posix_spawnp from an
// argv vector (no shell), its stdout read through a pipe on a worker
// thread, the result parked until the GUI thread takes it on a later frame.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "file_dialog.h"
#include "platform_texts.h"

extern char** environ;

namespace platform {

std::string_view default_dialog_title(FileDialogKind kind) {
  switch (kind) {
    case FileDialogKind::OpenOne: return texts::kDialogTitleOpenOne;
    case FileDialogKind::OpenMany: return texts::kDialogTitleOpenMany;
    case FileDialogKind::Save: return texts::kDialogTitleSave;
  }
  return texts::kDialogTitleOpenOne;
}

std::vector<std::string> zenity_argv(const FileDialogRequest& request, const std::string& program) {
  std::vector<std::string> argv{program, "--file-selection"};
  // zenity titles its window "zenity" unless told otherwise; the screen
  // around it speaks Russian. (Its file chooser takes no button labels:
  // those come from GTK's translations, see zenity_env.)
  argv.push_back("--title=" + (request.title.empty() ? std::string(default_dialog_title(request.kind)) : request.title));
  switch (request.kind) {
    case FileDialogKind::OpenOne:
      break;
    case FileDialogKind::OpenMany:
      argv.emplace_back("--multiple");
      argv.emplace_back("--separator=|");
      break;
    case FileDialogKind::Save:
      argv.emplace_back("--save");
      argv.emplace_back("--confirm-overwrite");
      // zenity offers the last path component as the name; a suggested name
      // with a slash would point the chooser somewhere else, so only its base
      // name is passed.
      if (!request.suggested_name.empty()) {
        const std::string base = std::filesystem::path(request.suggested_name).filename().string();
        if (!base.empty()) argv.push_back("--filename=" + base);
      }
      break;
  }
  for (const FileFilter& f : request.filters) {
    std::string arg = "--file-filter=" + f.name + " |";
    for (const std::string& p : f.patterns) arg += " " + p;
    argv.push_back(std::move(arg));
  }
  return argv;
}

std::vector<std::string> zenity_env(const std::vector<std::string>& parent) {
  // GTK labels the chooser's buttons through gettext, which follows
  // LANGUAGE, but ignores it under the "C" locale: there the messages
  // locale becomes C.UTF-8, which keeps UTF-8 file names and lets LANGUAGE
  // work. Everything else of the parent's environment passes unchanged.
  auto value = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> v;
    for (const std::string& e : parent)
      if (e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=') v = e.substr(name.size() + 1);
    return v;
  };
  auto plain = [](const std::optional<std::string>& v) { return !v || v->empty() || *v == "C" || *v == "POSIX"; };
  const auto all = value("LC_ALL");
  const auto messages = value("LC_MESSAGES");
  const auto lang = value("LANG");
  const bool all_plain = all && !all->empty() && plain(all);
  const bool messages_plain = all_plain || ((!all || all->empty()) && plain(messages && !messages->empty() ? messages : lang));
  std::vector<std::string> env;
  for (const std::string& e : parent) {
    if (e.starts_with("LANGUAGE=")) continue;
    if (all_plain && e.starts_with("LC_ALL=")) continue;
    if (messages_plain && e.starts_with("LC_MESSAGES=")) continue;
    env.push_back(e);
  }
  env.push_back(std::string("LANGUAGE=") + kDialogLanguage);
  if (all_plain) env.emplace_back("LC_ALL=C.UTF-8");
  else if (messages_plain) env.emplace_back("LC_MESSAGES=C.UTF-8");
  return env;
}

FileDialogResult zenity_result(FileDialogKind kind, int exit_status, const std::string& out) {
  FileDialogResult r;
  if (exit_status == 1) return r;  // cancelled or closed
  if (exit_status != 0) {
    r.error = PlatformError{PlatformError::Code::DialogFailed,
                            fmt::format(fmt::runtime(texts::kDialogFailed), fmt::format("код {}", exit_status))};
    return r;
  }
  std::string text = out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return r;
  if (kind != FileDialogKind::OpenMany) {
    r.paths.emplace_back(text);
    return r;
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t bar = text.find('|', start);
    const std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!part.empty()) r.paths.emplace_back(part);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return r;
}

namespace {

// How long a chooser that printed its line may take to exit before the
// line is handed over without its exit status: 20 steps of 10 ms.
constexpr int kExitGraceSteps = 20, kExitGraceStepMs = 10;

class ZenityFileDialog final : public FileDialog {
 public:
  ZenityFileDialog(std::function<void()> on_done, std::string program)
      : on_done_(std::move(on_done)), program_(std::move(program)) {}

  ~ZenityFileDialog() override {
    std::map<FileDialogTicket, std::thread> workers;
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      // Only the children this object started, by their PIDs: choosers
      // still open, and those that answered and have not exited yet.
      for (const auto& [ticket, pid] : children_)
        if (pid > 0) ::kill(pid, SIGTERM);
      workers.swap(workers_);
    }
    for (auto& [ticket, t] : workers)
      if (t.joinable()) t.join();
  }

  FileDialogTicket open(FileDialogRequest request) override {
    std::lock_guard lock(mu_);
    const FileDialogTicket ticket = next_++;
    jobs_[ticket] = Job{};
    join_finished_locked();
    workers_[ticket] = std::thread([this, ticket, request = std::move(request)] { run(ticket, request); });
    return ticket;
  }

  std::optional<FileDialogResult> take(FileDialogTicket ticket) override {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(ticket);
    if (it == jobs_.end() || !it->second.result) return std::nullopt;
    std::optional<FileDialogResult> r = std::move(it->second.result);
    jobs_.erase(it);
    // The answer comes before the chooser's exit: its worker may still be
    // reaping it, and is joined once it is done, never waited for here.
    join_finished_locked();
    return r;
  }

  bool pending(FileDialogTicket ticket) const override {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(ticket);
    return it != jobs_.end() && !it->second.result;
  }

 private:
  struct Job {
    std::optional<FileDialogResult> result;
  };

  void run(FileDialogTicket ticket, const FileDialogRequest& request) {
    // The result is handed over as soon as it is known, the exit may come
    // later (deliver is called once, before or after the reaping).
    bool delivered = false;
    auto deliver = [&](FileDialogResult r) {
      if (delivered) return;
      delivered = true;
      // on_done_ runs under the lock: a take() that its wake-up brings
      // finds the result and finds on_done_ returned.
      std::lock_guard lock(mu_);
      if (auto it = jobs_.find(ticket); it != jobs_.end()) it->second.result = std::move(r);
      if (on_done_) on_done_();
    };
    deliver(spawn_and_wait(ticket, request, deliver));
    std::lock_guard lock(mu_);
    finished_.push_back(ticket);
  }

  // Joins the workers that have returned (each said so as its last step,
  // so the join takes no time). Called with mu_ held.
  void join_finished_locked() {
    for (const FileDialogTicket t : finished_) {
      if (auto w = workers_.find(t); w != workers_.end()) {
        if (w->second.joinable()) w->second.join();
        workers_.erase(w);
      }
    }
    finished_.clear();
  }

  FileDialogResult spawn_and_wait(FileDialogTicket ticket, const FileDialogRequest& request,
                                  const std::function<void(FileDialogResult)>& deliver) {
    const std::vector<std::string> args = zenity_argv(request, program_);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> parent_env;
    for (char** e = environ; e && *e; ++e) parent_env.emplace_back(*e);
    const std::vector<std::string> env_text = zenity_env(parent_env);
    std::vector<char*> envp;
    for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
      return {{}, PlatformError{PlatformError::Code::DialogFailed,
                                fmt::format(fmt::runtime(texts::kDialogFailed), std::strerror(errno))}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    int rc = 0;
    {
      // Spawned under the lock so the destructor either sees the PID or
      // sees stopping_ before anything was started.
      std::lock_guard lock(mu_);
      if (stopping_) {
        rc = ECANCELED;
      } else {
        rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        if (rc == 0) children_[ticket] = pid;
      }
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      if (rc == ENOENT || rc == EACCES)
        return {{}, PlatformError{PlatformError::Code::DialogUnavailable, texts::kDialogMissing}};
      if (rc == ECANCELED) return {};
      return {{}, PlatformError{PlatformError::Code::DialogFailed,
                                fmt::format(fmt::runtime(texts::kDialogFailed), std::strerror(rc))}};
    }
    // zenity prints the choice as one line when the user confirmed it and
    // then exits 0 (a cancel prints nothing and exits 1). Its exit status
    // decides, but GTK may take seconds to tear its window down and exit,
    // and a helper it started may hold the pipe open longer still: once the
    // line is in, the exit is waited for only a moment, and past that the
    // line is the answer.
    std::string out;
    bool line_in = false;
    char buf[4096];
    while (!line_in) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        line_in = out.find('\n') != std::string::npos;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    ::close(fds[0]);
    int status = 0;
    bool exited = false;
    if (line_in) {
      for (int i = 0; i < kExitGraceSteps && !exited; ++i) {
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        exited = got == pid || (got < 0 && errno != EINTR);
        if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(kExitGraceStepMs));
      }
    }
    const bool answered = line_in && !exited;
    if (answered) deliver(zenity_result(request.kind, 0, out.substr(0, out.find('\n'))));
    while (!exited && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(mu_);
      children_.erase(ticket);
    }
    if (answered) return {};  // already handed over; deliver ignores this one
    if (WIFEXITED(status)) return zenity_result(request.kind, WEXITSTATUS(status), out);
    return {{}, PlatformError{PlatformError::Code::DialogFailed,
                              fmt::format(fmt::runtime(texts::kDialogFailed), "прервано")}};
  }

  std::function<void()> on_done_;
  std::string program_;
  mutable std::mutex mu_;
  bool stopping_ = false;
  FileDialogTicket next_ = 1;
  std::map<FileDialogTicket, Job> jobs_;
  std::map<FileDialogTicket, std::thread> workers_;
  std::map<FileDialogTicket, pid_t> children_;  // started and not yet reaped
  std::vector<FileDialogTicket> finished_;      // workers that have returned, to join
};

}  // namespace

std::unique_ptr<FileDialog> make_zenity_file_dialog(std::function<void()> on_done, std::string program) {
  return std::make_unique<ZenityFileDialog>(std::move(on_done), std::move(program));
}

}  // namespace platform
