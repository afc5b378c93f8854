#pragma once
// Text building for code that runs inside a signal handler: a fixed buffer
// on the caller's stack, no allocation, no locale, no stdio. Output that does
// not fit is cut off (the buffer always stays a valid prefix).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

template <std::size_t N>
class SignalSafeText {
 public:
  SignalSafeText& add(std::string_view s) {
    for (char c : s) put(c);
    return *this;
  }
  SignalSafeText& add_cstr(const char* s) {
    if (s)
      while (*s) put(*s++);
    return *this;
  }
  // Upper-case hexadecimal, at least `min_digits` digits (no prefix).
  SignalSafeText& hex(std::uint64_t v, int min_digits = 1) {
    char digits[16];
    int n = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[v & 15];
      v >>= 4;
    } while (v != 0 && n < 16);
    for (int i = n; i < min_digits && i < 16; ++i) put('0');
    while (n > 0) put(digits[--n]);
    return *this;
  }
  SignalSafeText& dec(std::uint64_t v, int min_digits = 1) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 20);
    for (int i = n; i < min_digits && i < 20; ++i) put('0');
    while (n > 0) put(digits[--n]);
    return *this;
  }
  void clear() { len_ = 0; }
  const char* data() const { return buf_; }
  std::size_t size() const { return len_; }
  std::string_view view() const { return {buf_, len_}; }

 private:
  void put(char c) {
    if (len_ < N) buf_[len_++] = c;
  }
  char buf_[N];
  std::size_t len_ = 0;
};

}  // namespace platform
