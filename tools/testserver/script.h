#pragma once
// The scripted messages the server sends after LoginOk: one encoded
// ControlMsg per line in hex, '#' starts a comment line. Tests build the
// hex with messages::encode_control_msg, so the server needs no syntax of
// its own for 136 message kinds.

#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "messages/codec.h"

namespace testserver {

tl::expected<std::vector<messages::ControlMsg>, std::string> load_script(const std::string& path);
tl::expected<messages::Bytes, std::string> from_hex(std::string_view hex);
std::string to_hex(messages::ByteView bytes);
// The bytes of a text (a nickname, a message body) in hex.
std::string to_hex(std::string_view text);

}  // namespace testserver
