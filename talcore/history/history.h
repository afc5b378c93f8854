#pragma once
// Local chat history: one JSON Lines file per server and channel,
//   <chat folder>/<safe server>/<safe channel>-<id>.jsonl
// appended to as channel messages arrive, read back (its last 300 lines)
// when the user enters a channel, rewritten when a message is deleted, cut
// to its newer half past 8 MiB, and kept below a byte quota by deleting the
// oldest files (checked at most once a minute).
//
// Threads: append and delete_line run on the blocking worker pool, one at a
// time in the session's order (the network side's ordered lane); load runs
// as a task on the same pool.
// One process-wide history lock is held for each whole append and
// delete_line and for the read of a load, so a record appended while a
// rewrite is between its read and its rename is never lost. Nothing here
// touches State or reports an error: every file-system failure is ignored
// where it happens.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/shared/chat_line.h"

namespace history {

inline constexpr std::size_t kLoadLines = 300;
inline constexpr std::uint64_t kHalveAboveBytes = 8'388'608;  // 8 MiB
inline constexpr std::uint64_t kQuotaIntervalSeconds = 60;
inline constexpr std::size_t kSafeNameChars = 64;

// Alphabetic and Nd/Nl/No characters and "-" kept, everything else "_",
// at most the first 64 characters; "_" for an empty input. Bytes that are
// not valid UTF-8 count as U+FFFD (and so become "_").
std::string safe_name(std::string_view text);

// The whole file as text, invalid UTF-8 replaced by U+FFFD; nullopt when it
// cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Where the history lives and the clock of the quota check. The process has
// one (process_store()); tests make their own over a scratch folder and a
// fake clock.
class Store {
 public:
  using FolderSource = std::function<std::filesystem::path()>;
  using SecondsClock = std::function<std::uint64_t()>;  // whole seconds since 1970, 0 before

  Store(FolderSource chat_dir, SecondsClock clock);

  // The file's path; when no file is there, renames an older file of the
  // same channel id (a renamed channel) to it.
  std::filesystem::path file_path(std::string_view server, std::string_view channel, std::uint32_t id);
  // Appends a plain text line (system lines, file lines and an empty channel
  // name are ignored); halves the file past 8 MiB; at most once a minute
  // deletes the oldest files until the folder is within `quota_bytes`
  // (0: never).
  void append(std::string_view server, std::string_view channel, std::uint32_t id, const state::ChatLine& line,
              std::uint64_t quota_bytes);
  // The parsable lines among the file's last 300, oldest first.
  std::vector<state::ChatLine> load(std::string_view server, std::string_view channel, std::uint32_t id);
  // Rewrites the file without the records whose "ts" is `ts`; leaves it
  // untouched when there are none.
  void delete_line(std::string_view server, std::string_view channel, std::uint32_t id, std::uint64_t ts);

  std::uint64_t last_quota_check() const { return last_check_.load(); }

 private:
  std::filesystem::path path_locked(std::string_view server, std::string_view channel, std::uint32_t id);
  void enforce_quota(const std::filesystem::path& in_use, std::uint64_t quota_bytes);

  FolderSource chat_dir_;
  SecondsClock clock_;
  std::atomic<std::uint64_t> last_check_{0};
};

// state::chat_dir() and the system clock; the one the network side uses.
Store& process_store();

// The operations on process_store().
std::filesystem::path file_path(std::string_view server, std::string_view channel, std::uint32_t id);
void append(std::string_view server, std::string_view channel, std::uint32_t id, const state::ChatLine& line,
            std::uint64_t quota_bytes);
std::vector<state::ChatLine> load(std::string_view server, std::string_view channel, std::uint32_t id);
void delete_line(std::string_view server, std::string_view channel, std::uint32_t id, std::uint64_t ts);

// Where a load task hands its lines: the network side binds it to
// net::load_history_lines with its State and RepaintHook.
using LoadSink = std::function<void(std::vector<state::ChatLine> lines, std::uint32_t channel_id)>;

// Task bodies for the blocking worker pool. load_task calls `deliver` only
// when the load returned at least one line.
void load_task(Store& store, std::string server, std::string channel, std::uint32_t id, const LoadSink& deliver);
void load_task(std::string server, std::string channel, std::uint32_t id, const LoadSink& deliver);
void rewrite_task(Store& store, std::string server, std::string channel, std::uint32_t id, std::uint64_t ts);
void rewrite_task(std::string server, std::string channel, std::uint32_t id, std::uint64_t ts);

}  // namespace history
