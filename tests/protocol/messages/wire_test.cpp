// The primitive encoding and the decode budget, against the protocol's own
// worked examples.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "hex.h"
#include "messages/codec.h"

using messages::Bytes;
using messages::FaultKind;
using testhex::from_hex;
using testhex::to_hex;

// ---------------------------------------------------------------- allocation probe
// The decoder must never reserve memory for a length it has not yet paid for.
// Counting the largest single allocation while a decode runs shows it.
namespace {
// Off except while a TrackLargest lives, so allocations made by the test framework and by test
// setup do not count.
std::atomic<bool> g_track{false};
std::atomic<std::size_t> g_largest{0};
// Raises g_largest to n if n is larger. A failed exchange reloads cur, so the loop ends once n is
// stored or another thread has stored something at least as large. It runs inside operator new and
// must not allocate, or it would call itself.
void note(std::size_t n) {
  if (!g_track.load(std::memory_order_relaxed)) return;
  std::size_t cur = g_largest.load(std::memory_order_relaxed);
  while (n > cur && !g_largest.compare_exchange_weak(cur, n)) {
  }
}
// Measures the largest single allocation made during its lifetime. The state is global and counts
// every thread that allocates through the operators below, so two of these must not overlap: the
// second would reset the maximum, and the first to end would stop the tracking.
struct TrackLargest {
  TrackLargest() {
    // Cleared before tracking starts, so a size recorded in between cannot be wiped out.
    g_largest = 0;
    g_track = true;
  }
  ~TrackLargest() { g_track = false; }
  std::size_t largest() const { return g_largest.load(); }
};
}  // namespace

// GCC pairs the replaced operators with malloc/free itself and warns anyway.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  note(n);
  // malloc(0) may return null, which would look like exhausted memory, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  note(n);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// The replaced operators take memory from malloc, so each matching delete, sized or not, has to
// give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// ---------------------------------------------------------------- varints

TEST(WireWriter, VarintUsesShortestForm) {
  // Rows sit on both sides of each change of form. Up to 250 the value is its own byte; above that
  // a marker FB, FC or FD announces 2, 4 or 8 bytes, lowest first. So 251 becomes FB FB 00, where
  // the second FB is the value, and 65,536 becomes FC 00 00 01 00.
  struct Case {
    std::uint64_t v;
    const char* hex;
  } cases[] = {
      {0, "00"},
      {250, "FA"},
      {251, "FB FB 00"},
      {65'535, "FB FF FF"},
      {65'536, "FC 00 00 01 00"},
      {4'294'967'295ull, "FC FF FF FF FF"},
      {4'294'967'296ull, "FD 00 00 00 00 01 00 00 00"},
      {std::numeric_limits<std::uint64_t>::max(), "FD FF FF FF FF FF FF FF FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(to_hex(messages::encode_wire(c.v)), c.hex);
    auto back = messages::decode_wire<std::uint64_t>(from_hex(c.hex));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.v);
  }
}

// Each width accepts the markers up to its own width, longer forms included.
TEST(WireReader, VarintMarkersPerWidth) {
  struct Case {
    const char* hex;
    int bits;
    std::optional<std::uint64_t> value;  // nullopt: refused as too wide
  } cases[] = {
      {"FB 05 00", 16, 5},
      {"FC 05 00 00 00", 16, std::nullopt},
      {"FC 05 00 00 00", 32, 5},
      {"FC 05 00 00 00", 64, 5},
      {"FD 05 00 00 00 00 00 00 00", 32, std::nullopt},
      {"FD 05 00 00 00 00 00 00 00", 64, 5},
      {"FB FA 00", 16, 250},
      {"FE", 16, std::nullopt},
      {"FE", 32, std::nullopt},
      {"FE", 64, std::nullopt},
      {"FF", 16, std::nullopt},
      {"FF", 32, std::nullopt},
      {"FF", 64, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.hex) + " as u" + std::to_string(c.bits));
    auto in = from_hex(c.hex);
    // Starts as an error, so a row with a width not handled below cannot pass for a decoded value.
    tl::expected<std::uint64_t, messages::ProtoError> got = tl::unexpected(messages::ProtoError::serialize(""));
    // Widening the narrower results gives the three widths one type to compare; map leaves an
    // error as it is.
    if (c.bits == 16) got = messages::decode_wire<std::uint16_t>(in).map([](auto v) { return std::uint64_t{v}; });
    if (c.bits == 32) got = messages::decode_wire<std::uint32_t>(in).map([](auto v) { return std::uint64_t{v}; });
    if (c.bits == 64) got = messages::decode_wire<std::uint64_t>(in);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << got.error().display();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().fault_kind(), FaultKind::MarkerTooWide);
    }
  }
}

TEST(WireReader, BoolAndOptionBytesMustBeZeroOrOne) {
  EXPECT_EQ(*messages::decode_wire<bool>(from_hex("01")), true);
  EXPECT_EQ(*messages::decode_wire<bool>(from_hex("00")), false);
  auto b = messages::decode_wire<bool>(from_hex("02"));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().fault_kind(), FaultKind::BadBoolByte);
  // The 07 would be a good payload, so the refusal can come just from the option byte.
  auto o = messages::decode_wire<std::optional<std::uint8_t>>(from_hex("02 07"));
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().fault_kind(), FaultKind::BadOptionByte);
}

TEST(WireReader, TextMustBeUtf8WhileBytesTakeAnything) {
  // The same four bytes are read as both types, so the outcome depends on the type alone. 28 is no
  // continuation byte, and C3 needs one after it.
  const char* payload = "03 61 C3 28";  // "a" then a broken two-byte sequence
  auto text = messages::decode_wire<std::string>(from_hex(payload));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().fault_kind(), FaultKind::InvalidUtf8);
  auto bytes = messages::decode_wire<Bytes>(from_hex(payload));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (Bytes{0x61, 0xC3, 0x28}));
}

TEST(Utf8, ValidatorRefusesWhatUtf8Forbids) {
  struct Case {
    const char* hex;
    bool ok;
  } cases[] = {
      {"", true},
      {"D0 9F D1 80 D0 B8", true},           // "При"
      {"F0 9F 91 8D", true},                 // U+1F44D
      {"F4 8F BF BF", true},                 // U+10FFFF
      {"F4 90 80 80", false},                // above U+10FFFF
      {"ED A0 80", false},                   // surrogate U+D800
      {"C0 AF", false},                      // overlong "/"
      {"E0 80 AF", false},                   // overlong
      {"F0 9F 91", false},                   // cut short
      {"80", false},                         // stray continuation
      {"61 62 63 64 65 66 67 68 FF", false}, // fault after the ASCII fast path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    auto b = from_hex(c.hex);
    EXPECT_EQ(messages::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())), c.ok);
  }
}

// ---------------------------------------------------------------- the worked record

namespace {
// The order of names in TAL_WIRE is the order on the wire, so reordering them changes the encoding
// expected below.
struct Example {
  std::uint16_t a = 0;
  std::string b;
  std::optional<std::uint64_t> c;
  bool d = false;
  TAL_WIRE(Example, a, b, c, d)
};
}  // namespace

TEST(WireCodec, WorkedRecordEncodesToNineBytesChargedFifteen) {
  Example e{1000, "abc", std::nullopt, true};
  EXPECT_EQ(to_hex(messages::encode_wire(e)), "FB E8 03 03 61 62 63 00 01");
  std::uint64_t used = 0;
  auto back = messages::decode_wire<Example>(from_hex("FB E8 03 03 61 62 63 00 01"), &used);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, e);
  // The charge goes by decoded width and not by the nine bytes read: 2 for the u16, 8 for the text
  // length plus 3 for its bytes, 1 for the empty option and 1 for the bool, 15 in all.
  EXPECT_EQ(used, 15u);
}

// ---------------------------------------------------------------- budget

// PollState with an empty author and no options is charged
// 4 (tag) + 4 + 8 + (8 + q) + 8 + (8 + 4k) + 1 + 8 + 1 = 50 + q + 4k:
// every u32 count is charged 4 though it occupies one byte.
static Bytes poll_state_bytes(std::size_t question_len, std::size_t counts) {
  messages::PollState p;
  p.channel_id = 1;
  p.poll_ts = 2;
  p.question.assign(question_len, 'q');
  // A zero count encodes to one byte but is charged four, which lets a small message reach the
  // budget.
  p.counts.assign(counts, 0);
  return *messages::encode_control_msg(p);
}

TEST(WireBudget, ExactlyTheLimitDecodesOneMoreIsRefused) {
  // 4 * 262,131 is 1,048,524, and the other 52 bring the charge to the limit exactly. One more
  // letter in the question makes 1,048,577.
  constexpr std::size_t k = 262'131;  // 50 + 2 + 4k = 1,048,576
  Bytes at_limit = poll_state_bytes(2, k);
  Bytes over = poll_state_bytes(3, k);
  EXPECT_LT(at_limit.size(), 300'000u) << "charged by width, not by encoded size";

  // Decoded through a reader of the test's own, because the amount charged is read from the reader
  // afterwards.
  messages::WireReader r(at_limit);
  messages::ControlMsg m;
  ASSERT_TRUE(messages::decode_value(r, m)) << r.fault()->text;
  EXPECT_EQ(r.budget_used(), messages::MAX_FRAME);

  auto refused = messages::decode_control_msg(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fault_kind(), FaultKind::BudgetExceeded);
}

TEST(WireBudget, ByteVectorBoundaryCountsEveryByte) {
  // MediaOverTcp: 4 (tag) + 8 (count) + n.
  auto make = [](std::size_t n) {
    messages::MediaOverTcp m;
    m.data.assign(n, 0xAB);
    return *messages::encode_control_msg(m);
  };
  // 4 + 8 + 1,048,564 is exactly 1,048,576; the next size up goes one over.
  EXPECT_TRUE(messages::decode_control_msg(make(1'048'564)));
  auto over = messages::decode_control_msg(make(1'048'565));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().fault_kind(), FaultKind::BudgetExceeded);
}

TEST(WireBudget, HugeClaimedLengthsAreRefusedWithoutAllocating) {
  // The claimed lengths are in the hex, lowest byte first: FC 80 84 1E 00 is 0x1E8480, or
  // 2,000,000. Text is charged for its whole length before it is read, so it breaks the budget,
  // while byte vectors and sequences are paid for item by item and run out of input first.
  struct Case {
    const char* name;
    const char* hex;
    FaultKind kind;
  } cases[] = {
      // Notice (26) claiming a 2,000,000-byte text with three bytes present.
      {"text", "1A FC 80 84 1E 00 61 62 63", FaultKind::BudgetExceeded},
      // ClientUpdateSignature (40) claiming 2,000,000 bytes: byte by byte, the
      // input runs out long before the budget does.
      {"bytes over budget", "28 FC 80 84 1E 00 61 62 63", FaultKind::InputEndedEarly},
      // ClientUpdateSignature claiming 900,000 bytes (within budget) with three present.
      {"bytes past input", "28 FC A0 BB 0D 00 61 62 63", FaultKind::InputEndedEarly},
      // UserListUpdate (20) claiming 2^40 users.
      {"sequence", "14 01 FD 00 00 00 00 00 01 00 00", FaultKind::InputEndedEarly},
      // ChannelListUpdate (33) claiming 2^40 channels.
      {"sequence of records", "21 FD 00 00 00 00 00 01 00 00", FaultKind::InputEndedEarly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in = from_hex(c.hex);
    std::size_t largest;
    // Starts out holding a message, so the failure checked below must come from the decode. It is
    // declared outside the block to outlive the tracker.
    tl::expected<messages::ControlMsg, messages::ProtoError> r = messages::ControlMsg{};
    {
      // The block keeps tracking to the decode itself; building the input before it and formatting
      // messages after it do not count.
      TrackLargest t;
      r = messages::decode_control_msg(in);
      largest = t.largest();
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fault_kind(), c.kind) << r.error().display();
    // Allows one full frame plus some slack for small allocations. Reserving the 2,000,000 bytes
    // claimed above would already exceed it.
    EXPECT_LE(largest, messages::MAX_FRAME + 4096) << "decoder reserved for an unpaid claim";
  }
}

TEST(WireCodec, TrailingBytesAreIgnoredAndEmptyInputEndsEarly) {
  // Tag 0x11 is 17, a message without fields, so decoding is done after one byte and the other
  // four stay unread.
  auto m = messages::decode_control_msg(from_hex("11 DE AD BE EF"));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->holds<messages::Ping>());
  auto e = messages::decode_control_msg({});
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().fault_kind(), FaultKind::InputEndedEarly);
}

TEST(ProtoError, DisplaysTheSystemTexts) {
  EXPECT_EQ(messages::ProtoError::serialize("x").display(), "ошибка сериализации: x");
  EXPECT_EQ(messages::ProtoError::frame_too_large(2'000'000).display(),
            "кадр слишком большой: 2000000 байт (макс 1048576)");
  // 0x88 is 136, the first index past the last variant. It is below 251, so it still fits in one
  // byte and is refused for its value, not for its marker.
  auto e = messages::decode_control_msg(from_hex("88"));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind(), messages::ProtoError::Kind::Deserialize);
  EXPECT_EQ(e.error().display(),
            "ошибка десериализации: invalid value: integer `136`, expected variant index 0 <= i < 136");
}
