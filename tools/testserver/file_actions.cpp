/*
 * Answers voice transcription and file deletion from one shared record: the text given on the
 * command line and the uploader of each noted file. parse_file_option sets the text and
 * note_file_owner fills the owners; serve_file_action reads both under the mutex and lets go of it
 * before writing to the socket, so a slow receiver does not hold up other threads.
 */
#include "file_actions.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

#include "fmt/format.h"
#include "hub.h"

namespace testserver {

namespace {

struct FileActions {
  std::mutex mutex;
  std::string transcript;
  std::map<std::uint64_t, std::pair<std::uint64_t, std::uint32_t>> owners;  // file -> (user, channel)
};

FileActions& fa() {
  static FileActions f;
  return f;
}

// Flushed per line, since stdout into a pipe is buffered in blocks and a reader waiting for the
// line would not see it.
void emit_line(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

// True means the option was taken and `i` now stands on its value; for any other option `i` stays.
// A missing value ends the process with status 2. The text is stored without the mutex, so this
// belongs before the connection threads start.
bool parse_file_option(const std::string& arg, int& i, int argc, char** argv) {
  if (arg != "--transcript") return false;
  if (i + 1 >= argc) {
    std::fprintf(stderr, "--transcript: не хватает значения\n");
    std::exit(2);
  }
  fa().transcript = argv[++i];
  return true;
}

// A later note for the same file id replaces its owner and channel.
void note_file_owner(std::uint64_t file_id, std::uint64_t user_id, std::uint32_t channel) {
  std::lock_guard lock(fa().mutex);
  fa().owners[file_id] = {user_id, channel};
}

std::optional<tl::expected<void, std::string>> serve_file_action(Hub& hub, Member& me, const messages::ControlMsg& msg) {
  if (auto* t = msg.get_if<messages::TranscribeVoice>()) {
    std::string text;
    {
      std::lock_guard lock(fa().mutex);
      text = fa().transcript;
    }
    emit_line(fmt::format("SENT voice-text file={} bytes={}", t->file_id, text.size()));
    return hub.send(me, messages::VoiceText{t->file_id, text});
  }
  if (auto* d = msg.get_if<messages::DeleteFile>()) {
    std::unique_lock lock(fa().mutex);
    auto it = fa().owners.find(d->file_id);
    // An unknown file and somebody else's are refused alike; the asker gets no message, and the
    // result is still success.
    if (it == fa().owners.end() || it->second.first != me.user_id) {
      lock.unlock();
      emit_line(fmt::format("DELETE-REFUSED file={} user={}", d->file_id, me.user_id));
      return tl::expected<void, std::string>{};
    }
    const std::uint32_t channel = it->second.second;
    // Forgetting the owner makes a second request for the same file end as refused.
    fa().owners.erase(it);
    lock.unlock();
    emit_line(fmt::format("SENT file-deleted file={} channel={}", d->file_id, channel));
    // The channel is the one noted with the file, not the one the asker is in now.
    return hub.send(me, messages::FileDeleted{d->file_id, channel});
  }
  return std::nullopt;
}

}  // namespace testserver
