/*
 * Seals and opens blobs under a key computed from the user number. Both directions count the call
 * before testing the lost-key switch, so refused calls are counted too.
 */
#include "fake/fake_data_protection.h"

#include <fmt/format.h>

#include "platform_texts.h"
#include "protect_blob.h"

namespace platform::fake {
namespace {

protect_blob::Key key_for(std::uint8_t user) {
  protect_blob::Key key{};
  // Wraps modulo 256: user 1 gives 31, 32, 33 and so on, while user 2 starts at 62.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(user * 31 + i);
  return key;
}

PlatformError lost() {
  return {PlatformError::Code::KeyUnavailable, fmt::format(fmt::runtime(texts::kKeyUnavailable), "fake: key lost")};
}

}  // namespace

tl::expected<std::vector<std::uint8_t>, PlatformError> FakeDataProtection::protect(
    std::span<const std::uint8_t> clear) const {
  ++protect_calls_;
  if (key_lost_.load()) return tl::unexpected(lost());
  std::uint64_t n = next_nonce_.fetch_add(1);
  protect_blob::Nonce nonce{};
  // Bytes 4 to 11 take the counter, lowest byte first: n = 258 stores 2, 1, then zeros.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return protect_blob::seal(key_for(user_), nonce, clear);
}

tl::expected<std::vector<std::uint8_t>, PlatformError> FakeDataProtection::unprotect(
    std::span<const std::uint8_t> blob) const {
  ++unprotect_calls_;
  if (key_lost_.load()) return tl::unexpected(lost());
  return protect_blob::open(key_for(user_), blob);
}

}  // namespace platform::fake
