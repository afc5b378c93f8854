// channel-prefs.json: the written form against Python's json module, the
// protected passwords, the tolerant reader, the one-time migration from the
// settings and which operations write.

#include "chanprefs/channel_prefs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake/fake_data_protection.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using chanprefs::ChannelPrefs;
using chanprefs::ServerChannelPrefs;

// Stand-in for servers::normalize_addr on the inputs used here: trim the
// blanks, add the default port when none is given.
std::string normalize(std::string_view addr) {
  // Only plain spaces are trimmed; a no-break space counts as text here, which matters in the
  // scope test.
  const auto b = addr.find_first_not_of(' ');
  // An empty or blank address stays empty and gets no port, so it can stand for "no server".
  if (b == std::string_view::npos) return {};
  // The length runs from the first to the last non-blank character: " b:5 " has b = 1 and the last
  // at 3, so 3 characters are taken.
  std::string s(addr.substr(b, addr.find_last_not_of(' ') - b + 1));
  if (s.find(':') == std::string::npos) s += ":7001";
  return s;
}

class ChannelPrefsTest : public ::testing::Test {
 protected:
  // Members are constructed in the order of their declaration, so scratch_ must stay declared
  // before appdata_, which reads its path. APPDATA leads the default path and the log into the
  // scratch folder.
  ChannelPrefsTest() : appdata_("APPDATA", scratch_.path().string()) {
    fs::create_directories(folder());
    // Tests start without a server and with nothing to migrate; each fills in only what it needs.
    settings_.last_server = "";
    settings_.subscribed.clear();
    settings_.last_channel.reset();
    settings_.channel_passwords.clear();
  }
  fs::path folder() const { return scratch_.path() / "TALVORIN"; }
  fs::path file() const { return folder() / "channel-prefs.json"; }
  std::string text() const { return tal_test::read_file(file()); }

  // Reads a fresh store from the file, as a new start of the client would. The settings go in by
  // reference, so the migration can empty their passwords, and the callback counts and copies what
  // it saves.
  ChannelPrefs load() {
    return ChannelPrefs::load_from(file(), settings_, protection_, normalize, [this](const state::Settings& s) {
      ++settings_saves_;
      saved_settings_ = s;
    });
  }

  std::string python_dump() {
    auto py = tal_test::run_python(tal_test::source_dir() / "tests/client/chanprefs/prefs_oracle.py",
                                   "dump '" + file().string() + "'");
    // A failing script is reported here, before its output is compared with anything.
    EXPECT_EQ(py.status, 0) << py.out;
    return py.out;
  }

  tal_test::ScratchDir scratch_;
  tal_test::EnvOverride appdata_;
  // Shared with the stores that load creates: losing the key here also reaches a store already
  // loaded, while a replaced object serves only later loads.
  std::shared_ptr<platform::fake::FakeDataProtection> protection_ =
      std::make_shared<platform::fake::FakeDataProtection>();
  state::Settings settings_;
  int settings_saves_ = 0;
  // Stays empty until the settings are saved, which tells "never saved" from "saved with
  // defaults".
  std::optional<state::Settings> saved_settings_;
};

TEST_F(ChannelPrefsTest, DefaultPathIsBesideTheSettings) {
  EXPECT_EQ(ChannelPrefs::default_path(), folder() / "channel-prefs.json");
}

TEST_F(ChannelPrefsTest, TwoScopesAreWrittenExactlyAsPythonPrintsThem) {
  ChannelPrefs p = load();  // migrated, empty
  // The strings cover what JSON must escape or pass through: quotes, a backslash, a tab, control
  // characters, Cyrillic and an emoji outside the 16-bit range. This scope goes in before
  // "a:7001", yet the file must list it after.
  p.servers["b:7001"] = ServerChannelPrefs{{"Штаб", "", "a\"b\\c", "tab\there", "ctl\x01\x1f", "😀"},
                                           "Штаб",
                                           std::nullopt,
                                           {{"Штаб", "секрет"}, {"A", "pw"}, {"ä", "x"}, {"Z", "z"}}};
  p.servers["a:7001"] = ServerChannelPrefs{{}, std::nullopt, "fav", {}};
  p.servers["Ω:1"] = ServerChannelPrefs{{"x"}, std::nullopt, std::nullopt, {}};
  ASSERT_TRUE(p.save().has_value());
  const std::string written = text();
  EXPECT_EQ(written, python_dump());
  // Keys are sorted, the indent is two spaces, a missing value is written as null and empty
  // containers stay on one line.
  EXPECT_TRUE(written.starts_with("{\n  \"migrated\": true,\n  \"servers\": {\n    \"a:7001\": {\n"
                                  "      \"favorite\": \"fav\",\n      \"last_channel\": null,\n"
                                  "      \"passwords\": {},\n      \"subscribed\": []\n    },\n    \"b:7001\""))
      << written;
  // No line break follows the last brace.
  EXPECT_TRUE(written.ends_with("}"));
  EXPECT_EQ(written.find("секрет"), std::string::npos);  // never in clear
  // Only the owner may read or write the file.
  EXPECT_EQ(tal_test::mode_of(file()), 0600u);
  // The temporary file must not outlive a successful save.
  EXPECT_FALSE(fs::exists(fs::path(file()) += ".tmp"));

  // Every password is stored protected and reads back in clear.
  const auto doc = nlohmann::json::parse(written);
  for (const auto& [name, value] : doc["servers"]["b:7001"]["passwords"].items())
    EXPECT_TRUE(value.get<std::string>().starts_with("dp1:")) << name;
  // Read back through a new store, so the comparison covers both the writer and the reader.
  ChannelPrefs again = load();
  EXPECT_EQ(again.servers, p.servers);
  EXPECT_TRUE(again.migrated);
}

TEST_F(ChannelPrefsTest, AClearTextPasswordIsAcceptedAndProtectedAtTheNextSave) {
  tal_test::write_file(file(), R"({"migrated": true, "servers": {"h:7001": {"passwords": {"A": "plain", "B": "dp1:AAAA"}}}})");
  // Selects the scope "h:7001", where the passwords lie. The file is already marked as migrated,
  // so loading rewrites nothing.
  settings_.last_server = "h";
  ChannelPrefs p = load();
  EXPECT_EQ(p.password("A"), "plain");
  EXPECT_EQ(p.password("B"), "dp1:AAAA");  // looks protected, does not open: taken as it stands
  // Any change would do: a save writes the whole store, and with it the password that was still in
  // clear.
  p.subscribe("A");
  const std::string written = text();
  EXPECT_EQ(written.find("plain"), std::string::npos) << written;
  EXPECT_EQ(load().password("A"), "plain");
  // The odd value is protected like any other text, so it comes back unchanged after the save.
  EXPECT_EQ(load().password("B"), "dp1:AAAA");
}

TEST_F(ChannelPrefsTest, ThePasswordsOfAnotherAccountStayAsStoredText) {
  ChannelPrefs p = load();
  // With no last server the scope is the empty string, so this is the entry that password() reads.
  p.servers[""].passwords["A"] = "pw";
  ASSERT_TRUE(p.save().has_value());
  // A fake with another key plays the part of a second account, which cannot open what the first
  // one protected.
  protection_ = std::make_shared<platform::fake::FakeDataProtection>(2);
  const auto other = load().password("A");
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, "pw");
  // The stored text is handed out as it stands, so a later save under this account does not lose
  // the entry.
  EXPECT_TRUE(other->starts_with("dp1:"));
}

TEST_F(ChannelPrefsTest, NothingIsWrittenWhenAPasswordCannotBeProtected) {
  ChannelPrefs p = load();
  // Puts a good file in place first, so there is something a failed save could damage.
  p.subscribe("keep");
  const std::string before = text();
  protection_->set_key_lost(true);
  // This change already tries to save and fails; the explicit save below shows that the failure is
  // reported.
  p.set_password("keep", "pw");
  EXPECT_FALSE(p.save().has_value());
  EXPECT_EQ(text(), before);
  EXPECT_EQ(p.password("keep"), "pw");  // the store in memory keeps the change
}

struct ReadCase {
  const char* what;
  std::string file;
  bool migrated;  // what the file says, before the migration
  std::map<std::string, ServerChannelPrefs> servers;
  bool kept_bad;
};

TEST_F(ChannelPrefsTest, TheReaderSkipsWhatItCannotUse) {
  // A field of the wrong type is dropped on its own and its neighbours stay; an entry that is a
  // number becomes an empty one. Names are not normalized while reading, and only the JSON value
  // true counts as migrated.
  const std::vector<ReadCase> cases = {
      {"mixed subscribed array", R"({"migrated":true,"servers":{"s":{"subscribed":["a",5,null,"b"]}}})", true,
       {{"s", {{"a", "b"}, {}, {}, {}}}}, false},
      {"numeric password skipped", R"({"migrated":true,"servers":{"s":{"passwords":{"x":"1","y":2}}}})", true,
       {{"s", {{}, {}, {}, {{"x", "1"}}}}}, false},
      {"entry that is a number", R"({"migrated":true,"servers":{"n":5}})", true, {{"n", {}}}, false},
      {"fields of other types", R"({"migrated":true,"servers":{"s":{"subscribed":"a","last_channel":3,"favorite":null,"passwords":[]}}})",
       true, {{"s", {}}}, false},
      {"strings are read", R"({"migrated":true,"servers":{"s":{"last_channel":"L","favorite":"F"}}})", true,
       {{"s", {{}, "L", "F", {}}}}, false},
      {"a later duplicate wins", R"({"migrated":true,"servers":{"s":{"favorite":"1"},"s":{"favorite":"2"}}})", true,
       {{"s", {{}, std::nullopt, "2", {}}}}, false},
      {"names are kept as written", R"({"migrated":true,"servers":{" H:1 ":{}}})", true, {{" H:1 ", {}}}, false},
      {"migrated as a string", R"({"migrated":"yes","servers":{}})", false, {}, false},
      {"servers not an object", R"({"migrated":true,"servers":[1]})", true, {}, false},
      {"not JSON", "{\"migrated\": tru", false, {}, true},
      {"root is an array", "[1,2]", false, {}, true},
      {"not UTF-8", "{\"migrated\":true,\"servers\":{\"\xff\":{}}}", false, {}, true},
      {"empty file", "", false, {}, false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A ".bad" file left by the previous case would make this one look as if it had been set aside
    // too.
    fs::remove(fs::path(file()) += ".bad");
    tal_test::write_file(file(), c.file);
    // No server is set, so the migration adds no entry and the servers can be compared with what
    // the reader found.
    ChannelPrefs p = load();
    EXPECT_EQ(p.servers, c.servers);
    // True even where the file said otherwise: by now the migration has run.
    EXPECT_TRUE(p.migrated);
    // A file the migration had to rewrite was rewritten; an accepted,
    // migrated one was left alone.
    EXPECT_EQ(p.saves_attempted(), c.migrated ? 0 : 1);
    // Text that does not parse, or whose root is no object, is set aside under ".bad"; an empty
    // file is simply replaced.
    EXPECT_EQ(fs::exists(fs::path(file()) += ".bad"), c.kept_bad);
    if (c.kept_bad) { EXPECT_EQ(tal_test::read_file(fs::path(file()) += ".bad"), c.file); }
    // With exceptions off, broken text gives a discarded value instead of a throw, so this fails
    // cleanly if no good file was left in place.
    EXPECT_EQ(nlohmann::json::parse(text(), nullptr, false).is_object(), true);
  }
}

TEST_F(ChannelPrefsTest, FirstStartMigratesTheSettingsAndDropsTheirPasswordCopy) {
  // The blanks and the missing port check that the migration files its data under the normalized
  // address.
  settings_.last_server = " 10.0.0.5 ";
  settings_.subscribed = {"Штаб", "Отдых"};
  settings_.last_channel = "Штаб";
  settings_.channel_passwords = {{"Штаб", "пароль"}};
  ChannelPrefs p = load();
  EXPECT_EQ(p.scope, "10.0.0.5:7001");
  EXPECT_TRUE(p.migrated);
  const ServerChannelPrefs expected{{"Штаб", "Отдых"}, "Штаб", std::nullopt, {{"Штаб", "пароль"}}};
  ASSERT_EQ(p.servers.size(), 1u);
  EXPECT_EQ(p.servers.at("10.0.0.5:7001"), expected);
  EXPECT_EQ(p.password("Штаб"), "пароль");
  // The file written by the migration has the same form as one written by save().
  EXPECT_EQ(text(), python_dump());
  EXPECT_EQ(text().find("пароль"), std::string::npos);
  const auto doc = nlohmann::json::parse(text());
  EXPECT_EQ(doc["migrated"], true);
  // The settings keep subscriptions and last channel but lose the password
  // copy, and are saved once.
  EXPECT_TRUE(settings_.channel_passwords.empty());
  EXPECT_EQ(settings_.subscribed.size(), 2u);
  EXPECT_EQ(settings_saves_, 1);
  ASSERT_TRUE(saved_settings_.has_value());
  EXPECT_TRUE(saved_settings_->channel_passwords.empty());
  // The next start does not migrate again.
  ChannelPrefs next = load();
  EXPECT_EQ(next.saves_attempted(), 0);
  // The second load gets the same data from the file alone.
  EXPECT_EQ(next.servers, p.servers);
}

TEST_F(ChannelPrefsTest, ARepeatedMigrationAddsOnlyWhatIsMissing) {
  // "yes" is not the JSON value true, so the migration runs again over an entry that already holds
  // data.
  tal_test::write_file(file(), R"({"migrated":"yes","servers":{"h:7001":{"subscribed":["A"],"last_channel":"A","passwords":{"A":"old"}}}})");
  settings_.last_server = "h";
  settings_.subscribed = {"B", "A", "B"};
  settings_.last_channel = "B";
  settings_.channel_passwords = {{"A", "new"}, {"B", "b"}};
  ChannelPrefs p = load();
  // What the file has wins: "A" keeps its place, its password "old" and the last channel. "B" is
  // added once although the settings list it twice, and brings its own password.
  const ServerChannelPrefs expected{{"A", "B"}, "A", std::nullopt, {{"A", "old"}, {"B", "b"}}};
  EXPECT_EQ(p.servers.at("h:7001"), expected);
  EXPECT_TRUE(settings_.channel_passwords.empty());
}

// Without a server there is no scope to put the old data in, but the mark is still written.
TEST_F(ChannelPrefsTest, AnEmptyServerMigratesNothingButMarksTheFile) {
  settings_.subscribed = {"A"};
  settings_.channel_passwords = {{"A", "pw"}};
  ChannelPrefs p = load();
  EXPECT_TRUE(p.servers.empty());
  EXPECT_EQ(p.scope, "");
  EXPECT_EQ(nlohmann::json::parse(text())["migrated"], true);
  EXPECT_EQ(settings_.channel_passwords.size(), 1u);  // kept nowhere else: stays
  EXPECT_EQ(settings_saves_, 0);
}

// The settings may lose their passwords only after the new file is safely written; otherwise the
// passwords would exist nowhere.
TEST_F(ChannelPrefsTest, AFailedMigrationSaveLeavesTheSettingsAlone) {
  settings_.last_server = "h";
  settings_.channel_passwords = {{"A", "pw"}};
  // Set before loading, so it is the migration's own save that fails.
  protection_->set_key_lost(true);
  ChannelPrefs p = load();
  EXPECT_TRUE(p.migrated);
  // With no file on disk the next start finds nothing marked as migrated and can try again from
  // the untouched settings.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(settings_.channel_passwords.size(), 1u);
  EXPECT_EQ(settings_saves_, 0);
}

TEST_F(ChannelPrefsTest, OnlyChangesWrite) {
  settings_.last_server = "h";
  // Loading already saves once for the migration, so the steps below count differences, not
  // totals.
  ChannelPrefs p = load();
  struct Step {
    const char* what;
    std::function<void()> run;
    int writes;
  };
  // The steps share one store and build on each other: a repeated step counts as no change only
  // because the one before it made the change.
  const std::vector<Step> steps = {
      {"subscribe", [&] { p.subscribe("A"); }, 1},
      {"subscribe again", [&] { p.subscribe("A"); }, 0},
      {"unsubscribe unknown", [&] { p.unsubscribe("Z"); }, 0},
      {"favourite on", [&] { p.toggle_favorite("A"); }, 1},
      {"favourite off", [&] { p.toggle_favorite("A"); }, 1},
      {"last channel", [&] { p.set_last_channel("A"); }, 1},
      {"same last channel", [&] { p.set_last_channel("A"); }, 0},
      {"password", [&] { p.set_password("A", "pw"); }, 1},
      {"same password", [&] { p.set_password("A", "pw"); }, 0},
      {"rename to itself", [&] { p.channel_renamed("A", "A"); }, 0},
      {"rename unknown", [&] { p.channel_renamed("Q", "R"); }, 0},
      {"forget unknown", [&] { p.channel_forgotten("Q"); }, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const int before = p.saves_attempted();
    s.run();
    // Counts attempts to save, so a needless write shows even when the file would come out the
    // same.
    EXPECT_EQ(p.saves_attempted() - before, s.writes);
  }
  EXPECT_FALSE(p.is_favorite("A"));
  EXPECT_TRUE(p.is_subscribed("A"));

  // An empty scope with no entry: no last channel and none to set is no change.
  p.scope = "";
  const int before = p.saves_attempted();
  // Clearing what was never set must not create an entry for the scope either.
  p.set_last_channel(std::nullopt);
  EXPECT_EQ(p.saves_attempted(), before);
  EXPECT_EQ(p.servers.count(""), 0u);
}

TEST_F(ChannelPrefsTest, RenameAndForgetMoveEverythingOnce) {
  settings_.last_server = "h";
  ChannelPrefs p = load();
  // One call subscribes the channel, makes it the last channel and keeps its password, as the
  // expected entry below shows.
  p.channel_joined("A", std::string("pw"));
  p.toggle_favorite("A");
  p.subscribe("B");
  int before = p.saves_attempted();
  p.channel_renamed("A", "C");
  // The name changes in four places but is written in one save, so the file never holds a
  // half-renamed channel.
  EXPECT_EQ(p.saves_attempted() - before, 1);
  // The new name takes the old one's place in the list, before "B".
  EXPECT_EQ(p.scope_entry(), (ServerChannelPrefs{{"C", "B"}, "C", "C", {{"C", "pw"}}}));
  EXPECT_EQ(load().servers.at("h:7001"), p.scope_entry());
  before = p.saves_attempted();
  p.channel_forgotten("C");
  EXPECT_EQ(p.saves_attempted() - before, 1);
  // Forgetting removes the subscription, last channel, favourite mark and password together, and
  // leaves "B" alone.
  EXPECT_EQ(p.scope_entry(), (ServerChannelPrefs{{"B"}, std::nullopt, std::nullopt, {}}));
  // Scopes are apart: another server sees none of it.
  p.scope = "other:1";
  EXPECT_FALSE(p.is_subscribed("B"));
  EXPECT_EQ(p.password("C"), std::nullopt);
}

TEST_F(ChannelPrefsTest, TheScopeFollowsTheServerInUseAndIsLogged) {
  settings_.last_server = "a";
  ChannelPrefs p = load();
  // Taken after loading, so the migration's save is not counted against the scope changes.
  const int saves = p.saves_attempted();
  struct Step {
    const char* snapshot;
    const char* last_server;
    const char* scope;
  } steps[] = {
      {"", "a", "a:7001"},          // unchanged: nothing logged
      {" b:5 ", "a", "b:5"},        // the snapshot's server wins
      {"\u00A0", "c", "c:7001"},    // a blank snapshot address falls back to the setting
      {"", "", "c:7001"},           // an empty candidate leaves the scope
  };
  // The steps run in order, each starting from the scope the previous one left; the last relies on
  // "c:7001" being in use. The no-break space is not trimmed by normalize above, so follow_scope
  // itself must see that address as blank.
  for (const Step& s : steps) {
    p.follow_scope(s.snapshot, s.last_server, normalize);
    EXPECT_EQ(p.scope, s.scope) << s.snapshot;
  }
  EXPECT_EQ(p.saves_attempted(), saves);  // changing the scope writes nothing
  const std::string log = tal_test::read_file(folder() / "client.log");
  EXPECT_NE(log.find("[chanprefs] область настроек каналов: a:7001 → b:5\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[chanprefs] область настроек каналов: b:5 → c:7001\n"), std::string::npos) << log;
  // Neither the first scope at load nor a step that keeps it may log a change.
  EXPECT_EQ(log.find("→ a:7001"), std::string::npos);
}

}  // namespace

namespace {

// Preferences made without a file keep their changes in memory and write
// nothing: before, a save wrote ".tmp" into the working folder and failed.
TEST_F(ChannelPrefsTest, PreferencesWithoutAFileWriteNothingIntoTheWorkingFolder) {
  // The working folder belongs to the whole process, so it is kept here to be restored for the
  // tests that follow.
  const fs::path cwd = fs::current_path();
  const fs::path here = scratch_.path() / "cwd";
  fs::create_directories(here);
  fs::current_path(here);
  ChannelPrefs p;
  p.toggle_favorite("Штаб");
  p.subscribe("Лобби");
  // With no path there is nothing to write, and that counts as success.
  EXPECT_TRUE(p.save());
  // Restored before the checks, so a failing one cannot leave the process in the scratch folder.
  fs::current_path(cwd);
  EXPECT_TRUE(p.is_favorite("Штаб"));
  EXPECT_TRUE(p.is_subscribed("Лобби"));
  EXPECT_TRUE(fs::is_empty(here));
}

}  // namespace

namespace {

// The saved-channel menu's "Покинуть канал", the written file read back
// through Python's json module.
TEST_F(ChannelPrefsTest, LeavingAHiddenChannelForgetsOnlyItsSubscriptionAndLastChannel) {
  struct Case {
    const char* name;
    std::vector<std::string> subscribed;
    std::optional<std::string> last;
    std::vector<std::string> subscribed_after;
    std::optional<std::string> last_after;
    int writes;
  };
  // The subscription and the last channel are saved separately: two writes when both change, one
  // when only one does, none when neither does. Names are compared exactly, so "тайный" and
  // "ТАЙНЫЙ" do not match "Тайный".
  const Case cases[] = {
      {"listed twice: both go, the others keep their order", {"A", "Тайный", "B", "Тайный", "C"}, "Тайный",
       {"A", "B", "C"}, std::nullopt, 2},
      {"not listed: the list is not written, the last channel still clears", {"A", "B"}, "Тайный", {"A", "B"},
       std::nullopt, 1},
      {"the last channel is another", {"Тайный", "B"}, "B", {"B"}, "B", 1},
      {"no last channel", {"Тайный"}, std::nullopt, {}, std::nullopt, 1},
      {"a name differing only in case is another channel", {"тайный", "ТАЙНЫЙ"}, "тайный", {"тайный", "ТАЙНЫЙ"},
       "тайный", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from an empty store, so nothing of the previous case remains in the entry.
    fs::remove(file());
    settings_.last_server = "h";
    ChannelPrefs p = load();
    // Filling the entry by reference writes nothing, so the save below is needed before the file
    // can be compared.
    auto& e = p.scope_entry();
    e.subscribed = c.subscribed;
    e.last_channel = c.last;
    e.favorite = "Тайный";
    // The two names differ only in case and have different passwords, so a loose comparison would
    // show up here too.
    e.passwords = {{"Тайный", "пароль"}, {"тайный", "другой"}};
    ASSERT_TRUE(p.save().has_value());
    const std::string before = text();
    const int saves = p.saves_attempted();
    chanprefs::leave_channel_item(p, "Тайный");
    EXPECT_EQ(p.saves_attempted() - saves, c.writes);
    if (c.writes == 0) {
      EXPECT_EQ(text(), before) << "nothing changed, nothing written";
    }
    // Read from the file and not from the store, so the change is shown to have reached the disk.
    const auto root = nlohmann::json::parse(python_dump());
    const auto& scope = root.at("servers").at("h:7001");
    EXPECT_EQ(scope.at("subscribed").get<std::vector<std::string>>(), c.subscribed_after);
    if (c.last_after) {
      EXPECT_EQ(scope.at("last_channel"), *c.last_after);
    } else {
      EXPECT_TRUE(scope.at("last_channel").is_null());
    }
    EXPECT_EQ(scope.at("favorite"), "Тайный") << "the favourite mark survives";
    EXPECT_TRUE(scope.at("passwords").contains("Тайный")) << "the saved password survives";
    EXPECT_TRUE(scope.at("passwords").contains("тайный"));
    EXPECT_EQ(load().password("Тайный"), std::optional<std::string>("пароль"));
  }
}

TEST_F(ChannelPrefsTest, LeavingInAScopeWithoutAnEntryCreatesNothing) {
  settings_.last_server = "h";
  ChannelPrefs p = load();
  // The scope is moved by hand to a server the store knows nothing about; merely looking the
  // channel up must not add an entry.
  p.scope = "new:7001";
  const int saves = p.saves_attempted();
  chanprefs::leave_channel_item(p, "Тайный");
  EXPECT_EQ(p.saves_attempted(), saves);
  EXPECT_EQ(p.servers.count("new:7001"), 0u);
}

TEST_F(ChannelPrefsTest, AFailedWriteKeepsTheLeaveAndTheNextSaveCarriesIt) {
  settings_.last_server = "h";
  ChannelPrefs p = load();
  p.scope_entry().subscribed = {"A", "Тайный"};
  ASSERT_TRUE(p.save().has_value());
  // The file's place is taken by a folder: the write cannot replace it.
  const fs::path good = p.path;
  // The subfolder keeps "blocked" from being empty, so it cannot simply be removed to make room
  // for the file.
  p.path = folder() / "blocked";
  fs::create_directories(p.path / "inside");
  chanprefs::leave_channel_item(p, "Тайный");
  // The store changes in memory first, and a failed write does not undo it.
  EXPECT_FALSE(p.is_subscribed("Тайный")) << "the row goes at once";
  EXPECT_TRUE(fs::is_directory(p.path));
  // The next change saves the whole store, the leave with it.
  p.path = good;
  // Nobody repeats the leave: it reaches the disk because a save writes the current store, not
  // just the latest change.
  p.subscribe("B");
  const auto root = nlohmann::json::parse(python_dump());
  EXPECT_EQ(root.at("servers").at("h:7001").at("subscribed").get<std::vector<std::string>>(),
            (std::vector<std::string>{"A", "B"}));
}

}  // namespace
