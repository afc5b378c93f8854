// Protected values: never on disk in clear, read back by the same user, and
// treated as absent (and logged by key name only) when they cannot be opened.

#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "state/settings/protected_value.h"

namespace {

namespace fs = std::filesystem;
using state::Settings;

// Two routes are used here. Settings::save and Settings::load work with the real key file, while
// the fixture's save and load go through protection_, whose key can be declared lost and whose
// calls can be counted. Both routes use the same settings.json, file().
class SettingsSecrets : public tal_test::SettingsTest {
 protected:
  fs::path key_file() const { return scratch_.path() / "xdg" / "TALVORIN" / "protect.key"; }
};

// Fills the token, the admin password and two channel passwords, with ASCII and Cyrillic text
// among them. Its values must stay the same as kSecretTexts.
Settings with_secrets() {
  Settings s = Settings::defaults();
  s.auth_token = "T0KEN-XYZ";
  s.admin_pass = "пароль-админа";
  s.channel_passwords = {{"general", "CHAN-PW-1"}, {"тайный", "CHAN-PW-2"}};
  return s;
}

// The byte searches look for these texts. A value changed in with_secrets() but not here would
// make a search pass without proving anything.
const char* kSecretTexts[] = {"T0KEN-XYZ", "пароль-админа", "CHAN-PW-1", "CHAN-PW-2"};

// Through Settings::save / Settings::load: the application-data folder and
// the real per-user key file under XDG_DATA_HOME.
TEST_F(SettingsSecrets, TokenIsProtectedOnDiskAndComesBack) {
  const Settings s = with_secrets();
  Settings::save(s);
  const std::string bytes = tal_test::read_file(file());
  // Searching an empty text finds no secret either, so the checks below mean something only once
  // the file has contents.
  ASSERT_FALSE(bytes.empty());
  for (const char* secret : kSecretTexts) EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  EXPECT_NE(bytes.find("\"auth_token\": \"dp1:"), std::string::npos);
  EXPECT_EQ(tal_test::mode_of(file()), 0600u);
  EXPECT_EQ(tal_test::mode_of(key_file()), 0600u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);

  // The comparison covers the whole record, so it also catches an ordinary field that was lost
  // beside the protected ones.
  EXPECT_TRUE(Settings::load() == s);
}

TEST_F(SettingsSecrets, LostKeyMakesTheSecretsAbsentAndIsLogged) {
  Settings s = with_secrets();
  s.nickname = "kept";
  Settings::save(s);
  // The key goes after the save, so settings.json still holds protected texts that nothing can
  // open any more.
  ASSERT_TRUE(fs::remove(key_file()));

  Settings got = Settings::load();
  // Absent takes a different form for each field: no value for the token, an empty string for the
  // admin password, and no entries at all for the channels rather than names with empty passwords.
  EXPECT_EQ(got.auth_token, std::nullopt);
  EXPECT_EQ(got.admin_pass, "");
  EXPECT_TRUE(got.channel_passwords.empty());
  EXPECT_EQ(got.nickname, "kept");  // the rest of the file stands
  EXPECT_FALSE(fs::exists(key_file()));  // a load never makes a new key

  // this-> is needed because the local variable named log already hides the method inside its own
  // initializer.
  const std::string log = this->log();
  EXPECT_NE(log.find("[start] settings.json: защищённое значение auth_token"), std::string::npos) << log;
  EXPECT_NE(log.find("значение admin_pass"), std::string::npos);
  EXPECT_NE(log.find("значение channel_passwords"), std::string::npos);
  for (const char* secret : kSecretTexts) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(SettingsSecrets, ClearValuesOfAnOlderFileAreReadAndThenProtected) {
  tal_test::write_file(file(), R"({"jitter_migrated": true, "echo_migrated": true, "auth_token": "CLEAR-TOK",
    "admin_pass": "CLEAR-ADM", "channel_passwords": {"g": "CLEAR-CH"}})");
  // Values without the dp1: prefix pass through the load unchanged. The save that follows is what
  // turns them into protected text.
  auto got = load();
  ASSERT_EQ(got.source, state::SettingsLoad::Source::File);
  EXPECT_EQ(got.settings.auth_token, "CLEAR-TOK");
  EXPECT_EQ(got.settings.admin_pass, "CLEAR-ADM");
  EXPECT_EQ(got.settings.channel_passwords.at("g"), "CLEAR-CH");
  ASSERT_TRUE(save(got.settings));
  const std::string bytes = tal_test::read_file(file());
  for (const char* clear : {"CLEAR-TOK", "CLEAR-ADM", "CLEAR-CH"}) EXPECT_EQ(bytes.find(clear), std::string::npos);
  EXPECT_TRUE(load().settings == got.settings);
}

TEST_F(SettingsSecrets, AnotherAccountsValuesDoNotOpen) {
  ASSERT_TRUE(save(with_secrets()));
  // load() would use the fixture's own protection, so load_settings is called directly with a
  // second one. Source::File shows that values which do not open leave the file itself accepted.
  platform::fake::FakeDataProtection other_user(2);
  auto got = state::load_settings(folder(), other_user);
  EXPECT_EQ(got.source, state::SettingsLoad::Source::File);
  EXPECT_EQ(got.settings.auth_token, std::nullopt);
  EXPECT_TRUE(got.settings.channel_passwords.empty());
}

TEST_F(SettingsSecrets, DamagedProtectedTextIsAbsentNotGarbage) {
  // Each text starts with dp1:, so none may pass as a clear token. They are a bare prefix, four
  // exclamation marks, a short run and a longer run. Each must give no token while the nickname
  // after it is still read.
  for (const char* token : {"dp1:", "dp1:!!!!", "dp1:AAAA", "dp1:AQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    SCOPED_TRACE(token);
    tal_test::write_file(file(), std::string(R"({"jitter_migrated": true, "echo_migrated": true, "auth_token": ")") +
                                     token + R"(", "nickname": "n"})");
    auto got = load();
    EXPECT_EQ(got.source, state::SettingsLoad::Source::File);
    EXPECT_EQ(got.settings.auth_token, std::nullopt);
    EXPECT_EQ(got.settings.nickname, "n");
  }
}

TEST_F(SettingsSecrets, NoProtectionMeansNoWriteNeverClearText) {
  ASSERT_TRUE(save(Settings::defaults()));
  const std::string before = tal_test::read_file(file());
  // From here protecting fails. The earlier save left a good file, so an unchanged copy on disk
  // proves that the refused save did not touch it.
  protection_.set_key_lost(true);
  EXPECT_FALSE(save(with_secrets()));
  EXPECT_EQ(tal_test::read_file(file()), before);
  EXPECT_FALSE(fs::exists(folder() / "settings.json.tmp"));
  EXPECT_NE(log().find("[start] settings.json не записан: не удалось защитить значение"), std::string::npos);
  // Nothing secret to protect: the save goes through without the key.
  Settings plain = Settings::defaults();
  plain.nickname = "plain";
  EXPECT_TRUE(save(plain));
}

// Empty is not the same as absent: the token must come back as an empty string and the channel
// "open" must keep its entry. The key stays lost for the load too, so neither direction may depend
// on it.
TEST_F(SettingsSecrets, EmptySecretsAreWrittenPlainAndNeedNoKey) {
  Settings s = Settings::defaults();
  s.channel_passwords = {{"open", ""}};
  s.auth_token = "";
  protection_.set_key_lost(true);
  ASSERT_TRUE(save(s));
  EXPECT_EQ(protection_.protect_calls(), 0);
  EXPECT_TRUE(load().settings == s);
}

TEST(ProtectedValue, ClearTextPassesAndProtectedTextRoundTrips) {
  platform::fake::FakeDataProtection p;
  EXPECT_EQ(state::unprotect_text(p, "plain").value(), "plain");
  // Lengths 1, 2 and 3 follow one another, so an encoding that groups bytes by threes meets every
  // remainder. The length of 100 adds a longer text.
  for (std::string clear : {std::string("x"), std::string("ab"), std::string("abc"), std::string(100, 'q')}) {
    auto text = state::protect_text(p, clear);
    ASSERT_TRUE(text);
    EXPECT_TRUE(state::looks_protected(*text));
    EXPECT_EQ(state::unprotect_text(p, *text).value(), clear);
  }
}

}  // namespace
