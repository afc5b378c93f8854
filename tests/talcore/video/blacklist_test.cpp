// The encoder blacklist is process-wide, so it has an executable of its own:
// a failing candidate is logged once, skipped from then on for any size,
// and creation falls back to E_FAIL when nothing is left.

#include <gtest/gtest.h>

#include "video/hevc.h"

namespace {

namespace hevc = video::hevc;

TEST(HevcBlacklist, ARefusedSizeBlacklistsNothing) {
  std::vector<std::string> log;
  auto e = hevc::create_encoder(321, 240, 30, 1'000'000, hevc::Codec::H264, {}, [&](std::string_view l) { log.emplace_back(l); });
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, platform::kCodecInvalidArg);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(hevc::encoder_blacklisted("libx264"));
  EXPECT_TRUE(hevc::create_encoder(320, 240, 30, 1'000'000, hevc::Codec::H264, {}, [](std::string_view) {}));
}

TEST(HevcBlacklist, AFailedEncoderIsNeverTriedAgain) {
  std::vector<std::string> log;
  int attempts = 0;
  auto failing = [&](const std::string&, const platform::EncoderConfig&)
      -> tl::expected<std::unique_ptr<platform::VideoEncoder>, hevc::Error> {
    ++attempts;
    return tl::unexpected(hevc::Error{0xC00D36B3u, "too big"});
  };
  auto sink = [&](std::string_view l) { log.emplace_back(l); };
  auto first = hevc::create_encoder(7680, 4320, 30, 50'000'000, hevc::Codec::Hevc, failing, sink);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, 0xC00D36B3u);  // the last candidate's own code
  EXPECT_EQ(log, std::vector<std::string>{"[hevc] «libx265» не завёлся: 0xC00D36B3 — в чёрный список"});
  EXPECT_TRUE(hevc::encoder_blacklisted("libx265"));
  log.clear();
  auto second = hevc::create_encoder(320, 240, 30, 1'000'000, hevc::Codec::Hevc, {}, sink);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, platform::kCodecFail);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(attempts, 1);
  // Another codec is not touched.
  EXPECT_TRUE(hevc::create_encoder(320, 240, 30, 1'000'000, hevc::Codec::H264, {}, sink));
}

}  // namespace
