/*
 * Turns integers, flags, texts and byte strings into a compact byte form and back. Integers of 16
 * bits and up share one variable-length format, and a length in that format stands before each
 * text or byte string. On the reading side a value must pass a budget check and then an input
 * check before the cursor moves past it. The first failure is stored and travels up as false, so
 * callers can chain reads and look at the fault once at the end.
 */
#include "messages/wire.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace messages {

std::string_view fault_kind_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::InputEndedEarly: return "input ended early";
    case FaultKind::BudgetExceeded: return "budget exceeded";
    case FaultKind::MarkerTooWide: return "integer marker too wide";
    case FaultKind::VariantOutOfRange: return "variant index out of range";
    case FaultKind::BadOptionByte: return "option byte not 0 or 1";
    case FaultKind::BadBoolByte: return "bool byte not 0 or 1";
    case FaultKind::InvalidUtf8: return "invalid UTF-8";
  }
  // Reached when kind holds a number that matches no enumerator, for instance after a cast.
  return "unknown fault";
}

// ---------------------------------------------------------------- writer

void WireWriter::write_varint(std::uint64_t v) {
  std::uint8_t buf[9];
  std::size_t n;
  // Values up to 250 are their own byte, because 251 and up serve as markers: 250 takes one byte,
  // while 251 takes three (251, 251, 0).
  if (v <= 250) {
    buf[0] = static_cast<std::uint8_t>(v);
    n = 1;
  } else if (v <= 0xFFFF) {
    buf[0] = 251;
    n = 3;
  } else if (v <= 0xFFFF'FFFFull) {
    buf[0] = 252;
    n = 5;
  } else {
    buf[0] = 253;
    n = 9;
  }
  // The payload goes low byte first on any host: 300 (0x012C) becomes 251, 0x2C, 0x01. With n == 1
  // the loop does nothing.
  for (std::size_t i = 1; i < n; ++i) buf[i] = static_cast<std::uint8_t>(v >> (8 * (i - 1)));
  out_.insert(out_.end(), buf, buf + n);
}

void WireWriter::write_text(std::string_view s) {
  write_varint(s.size());
  out_.insert(out_.end(), reinterpret_cast<const std::uint8_t*>(s.data()),
              reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
}

void WireWriter::write_bytes(ByteView b) {
  write_varint(b.size());
  out_.insert(out_.end(), b.begin(), b.end());
}

// ---------------------------------------------------------------- reader

bool WireReader::fail(FaultKind kind, std::string text) {
  if (!fault_) fault_ = DecodeFault{kind, std::move(text)};
  return false;
}

bool WireReader::charge(std::uint64_t n) {
  if (fault_) return false;
  // Overflow of the counter counts as exceeding the budget.
  if (n > MAX_FRAME || used_ + n > MAX_FRAME) {
    return fail(FaultKind::BudgetExceeded, "the size limit of 1048576 bytes has been reached");
  }
  used_ += n;
  return true;
}

bool WireReader::need(std::size_t n) {
  if (fault_) return false;
  std::size_t have = remaining();
  // The text names the shortfall, not the request: with 3 bytes left, need(5) reports 2.
  if (have < n) {
    return fail(FaultKind::InputEndedEarly,
                fmt::format("unexpected end of input: {} more bytes needed", n - have));
  }
  return true;
}

bool WireReader::read_varint(unsigned bits, std::uint64_t& v) {
  if (!need(1)) return false;
  // The marker is only peeked at, so a refused or cut-off integer leaves p_ on it.
  std::uint8_t marker = *p_;
  std::size_t width;
  unsigned form_bits;
  switch (marker) {
    case 251: width = 2; form_bits = 16; break;
    case 252: width = 4; form_bits = 32; break;
    case 253: width = 8; form_bits = 64; break;
    case 254: width = 16; form_bits = 128; break;
    case 255: width = 0; form_bits = 256; break;
    default:
      ++p_;
      v = marker;
      return true;
  }
  // The marker decides, not the value: 252 is refused for a 16-bit integer even if its payload
  // would fit. Callers pass 16, 32 or 64, so 254 and 255 always end here.
  if (form_bits > bits) {
    return fail(FaultKind::MarkerTooWide,
                fmt::format("invalid varint marker {:#04x} for a {}-bit integer", marker, bits));
  }
  // The marker is not consumed yet, hence 1 + width: 252 needs five bytes.
  if (!need(1 + width)) return false;
  ++p_;
  std::uint64_t x = 0;
  for (std::size_t i = 0; i < width; ++i) x |= std::uint64_t{p_[i]} << (8 * i);
  p_ += width;
  v = x;
  return true;
}

bool WireReader::read_u8(std::uint8_t& v) {
  if (!charge(1) || !need(1)) return false;
  v = *p_++;
  return true;
}

bool WireReader::read_bool(bool& v) {
  if (!charge(1) || !need(1)) return false;
  std::uint8_t b = *p_;
  if (b > 1) {
    return fail(FaultKind::BadBoolByte,
                fmt::format("invalid value: integer `{}`, expected a boolean (0 or 1)", b));
  }
  ++p_;
  v = b == 1;
  return true;
}

bool WireReader::read_u16(std::uint16_t& v) {
  std::uint64_t x;
  if (!charge(2) || !read_varint(16, x)) return false;
  // The cast loses nothing, because read_varint refused every form wider than 16 bits.
  v = static_cast<std::uint16_t>(x);
  return true;
}

bool WireReader::read_u32(std::uint32_t& v) {
  std::uint64_t x;
  if (!charge(4) || !read_varint(32, x)) return false;
  v = static_cast<std::uint32_t>(x);
  return true;
}

bool WireReader::read_u64(std::uint64_t& v) { return charge(8) && read_varint(64, v); }

bool WireReader::read_enum_index(std::uint32_t count, std::uint32_t& index) {
  if (!read_u32(index)) return false;
  // index is already overwritten when this refuses it, so it is meaningful only after true. A
  // count of 0 refuses everything.
  if (index >= count) {
    return fail(FaultKind::VariantOutOfRange,
                fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}",
                            index, count));
  }
  return true;
}

bool WireReader::read_option_tag(bool& present) {
  if (!charge(1) || !need(1)) return false;
  std::uint8_t b = *p_;
  if (b > 1) {
    return fail(FaultKind::BadOptionByte,
                fmt::format("invalid value: integer `{}`, expected option tag 0 or 1", b));
  }
  ++p_;
  present = b == 1;
  return true;
}

bool WireReader::read_text(std::string& s) {
  std::uint64_t len;
  if (!read_u64(len)) return false;
  // A text costs 8 for its length plus its bytes: "hi" uses 10 of the budget but 3 bytes of input.
  // Passing also bounds len by MAX_FRAME, so the casts below cannot truncate it.
  if (!charge(len)) return false;  // before anything is reserved
  if (!need(static_cast<std::size_t>(len))) return false;
  std::string_view view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(len));
  if (!is_valid_utf8(view)) {
    return fail(FaultKind::InvalidUtf8, fmt::format("invalid UTF-8 in a text of {} bytes", len));
  }
  s.assign(view);
  p_ += len;
  return true;
}

bool WireReader::read_bytes(Bytes& b) {
  std::uint64_t count;
  if (!read_u64(count)) return false;
  // Byte by byte the budget is checked before the input, so the first
  // failing byte index decides which fault is reported.
  std::uint64_t budget_left = MAX_FRAME - used_;
  std::uint64_t input_left = remaining();
  if (count > budget_left || count > input_left) {
    // Whichever runs out first names the fault. With count 200, budget 100 and input 50, the input
    // fails first and 150 bytes are reported missing. A tie goes to the budget.
    if (budget_left <= input_left) {
      return fail(FaultKind::BudgetExceeded, "the size limit of 1048576 bytes has been reached");
    }
    return fail(FaultKind::InputEndedEarly,
                fmt::format("unexpected end of input: {} more bytes needed", count - input_left));
  }
  used_ += count;
  b.assign(p_, p_ + count);
  p_ += count;
  return true;
}

bool WireReader::read_seq_count(std::uint64_t& n) { return read_u64(n); }

// ---------------------------------------------------------------- UTF-8

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    // Fast path over ASCII, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // The mask tests the top bit of all eight bytes, so byte order does not matter. On a hit the
      // code below takes one character, then this loop is tried again.
      if (w & 0x8080808080808080ull) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    // C0 and C1 could only begin overlong forms, and F5 and up lie past U+10FFFF; both fall to the
    // final else, as do stray continuation bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < n + 1) return false;
    for (std::size_t i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Some bad values pass the lead byte test: E0 80 80 gives 0 (overlong), ED A0 80 gives 0xD800
    // (surrogate), F4 90 80 80 gives 0x110000 (too large).
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    p += n + 1;
  }
  return true;
}

}  // namespace messages
