// The load over a table of files: the record it gives and how many saves it
// makes on the way (the migrations).

#include <gtest/gtest.h>

#include <cfloat>
#include <functional>

#include "settings_fixture.h"

namespace {

using state::Settings;
using state::SettingsLoad;
using Source = SettingsLoad::Source;

// One row of the table: the file text to load, where the record must come from, and how many saves
// the load must make. A row gives only its differences from the defaults; without expect, the
// record must equal them.
struct LoadCase {
  const char* name;
  std::string text;
  Source source;
  int writes;
  // Applied to Settings::defaults() to give the expected record.
  std::function<void(Settings&)> expect = [](Settings&) {};
};

// A file that holds both markers, so that only the keys under test matter.
std::string marked(const std::string& body) {
  // voice_active is written out as false because a file that lacks it loads as true, while the
  // defaults hold false; without it each accepted row would have to set it. An empty body adds no
  // comma, as a trailing one would make the JSON malformed.
  return R"({"jitter_migrated": true, "echo_migrated": true, "voice_active": false)" +
         (body.empty() ? std::string() : ", " + body) + "}";
}

std::string array_of(int n) {
  // 60 well-typed elements would still be one too many; the first ones
  // are typed right so that only the count can fail.
  std::string s = "[\"nick\"";
  for (int i = 1; i < n; ++i) s += ", null";
  return s + "]";
}

// Every key in written order, as the array form holds them.
const std::string kFullArray = R"(["n", "s", null, null, "Space", "", "", false, 1.0, 1.0, 0.25, false, false,
  0.03, 800, "", true, true, true, true, 60, true, true, true, false, 1, 240.0, 32.0, true, false, 16.0, 16.0,
  0.72, {}, 0, false, null, null, [], [], {}, 0, 1.0, "", null, null, true, 1.0, true, true, false, true, true,
  true, true, false, true, true, false])";

// Each missing marker costs a save of its own, even when the value stays, as with jitter 100; a
// Rejected row expects no save at all. Without its marker, jitter 150 turns into 60 and echo off
// turns on; with the marker present the same values are kept.
const LoadCase kCases[] = {
    {"only nickname: both migrations, voice_active true", R"({"nickname": "Волк"})", Source::File, 2,
     [](Settings& s) {
       s.nickname = "Волк";
       s.voice_active = true;
     }},
    {"jitter 150 unmigrated becomes 60", R"({"jitter_ms": 150, "echo_migrated": true})", Source::File, 1,
     [](Settings& s) { s.voice_active = true; }},
    {"jitter 100 unmigrated stays", R"({"jitter_ms": 100, "echo_migrated": true})", Source::File, 1,
     [](Settings& s) {
       s.voice_active = true;
       s.jitter_ms = 100;
     }},
    {"jitter 150 migrated stays", marked(R"("jitter_ms": 150)"), Source::File, 0, [](Settings& s) { s.jitter_ms = 150; }},
    {"echo off unmigrated turns on", R"({"echo_suppression": false, "jitter_migrated": true})", Source::File, 1,
     [](Settings& s) { s.voice_active = true; }},
    {"echo off migrated stays off", marked(R"("echo_suppression": false)"), Source::File, 0,
     [](Settings& s) { s.echo_suppression = false; }},
    {"master_volume integer 1 is 1.0", marked(R"("master_volume": 1, "mic_gain": 2.5)"), Source::File, 0,
     [](Settings& s) { s.mic_gain = 2.5f; }},
    {"float beyond f32 reads as infinity", marked(R"("ui_scale": 1e39, "grid_dim": -1e300)"), Source::File, 0,
     [](Settings& s) {
       // 1e39 is above the largest float, about 3.4e38, but fits a double, so it loads as
       // infinity; -1e300 does the same with its sign kept. 1e400, further down, does not fit a
       // double either and rejects the file.
       s.ui_scale = std::numeric_limits<float>::infinity();
       s.grid_dim = -std::numeric_limits<float>::infinity();
     }},
    {"unknown key with nested value skipped",
     marked(R"("future": {"a": [1, {"b": null}], "c": "d"}, "later": [[]], "nickname": "N")"), Source::File, 0,
     [](Settings& s) { s.nickname = "N"; }},
    {"repeated channel: later password wins", marked(R"("channel_passwords": {"general": "one", "general": "two"})"),
     Source::File, 0, [](Settings& s) { s.channel_passwords = {{"general", "two"}}; }},
    {"stream_quality 9 kept", marked(R"("stream_quality": 9, "accent_idx": 255)"), Source::File, 0,
     [](Settings& s) {
       s.stream_quality = 9;
       // 255 is the top of the accepted range; the 256 row below is rejected. For stream_quality,
       // 9 is stored as it is.
       s.accent_idx = 255;
     }},
    {"u32 at its maximum", marked(R"("vox_hangover_ms": 4294967295)"), Source::File, 0,
     [](Settings& s) { s.vox_hangover_ms = 4294967295u; }},
    {"tiles with extra keys, later id wins",
     marked(R"("overlay_tiles": {"17": {"x": 1, "y": 2.5, "size": 3, "z": [9]}, "0": {"size": 1, "y": 0, "x": -4},
               "17": {"x": 5, "y": 6, "size": 7}})"),
     Source::File, 0, [](Settings& s) { s.overlay_tiles = {{17, {5, 6, 7}}, {0, {-4, 0, 1}}}; }},
    {"lists, nulls and strings", marked(R"("subscribed": ["a", "б"], "recent_emoji": [], "input_device": "Mic",
                                         "avatar_path": null, "bio": "line\nnext")"),
     Source::File, 0,
     [](Settings& s) {
       // recent_emoji and avatar_path are in the file but not here, because an empty list and null
       // are what the defaults hold.
       s.subscribed = {"a", "б"};
       s.input_device = "Mic";
       s.bio = "line\nnext";
     }},
    {"whitespace around the value", " \t\r\n" + marked("") + "\n\t ", Source::File, 0},
    {"array form: missing tail takes the fallbacks", R"(["Ник", "h.example:1", "Mic"])", Source::File, 2,
     [](Settings& s) {
       // Array elements are matched by position, so three values fill the first three keys. Both
       // markers fall in the missing tail and count as not migrated, hence the two saves.
       s.nickname = "Ник";
       s.last_server = "h.example:1";
       s.input_device = "Mic";
       s.voice_active = true;
     }},
    {"array form: all 59 elements", kFullArray, Source::File, 0,
     [](Settings& s) {
       // Only these two differ from the defaults; the other 57 elements hold the default values,
       // markers included, so nothing is saved.
       s.nickname = "n";
       s.last_server = "s";
     }},
    // Everything below discards the whole file.
    {"jitter_ms as a string", marked(R"("nickname": "X", "jitter_ms": "60")"), Source::Rejected, 0},
    {"jitter_ms 60.5", marked(R"("nickname": "X", "jitter_ms": 60.5)"), Source::Rejected, 0},
    {"u32 written \"60.5\"", marked(R"("vox_hangover_ms": "60.5")"), Source::Rejected, 0},
    {"u32 written 60.0", marked(R"("vox_hangover_ms": 60.0)"), Source::Rejected, 0},
    {"u32 written 6e1", marked(R"("vox_hangover_ms": 6e1)"), Source::Rejected, 0},
    {"jitter_ms negative", marked(R"("jitter_ms": -1)"), Source::Rejected, 0},
    {"u32 one past its range", marked(R"("jitter_ms": 4294967296)"), Source::Rejected, 0},
    {"accent_idx 256", marked(R"("accent_idx": 256)"), Source::Rejected, 0},
    {"master_volume null", marked(R"("master_volume": null)"), Source::Rejected, 0},
    {"bool as a number", marked(R"("agc": 1)"), Source::Rejected, 0},
    {"string as null", marked(R"("nickname": null)"), Source::Rejected, 0},
    {"list with a number", marked(R"("subscribed": ["a", 1])"), Source::Rejected, 0},
    {"list as null", marked(R"("subscribed": null)"), Source::Rejected, 0},
    {"password not a string", marked(R"("channel_passwords": {"g": 5})"), Source::Rejected, 0},
    {"same key twice", R"({"nickname": "a", "nickname": "b"})", Source::Rejected, 0},
    {"a marker twice", marked(R"("jitter_migrated": true)"), Source::Rejected, 0},
    {"tile id of letters", marked(R"("overlay_tiles": {"abc": {"x": 1, "y": 1, "size": 1}})"), Source::Rejected, 0},
    {"tile id negative", marked(R"("overlay_tiles": {"-1": {"x": 1, "y": 1, "size": 1}})"), Source::Rejected, 0},
    {"tile id beyond u64", marked(R"("overlay_tiles": {"18446744073709551616": {"x": 1, "y": 1, "size": 1}})"),
     Source::Rejected, 0},
    {"tile without size", marked(R"("overlay_tiles": {"1": {"x": 1, "y": 1}})"), Source::Rejected, 0},
    {"tile coordinate as a string", marked(R"("overlay_tiles": {"1": {"x": "1", "y": 1, "size": 1}})"),
     Source::Rejected, 0},
    {"byte-order mark", "\xEF\xBB\xBF" + marked(""), Source::Rejected, 0},
    {"empty file", "", Source::Rejected, 0},
    {"text after the closing brace", marked("") + " x", Source::Rejected, 0},
    {"second value after the first", marked("") + "{}", Source::Rejected, 0},
    {"not UTF-8", marked(R"("bio": "a)" "\xC3\x28" R"(")"), Source::Rejected, 0},
    {"top-level number", "5", Source::Rejected, 0},
    {"top-level string", "\"nickname\"", Source::Rejected, 0},
    {"comment", "/* c */" + marked(""), Source::Rejected, 0},
    {"malformed unknown value", marked(R"("future": [1,])"), Source::Rejected, 0},
    {"60-element array", array_of(60), Source::Rejected, 0},
    {"number beyond even f64", marked(R"("ui_scale": 1e400)"), Source::Rejected, 0},
    {"array element of the wrong type", R"(["nick", 5])", Source::Rejected, 0},
};

class SettingsLoadTable : public tal_test::SettingsTest {};

TEST_F(SettingsLoadTable, GivesTheRecordAndTheNumberOfWrites) {
  for (const LoadCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // All rows run in one test and share its folder, so the file left by the row before, perhaps
    // rewritten by a migration, is removed first.
    std::filesystem::remove(file());
    tal_test::write_file(file(), c.text);
    SettingsLoad got = load();
    // The fixture sets USERNAME to tester, so the default nickname is the same on each machine.
    Settings expected = Settings::defaults();
    c.expect(expected);
    if (c.source == Source::Rejected) expected = Settings::defaults();  // nothing survives, the nickname included
    EXPECT_EQ(got.source, c.source);
    EXPECT_EQ(got.writes, c.writes);
    EXPECT_TRUE(got.settings == expected);
    // Holds for rejected files too, since the defaults already carry both markers.
    EXPECT_TRUE(got.settings.jitter_migrated && got.settings.echo_migrated);
    if (c.writes == 0) {
      // This covers rejected files as well: a file that fails to load stays on disk byte for byte
      // instead of being replaced by defaults.
      EXPECT_EQ(tal_test::read_file(file()), c.text);  // nothing written during the load
    } else {
      // The migrated file loads again to the same record, with no write.
      SettingsLoad again = load();
      // Loading a second time proves the markers reached the disk; otherwise writes would be above
      // 0 again.
      EXPECT_EQ(again.source, Source::File);
      EXPECT_EQ(again.writes, 0);
      EXPECT_TRUE(again.settings == got.settings);
    }
  }
}

TEST_F(SettingsLoadTable, OnlyNicknameFileIsWrittenOutWithAllKeys) {
  tal_test::write_file(file(), R"({"nickname": "Волк", "echo_suppression": false})");
  SettingsLoad got = load();
  // One save for each marker that is missing. The unmigrated echo_suppression false is turned on
  // along the way.
  EXPECT_EQ(got.writes, 2);
  EXPECT_TRUE(got.settings.echo_suppression);
  std::string text = tal_test::read_file(file());
  EXPECT_NE(text.find("\"jitter_migrated\": true"), std::string::npos);
  EXPECT_NE(text.find("\"echo_migrated\": true"), std::string::npos);
  EXPECT_NE(text.find("\"echo_suppression\": true"), std::string::npos);
  EXPECT_NE(text.find("\"voice_active\": true"), std::string::npos);
  std::size_t keys = 0;
  // Counts line breaks followed by exactly two spaces and a quote, which is how a top-level key is
  // written; deeper keys have more spaces and do not match. Searching from p + 1 moves past the
  // last hit.
  for (std::size_t p = text.find("\n  \""); p != std::string::npos; p = text.find("\n  \"", p + 1)) ++keys;
  EXPECT_EQ(keys, Settings::kKeyCount);
}

TEST_F(SettingsLoadTable, UnknownKeyIsGoneAfterTheNextSave) {
  tal_test::write_file(file(), marked(R"("future": {"k": [1, 2]})"));
  SettingsLoad got = load();
  // An unknown key does not reject the file, but the loaded record does not carry it, so the save
  // has nothing to write back.
  ASSERT_EQ(got.source, Source::File);
  ASSERT_TRUE(save(got.settings));
  EXPECT_EQ(tal_test::read_file(file()).find("future"), std::string::npos);
}

TEST_F(SettingsLoadTable, NoFileGivesDefaultsAndWritesNothing) {
  SettingsLoad got = load();
  // A missing file is reported as Defaults, while the empty one in the table is Rejected.
  EXPECT_EQ(got.source, Source::Defaults);
  EXPECT_EQ(got.writes, 0);
  EXPECT_TRUE(got.settings == Settings::defaults());
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(SettingsLoadTable, InfinityIsSavedAsTheLargestFloatAndLoadsAgain) {
  Settings s = Settings::defaults();
  // JSON has no way to write infinity. The three values cover a positive one, a negative one and
  // one nested inside a tile.
  s.master_volume = std::numeric_limits<float>::infinity();
  s.grid_dim = -std::numeric_limits<float>::infinity();
  s.overlay_tiles[1] = {std::numeric_limits<float>::infinity(), 0, 1};
  ASSERT_TRUE(save(s));
  std::string text = tal_test::read_file(file());
  std::size_t nulls = 0;
  // Counts each occurrence in the text, so a float written as null would push the total above six.
  for (std::size_t p = text.find("null"); p != std::string::npos; p = text.find("null", p + 1)) ++nulls;
  EXPECT_EQ(nulls, 6u);  // the six absent string-or-null keys, no float among them
  // These digits read back as exactly FLT_MAX, which is why the comparisons after the load can be
  // exact.
  EXPECT_NE(text.find("\"master_volume\": 3.4028235e38"), std::string::npos);
  EXPECT_NE(text.find("\"grid_dim\": -3.4028235e38"), std::string::npos);
  SettingsLoad got = load();
  EXPECT_EQ(got.source, Source::File);
  EXPECT_EQ(got.settings.master_volume, FLT_MAX);
  EXPECT_EQ(got.settings.grid_dim, -FLT_MAX);
  EXPECT_EQ(got.settings.overlay_tiles.at(1).x, FLT_MAX);
}

TEST(SettingsDefaults, NicknameFromTheEnvironment) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt username, user;
    std::string nickname;
  } cases[] = {
      {"alice", "bob", "alice"},
      {"", "bob", "Без имени"},  // an empty USERNAME is taken, and gives the fallback
      {std::nullopt, "bob", "bob"},
      {std::nullopt, "", "Без имени"},
      {std::nullopt, std::nullopt, "Без имени"},
      {"\xff", "bob", "bob"},  // not UTF-8: as if unset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nickname);
    // Both end with the loop body, so no case sees the values of the one before. With USERNAME
    // unset or not UTF-8, USER decides, and an empty or unset USER then gives the fallback name.
    tal_test::EnvOverride a("USERNAME", c.username), b("USER", c.user);
    EXPECT_EQ(Settings::defaults().nickname, c.nickname);
  }
}

}  // namespace
