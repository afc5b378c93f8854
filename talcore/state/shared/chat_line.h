#pragma once
// One chat message or system line of the current channel, with its attached
// file; built by the dispatcher, kept in State, written to and read from the
// history files. Lines sit in State behind shared pointers to const: a line
// once shared is never changed in place (a writer that edits one puts a new
// line in its slot), so a copy of the list copies pointers, not thumbnails.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/records.h"
#include "messages/wire.h"

namespace state {

// The file announced by a FileMeta; its mime is not kept.
struct ChatFile {
  std::string name;
  std::optional<messages::Bytes> thumb;
  std::uint64_t file_id = 0;
  std::uint64_t from = 0;       // uploader's user id
  std::uint64_t owner_acc = 0;  // uploader's account
  std::uint64_t size = 0;       // bytes
  messages::FileKind kind = messages::FileKind::Other;

  friend bool operator==(const ChatFile&, const ChatFile&) = default;
};

struct ChatLine {
  std::string nick;  // empty for a system line
  std::string body;  // for a file line, the caption
  std::optional<ChatFile> file;
  std::optional<messages::ReplyTo> reply;
  std::uint64_t ts = 0;  // server time stamp, Unix ms; 0 for a system line
  bool system = false;   // added by the client itself

  // A line made from a HistLine: no file, not a system line.
  static ChatLine from_hist(const messages::HistLine& h) { return ChatLine{h.nick, h.body, {}, h.reply, h.ts, false}; }
  // A line the client adds itself (status and notice lines).
  static ChatLine system_line(std::string text) { return ChatLine{{}, std::move(text), {}, {}, 0, true}; }

  friend bool operator==(const ChatLine&, const ChatLine&) = default;
};

using ChatLinePtr = std::shared_ptr<const ChatLine>;
// Oldest first.
using LineList = std::vector<ChatLinePtr>;

inline ChatLinePtr share_line(ChatLine line) { return std::make_shared<const ChatLine>(std::move(line)); }

struct PrivateLine {
  std::string text;
  std::uint64_t ts = 0;
  bool mine = false;  // sent by this client

  friend bool operator==(const PrivateLine&, const PrivateLine&) = default;
};

struct DownloadEntry {
  std::optional<std::string> error;
  std::uint64_t received = 0;  // bytes
  std::uint64_t total = 0;     // bytes
  bool done = false;

  friend bool operator==(const DownloadEntry&, const DownloadEntry&) = default;
};

}  // namespace state
