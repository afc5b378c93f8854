#pragma once
// The client log: time-stamped lines appended to "client.log" in the
// application-data folder, rolled over to "client.log.1" at about 8 MiB.
// Called from every thread except real-time ones; never reports an error.
// Never pass it a token, password, key or invite text.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace clientlog {

// Appends "[YYYY-MM-DD HH:MM:SS] " + text + "\n" (local time) to
// state::state_dir()/"client.log". A missing folder, a full disk or a failed
// rollover only loses the line.
void append_line(std::string_view text);

// The file append_line writes: state::state_dir()/"client.log" (the folder
// follows the environment, so it is asked each time).
std::filesystem::path log_path();

// The line as it is written: local-time prefix, the text unchanged, "\n".
std::string format_line(std::string_view text, std::time_t when);

// One log file with its byte budget and rollover lock; append_line uses a
// process-wide one whose path follows the environment. Thread-safe: writers
// share no lock (each line is one append-mode write); only the size check and
// the rollover are serialised.
//
// Budget: bytes that may still be written (text + 1 per line; the prefix is
// not counted) before the next size check. It starts at 0, so the first line
// checks. A check with the file at `size` bytes:
//   size >= kRolloverBytes  -> rename to "<log>.1", budget kRolloverBytes
//   otherwise               -> budget max(kRolloverBytes - size, kMinBudget)
// and first deletes a "<log>.1" larger than kRolloverBytes.
class LogFile {
 public:
  static constexpr std::int64_t kRolloverBytes = 8'388'608;  // 8 MiB
  static constexpr std::int64_t kMinBudget = 65'536;         // 64 KiB

  using PathSource = std::function<std::filesystem::path()>;
  using Clock = std::function<std::time_t()>;

  explicit LogFile(PathSource path, Clock clock = {});
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void append(std::string_view text);
  std::int64_t budget() const { return budget_.load(); }

 private:
  void check_size(const std::filesystem::path& log);

  PathSource path_;
  Clock clock_;
  std::atomic<std::int64_t> budget_{0};
  std::mutex rollover_;
};

}  // namespace clientlog
