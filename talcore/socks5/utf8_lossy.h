#pragma once
// UTF-8 decoding that never fails: every ill-formed sequence becomes one
// U+FFFD per maximal subpart (Unicode's recommended practice, the same as
// the W3C encoding standard). Pure; any thread.

#include <string>
#include <string_view>

namespace socks5 {

std::string utf8_lossy(std::string_view bytes);

}  // namespace socks5
