#include "history/history.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "appdata/private_folder.h"
#include "history/record.h"
#include "runtime/process_wide.h"
#include "state/settings/atomic_file.h"
#include "appdata/data_dir.h"
#include "state/shared/lossy_utf8.h"

namespace history {

namespace fs = std::filesystem;

namespace {

// History files hold the user's conversations: readable by the user only.
constexpr mode_t kFileMode = 0600;

// One lock for every history file of the process. The operations are short
// next to the network round trips that cause them, so one lock costs nothing
// noticeable and rules out lost records between a rewrite's read and rename.
// (A lock, kept process-wide: it holds no value to reset.)
std::mutex& history_lock() {
  static std::mutex lock;
  return lock;
}

bool keeps_in_name(UChar32 c) {
  if (c == '-') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Whether the file's last byte is a newline (or the file is empty): when a
// kill tore the previous append, the next record must start on a line of
// its own, or it would be glued to the torn one and lost with it.
bool ends_on_line_boundary(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return true;
  char last = 0;
  ssize_t n;
  do {
    n = ::pread(fd, &last, 1, st.st_size - 1);
  } while (n < 0 && errno == EINTR);
  return n != 1 || last == '\n';
}

// One record, ending in its newline, handed to the kernel in one write(2),
// so a kill leaves either nothing, the whole line, or a torn tail without
// a newline that the load drops and the next append steps over.
void append_record(const fs::path& path, std::string record) {
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return;
  if (!ends_on_line_boundary(fd)) record.insert(record.begin(), '\n');
  std::size_t put = 0;
  while (put < record.size()) {  // more than one turn only after a short write
    ssize_t n = ::write(fd, record.data() + put, record.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Reads the file in 64 KiB chunks, handing each (never empty) to `chunk`;
// false when it cannot be opened or a read fails.
template <class F>
bool for_each_chunk(const fs::path& path, F&& chunk) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    chunk(static_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// The byte offset at which the newer ⌊n/2⌋ of the file's n lines begin, by
// counting newlines in chunks: the file is not held in memory to halve it.
std::optional<std::uint64_t> newer_half_offset(const fs::path& path) {
  std::vector<std::uint64_t> starts;  // offset after each newline
  std::uint64_t offset = 0;
  bool tail = false;  // bytes after the last newline
  const bool read = for_each_chunk(path, [&](const char* buf, std::size_t n) {
    for (const char* at = buf; (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(buf + n - at))));) {
      ++at;
      starts.push_back(offset + static_cast<std::uint64_t>(at - buf));
    }
    tail = buf[n - 1] != '\n';
    offset += n;
  });
  if (!read) return std::nullopt;
  // Lines: one per newline, plus a last one without newline. Line k starts
  // at 0 for k = 0, else right after the k-th newline.
  const std::size_t lines = starts.size() + (tail ? 1 : 0);
  const std::size_t first_kept = lines - lines / 2;
  if (first_kept == 0) return 0;
  return starts[first_kept - 1];
}

// Bytes from `from` to the end of the file.
std::optional<std::string> read_from(const fs::path& path, std::uint64_t from) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buf[65536];
  auto at = static_cast<off_t>(from);
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(fd);
  return bytes;
}

// Through the one atomic-replace helper ("<name>.jsonl.tmp", then rename).
// A failed replacement leaves the history file as it was and removes the
// temporary file.
void replace_content(const fs::path& path, std::string_view content) {
  state::ReplaceOptions options;
  options.mode = kFileMode;
  if (!state::replace_file_atomically(path, content, options)) {
    std::error_code ignored;
    fs::remove(state::temporary_sibling(path), ignored);
  }
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  out += '\n';
  return out;
}

std::uint64_t system_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

}  // namespace

std::string safe_name(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  std::size_t taken = 0;
  while (i < length && taken < kSafeNameChars) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);  // c < 0 for an ill-formed sequence
    ++taken;
    if (c >= 0 && keeps_in_name(c)) out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    else out += '_';
  }
  if (out.empty()) out = "_";
  return out;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::string bytes;
  if (!for_each_chunk(path, [&](const char* buf, std::size_t n) { bytes.append(buf, n); })) return std::nullopt;
  return state::to_valid_utf8(bytes);
}

Store::Store(FolderSource chat_dir, SecondsClock clock) : chat_dir_(std::move(chat_dir)), clock_(std::move(clock)) {}

fs::path Store::file_path(std::string_view server, std::string_view channel, std::uint32_t id) {
  std::lock_guard<std::mutex> hold(history_lock());
  return path_locked(server, channel, id);
}

fs::path Store::path_locked(std::string_view server, std::string_view channel, std::uint32_t id) {
  const fs::path folder = chat_dir_() / safe_name(server);
  const std::string suffix = "-" + std::to_string(id) + ".jsonl";
  const fs::path target = folder / (safe_name(channel) + suffix);

  std::error_code ec;
  const auto st = fs::status(target, ec);
  if (!ec && st.type() != fs::file_type::not_found) return target;

  // No file under this name: the channel may have been renamed since.
  fs::directory_iterator it(folder, ec);
  if (ec) return target;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = state::to_valid_utf8(it->path().filename().string());
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        it->path() != target) {
      std::error_code ignored;
      fs::rename(it->path(), target, ignored);
      break;
    }
  }
  return target;
}

void Store::append(std::string_view server, std::string_view channel, std::uint32_t id, const state::ChatLine& line,
                   std::uint64_t quota_bytes) {
  // Only plain text lines are kept.
  if (line.system || channel.empty() || line.file) return;

  std::lock_guard<std::mutex> hold(history_lock());
  const fs::path path = path_locked(server, channel, id);
  std::error_code ec;
  // chat/ and chat/<server>/ are ours: one left open to others by an older
  // build or a copy is tightened here too.
  appdata::create_private_folders(path.parent_path(), ec, chat_dir_());

  std::string record = encode_rec(Rec::from_line(line));
  record += '\n';
  append_record(path, std::move(record));

  // Past 8 MiB the older half goes. Only the kept half is read (the older
  // one is only counted through), so an append holds at most about 4 MiB
  // of the file beside its own line however large the lines are.
  const auto size = fs::file_size(path, ec);
  if (!ec && size > kHalveAboveBytes) {
    if (auto from = newer_half_offset(path)) {
      if (auto bytes = read_from(path, *from)) {
        // The lines are not parsed: damaged lines in the newer half survive.
        const std::string text = state::to_valid_utf8(*bytes);
        bytes.reset();
        const auto lines = split_lines(text);
        replace_content(path, lines.empty() ? std::string() : join_lines(lines, 0));
      }
    }
  }

  enforce_quota(path, quota_bytes);
}

void Store::enforce_quota(const fs::path& in_use, std::uint64_t quota_bytes) {
  const std::uint64_t now = clock_();
  std::uint64_t last = last_check_.load();
  const std::uint64_t elapsed = now >= last ? now - last : 0;
  if (elapsed < kQuotaIntervalSeconds) return;
  if (!last_check_.compare_exchange_strong(last, now)) return;  // another append checks
  if (quota_bytes == 0) return;

  struct Entry {
    fs::path path;
    fs::file_time_type written;
    std::uint64_t size;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator servers(chat_dir_(), ec);
  if (ec) return;
  for (const fs::directory_iterator end; servers != end; servers.increment(ec)) {
    if (ec) break;
    std::error_code sub_ec;
    fs::directory_iterator files(servers->path(), sub_ec);
    if (sub_ec) continue;  // a file directly in the chat folder
    for (; files != end; files.increment(sub_ec)) {
      if (sub_ec) break;
      std::error_code e;
      const auto st = files->symlink_status(e);
      if (e || fs::is_directory(st) || fs::is_symlink(st)) continue;
      const auto written = files->last_write_time(e);
      if (e) continue;
      const auto size = files->file_size(e);
      if (e) continue;
      entries.push_back({files->path(), written, size});
    }
  }

  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  if (total <= quota_bytes) return;

  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.written < b.written; });
  for (const auto& e : entries) {
    if (total <= quota_bytes) break;
    if (e.path == in_use) continue;  // the file in use is never deleted
    std::error_code removed_ec;
    if (fs::remove(e.path, removed_ec)) total = e.size > total ? 0 : total - e.size;
  }
}

std::vector<state::ChatLine> Store::load(std::string_view server, std::string_view channel, std::uint32_t id) {
  std::optional<std::string> text;
  {
    std::lock_guard<std::mutex> hold(history_lock());
    text = read_file(path_locked(server, channel, id));
  }
  std::vector<state::ChatLine> out;
  if (!text) return out;
  // A last line without its newline is either a whole record (kept) or an
  // append a kill tore, which does not parse and is skipped like any
  // damaged line; the next append starts on a fresh line after it, so no
  // later record is glued to it and lost.
  const auto lines = split_lines(*text);
  const std::size_t from = lines.size() > kLoadLines ? lines.size() - kLoadLines : 0;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (auto rec = parse_rec(lines[i])) out.push_back(std::move(*rec).to_line());
  }
  return out;
}

void Store::delete_line(std::string_view server, std::string_view channel, std::uint32_t id, std::uint64_t ts) {
  if (channel.empty() || ts == 0) return;
  std::lock_guard<std::mutex> hold(history_lock());
  const fs::path path = path_locked(server, channel, id);
  const auto text = read_file(path);
  if (!text) return;
  std::vector<std::string_view> kept;
  bool dropped = false;
  for (std::string_view line : split_lines(*text)) {
    const auto rec = parse_rec(line);
    if (rec && rec->ts == ts) {
      dropped = true;
      continue;
    }
    kept.push_back(line);  // unparsable lines stay
  }
  if (!dropped) return;
  replace_content(path, kept.empty() ? std::string() : join_lines(kept, 0));
}

namespace {
// The process's store (its last quota check) in the registry.
struct ProcessStore {
  Store store{[] { return state::chat_dir(); }, system_seconds};
};
}  // namespace

Store& process_store() { return runtime::process_wide<ProcessStore>().store; }

fs::path file_path(std::string_view server, std::string_view channel, std::uint32_t id) {
  return process_store().file_path(server, channel, id);
}
void append(std::string_view server, std::string_view channel, std::uint32_t id, const state::ChatLine& line,
            std::uint64_t quota_bytes) {
  process_store().append(server, channel, id, line, quota_bytes);
}
std::vector<state::ChatLine> load(std::string_view server, std::string_view channel, std::uint32_t id) {
  return process_store().load(server, channel, id);
}
void delete_line(std::string_view server, std::string_view channel, std::uint32_t id, std::uint64_t ts) {
  process_store().delete_line(server, channel, id, ts);
}

void load_task(Store& store, std::string server, std::string channel, std::uint32_t id, const LoadSink& deliver) {
  auto lines = store.load(server, channel, id);
  if (!lines.empty() && deliver) deliver(std::move(lines), id);
}
void load_task(std::string server, std::string channel, std::uint32_t id, const LoadSink& deliver) {
  load_task(process_store(), std::move(server), std::move(channel), id, deliver);
}
void rewrite_task(Store& store, std::string server, std::string channel, std::uint32_t id, std::uint64_t ts) {
  store.delete_line(server, channel, id, ts);
}
void rewrite_task(std::string server, std::string channel, std::uint32_t id, std::uint64_t ts) {
  rewrite_task(process_store(), std::move(server), std::move(channel), id, ts);
}

}  // namespace history
