#pragma once
// Reception of the payloads the server sends in pieces: files the user asked
// to download and board images (FilePiece), and users' avatars
// (AvatarPiece). Each is bounded while it grows, checked for length and
// FNV-1a when it ends (files and maps), and handed on: maps and avatars into
// State, a complete file to the caller, who writes it off the runtime's
// threads and then reports through finish_download.
//
// Thread contract: the session task only; State changes go through the
// state operations, which take the State lock themselves.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "messages/control_msg.h"
#include "net/base/state_ops.h"

namespace net {

// Bytes held plus the new piece; the limit itself is still accepted.
inline constexpr std::uint64_t kMaxMapBytes = 8'388'608;         // 8 MiB
inline constexpr std::uint64_t kMaxDownloadBytes = 104'857'600;  // 100 MiB
inline constexpr std::uint64_t kMaxAvatarBytes = 10'485'760;     // 10 MiB
// Avatars being put together at once. Each may hold up to 10 MiB, and the
// server starts one per user id, so without a bound a stream of first
// pieces for ever new ids would hold memory without end; the oldest
// unfinished one gives way to a new one.
inline constexpr std::size_t kMaxAvatarAssemblies = 8;

// A file download in flight: the pieces received so far and where the
// finished file goes.
struct PendingDownload {
  messages::Bytes bytes;
  std::filesystem::path save_path;
  bool to_cache = false;  // no "✔ Сохранено" line at the end
};
using PendingDownloads = std::map<std::uint64_t, PendingDownload>;
using PendingMapDownloads = std::map<std::uint64_t, messages::Bytes>;

// The last piece of a file has come: what to write (when `intact`) and what
// to report afterwards.
struct FinishedDownload {
  std::uint64_t file_id = 0;
  std::filesystem::path save_path;
  messages::Bytes data;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string display_name;  // the last path component only, never the folder
  bool intact = false;       // length and hash match; otherwise nothing is written
  bool to_cache = false;     // a cache fill: saved without a chat line
};

// Avatars in progress, by user id.
class AvatarAssemblies {
 public:
  // The picture when this was its last piece.
  struct Done {
    std::uint64_t user = 0;
    messages::AvatarKind kind = messages::AvatarKind::Png;
    std::uint32_t ver = 0;
    messages::Bytes data;
  };
  std::optional<Done> add(const messages::AvatarPiece& piece);
  std::size_t in_progress() const { return entries_.size(); }
  bool has(std::uint64_t user) const { return entries_.count(user) != 0; }

 private:
  struct Entry {
    messages::AvatarKind kind = messages::AvatarKind::Png;
    messages::Bytes data;
    std::uint64_t started = 0;  // order of the first piece, for eviction
  };
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_start_ = 0;
};

struct PieceRxEnv {
  StateHandle state;
  RepaintHook repaint;
  std::function<void(std::string_view)> log;
};

// A FilePiece for a map or a requested file; a finished file comes back,
// everything else (progress, the limits, damaged maps) is handled here.
std::optional<FinishedDownload> on_file_piece(const PieceRxEnv& env, PendingDownloads& files, PendingMapDownloads& maps,
                                              const messages::FilePiece& piece);
// After the write (or without it, for a damaged file): State's download
// entry, and "✔ Сохранено: …" when there is no error and the file was not a
// cache fill.
void finish_download(const PieceRxEnv& env, const FinishedDownload& done, std::optional<std::string> error);
void on_file_unavailable(const PieceRxEnv& env, PendingDownloads& files, PendingMapDownloads& maps, std::uint64_t file_id);
void on_file_deleted(const PieceRxEnv& env, PendingDownloads& files, PendingMapDownloads& maps, const messages::FileDeleted& m);
void on_avatar_piece(const PieceRxEnv& env, AvatarAssemblies& avatars, const messages::AvatarPiece& piece);

// Writes `data` to `path`, creating or truncating it; the I/O error's text
// on failure. Blocking: for the pool of blocking work.
std::optional<std::string> write_download(const std::filesystem::path& path, const messages::Bytes& data);

// The last component of the path as text (invalid UTF-8 replaced), or the
// whole path when it has none.
std::string download_display_name(const std::filesystem::path& path);

}  // namespace net
