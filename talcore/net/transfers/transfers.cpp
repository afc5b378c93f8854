/*
 * Collects pieces in memory, by file id or user id, until the last piece, a size limit or a server
 * notice ends the reception. Files and maps are collected only for ids already in the caller's
 * tables, while a first avatar piece opens its own entry. Pieces are appended as they arrive, and
 * seq 0 starts the payload again. A finished file leaves the table through on_file_piece, is
 * written by write_download if intact, and is reported by finish_download last; maps and avatars
 * go straight into State.
 */
#include "net/transfers/transfers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "files/fnv1a.h"
#include "net/dispatch/session_state_ops.h"
#include "net/transfers/transfer_texts.h"
#include "state/shared/lossy_utf8.h"

namespace net {

namespace {

void log_line(const PieceRxEnv& env, std::string_view line) {
  if (env.log) env.log(line);
}

bool intact(const messages::Bytes& data, std::uint64_t total, std::uint64_t hash) {
  // The length is compared first, so a short payload is rejected without hashing it.
  return data.size() == total && files::fnv1a64(data) == hash;
}

}  // namespace

// ---------------------------------------------------------------- avatars

std::optional<AvatarAssemblies::Done> AvatarAssemblies::add(const messages::AvatarPiece& piece) {
  auto it = entries_.find(piece.user);
  if (it == entries_.end()) {
    // A piece after the first of an avatar we do not hold (its start was
    // evicted or never came) would only give a truncated picture.
    if (piece.seq != 0) return std::nullopt;
    // With eight avatars in progress, the first piece of a ninth user evicts the entry with the
    // lowest `started`. The later pieces of the evicted one are then ignored by the seq check
    // above.
    if (entries_.size() >= kMaxAvatarAssemblies) {
      auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a.second.started < b.second.started; });
      entries_.erase(oldest);
    }
    it = entries_.emplace(piece.user, Entry{piece.kind, {}, next_start_++}).first;
  }
  Entry& e = it->second;
  // A repeated first piece restarts the picture but keeps the entry's old `started`, and so its
  // place in the eviction order.
  if (piece.seq == 0) {
    e.data.clear();
    e.kind = piece.kind;
  }
  if (e.data.size() + piece.data.size() > kMaxAvatarBytes) {
    entries_.erase(it);  // silently: nothing of it is shown
    return std::nullopt;
  }
  e.data.insert(e.data.end(), piece.data.begin(), piece.data.end());
  if (!piece.last) return std::nullopt;
  // The kind was taken from the first piece, the version comes from the last. The data must be
  // moved out before the entry is erased.
  Done done{piece.user, e.kind, piece.ver, std::move(e.data)};
  entries_.erase(it);
  return done;
}

void on_avatar_piece(const PieceRxEnv& env, AvatarAssemblies& avatars, const messages::AvatarPiece& piece) {
  if (auto done = avatars.add(piece)) store_avatar(env.state, env.repaint, std::move(done->data), done->user, done->kind, done->ver);
}

// ---------------------------------------------------------------- files and maps

std::string download_display_name(const std::filesystem::path& path) {
  const auto name = path.filename();
  return state::to_valid_utf8(name.empty() ? path.native() : name.native());
}

std::optional<FinishedDownload> on_file_piece(const PieceRxEnv& env, PendingDownloads& files, PendingMapDownloads& maps,
                                              const messages::FilePiece& piece) {
  const std::uint64_t id = piece.file_id;
  auto map = maps.find(id);
  auto file = files.find(id);
  // Size checks first, map before file.
  if (map != maps.end()) {
    // A first piece counts from zero because the old bytes are about to be cleared. With 8,380,000
    // bytes held, a restart with 40,000 counts as 40,000, not as 8,420,000, which would exceed the
    // limit.
    const std::uint64_t have = piece.seq == 0 ? 0 : map->second.size();
    if (have + piece.data.size() > kMaxMapBytes) {
      maps.erase(map);
      log_line(env, fmt::format(fmt::runtime(texts::kLogMapTooLarge), id, kMaxMapBytes));
      return std::nullopt;
    }
  }
  if (file != files.end()) {
    const std::uint64_t have = piece.seq == 0 ? 0 : file->second.bytes.size();
    if (have + piece.data.size() > kMaxDownloadBytes) {
      // With the entry gone, later pieces of this file find nothing in the table and are dropped,
      // so the user is told once.
      files.erase(file);
      log_line(env, fmt::format(fmt::runtime(texts::kLogFileTooLarge), id, kMaxDownloadBytes));
      say_file_too_large(env.state, env.repaint, id);
      return std::nullopt;
    }
  }
  if (map != maps.end()) {
    auto& bytes = map->second;
    if (piece.seq == 0) bytes.clear();
    bytes.insert(bytes.end(), piece.data.begin(), piece.data.end());
    if (piece.last) {
      // A damaged or short map is dropped without a word.
      if (intact(bytes, piece.total, piece.hash)) store_map_download(env.state, env.repaint, std::move(bytes), id);
      maps.erase(map);
    }
    return std::nullopt;  // the file table is not looked at
  }
  if (file == files.end()) return std::nullopt;  // never requested, or already over
  auto& entry = file->second;
  if (piece.seq == 0) {
    entry.bytes.clear();
    // The total is the server's claim, so the reserve is capped: a claimed 5 GB reserves
    // 104,857,600 bytes at most.
    entry.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(piece.total, kMaxDownloadBytes)));
  }
  entry.bytes.insert(entry.bytes.end(), piece.data.begin(), piece.data.end());
  // Reporting every fourth piece limits the State updates: ten pieces, seq 0 to 9, report at 0, 4,
  // 8 and 9.
  if (piece.seq % 4 == 0 || piece.last) set_download_progress(env.state, env.repaint, id, entry.bytes.size(), piece.total);
  if (!piece.last) return std::nullopt;
  FinishedDownload done;
  done.file_id = id;
  done.received = entry.bytes.size();
  done.total = piece.total;
  // The check and the display name read the entry, so both must come before the path and the bytes
  // are moved out below.
  done.intact = intact(entry.bytes, piece.total, piece.hash);
  done.display_name = download_display_name(entry.save_path);
  done.save_path = std::move(entry.save_path);
  done.to_cache = entry.to_cache;
  done.data = std::move(entry.bytes);
  files.erase(file);
  return done;
}

void finish_download(const PieceRxEnv& env, const FinishedDownload& done, std::optional<std::string> error) {
  update_download_entry(env.state, env.repaint, std::move(error), done.file_id, done.received, done.total, done.display_name,
                        !done.to_cache);
}

void on_file_unavailable(const PieceRxEnv& env, PendingDownloads& files, PendingMapDownloads& maps, std::uint64_t file_id) {
  // Erasing an id that is in neither table does nothing, so the caller need not know which kind of
  // download it was.
  files.erase(file_id);
  maps.erase(file_id);
  say_file_unavailable(env.state, env.repaint, file_id);
}

void on_file_deleted(const PieceRxEnv& env, PendingDownloads& files, PendingMapDownloads& maps, const messages::FileDeleted& m) {
  files.erase(m.file_id);
  maps.erase(m.file_id);
  forget_file(env.state, env.repaint, m.channel_id, m.file_id);
}

std::optional<std::string> write_download(const std::filesystem::path& path, const messages::Bytes& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::system_category().message(errno);
  std::size_t done = 0;
  std::optional<std::string> error;
  // A write may take only part of the data, so the loop goes on from `done`. Empty data skips the
  // loop and leaves an empty file.
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      // Interrupted by a signal before anything was written: the same range is tried again.
      if (errno == EINTR) continue;
      error = std::system_category().message(errno);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too, but it does
  // not replace an earlier error.
  if (::close(fd) != 0 && !error) error = std::system_category().message(errno);
  return error;
}

}  // namespace net
