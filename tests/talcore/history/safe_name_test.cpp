#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "history/history.h"
#include "history_support.h"

namespace {

using history::safe_name;
using tal_test::utf8;


TEST(HistorySafeName, Table) {
  std::string cyr80, cyr64;
  for (int i = 0; i < 80; ++i) cyr80 += "Ж";
  for (int i = 0; i < 64; ++i) cyr64 += "Ж";
  std::string ascii70(70, 'a');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"10.0.0.5:7001", "10_0_0_5_7001"},
      {"host:7001", "host_7001"},
      {"Общий чат", "Общий_чат"},
      {"", "_"},
      {"a-b_c/d\\e", "a-b_c_d_e"},
      {"Ⅻ½²٣", "Ⅻ½²٣"},  // Nl, No, No, Nd are kept
      {"😀✓€", "___"},    // symbols are not
      {"a\tb\n", "a_b_"},
      {"\xff\xfe", "__"},  // each broken byte is one character
      {ascii70, std::string(64, 'a')},
      {cyr80, cyr64},  // 64 characters are 128 bytes here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safe_name(c.in), c.out);
  }
  EXPECT_EQ(safe_name(cyr80).size(), 128u);
}

// Every code point against the Alphabetic / Nd / Nl / No classes of the
// Python regex module, whose Unicode tables are its own (not ICU's).
TEST(HistorySafeName, AgreesWithAnIndependentUnicodeTableOnEveryCodePoint) {
  tal_test::ScratchDir dir;
  const auto out = dir.path() / "ranges.txt";
  const auto py = tal_test::run_python(tal_test::oracle_script(), "namechars '" + out.string() + "'");
  ASSERT_EQ(py.status, 0) << py.out;
  std::vector<bool> keep(0x110000, false);
  std::ifstream in(out);
  std::string a, b;
  std::size_t ranges = 0;
  while (in >> a >> b) {
    for (auto cp = std::stoul(a, nullptr, 16); cp <= std::stoul(b, nullptr, 16); ++cp) keep[cp] = true;
    ++ranges;
  }
  ASSERT_GT(ranges, 500u);
  std::size_t mismatches = 0;
  std::ostringstream first;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == U'_') continue;  // "_" maps to itself
    const std::string ch = utf8(cp);
    const bool kept = safe_name(ch) == ch;
    if (kept != keep[cp]) {
      if (mismatches++ < 10) first << std::hex << static_cast<std::uint32_t>(cp) << (kept ? "+ " : "- ");
    }
  }
  EXPECT_EQ(mismatches, 0u) << first.str();
}

}  // namespace
