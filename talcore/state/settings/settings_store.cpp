#include "appdata/private_folder.h"
#include "runtime/process_wide.h"
#include "state/settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "state/settings/atomic_file.h"
#include "state/settings/protected_value.h"
#include "state/settings/settings_reader.h"
#include "state/settings/settings_writer.h"
#include "state/settings/settings_texts.h"

namespace state {
namespace {

namespace fs = std::filesystem;

// Files rejected by a load and not yet moved aside by a save.
class RejectedFiles {
 public:
  void mark(const fs::path& p) {
    std::lock_guard lock(mutex_);
    paths_.insert(p.lexically_normal());
  }
  void clear(const fs::path& p) {
    std::lock_guard lock(mutex_);
    paths_.erase(p.lexically_normal());
  }
  bool contains(const fs::path& p) {
    std::lock_guard lock(mutex_);
    return paths_.count(p.lexically_normal()) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<fs::path> paths_;
};

RejectedFiles& rejected_files() { return runtime::process_wide<RejectedFiles>(); }

struct ReadResult {
  enum class Status { Ok, Missing, Failed, TooLarge } status;
  std::string bytes;
  std::uint64_t size = 0;  // TooLarge: the size found (at least the cap plus one)
};

// Reads at most kMaxSettingsFileBytes: a larger file is not read at all
// (its size is known from fstat), and one that grows past the cap while it
// is read stops there.
ReadResult read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno == ENOENT ? ReadResult::Status::Missing : ReadResult::Status::Failed, {}};
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(kMaxSettingsFileBytes)) {
    ::close(fd);
    return {ReadResult::Status::TooLarge, {}, static_cast<std::uint64_t>(st.st_size)};
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    if (bytes.size() > kMaxSettingsFileBytes) {
      ::close(fd);
      return {ReadResult::Status::TooLarge, {}, bytes.size()};
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {ReadResult::Status::Failed, {}};
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {ReadResult::Status::Ok, std::move(bytes)};
}

// Turns the secrets of an accepted file back into clear text. A value that
// cannot be opened (key gone, another account) is dropped and logged by key
// name only; the rest of the file stands.
void unprotect_secrets(Settings& s, const platform::DataProtection& protection) {
  auto open = [&](std::string_view key, const std::string& text) -> std::optional<std::string> {
    auto clear = unprotect_text(protection, text);
    if (clear) return std::move(*clear);
    clientlog::append_line(fmt::format(fmt::runtime(texts::kSettingsUnprotectFailed), key, clear.error().text));
    return std::nullopt;
  };
  if (auto v = open("admin_pass", s.admin_pass)) s.admin_pass = std::move(*v);
  else s.admin_pass.clear();
  if (s.auth_token) s.auth_token = open("auth_token", *s.auth_token);
  for (auto it = s.channel_passwords.begin(); it != s.channel_passwords.end();) {
    if (auto v = open("channel_passwords", it->second)) {
      it->second = std::move(*v);
      ++it;
    } else {
      it = s.channel_passwords.erase(it);
    }
  }
}

std::optional<Settings> accept(const std::string& bytes, const platform::DataProtection& protection) {
  auto parsed = parse_settings(bytes, Settings::defaults());
  if (!parsed) return std::nullopt;
  unprotect_secrets(parsed->settings, protection);
  return std::move(parsed->settings);
}

}  // namespace

fs::path settings_path(const fs::path& folder) { return folder / "settings.json"; }

SettingsLoad load_settings(const fs::path& folder, const platform::DataProtection& protection) {
  const fs::path path = settings_path(folder);
  SettingsLoad result;
  ReadResult file = read_whole(path);
  if (file.status == ReadResult::Status::Ok) {
    if (auto s = accept(file.bytes, protection)) {
      result.settings = std::move(*s);
      result.source = SettingsLoad::Source::File;
      rejected_files().clear(path);
    } else {
      result.source = SettingsLoad::Source::Rejected;
    }
  } else if (file.status == ReadResult::Status::Failed) {
    // Present but unreadable: as good as rejected, and just as worth keeping.
    result.source = SettingsLoad::Source::Rejected;
  } else if (file.status == ReadResult::Status::TooLarge) {
    // No settings record comes near the cap: such a file is damaged (or
    // grown by something else), and parsing it would only slow every start.
    // Rejected like any damaged file, so the first save keeps it aside.
    clientlog::append_line(fmt::format(fmt::runtime(texts::kSettingsTooLarge), file.size, kMaxSettingsFileBytes));
    result.source = SettingsLoad::Source::Rejected;
  } else {
    ReadResult tmp = read_whole(temporary_sibling(path));
    std::optional<Settings> s;
    if (tmp.status == ReadResult::Status::Ok) s = accept(tmp.bytes, protection);
    if (s) {
      result.settings = std::move(*s);
      result.source = SettingsLoad::Source::TemporaryFile;
      clientlog::append_line(texts::kSettingsFromTmp);
    }
    rejected_files().clear(path);
  }
  if (result.source == SettingsLoad::Source::Rejected) {
    // The record is all defaults, and nothing is written now; the first
    // save moves the file aside before replacing it.
    result.settings = Settings::defaults();
    rejected_files().mark(path);
  }
  if (result.source == SettingsLoad::Source::Defaults) result.settings = Settings::defaults();

  Settings& s = result.settings;
  if (!s.jitter_migrated) {
    // The voice buffer's floor used to default to 150 ms and more.
    if (s.jitter_ms > 100) s.jitter_ms = 60;
    s.jitter_migrated = true;
    save_settings(folder, s, protection);
    ++result.writes;
  }
  if (!s.echo_migrated) {
    s.echo_suppression = true;
    s.echo_migrated = true;
    save_settings(folder, s, protection);
    ++result.writes;
  }
  return result;
}

bool save_settings(const fs::path& folder, const Settings& settings, const platform::DataProtection& protection) {
  const fs::path path = settings_path(folder);
  std::error_code ec;
  appdata::create_private_folders(folder, ec);  // a failure shows in the write below

  auto bytes = serialize_settings(settings, [&](std::string_view clear) -> tl::expected<std::string, std::string> {
    auto sealed = protect_text(protection, clear);
    if (!sealed) return tl::unexpected(sealed.error().text);
    return std::move(*sealed);
  });
  if (!bytes) {
    clientlog::append_line(fmt::format(fmt::runtime(texts::kSettingsProtectFailed), bytes.error().key,
                                       bytes.error().reason));
    return false;
  }

  const bool keep_rejected = rejected_files().contains(path);
  bool kept = false;
  bool keep_failed = false;
  ReplaceOptions options;
  options.mode = 0600;  // it holds the protected secrets
  if (keep_rejected) {
    // Runs once the new content is durable in settings.json.tmp: a crash
    // between the two renames leaves the rejected file in .bad and the new
    // record in .tmp, which the next load takes.
    options.before_rename = [&]() -> tl::expected<void, FileError> {
      fs::path bad = path;
      bad += ".bad";
      if (::rename(path.c_str(), bad.c_str()) == 0) {
        kept = true;
        return {};
      }
      const int e = errno;
      if (e == ENOENT) return {};  // gone meanwhile: nothing to keep
      keep_failed = true;
      return tl::unexpected(
          FileError{e, fmt::format(fmt::runtime(texts::kPrepareFailed), path.filename().string(), std::strerror(e))});
    };
  }
  auto replaced = replace_file_atomically(path, *bytes, options);
  if (kept) clientlog::append_line(texts::kSettingsKeptBad);
  if (keep_failed) clientlog::append_line(fmt::format(fmt::runtime(texts::kSettingsKeepBadFailed), replaced.error().text));
  if (kept || (keep_rejected && replaced)) rejected_files().clear(path);
  return replaced.has_value();
}

}  // namespace state
