// Text from outside made valid UTF-8 (checked against Python's own UTF-8
// decoder with errors="replace", which follows the same maximal-subpart
// practice) and the Unicode white-space trim shared by the address, sticker
// and list parsers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/shared/lossy_utf8.h"
#include "support/run_command.h"
#include "support/scratch.h"

namespace {

TEST(Utf8Text, ReplacementMatchesPythonsDecoder) {
  const std::vector<std::string> inputs = {
      "",
      "plain ascii",
      "Квартальный отчёт",
      "\xff",
      "a\x80"
      "b",
      "\xe2\x82",           // a truncated three-byte sequence: one U+FFFD
      "\xe2\x82z",          // truncated, then text
      "\xf0\x9f\x98\x80",   // U+1F600 whole
      "\xf0\x9f\x98",       // truncated four-byte sequence
      "\xed\xa0\x80",       // a surrogate: three replacements
      "\xc0\xaf",           // an overlong slash: two replacements
      "\xf4\x90\x80\x80",   // above U+10FFFF
      "\xe0\x80\x80\xf8\x88\x80\x80\x80ok",
  };
  tal_test::ScratchDir dir;
  for (const auto& in : inputs) {
    SCOPED_TRACE(testing::PrintToString(in));
    const auto py = tal_test::run_command(
        {"/usr/bin/python3", "-c",
         "import sys; sys.stdout.buffer.write(sys.stdin.buffer.read().decode('utf-8', errors='replace').encode('utf-8'))"},
        dir.path(), in);
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(state::to_valid_utf8(in), py.out);
  }
}

TEST(Utf8Text, TrimTakesUnicodeWhiteSpaceOffBothEndsOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\nvoice.test:7001\r\n", "voice.test:7001"},
      {"\u3000Квартальный отчёт\u00a0", "Квартальный отчёт"},  // ideographic and no-break space
      {"\u2028x\u2029", "x"},                                 // line and paragraph separators
      {"\u200bx\u200b", "\u200bx\u200b"},                     // zero-width space is not white space
      {"\xff x \xff", "\xff x \xff"},                         // ill-formed bytes count as text
      {" \xff ", "\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(state::trim_unicode_space(c.in), c.out);
  }
}

}  // namespace
