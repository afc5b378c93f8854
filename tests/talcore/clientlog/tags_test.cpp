#include "clientlog/tags.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The string literals of a C++ text that open with a hand-written tag
// ("[name] "), each as "line: literal"; comments, character literals and raw
// strings are passed over.
std::vector<std::string> hand_written_tags(std::string_view text) {
  std::vector<std::string> found;
  std::size_t i = 0, line = 1;
  auto count_lines = [&](std::size_t from, std::size_t to) {
    line += static_cast<std::size_t>(std::count(text.begin() + from, text.begin() + to, '\n'));
  };
  while (i < text.size()) {
    const char c = text[i];
    if (text.substr(i, 2) == "//") {
      const std::size_t end = std::min(text.find('\n', i), text.size());
      i = end;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = std::min(text.find("*/", i + 2), text.size() - 2) + 2;
      count_lines(i, end);
      i = end;
    } else if (c == 'R' && i + 1 < text.size() && text[i + 1] == '"') {
      const std::size_t open = text.find('(', i);
      const std::string close = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = std::min(text.find(close, open), text.size() - close.size()) + close.size();
      count_lines(i, end);
      i = end;
    } else if (c == '\'' && i > 0 && std::isalnum(static_cast<unsigned char>(text[i - 1]))) {
      ++i;  // a digit separator
    } else if (c == '\'' || c == '"') {
      std::size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      const std::string_view body = text.substr(i + 1, j - i - 1);
      if (c == '"' && body.size() > 3 && body[0] == '[') {
        const std::size_t close = body.find("] ");
        const bool name = close != std::string_view::npos && close > 1 &&
                          std::all_of(body.begin() + 1, body.begin() + static_cast<std::ptrdiff_t>(close), [](char ch) {
                            // Latin small letters, digits, '-', or a word in Cyrillic
                            return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                                   (static_cast<unsigned char>(ch) & 0x80) != 0;
                          });
        if (name) found.push_back(fmt::format("{}: \"{}\"", line, body.substr(0, close + 2)));
      }
      count_lines(i, j);
      i = j + 1;
    } else {
      if (c == '\n') ++line;
      ++i;
    }
  }
  return found;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The product's sources under `folder` (tests live elsewhere).
std::vector<fs::path> sources_under(const std::string& folder) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(fs::path(TAL_TEST_SOURCE_DIR) / folder)) {
    const auto ext = e.path().extension();
    if (e.is_regular_file() && (ext == ".h" || ext == ".cpp")) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(LogTags, ScanFindsHandWrittenTagsOnlyInCode) {
  struct Case {
    const char* text;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {R"x(log("[net] ушёл");)x", {"1: \"[net] \""}},
      {R"x(a = "x";
f("[video-tx] {}", n);)x", {"2: \"[video-tx] \""}},
      {R"x(// "[net] в комментарии"
/* "[net] и здесь"
*/ g("[xyz] свой");)x", {"3: \"[xyz] \""}},
      {R"x(char q = '"'; s("[net] после кавычки");)x", {"1: \"[net] \""}},
      {R"x(int n = 1'000; s("[net] после разделителя");)x", {"1: \"[net] \""}},
      {R"x(s(R"([net] сырой)"); s("[Net] большими"); s("[net]без пробела"); s("[] пусто");)x", {}},
      {R"x(s("\"[net] \" внутри"); s("путь [net] в середине");)x", {}},
      {R"x(s("[канал] возврат");)x", {"1: \"[канал] \""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hand_written_tags(c.text), c.found);
  }
}

TEST(LogTags, NoLogLineWritesItsTagByHand) {
  std::vector<std::string> found;
  for (const char* folder : {"talcore", "protocol", "tools", "client"})
    for (const auto& p : sources_under(folder)) {
      if (p.filename() == "tags.h") continue;
      for (const auto& hit : hand_written_tags(read_all(p)))
        found.push_back(fs::relative(p, TAL_TEST_SOURCE_DIR).string() + ":" + hit);
    }
  EXPECT_TRUE(found.empty()) << "write these with clientlog::tagged<clientlog::tags::k…, \"…\">():\n"
                             << fmt::format("{}", fmt::join(found, "\n"));
}

// The constant a tag is written with: "[video-net-tx]" is tags::kVideoNetTx;
// the one tag in Russian has a Latin name.
std::string constant_of(std::string_view tag) {
  if (tag == "[канал]") return "tags::kChannel";
  std::string constant = "tags::k";
  bool upper = true;
  for (char ch : tag.substr(1, tag.size() - 2)) {
    if (ch == '-') {
      upper = true;
      continue;
    }
    constant += upper ? static_cast<char>(ch - 'a' + 'A') : ch;
    upper = false;
  }
  return constant;
}

// The table holds the tags in use and no other: each is written somewhere,
// through its constant (or, in a test's expectation, as its text).
TEST(LogTags, EveryTagOfTheTableIsInUse) {
  std::string all;
  for (const char* folder : {"talcore", "protocol", "tools", "client"})
    for (const auto& p : sources_under(folder))
      if (p.filename() != "tags.h") all += read_all(p);
  for (std::string_view tag : clientlog::tags::kAll) {
    SCOPED_TRACE(std::string(tag));
    const std::string constant = constant_of(tag);
    const bool used = all.find(constant + ",") != std::string::npos ||
                      all.find("\"" + std::string(tag) + " ") != std::string::npos;
    EXPECT_TRUE(used) << "not used: " << constant;
  }
}

// A tag written by hand anywhere in the client (NoLogLineWritesItsTagByHand
// refuses it) would at least have to be one of the table's.
TEST(LogTags, EveryTagTheClientWritesByHandIsInTheTable) {
  for (const auto& p : sources_under("client"))
    for (const auto& hit : hand_written_tags(read_all(p))) {
      const std::size_t open = hit.find("\"[") + 1, close = hit.find("] ", open);
      const std::string_view tag = std::string_view(hit).substr(open, close + 1 - open);
      EXPECT_NE(std::find(clientlog::tags::kAll.begin(), clientlog::tags::kAll.end(), tag), clientlog::tags::kAll.end())
          << fs::relative(p, TAL_TEST_SOURCE_DIR).string() << ":" << hit;
    }
}

TEST(LogTags, TableHasNoTagTwice) {
  std::vector<std::string_view> sorted(clientlog::tags::kAll.begin(), clientlog::tags::kAll.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// The joined line is the bytes the literal gave, zero-terminated, and fmt
// still takes it as a format string.
TEST(LogTags, TaggedLineIsTheLiteralsBytes) {
  constexpr const char* line = clientlog::tagged<clientlog::tags::kVideoNetTx, "кадров={} «ю»">();
  EXPECT_STREQ(line, "[video-net-tx] кадров={} «ю»");
  EXPECT_EQ(std::strlen(line), std::strlen("[video-net-tx] кадров={} «ю»"));
  EXPECT_EQ(fmt::format(clientlog::tagged<clientlog::tags::kNet, "вход {} из {}">(), 1, 2), "[net] вход 1 из 2");
  constexpr std::string_view split = clientlog::tagged<clientlog::tags::kStart, "a; "
                                                                                 "b">();
  EXPECT_EQ(split, "[start] a; b");
  // One storage per line: the same line twice is the same pointer.
  constexpr const char* once = clientlog::tagged<clientlog::tags::kNet, "x">();
  constexpr const char* again = clientlog::tagged<clientlog::tags::kNet, "x">();
  EXPECT_EQ(once, again);
}

}  // namespace
