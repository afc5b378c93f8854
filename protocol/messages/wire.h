#pragma once
// The compact binary encoding of every wire value: WireWriter appends,
// WireReader walks a slice and charges each value against the message budget.
// Pure and stateless between messages; any thread may use its own instances.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace messages {

// Decode budget of one message and the largest accepted frame payload.
inline constexpr std::uint64_t MAX_FRAME = 1'048'576;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The decoder faults; their names are shown by the wire inspection tool.
enum class FaultKind : std::uint8_t {
  InputEndedEarly,
  BudgetExceeded,
  MarkerTooWide,
  VariantOutOfRange,
  BadOptionByte,
  BadBoolByte,
  InvalidUtf8,
};

// "input ended early", "budget exceeded", ...
std::string_view fault_kind_name(FaultKind kind);

struct DecodeFault {
  FaultKind kind;
  std::string text;
};

class WireWriter {
 public:
  WireWriter() = default;
  explicit WireWriter(std::size_t reserve) { out_.reserve(reserve); }

  void write_u8(std::uint8_t v) { out_.push_back(v); }
  void write_bool(bool v) { out_.push_back(v ? 1 : 0); }
  void write_u16(std::uint16_t v) { write_varint(v); }
  void write_u32(std::uint32_t v) { write_varint(v); }
  void write_u64(std::uint64_t v) { write_varint(v); }
  void write_enum_index(std::uint32_t index) { write_varint(index); }
  void write_option_tag(bool present) { out_.push_back(present ? 1 : 0); }
  void write_text(std::string_view s);
  void write_bytes(ByteView b);
  void write_seq_count(std::uint64_t n) { write_varint(n); }
  template <std::size_t N>
  void write_fixed(const std::array<std::uint8_t, N>& a) {
    out_.insert(out_.end(), a.begin(), a.end());
  }

  // Shortest form: 0..250 one byte, then 0xFB+2, 0xFC+4, 0xFD+8 bytes LE.
  void write_varint(std::uint64_t v);

  const Bytes& bytes() const& { return out_; }
  Bytes take() && { return std::move(out_); }

 private:
  Bytes out_;
};

// Every read charges the full width of its kind before it touches the input,
// so a claimed length is refused by the budget before anything is reserved.
// After the first fault every later read fails at once; the fault is kept.
class WireReader {
 public:
  explicit WireReader(ByteView in) : p_(in.data()), end_(in.data() + in.size()) {}

  bool read_u8(std::uint8_t& v);
  bool read_bool(bool& v);
  bool read_u16(std::uint16_t& v);
  bool read_u32(std::uint32_t& v);
  bool read_u64(std::uint64_t& v);
  // Charges 4, reads a u32 varint and refuses index >= count.
  bool read_enum_index(std::uint32_t count, std::uint32_t& index);
  bool read_option_tag(bool& present);
  bool read_text(std::string& s);
  bool read_bytes(Bytes& b);
  // Charges 8 and reads the element count of a sequence.
  bool read_seq_count(std::uint64_t& n);
  template <std::size_t N>
  bool read_fixed(std::array<std::uint8_t, N>& a) {
    if (!charge(N) || !need(N)) return false;
    for (std::size_t i = 0; i < N; ++i) a[i] = p_[i];
    p_ += N;
    return true;
  }

  bool charge(std::uint64_t n);

  bool failed() const { return fault_.has_value(); }
  const std::optional<DecodeFault>& fault() const { return fault_; }
  std::uint64_t budget_used() const { return used_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  bool fail(FaultKind kind, std::string text);

 private:
  bool need(std::size_t n);
  // Reads a varint whose target type is `bits` wide; refuses wider markers.
  bool read_varint(unsigned bits, std::uint64_t& v);

  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t used_ = 0;
  std::optional<DecodeFault> fault_;
};

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs).
bool is_valid_utf8(std::string_view s);

}  // namespace messages
