#pragma once
// How many times this thread's MediaOpeners reached the decrypt step: the
// seam by which tests see that a payload no key verifies is never decrypted.
// Thread-local, so parallel tests do not see each other's opens.

#include <cstdint>

namespace crypto {

std::uint64_t media_decrypt_count();
// How many keys' tags this thread's MediaOpeners checked: how far down the
// key order a payload had to go.
std::uint64_t media_tag_check_count();

}  // namespace crypto
