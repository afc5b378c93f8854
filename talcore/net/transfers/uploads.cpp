/*
 * Turns a prepared file into numbered pieces for a single upload slot. The accept functions either
 * fill the slot or tell the user why not. After that next_upload_piece builds the piece at
 * next_chunk without changing the upload, and upload_piece_written advances it once that piece is
 * sent, emptying the slot after the last. The two must alternate: without the second call the same
 * piece would be built again.
 */
#include "net/transfers/uploads.h"

#include <fmt/format.h>

#include "messages/proxy_addr.h"
#include "net/dispatch/session_state_ops.h"
#include "net/transfers/transfer_texts.h"
#include "state/shared/lossy_utf8.h"

namespace net {

namespace {

// Bytes of the first `chars` code points of valid UTF-8.
std::size_t prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < s.size(); ++n) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the code point, which holds only for valid UTF-8. For
    // "aж€" and three characters the steps are 1, 2 and 3, so 6 bytes.
    i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  return std::min(i, s.size());
}

UploadState from_prepared(files::PreparedUpload p, std::string caption, std::uint32_t id, bool is_map) {
  UploadState up;
  up.name = std::move(p.name);
  up.mime = std::move(p.mime);
  up.data = std::move(p.data);
  up.thumb = std::move(p.thumb);
  up.hash = p.hash;
  up.kind = p.kind;
  up.caption = std::move(caption);
  // Counted from up.data because p.data has already been moved from.
  up.chunk_count = upload_chunk_count(up.data.size());
  up.upload_id = id;
  up.is_map = is_map;
  return up;
}

void start(UploadSlot& slot, files::PreparedUpload p, std::string caption, bool is_map) {
  // Only accepted uploads take a number, and the counter rises first, so each upload's id is the
  // new value.
  slot.upload_counter += 1;
  slot.upload = from_prepared(std::move(p), std::move(caption), slot.upload_counter, is_map);
}

}  // namespace

std::string upload_caption(std::string_view text) {
  // Made valid first, since prefix_bytes relies on it. `trimmed` points into `valid`, so the
  // result is copied out before returning.
  const std::string valid = state::to_valid_utf8(text);
  const std::string_view trimmed = messages::trim_unicode_space(valid);
  return std::string(trimmed.substr(0, prefix_bytes(trimmed, kMaxCaptionChars)));
}

std::uint64_t upload_chunk_count(std::uint64_t bytes) {
  // Rounded up, with a minimum of one, so that an empty file still sends a piece marked last: 0
  // and 49,152 bytes give 1, 49,153 give 2.
  return std::max<std::uint64_t>(1, bytes / kUploadPieceBytes + (bytes % kUploadPieceBytes != 0));
}

void accept_file_upload(const UploadNotices& n, UploadSlot& slot, PreparationResult prepared, std::string caption) {
  if (!prepared) {
    say_file_not_sent(n.state, n.repaint, fmt::format(fmt::runtime(texts::kFilePrepareFault), prepared.error()));
    return;
  }
  // The outer layer was a fault that escaped the preparation; this inner one is a refusal that
  // brings its own text.
  if (!*prepared) {
    say_file_not_sent(n.state, n.repaint, prepared->error().text);
    return;
  }
  if (slot.upload) {
    say_wait_previous_upload(n.state, n.repaint);
    return;
  }
  start(slot, std::move(**prepared), std::move(caption), false);
}

void accept_map_upload(const UploadNotices& n, UploadSlot& slot, PreparationResult prepared) {
  if (!prepared) {
    say_map_failed(n.state, n.repaint, fmt::format(fmt::runtime(texts::kMapPrepareFault), prepared.error()));
    return;
  }
  if (!*prepared) {
    say_map_failed(n.state, n.repaint, prepared->error().text);
    return;
  }
  const files::PreparedUpload& p = **prepared;
  // The file's own problems are reported before a busy slot, so the user is not told to wait for
  // an image that would be refused anyway.
  if (p.kind != messages::FileKind::Image) {
    say_map_not_image(n.state, n.repaint);
  } else if (p.data.size() > kMaxMapUploadBytes) {
    say_map_too_large(n.state, n.repaint);
  } else if (slot.upload) {
    say_wait_previous_upload(n.state, n.repaint);
  } else {
    start(slot, std::move(**prepared), {}, true);
  }
}

messages::ControlMsg next_upload_piece(const UploadState& up) {
  const std::uint64_t i = up.next_chunk;
  const bool last = i + 1 >= up.chunk_count;
  messages::Bytes piece;
  // offset = i × 49,152, unless that overflows; past the end the piece is empty.
  if (i <= UINT64_MAX / kUploadPieceBytes) {
    const std::uint64_t offset = i * kUploadPieceBytes;
    if (offset < up.data.size()) {
      // Only the last piece can be shorter: 100,000 bytes go out as 49,152, 49,152 and 1,696.
      const std::size_t len = std::min<std::uint64_t>(kUploadPieceBytes, up.data.size() - offset);
      piece.assign(up.data.begin() + static_cast<std::ptrdiff_t>(offset), up.data.begin() + static_cast<std::ptrdiff_t>(offset + len));
    }
  }
  const auto seq = static_cast<std::uint32_t>(i);
  if (up.is_map) return messages::UploadMap{up.upload_id, up.name, up.mime, up.data.size(), up.hash, seq, last, std::move(piece)};
  messages::UploadFile f;
  f.upload_id = up.upload_id;
  f.name = up.name;
  f.mime = up.mime;
  f.kind = up.kind;
  f.total = up.data.size();
  f.hash = up.hash;
  if (i == 0) {
    f.thumb = up.thumb;  // preview and caption travel with the first piece only
    f.caption = up.caption;
  }
  f.seq = seq;
  f.last = last;
  f.data = std::move(piece);
  return f;
}

void upload_piece_written(UploadSlot& slot) {
  if (!slot.upload) return;
  // Decided before the increment, with the same test that marked the piece as last. Resetting the
  // slot frees the file's data and lets the next upload be accepted.
  const bool last = slot.upload->next_chunk + 1 >= slot.upload->chunk_count;
  slot.upload->next_chunk += 1;
  if (last) slot.upload.reset();
}

}  // namespace net
