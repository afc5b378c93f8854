#pragma once
// Chunked uploads: a prepared file (a chat attachment) or board image (a
// map) goes to the server in 49,152-byte pieces, one control message each,
// one piece per turn of the session's select so that the session keeps
// serving its other events. One upload at a time; a second one that is
// ready while the first is still going out is refused, not queued.
//
// Thread contract: the session task only; the preparation itself
// (files::prepare_upload) runs on the pool of blocking work.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "files/upload.h"
#include "messages/control_msg.h"
#include "net/base/state_ops.h"

namespace net {

inline constexpr std::size_t kUploadPieceBytes = 49'152;
inline constexpr std::size_t kMaxCaptionChars = 300;  // characters, not bytes
inline constexpr std::uint64_t kMaxMapUploadBytes = 8'388'608;  // 8 MiB, still accepted

// The upload in progress.
struct UploadState {
  std::string name;
  std::string mime;
  messages::Bytes data;
  std::optional<messages::Bytes> thumb;
  std::uint64_t hash = 0;
  messages::FileKind kind = messages::FileKind::Other;
  std::string caption;  // files only; empty for a map
  std::uint64_t next_chunk = 0;
  std::uint64_t chunk_count = 1;
  std::uint32_t upload_id = 0;
  bool is_map = false;
};

// The session's upload part: the one upload in progress and the numbering.
struct UploadSlot {
  std::optional<UploadState> upload;
  std::uint32_t upload_counter = 0;  // the first upload of a session gets 1
};

// The caption as sent: Unicode white space trimmed at both ends, then its
// first 300 characters (invalid UTF-8 replaced first).
std::string upload_caption(std::string_view text);
// ceil(bytes / 49,152), at least 1.
std::uint64_t upload_chunk_count(std::uint64_t bytes);

// What the preparation on the pool gave back: the preparation's own result,
// or the text of a fault that kept it from ending.
using PreparationResult = tl::expected<tl::expected<files::PreparedUpload, files::UploadError>, std::string>;

struct UploadNotices {
  StateHandle state;
  RepaintHook repaint;
};

// A chat attachment is prepared: refused with its chat line, or it becomes
// the upload in progress.
void accept_file_upload(const UploadNotices& n, UploadSlot& slot, PreparationResult prepared, std::string caption);
// A board image is prepared: only pictures of at most 8 MiB are taken.
void accept_map_upload(const UploadNotices& n, UploadSlot& slot, PreparationResult prepared);

// The message of the next piece (UploadFile or UploadMap); the upload must
// be present.
messages::ControlMsg next_upload_piece(const UploadState& up);
// After the piece's write succeeded: on to the next one; the upload is over
// after the last.
void upload_piece_written(UploadSlot& slot);

}  // namespace net
