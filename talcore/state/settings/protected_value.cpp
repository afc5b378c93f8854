/*
 * Converts settings secrets between clear text and a prefixed Base64 string that fits in a text
 * file. protect_text encrypts first and encodes second; unprotect_text undoes this in reverse, and
 * the prefix alone decides whether there is anything to undo. The key handling belongs to the
 * DataProtection passed in, whose errors are handed on unchanged.
 */
#include "state/settings/protected_value.h"

#include <openssl/evp.h>

#include <cctype>
#include <vector>

#include "platform_texts.h"

namespace state {
namespace {

std::string base64(const std::vector<std::uint8_t>& bytes) {
  // No extra byte is needed for the NUL that EVP_EncodeBlock appends: it lands on the string's own
  // terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // EVP_DecodeBlock skips surrounding white space by itself, which would upset the length
  // arithmetic below, so such text is refused here.
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes; take them off again.
  std::size_t pad = 0;
  // "QQ==" decodes to n = 3 with two padding characters, which leaves the single byte 0x41.
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace

bool looks_protected(std::string_view text) noexcept { return text.starts_with(kProtectedPrefix); }

// Adds the prefix without looking for an existing one, so it must be given clear text: a value
// already protected would be wrapped twice and come back from unprotect_text still protected.
tl::expected<std::string, platform::PlatformError> protect_text(const platform::DataProtection& protection,
                                                                std::string_view clear) {
  auto blob = protection.protect(
      std::span(reinterpret_cast<const std::uint8_t*>(clear.data()), clear.size()));
  if (!blob) return tl::unexpected(blob.error());
  return std::string(kProtectedPrefix) + base64(*blob);
}

tl::expected<std::string, platform::PlatformError> unprotect_text(const platform::DataProtection& protection,
                                                                  std::string_view text) {
  if (!looks_protected(text)) return std::string(text);
  auto blob = unbase64(text.substr(kProtectedPrefix.size()));
  // Bad Base64 is reported as Malformed before the protection is asked to open anything.
  if (!blob)
    return tl::unexpected(platform::PlatformError{platform::PlatformError::Code::Malformed, platform::texts::kMalformed});
  auto clear = protection.unprotect(*blob);
  if (!clear) return tl::unexpected(clear.error());
  // Built from the byte range, so zero bytes inside the value survive.
  return std::string(clear->begin(), clear->end());
}

}  // namespace state
