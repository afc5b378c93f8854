// What the save does around a file the load rejected, and where the load
// looks when settings.json is missing.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "settings_fixture.h"
#include "state/settings/settings_reader.h"

namespace {

namespace fs = std::filesystem;
using state::Settings;
using Source = state::SettingsLoad::Source;

class SettingsRecovery : public tal_test::SettingsTest {
 protected:
  fs::path bad() const { return folder() / "settings.json.bad"; }
  fs::path tmp() const { return folder() / "settings.json.tmp"; }
  std::size_t count_in_log(const std::string& needle) const {
    const std::string all = log();
    std::size_t n = 0;
    for (std::size_t p = all.find(needle); p != std::string::npos; p = all.find(needle, p + 1)) ++n;
    return n;
  }
};

const std::string kRejected = R"({"nickname": "mine", "auth_token": "dp1:AAAA", "jitter_ms": 60.5})";

TEST_F(SettingsRecovery, FirstSaveAfterARejectedLoadKeepsTheFileAsBad) {
  tal_test::write_file(file(), kRejected);
  auto got = load();
  ASSERT_EQ(got.source, Source::Rejected);
  EXPECT_EQ(got.writes, 0);
  EXPECT_EQ(tal_test::read_file(file()), kRejected);
  EXPECT_FALSE(fs::exists(bad()));
  EXPECT_EQ(count_in_log("settings.json.bad"), 0u);  // nothing during the load

  Settings s = got.settings;
  s.nickname = "new";
  ASSERT_TRUE(save(s));
  EXPECT_EQ(tal_test::read_file(bad()), kRejected);
  EXPECT_EQ(load().settings.nickname, "new");
  EXPECT_EQ(count_in_log("[start] settings.json не прочитан при запуске; прежний файл сохранён как settings.json.bad"),
            1u);

  // Later saves replace settings.json only.
  s.nickname = "newer";
  ASSERT_TRUE(save(s));
  EXPECT_EQ(tal_test::read_file(bad()), kRejected);
  EXPECT_EQ(count_in_log("settings.json.bad"), 1u);
}

// A settings.json past the size cap is damaged: not parsed, said in the
// log, defaults used, and kept aside by the first save like any rejected
// file. A file of exactly the cap is still read; an oversized .tmp is not
// taken either.
TEST_F(SettingsRecovery, OversizedFileIsRejectedLoggedAndKeptAside) {
  // Valid JSON all through: only its size is wrong with it.
  auto padded = [](std::size_t total) {
    const std::string head = R"({"nickname": "mine", "x_pad": ")";
    const std::string tail = "\"}";
    return head + std::string(total - head.size() - tail.size(), 'p') + tail;
  };
  {
    SCOPED_TRACE("exactly the cap");
    tal_test::write_file(file(), padded(state::kMaxSettingsFileBytes));
    auto got = load();
    EXPECT_EQ(got.source, Source::File);
    EXPECT_EQ(got.settings.nickname, "mine");
    EXPECT_EQ(count_in_log("больше предела"), 0u);
  }
  const std::string big = padded(state::kMaxSettingsFileBytes + 1);
  tal_test::write_file(file(), big);
  auto got = load();
  ASSERT_EQ(got.source, Source::Rejected);
  EXPECT_EQ(got.settings.nickname, Settings::defaults().nickname);
  EXPECT_EQ(got.writes, 0);
  EXPECT_EQ(count_in_log(fmt::format("[start] settings.json не прочитан: {} байт, больше предела в {} байт",
                                     big.size(), state::kMaxSettingsFileBytes)),
            1u);
  ASSERT_TRUE(save(got.settings));
  EXPECT_TRUE(tal_test::read_file(bad()) == big);
  EXPECT_EQ(load().source, Source::File);
  // 50 MB, as found in the field: refused without reading it.
  tal_test::write_file(file(), std::string(50'000'000, ' '));
  EXPECT_EQ(load().source, Source::Rejected);
  EXPECT_EQ(count_in_log("[start] settings.json не прочитан: 50000000 байт, больше предела"), 1u);
  // With settings.json missing, an oversized .tmp is no fallback.
  fs::remove(file());
  tal_test::write_file(tmp(), big);
  EXPECT_EQ(load().source, Source::Defaults);
}

TEST_F(SettingsRecovery, SaveThatCannotKeepTheRejectedFileWritesNothing) {
  tal_test::write_file(file(), kRejected);
  fs::create_directories(bad() / "occupied");  // rename(2) cannot replace a non-empty folder
  ASSERT_EQ(load().source, Source::Rejected);
  EXPECT_FALSE(save(Settings::defaults()));
  EXPECT_EQ(tal_test::read_file(file()), kRejected);
  EXPECT_EQ(count_in_log("его не удалось сохранить как settings.json.bad"), 1u);
  // Once the way is clear, the next save keeps it after all.
  fs::remove_all(bad());
  ASSERT_TRUE(save(Settings::defaults()));
  EXPECT_EQ(tal_test::read_file(bad()), kRejected);
}

TEST_F(SettingsRecovery, OneGenerationOfBadFile) {
  tal_test::write_file(bad(), "older bad");
  tal_test::write_file(file(), "{broken");
  ASSERT_EQ(load().source, Source::Rejected);
  ASSERT_TRUE(save(Settings::defaults()));
  EXPECT_EQ(tal_test::read_file(bad()), "{broken");
  EXPECT_FALSE(fs::exists(folder() / "settings.json.bad.1"));
}

TEST_F(SettingsRecovery, AcceptedLoadClearsTheMemoryOfAnEarlierRejection) {
  tal_test::write_file(file(), "{broken");
  ASSERT_EQ(load().source, Source::Rejected);
  ASSERT_TRUE(save(Settings::defaults()));  // keeps {broken as .bad
  fs::remove(bad());
  ASSERT_EQ(load().source, Source::File);
  ASSERT_TRUE(save(Settings::defaults()));
  EXPECT_FALSE(fs::exists(bad()));
}

TEST_F(SettingsRecovery, MissingFileWithAParsableTemporaryFileLoadsThat) {
  Settings s = Settings::defaults();
  s.nickname = "from tmp";
  ASSERT_TRUE(save(s));
  fs::rename(file(), tmp());  // as if the last save stopped before its rename
  auto got = load();
  EXPECT_EQ(got.source, Source::TemporaryFile);
  EXPECT_EQ(got.settings.nickname, "from tmp");
  EXPECT_NE(log().find("[start] settings.json нет; настройки прочитаны из settings.json.tmp"), std::string::npos);
}

TEST_F(SettingsRecovery, UnparsableTemporaryFileIsIgnored) {
  tal_test::write_file(tmp(), R"({"nickname": "half)");
  auto got = load();
  EXPECT_EQ(got.source, Source::Defaults);
  EXPECT_TRUE(got.settings == Settings::defaults());
  ASSERT_TRUE(save(got.settings));
  EXPECT_FALSE(fs::exists(bad()));  // a half-written temporary file is not kept
}

TEST_F(SettingsRecovery, TemporaryFileIsNotUsedWhileSettingsJsonExists) {
  tal_test::write_file(tmp(), R"({"nickname": "tmp"})");
  tal_test::write_file(file(), "{broken");
  auto got = load();
  EXPECT_EQ(got.source, Source::Rejected);
  EXPECT_TRUE(got.settings == Settings::defaults());
}

TEST_F(SettingsRecovery, SaveCreatesTheMissingFolder) {
  fs::remove_all(scratch_.path() / "TALVORIN");
  ASSERT_TRUE(save(Settings::defaults()));
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(SettingsRecovery, FailedMoveLeavesTheOldFileAndTheNewRecordInTmp) {
  fs::remove(file());
  fs::create_directories(file() / "blocker");  // rename(2) cannot replace a non-empty folder
  Settings s = Settings::defaults();
  s.nickname = "survivor";
  EXPECT_FALSE(save(s));
  EXPECT_TRUE(fs::is_directory(file() / "blocker"));  // never deleted first
  auto staged = state::parse_settings(tal_test::read_file(tmp()), Settings::defaults());
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->settings.nickname, "survivor");
}

}  // namespace
