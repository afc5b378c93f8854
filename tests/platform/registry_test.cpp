// The Internet Settings store: the same contract for the in-memory fake and
// the file-backed store, and what only the file store does (survive a
// restart, refuse a damaged file, record announcements on disk).

#include <gtest/gtest.h>

#include <functional>

#include "fake/fake_registry.h"
#include "linux/file_registry.h"
#include "support/scratch.h"

using namespace platform;

namespace {

namespace fs = std::filesystem;

// A plain atomic writer for the tests (the program passes its own helper).
tl::expected<void, std::string> write_atomically(const fs::path& file, std::string_view bytes) {
  // The bytes go to a sibling file with .tmp added, and the rename then puts it in place in one
  // step, so a reader of the target sees the old content or the new, not a half-written file. A
  // failed rename comes back as the error message.
  fs::path tmp = file;
  tmp += ".tmp";
  tal_test::write_file(tmp, std::string(bytes));
  std::error_code ec;
  fs::rename(tmp, file, ec);
  if (ec) return tl::unexpected(ec.message());
  return {};
}

// One store under test: the name becomes the test's suffix, and make builds a fresh store for each
// test, given that test's scratch directory.
struct StoreCase {
  const char* name;
  std::function<std::shared_ptr<Registry>(const fs::path& dir)> make;
};

class RegistryContract : public ::testing::TestWithParam<StoreCase> {
 protected:
  tal_test::ScratchDir dir;
  // Must stay declared after dir: members are initialised in declaration order, and this
  // initialiser already uses the directory's path.
  std::shared_ptr<Registry> reg = GetParam().make(dir.path());
};

// Takes ints so that character literals and hex values mix in one list without narrowing errors;
// each is cut to its low 8 bits.
std::vector<std::uint8_t> b(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

}  // namespace

TEST_P(RegistryContract, StringsAreUtf16WithANulAndDwordsLittleEndian) {
  auto key = reg->open_internet_settings();
  ASSERT_TRUE(key) << key.error().text;
  ASSERT_TRUE((*key)->set_string("AutoConfigURL", "h:ж"));
  ASSERT_TRUE((*key)->set_dword("ProxyEnable", 0x01020304));
  auto s = (*key)->query_value("AutoConfigURL");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type, kRegSz);
  // ж is U+0436, stored low byte first as 36 04. With h and the colon that makes three 16-bit
  // units, and the two-byte terminator brings the value to 8 bytes.
  EXPECT_EQ(s->bytes, b({'h', 0, ':', 0, 0x36, 0x04, 0, 0}));
  auto d = (*key)->query_value("ProxyEnable");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (RegValue{kRegDword, b({4, 3, 2, 1})}));
}

TEST_P(RegistryContract, AbsentValuesAndDeletes) {
  auto key = reg->open_internet_settings();
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)->query_value("ProxyServer").error().code, PlatformError::Code::RegValueMissing);
  EXPECT_EQ((*key)->delete_value("ProxyServer").error().code, PlatformError::Code::RegValueMissing);
  ASSERT_TRUE((*key)->set_string("ProxyServer", "a:1"));
  EXPECT_TRUE((*key)->delete_value("ProxyServer"));
  EXPECT_FALSE((*key)->query_value("ProxyServer"));
}

TEST_P(RegistryContract, AnnouncementsAreNotAnError) {
  reg->internet_set_option(InternetOption::SettingsChanged);
  reg->internet_set_option(InternetOption::Refresh);
  EXPECT_TRUE(reg->open_internet_settings());
}

INSTANTIATE_TEST_SUITE_P(
    Stores, RegistryContract,
    ::testing::Values(StoreCase{"Fake", [](const fs::path&) { return std::make_shared<fake::FakeRegistry>(); }},
                      StoreCase{"File",
                                [](const fs::path& dir) {
                                  // The inner lambda copies dir, because the store calls it after
                                  // this factory has returned and a reference to the parameter
                                  // could dangle.
                                  return std::shared_ptr<Registry>(linux_backend::make_file_registry(
                                      [dir] { return dir / "registry" / "internet-settings.json"; },
                                      write_atomically));
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakeRegistry, SwitchesAndRecords) {
  fake::FakeRegistry reg;
  // Plants a value of type 12 that set_string and set_dword would not produce; the read must
  // answer RegInvalidData rather than hand the bytes over.
  reg.put_raw("Odd", RegValue{12, b({1})});
  auto key = reg.open_internet_settings();
  ASSERT_TRUE(key);
  EXPECT_EQ((*key)->query_value("Odd").error().code, PlatformError::Code::RegInvalidData);
  reg.fail_writes_to("ProxyServer");
  EXPECT_EQ((*key)->set_string("ProxyServer", "x").error().code, PlatformError::Code::RegIo);
  reg.set_key_missing(true);
  EXPECT_EQ(reg.open_internet_settings().error().code, PlatformError::Code::RegKeyMissing);
  // Announcements are still recorded while the key is switched to missing.
  reg.internet_set_option(InternetOption::SettingsChanged);
  EXPECT_EQ(reg.notifications(), std::vector<InternetOption>{InternetOption::SettingsChanged});
}

TEST(FileRegistry, ValuesSurviveARestartAndAnnouncementsAreRecorded) {
  tal_test::ScratchDir dir;
  const fs::path file = dir.path() / "registry" / "internet-settings.json";
  {
    // The inner scope destroys this store before the second one is made, so the value read below
    // can only have come from the file.
    auto reg = linux_backend::make_file_registry([&] { return file; }, write_atomically);
    auto key = reg->open_internet_settings();
    ASSERT_TRUE(key);  // no file yet: an empty key
    ASSERT_TRUE((*key)->set_string("ProxyServer", "corp.test:3128"));
    reg->internet_set_option(InternetOption::SettingsChanged);
    reg->internet_set_option(InternetOption::Refresh);
  }
  auto again = linux_backend::make_file_registry([&] { return file; }, write_atomically);
  auto key = again->open_internet_settings();
  ASSERT_TRUE(key);
  auto v = (*key)->query_value("ProxyServer");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->bytes, utf16le_with_nul("corp.test:3128"));
  // One decimal number per line in call order: 39 for SettingsChanged, then 37 for Refresh.
  EXPECT_EQ(tal_test::read_file(dir.path() / "registry" / "internet-settings.json.notify"), "39\n37\n");
}

TEST(MakeRegistry, StoresTheKeyInTheDataFolderItAsksForEachTime) {
  tal_test::ScratchDir dir;
  fs::path folder = dir.path() / "first";
  int writes = 0;
  RegistryStore store;
  // Captures folder by reference, so the reassignment below reaches the store without rebuilding
  // it. folder and writes are declared before reg and so outlive it.
  store.data_folder = [&] { return folder; };
  store.write_file = [&](const fs::path& file, std::string_view bytes) {
    ++writes;
    return write_atomically(file, bytes);
  };
  auto reg = make_registry(std::move(store));
  auto key = reg->open_internet_settings();
  ASSERT_TRUE(key);
  ASSERT_TRUE((*key)->set_dword("ProxyEnable", 1));
  // Opening the key writes nothing; the one set causes exactly one write.
  EXPECT_EQ(writes, 1);
  const std::string first = tal_test::read_file(dir.path() / "first" / "registry" / "internet-settings.json");
  EXPECT_NE(first.find("ProxyEnable"), std::string::npos) << first;

  // The folder moves: the same key now reads and writes the new place.
  folder = dir.path() / "second";
  // The second folder has no store file yet, which reads as an empty key, not as an I/O error.
  EXPECT_EQ((*key)->query_value("ProxyEnable").error().code, PlatformError::Code::RegValueMissing);
  ASSERT_TRUE((*key)->set_string("ProxyServer", "corp.test:3128"));
  // Still one write per set: the failed query above added none.
  EXPECT_EQ(writes, 2);
  EXPECT_TRUE(fs::exists(dir.path() / "second" / "registry" / "internet-settings.json"));
  EXPECT_EQ(tal_test::read_file(dir.path() / "first" / "registry" / "internet-settings.json"), first);
}

TEST(FileRegistry, DamagedStoreIsNeitherOpenedNorOverwritten) {
  tal_test::ScratchDir dir;
  const fs::path file = dir.path() / "internet-settings.json";
  // In order: text that does not parse, valid JSON whose root is an array, a data string of zz,
  // and a negative type.
  for (const char* bad : {"{not json", "[]", "{\"Internet Settings\": {\"ProxyEnable\": {\"type\": 4, \"data\": \"zz\"}}}",
                          "{\"Internet Settings\": {\"ProxyEnable\": {\"type\": -1, \"data\": \"00\"}}}"}) {
    SCOPED_TRACE(bad);
    tal_test::write_file(file, bad);
    auto reg = linux_backend::make_file_registry([&] { return file; }, write_atomically);
    auto key = reg->open_internet_settings();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().code, PlatformError::Code::RegInvalidData);
    // A refused open must leave the damaged bytes as they were, not replace them with an empty
    // store.
    EXPECT_EQ(tal_test::read_file(file), bad);
  }
}

TEST(FileRegistry, ValuesWrittenByAnotherInstanceAreSeenByAnOpenKey) {
  tal_test::ScratchDir dir;
  const fs::path file = dir.path() / "s.json";
  auto a = linux_backend::make_file_registry([&] { return file; }, write_atomically);
  // Not named b, which would hide the byte helper of that name.
  auto b2 = linux_backend::make_file_registry([&] { return file; }, write_atomically);
  auto ka = a->open_internet_settings();
  auto kb = b2->open_internet_settings();
  // Both keys are open before the write, so the check below fails if a key keeps the values it saw
  // when opened.
  ASSERT_TRUE(ka && kb);
  ASSERT_TRUE((*kb)->set_dword("ProxyEnable", 1));
  EXPECT_TRUE((*ka)->query_value("ProxyEnable"));
}

TEST(Utf16le, SurrogatePairsAndInvalidBytes) {
  // 0x1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and its low ten, 0x200, give
  // DE00, each stored low byte first.
  EXPECT_EQ(utf16le_with_nul("\xF0\x9F\x98\x80"), b({0x3D, 0xD8, 0x00, 0xDE, 0, 0}));  // U+1F600
  // A byte that is not valid UTF-8 becomes U+FFFD, stored as FD FF.
  EXPECT_EQ(utf16le_with_nul("\xFF"), b({0xFD, 0xFF, 0, 0}));
  // Even an empty string yields the two-byte terminator.
  EXPECT_EQ(utf16le_with_nul(""), b({0, 0}));
}
