/*
 * Checks the one-line record format from both sides: records written through the store must match
 * Python's json.dumps byte for byte, and a table fixes what parse_rec accepts and refuses. Line
 * splitting and the replacement of invalid UTF-8 in read_file are covered too, the latter against
 * the same Python script. Text goes to the script as hex, so that quotes, newlines and control
 * characters cannot disturb its line-based input.
 */
#include "history/record.h"

#include <gtest/gtest.h>

#include <random>

#include "history_support.h"
#include "state/shared/lossy_utf8.h"

namespace {

using history::parse_rec;
using history::Rec;
using tal_test::from_hex;
using tal_test::to_hex;
using tal_test::utf8;


// Random text over the ranges where escaping decisions are made: every
// control character, quote, backslash, DEL, Latin-1, Cyrillic, U+2028/9,
// the last BMP characters and astral ones.
std::string random_text(std::mt19937& rng) {
  // None of the ranges contains surrogates, so the text is always valid UTF-8. Otherwise the
  // encoder would replace bytes and the round trip could not give equal records.
  static const std::pair<char32_t, char32_t> ranges[] = {
      {0x00, 0x1F}, {0x20, 0x7F}, {0x80, 0xFF}, {0x400, 0x4FF}, {0x2028, 0x2029}, {0xFFF0, 0xFFFD}, {0x1F300, 0x1F6FF},
  };
  std::string out;
  // Zero is included, so empty strings turn up as well.
  const int n = std::uniform_int_distribution<int>(0, 24)(rng);
  for (int i = 0; i < n; ++i) {
    // The range is drawn first and the character second, so the two characters U+2028/9 come up as
    // often as the whole astral range of 1,024.
    const auto& r = ranges[std::uniform_int_distribution<std::size_t>(0, std::size(ranges) - 1)(rng)];
    out += utf8(std::uniform_int_distribution<std::uint32_t>(r.first, r.second)(rng));
  }
  return out;
}

// Six fixed records for the edges, such as stamps 0 and UINT64_MAX, an embedded NUL and a reply of
// two empty strings, then 300 random ones. The seed is constant, so a failure can be repeated.
std::vector<Rec> oracle_records() {
  std::vector<Rec> recs = {
      {"Анна", "Привет, мир", 1'700'000'000'123ull, std::nullopt},
      {"", "", 0, messages::ReplyTo{"", ""}},
      {"q\"uote", "back\\slash / slash", 1, messages::ReplyTo{"Борис", "строка\nвторая"}},
      {"ctl", std::string("\b\t\n\f\r\x01\x1f\x7f", 8), UINT64_MAX, std::nullopt},
      {"nul", std::string("a\0b", 3), 18'446'744'073'709'551'614ull, std::nullopt},
      {"emoji 😀", "\u2028\u2029 📻", 42, messages::ReplyTo{"x", "😀"}},
  };
  std::mt19937 rng(20240521);
  for (int i = 0; i < 300; ++i) {
    // Braces evaluate their elements from left to right, which keeps the order of the draws from
    // rng fixed.
    Rec r{random_text(rng), random_text(rng), std::uniform_int_distribution<std::uint64_t>()(rng), std::nullopt};
    if (i % 3 == 0) r.reply = messages::ReplyTo{random_text(rng), random_text(rng)};
    recs.push_back(std::move(r));
  }
  return recs;
}

TEST(HistoryRecord, AppendedFileIsByteEqualToPythonJsonDumps) {
  tal_test::HistoryFolder folder;
  const auto recs = oracle_records();
  // Goes through to_line and append rather than encode_rec alone, so the conversion and the
  // newline after each record are compared too.
  for (const auto& r : recs) folder.store.append("10.0.0.5:7001", "Общий чат", 5, r.to_line(), 0);

  // The oracle reads whitespace-separated hex words; "=" stands for an empty
  // string, "- -" for no reply.
  std::string input;
  for (const auto& r : recs) {
    auto field = [](const std::string& s) { return s.empty() ? std::string("=") : to_hex(s); };
    // The second fixed record becomes "= = 0 = =", which stays distinct from one without a reply,
    // "= = 0 - -".
    input += field(r.nick) + " " + field(r.body) + " " + std::to_string(r.ts) + " " +
             (r.reply ? field(r.reply->nick) + " " + field(r.reply->snippet) : std::string("- -")) + "\n";
  }
  const auto in = folder.dir.path() / "records.txt";
  const auto expected = folder.dir.path() / "expected.jsonl";
  tal_test::write_file(in, input);
  const auto py = tal_test::run_python(tal_test::oracle_script(), "dumps '" + in.string() + "' '" + expected.string() + "'");
  ASSERT_EQ(py.status, 0) << py.out;

  const auto written = tal_test::read_file(folder.chat() / "10_0_0_5_7001" / "Общий_чат-5.jsonl");
  const auto oracle = tal_test::read_file(expected);
  // Two empty files would compare equal, so the script must have written something.
  ASSERT_FALSE(oracle.empty());
  EXPECT_EQ(written, oracle);
}

TEST(HistoryRecord, EncodedRecordsReadBackUnchanged) {
  for (const auto& r : oracle_records()) {
    const auto line = history::encode_rec(r);
    // A raw newline would cut the record in two, since the file holds one record per line. Several
    // bodies contain one, and it must come out escaped.
    ASSERT_EQ(line.find('\n'), std::string::npos);
    const auto back = parse_rec(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(*back, r);
  }
}

TEST(HistoryRecord, InvalidUtf8IsWrittenWithReplacement) {
  const Rec r{"\xff", "ok\xc3", 1, std::nullopt};
  // The stray byte and the cut-off sequence each become one U+FFFD, the bytes EF BF BD, so the
  // written line is valid UTF-8. A missing reply is written as null, not left out.
  EXPECT_EQ(history::encode_rec(r), "{\"nick\":\"\xEF\xBF\xBD\",\"body\":\"ok\xEF\xBF\xBD\",\"ts\":1,\"reply\":null}");
}

// Objects may have their keys in any order and carry unknown ones, even repeated; a missing reply
// equals null. Arrays are read by position as nick, body, ts and an optional reply. A repeated
// known key, a wrong type or anything but spaces after the value makes the whole line unparsable.
// The stamp must be an integer that fits 64 bits: 18446744073709551615 is read, one more is
// refused rather than clamped.
TEST(HistoryRecord, ReadingRules) {
  struct Case {
    const char* line;
    std::optional<Rec> expected;
  } cases[] = {
      {R"({"nick":"a","body":"b","ts":5,"reply":null})", Rec{"a", "b", 5, std::nullopt}},
      {R"({"nick":"a","body":"b","ts":5,"reply":["n","s"]})", Rec{"a", "b", 5, messages::ReplyTo{"n", "s"}}},
      {R"({"nick":"a","body":"b","ts":5})", Rec{"a", "b", 5, std::nullopt}},
      {R"(  { "ts" : 5 , "body":"b", "nick":"a" }  )", Rec{"a", "b", 5, std::nullopt}},
      {R"({"nick":"a","x":{"deep":[1,{"y":null}]},"body":"b","ts":5,"z":[[]],"w":1.5})", Rec{"a", "b", 5, std::nullopt}},
      {R"({"nick":"a","body":"b","ts":5,"x":1,"x":2})", Rec{"a", "b", 5, std::nullopt}},
      {R"(["a","b",5])", Rec{"a", "b", 5, std::nullopt}},
      {R"(["a","b",5,["n","s"]])", Rec{"a", "b", 5, messages::ReplyTo{"n", "s"}}},
      {R"(["a","b",5,null])", Rec{"a", "b", 5, std::nullopt}},
      {R"({"nick":"a","body":"b","ts":18446744073709551615})", Rec{"a", "b", UINT64_MAX, std::nullopt}},
      // Unparsable.
      {R"({"nick":"a","body":"b","ts":"5"})", std::nullopt},
      {R"({"nick":"a","nick":"c","body":"b","ts":5})", std::nullopt},
      {R"({"nick":"a","body":"b"})", std::nullopt},
      {R"({"nick":"a","body":"b","ts":-1})", std::nullopt},
      {R"({"nick":"a","body":"b","ts":1.0})", std::nullopt},
      {R"({"nick":"a","body":"b","ts":18446744073709551616})", std::nullopt},
      {R"({"nick":1,"body":"b","ts":5})", std::nullopt},
      {R"({"nick":"a","body":"b","ts":5,"reply":["n"]})", std::nullopt},
      {R"({"nick":"a","body":"b","ts":5,"reply":["n","s","t"]})", std::nullopt},
      {R"({"nick":"a","body":"b","ts":5,"reply":["n",2]})", std::nullopt},
      {R"({"nick":"a","body":"b","ts":5,"reply":"n"})", std::nullopt},
      {R"({"nick":"a","body":"b","ts":5} x)", std::nullopt},
      {R"({"nick":"a","body":"b","ts":5}{})", std::nullopt},
      {R"(["a","b"])", std::nullopt},
      {R"(["a","b",5,null,1])", std::nullopt},
      {R"("a")", std::nullopt},
      {"", std::nullopt},
      {R"({"nick":"a","body":"b","ts":5)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_rec(c.line), c.expected);
  }
}

// A newline ends a line and does not start another: "a\n" is one line, "\n" is one empty line and
// an empty text has none.
TEST(HistoryRecord, SplitLines) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    V lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\rb\r", {"a\rb\r"}},  // a "\r" counts only before "\n"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(history::split_lines(c.text), c.lines);
  }
}

TEST(HistoryReadFile, ReplacesInvalidUtf8LikePython) {
  tal_test::ScratchDir dir;
  // Cut-off sequences, surrogates, overlong forms and values past U+10FFFF. What can differ
  // between decoders is how many replacement characters each gives and whether a valid byte after
  // the damage, like the \x41 here, survives.
  const std::string samples[] = {
      "plain", "\xff", "a\xc3", "\xe2\x82", "\xe2\x82\x41", "\xf0\x9f\x98", "\xed\xa0\x80", "\xc0\xaf",
      "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\x80\x80", "ок\xd0", "\xe0\x80\x80", "\xf0\x80\x80\x80",
      "\xef\xbf\xbf\xf0\x9f\x98\x80",
  };
  std::string in;
  for (const auto& s : samples) in += to_hex(s) + "\n";
  tal_test::write_file(dir.path() / "in.txt", in);
  const auto py = tal_test::run_python(tal_test::oracle_script(),
                                       "lossy '" + (dir.path() / "in.txt").string() + "' '" + (dir.path() / "out.txt").string() + "'");
  ASSERT_EQ(py.status, 0) << py.out;
  const std::string oracle = tal_test::read_file(dir.path() / "out.txt");
  // The lines are views into oracle, so that string must outlive them.
  const auto expected = history::split_lines(oracle);
  // One line per sample, which also keeps expected[i] below in range.
  ASSERT_EQ(expected.size(), std::size(samples));
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    SCOPED_TRACE(to_hex(samples[i]));
    tal_test::write_file(dir.path() / "f", samples[i]);
    const auto text = history::read_file(dir.path() / "f");
    ASSERT_TRUE(text);
    EXPECT_EQ(to_hex(*text), expected[i]);
  }
  EXPECT_FALSE(history::read_file(dir.path() / "missing"));
  EXPECT_FALSE(history::read_file(dir.path()));  // a folder cannot be read as text
}

}  // namespace
