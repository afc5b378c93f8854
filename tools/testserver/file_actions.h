#pragma once
// The test server's file actions on files it announced: TranscribeVoice is
// answered with VoiceText (the --transcript text; empty without, as a
// server that failed to transcribe), DeleteFile with FileDeleted when the
// asker uploaded the file (anyone else's request is refused and logged).
//
// Options:
//   --transcript TEXT     the text every TranscribeVoice gets
// Stdout lines:
//   SENT voice-text file=<id> bytes=<n> | SENT file-deleted file=<id> channel=<c> |
//   DELETE-REFUSED file=<id> user=<id>

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "messages/codec.h"

namespace testserver {

class Hub;
struct Member;

bool parse_file_option(const std::string& arg, int& i, int argc, char** argv);
// The transfers record who uploaded each announced file, and in which channel.
void note_file_owner(std::uint64_t file_id, std::uint64_t user_id, std::uint32_t channel);
std::optional<tl::expected<void, std::string>> serve_file_action(Hub& hub, Member& me, const messages::ControlMsg& msg);

}  // namespace testserver
