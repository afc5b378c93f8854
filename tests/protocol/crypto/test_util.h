#pragma once
// Helpers shared by the crypto tests: hex, their test-data folder and a
// connected pair of Noise sessions.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/noise.h"

namespace crypto::test {

Bytes from_hex(std::string_view hex);
std::string to_hex(ByteView bytes);
Bytes32 hex32(std::string_view hex);

// tests/protocol/crypto/testdata inside the source tree ($TAL_SOURCE_DIR).
std::filesystem::path testdata_dir();

// Our initiator and our responder after an NN handshake: (client, server).
std::pair<NoiseSession, NoiseSession> session_pair();

}  // namespace crypto::test
