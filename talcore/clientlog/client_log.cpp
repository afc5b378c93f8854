#include "clientlog/client_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "appdata/data_dir.h"
#include "runtime/process_wide.h"

namespace clientlog {
namespace fs = std::filesystem;

std::string format_line(std::string_view text, std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char prefix[64];
  std::size_t n = std::strftime(prefix, sizeof prefix, "[%Y-%m-%d %H:%M:%S] ", &local);
  std::string line;
  line.reserve(n + text.size() + 1);
  line.append(prefix, n);
  line.append(text);
  line.push_back('\n');
  return line;
}

LogFile::LogFile(PathSource path, Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {}

void LogFile::append(std::string_view text) {
  const fs::path log = path_();
  const std::string line = format_line(text, clock_ ? clock_() : std::time(nullptr));
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // One write of the whole line: O_APPEND keeps concurrent lines whole.
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
  }
  const auto counted = static_cast<std::int64_t>(text.size()) + 1;
  if (budget_.fetch_sub(counted) > 0) return;
  check_size(log);
}

void LogFile::check_size(const fs::path& log) {
  // A std::mutex does not poison: a thread that died holding it cannot
  // happen without the process going with it, so later callers just go on.
  std::lock_guard lock(rollover_);
  std::error_code ec;
  fs::path older = log;
  older += ".1";
  if (auto old_size = fs::file_size(older, ec); !ec && old_size > static_cast<std::uintmax_t>(kRolloverBytes))
    fs::remove(older, ec);
  std::uintmax_t size = fs::file_size(log, ec);
  if (ec) size = 0;
  if (size >= static_cast<std::uintmax_t>(kRolloverBytes)) {
    if (::rename(log.c_str(), older.c_str()) != 0) {
      fs::remove(older, ec);
      (void)::rename(log.c_str(), older.c_str());
    }
    budget_.store(kRolloverBytes);
    return;
  }
  const std::int64_t remaining = kRolloverBytes - static_cast<std::int64_t>(size);
  budget_.store(remaining > kMinBudget ? remaining : kMinBudget);
}

std::filesystem::path log_path() { return state::state_dir() / "client.log"; }

namespace {
// The process's log (its size budget) in the registry.
struct ProcessLog {
  LogFile file{[] { return log_path(); }};
};
}  // namespace

void append_line(std::string_view text) { runtime::process_wide<ProcessLog>().file.append(text); }

}  // namespace clientlog
