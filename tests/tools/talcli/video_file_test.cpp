// The --send-video frame file: good records read back, each kind of bad
// record refused with its text.

#include <gtest/gtest.h>

#include <fstream>

#include "scratch.h"
#include "video_file.h"

namespace {

// Builds one record: a six-byte header, then `actual` payload bytes counting up from 1. `len` is
// only what the header claims, so a caller can make it disagree with the body, as in `record(5, 1,
// 1, 4)`.
std::vector<std::uint8_t> record(std::uint32_t len, std::uint8_t key, std::uint8_t codec, std::size_t actual) {
  // The length goes out low byte first: 5u << 20 becomes 0, 0, 0x50, 0.
  std::vector<std::uint8_t> r{std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(len >> 16), std::uint8_t(len >> 24), key, codec};
  for (std::size_t i = 0; i < actual; ++i) r.push_back(std::uint8_t(i + 1));
  return r;
}

TEST(VideoFile, Table) {
  tal_test::ScratchDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> error_has;  // none: reads
    std::size_t frames;
  };
  auto two = record(3, 1, 1, 3);
  auto b = record(2, 0, 2, 2);
  // Records follow one another with no separator, so the second is found only through the first
  // one's length.
  two.insert(two.end(), b.begin(), b.end());
  // "too long" has no body at all, yet expects the range error, so the length must be checked
  // before the body is looked for.
  const Case cases[] = {
      {"two frames", two, std::nullopt, 2},
      {"empty file", {}, std::nullopt, 0},
      {"cut header", {3, 0, 0}, "кадр 1 обрезан", 0},
      {"cut body", record(5, 1, 1, 4), "кадр 1 обрезан", 0},
      {"zero length", record(0, 1, 1, 0), "длина 0", 0},
      {"too long", record(5u << 20, 1, 1, 0), "вне 1–4 МиБ", 0},
      {"key flag 2", record(1, 2, 1, 1), "флаг ключевого 2", 0},
      {"codec 0", record(1, 1, 0, 1), "кодек 0", 0},
      {"codec 3", record(1, 1, 3, 1), "кодек 3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "frames.bin";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the read; opening it also truncates the previous case's file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    auto r = talcli::read_video_file(path.string());
    if (c.error_has) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(*c.error_has), std::string::npos) << r.error();
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), c.frames);
    if (c.frames == 2) {
      EXPECT_TRUE((*r)[0].key);
      EXPECT_EQ((*r)[0].codec, 1);
      EXPECT_EQ((*r)[0].data, (std::vector<std::uint8_t>{1, 2, 3}));
      EXPECT_FALSE((*r)[1].key);
      EXPECT_EQ((*r)[1].codec, 2);
    }
  }
  // A missing file is an error, while an empty one reads as zero frames.
  EXPECT_FALSE(talcli::read_video_file((dir.path() / "missing").string()));
}

// --video-out writes what --send-video reads.
TEST(VideoFile, RecordsRoundTrip) {
  tal_test::ScratchDir dir;
  const auto path = dir.path() / "out.bin";
  // 70'000 is 0x11170, so its length needs a third byte (0x70, 0x11, 0x01, 0).
  const std::vector<std::uint8_t> a{0, 0, 0, 1, 0x65}, b(70'000, 0x41);
  // Literal bytes pin the layout; a round trip alone would pass if writer and reader shared a
  // mistake.
  EXPECT_EQ(talcli::video_record(true, 1, a), (std::vector<std::uint8_t>{5, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0x65}));
  {
    std::ofstream f(path, std::ios::binary);
    for (const auto& r : {talcli::video_record(true, 1, a), talcli::video_record(false, 2, b)})
      f.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
  }
  auto frames = talcli::read_video_file(path.string());
  ASSERT_TRUE(frames) << frames.error();
  ASSERT_EQ(frames->size(), 2u);
  EXPECT_TRUE((*frames)[0].key);
  EXPECT_EQ((*frames)[0].data, a);
  EXPECT_FALSE((*frames)[1].key);
  EXPECT_EQ((*frames)[1].codec, 2);
  EXPECT_EQ((*frames)[1].data, b);
}

}  // namespace
