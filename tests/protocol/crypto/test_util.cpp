/*
 * Converts between hex and bytes, finds the test data below $TAL_SOURCE_DIR and runs an NN
 * handshake in memory to give tests two connected sessions. Bad input and failed steps throw,
 * which GoogleTest reports as a failure of the calling test.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace crypto::test {

// Takes both letter cases but no spaces or prefix: "c3" becomes 12 << 4 | 3 = 195. An empty string
// gives no bytes.
Bytes from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex digit");
  };
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

// Writes lower-case digits, so expected strings in the tests must be lower case as well.
std::string to_hex(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Bytes32 hex32(std::string_view hex) {
  Bytes b = from_hex(hex);
  // The length must be exact: a longer input would be copied past the end of the fixed array.
  if (b.size() != 32) throw std::invalid_argument("expected 32 bytes of hex");
  Bytes32 out{};
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

std::filesystem::path testdata_dir() {
  const char* src = std::getenv("TAL_SOURCE_DIR");
  if (src == nullptr) throw std::runtime_error("TAL_SOURCE_DIR is not set (run the tests through ctest)");
  return std::filesystem::path(src) / "tests" / "protocol" / "crypto" / "testdata";
}

std::pair<NoiseSession, NoiseSession> session_pair() {
  auto client = initiator_nn();
  auto server = responder_nn();
  if (!client || !server) throw std::runtime_error("handshake construction failed");
  // The order is fixed by the pattern: both messages must be written and read before either side
  // can be converted, and conversion consumes the handshake.
  auto m1 = write_handshake(*client);
  if (!m1 || !read_handshake(*server, *m1)) throw std::runtime_error("message 1 failed");
  auto m2 = write_handshake(*server);
  if (!m2 || !read_handshake(*client, *m2)) throw std::runtime_error("message 2 failed");
  auto c = into_transport(std::move(*client));
  auto s = into_transport(std::move(*server));
  if (!c || !s) throw std::runtime_error("into_transport failed");
  return {std::move(*c), std::move(*s)};
}

}  // namespace crypto::test
