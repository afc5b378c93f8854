// The encoder blacklist is process-wide, so it has an executable of its own:
// a failing candidate is logged once, skipped from then on for any size,
// and creation falls back to E_FAIL when nothing is left.

#include <gtest/gtest.h>

#include "runtime/process_wide.h"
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

// The blacklist lives in the registry of process-wide values: a reset gives
// a test a process in which nothing has failed yet, so a refused encoder is
// tried again (before, only a new process could show that).
TEST(HevcBlacklist, ResetOfTheRegistryForgetsFailedEncoders) {
  int attempts = 0;
  auto failing = [&](const std::string&, const platform::EncoderConfig&)
      -> tl::expected<std::unique_ptr<platform::VideoEncoder>, hevc::Error> {
    ++attempts;
    return tl::unexpected(hevc::Error{0xC00D36B3u, "too big"});
  };
  auto quiet = [](std::string_view) {};
  runtime::reset_process_wide();
  ASSERT_FALSE(hevc::create_encoder(7680, 4320, 30, 50'000'000, hevc::Codec::Hevc, failing, quiet));
  ASSERT_TRUE(hevc::encoder_blacklisted("libx265"));
  EXPECT_EQ(attempts, 1);
  runtime::reset_process_wide();
  EXPECT_FALSE(hevc::encoder_blacklisted("libx265"));
  std::vector<std::string> log;
  ASSERT_FALSE(hevc::create_encoder(7680, 4320, 30, 50'000'000, hevc::Codec::Hevc, failing,
                                    [&](std::string_view l) { log.emplace_back(l); }));
  EXPECT_EQ(attempts, 2);  // tried again, and logged again
  EXPECT_EQ(log, std::vector<std::string>{"[hevc] «libx265» не завёлся: 0xC00D36B3 — в чёрный список"});
  runtime::reset_process_wide();  // leaves the other tests a clean list
}

}  // namespace
