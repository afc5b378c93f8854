#pragma once
// The test server's transfers: it takes chunked uploads (UploadFile and
// UploadMap pieces; each complete one is checked against its total and
// FNV-1a, stored, and announced back with FileMeta), serves files by id
// (RequestFile -> FilePiece pieces, or FileUnavailable), and pushes a
// program build with its signature on RequestClientUpdate (or answers
// ClientUpdateUnavailable). It keeps each user's avatar from AvatarChunk
// pieces and serves it on RequestAvatar as AvatarPiece pieces (nothing when
// the user has none). Its FNV-1a is its own, apart from the client's.
//
// Options:
//   --upload-dir DIR              store complete uploads as DIR/<file id>, and
//                                 each feedback picture as DIR/feedback-<n>
//   --serve-file ID=PATH          serve PATH as file ID
//   --update-build PATH           the build pushed on RequestClientUpdate
//   --update-signature PATH       its signature (the raw 64 bytes)
// Operator commands (stdin):
//   update-build <path> <signature path>   replaces the build pushed next
//   serve-file <id> <path>
// Stdout lines:
//   UPLOAD-PIECE kind=<file|map> upload=<id> seq=<s> last=<0|1> bytes=<n> total=<t> hash=<16 hex>
//                thumb=<absent|n> caption=<hex>
//   UPLOADED kind=<file|map> upload=<id> file=<file id> bytes=<n> total=<t> hash=<ok|bad> name=<hex> mime=<mime> stored=<path|->
//   UPLOAD-BAD <text> | SENT file id=<id> pieces=<n> bytes=<n> | SENT file-unavailable id=<id> |
//   SENT update pieces=<n> bytes=<n> signature=<n> | SENT update-unavailable | UPDATE-BUILD <path> | SERVING <id>
//   AVATAR-PIECE kind=<k> seq=<s> last=<0|1> bytes=<n> | AVATAR-BAD <text> |
//   AVATAR-STORED user=<id> kind=<k> ver=<v> bytes=<n> hash=<16 hex> |
//   SENT avatar user=<id> ver=<v> pieces=<n> bytes=<n> | SENT avatar-absent user=<id>
//   FEEDBACK-IMAGE bytes=<n> stored=<path|->   (after the FEEDBACK line of a message with a picture)

#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "messages/codec.h"

namespace testserver {

class Hub;
struct Member;

// One of the options above at argv[i] (i moves past its value): true.
// False for any other argument. Exits with 2 on a bad value.
bool parse_transfer_option(const std::string& arg, int& i, int argc, char** argv);

// The transfer messages: served (with the result of the sends); nullopt for
// any other message.
std::optional<tl::expected<void, std::string>> serve_transfer(Hub& hub, Member& me, const messages::ControlMsg& msg);

// What the options above name, checked once at start so that a typo fails
// the run instead of a later transfer: the upload folder exists and takes
// files, the build and its signature come together as readable files (the
// signature 64 bytes), and every served file is a readable file. The error
// names the option and the path.
tl::expected<void, std::string> check_transfer_options();

// The operator commands above: true when `line` was one of them.
bool transfer_command(const std::string& line);

// Forgets the member's unfinished uploads (its connection ended).
void drop_transfers(unsigned member_index);

// Stores a feedback message's picture under --upload-dir (named by a
// counter of its own, never by anything the client sent) and says so with
// a FEEDBACK-IMAGE line.
void store_feedback_image(const messages::Bytes& image);

// FNV-1a 64 (offset basis 0xcbf29ce484222325, prime 0x100000001b3).
std::uint64_t fnv1a64(const std::uint8_t* p, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ull);

}  // namespace testserver
