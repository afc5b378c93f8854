// The one-time move out of the old single folder: a populated old folder
// (settings, history, stored photos, log) ends up in the XDG folders byte
// for byte, a second run moves nothing, and a run cut at any point of any
// file (as by kill -9) loses nothing: the next run finishes the move.

#include "appdata/move_old_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>

#include "appdata/data_dir.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using tal_test::EnvOverride;

using Tree = std::map<std::string, std::string>;  // relative path -> bytes

Tree read_tree(const fs::path& root) {
  Tree t;
  std::error_code ec;
  if (!fs::exists(root, ec)) return t;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) t[it->path().lexically_relative(root).string()] = tal_test::read_file(it->path());
  return t;
}

void write_tree(const fs::path& root, const Tree& t) {
  for (const auto& [rel, bytes] : t) {
    fs::create_directories((root / rel).parent_path());
    tal_test::write_file(root / rel, bytes);
  }
}

class MoveOldFiles : public ::testing::Test {
 protected:
  MoveOldFiles()
      : appdata_("APPDATA", std::nullopt),
        home_("HOME", (dir_.path() / "home").string()),
        config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
        data_("XDG_DATA_HOME", (dir_.path() / "data").string()),
        state_("XDG_STATE_HOME", (dir_.path() / "state").string()),
        cache_("XDG_CACHE_HOME", (dir_.path() / "cache").string()) {
    write_tree(old(), kKept);
    write_tree(old(), kHistory);
    write_tree(old(), kLog);
  }
  fs::path old() const { return dir_.path() / "config" / "TALVORIN"; }
  fs::path data() const { return dir_.path() / "data" / "TALVORIN"; }
  fs::path st() const { return dir_.path() / "state" / "TALVORIN"; }

  // Everything in its new place, byte for byte; the old folder holds the
  // settings and keys only.
  void expect_all_moved() const {
    Tree want_data, want_state;
    for (const auto& [rel, bytes] : kHistory) want_data[rel] = bytes;
    for (const auto& [rel, bytes] : kLog) want_state[rel] = bytes;
    EXPECT_EQ(read_tree(data()), want_data);
    EXPECT_EQ(read_tree(st()), want_state);
    EXPECT_EQ(read_tree(old()), kKept);
    EXPECT_FALSE(fs::exists(old() / "chat"));
    EXPECT_FALSE(fs::exists(old() / "dm-media"));
  }

  // What stays: settings and keys.
  const Tree kKept = {{"settings.json", "{\"nick\":\"Вася\"}"},
                      {"device-key.json", "{\"k\":1}"},
                      {"ui-prefs.json", "{}"},
                      {"channel-prefs.json", "{\"a\":2}"}};
  const Tree kHistory = {
      {"chat/srv_7001/1.jsonl", "{\"ts\":1,\"text\":\"привет\"}\n{\"ts\":2}\n"},
      {"chat/srv_7001/2.jsonl", std::string(70000, 'x') + "\n"},
      {"chat/other_9/deep/3.jsonl", std::string("\0\1\2\xff", 4)},
      {"chat/empty.jsonl", ""},
      {"dm-media/00000000000000ab.enc", std::string(3000, '\x7f')},
  };
  const Tree kLog = {{"client.log", "[2026-01-01 10:00:00] [start] строка\n"}, {"client.log.1", "старое\n"}};

  tal_test::ScratchDir dir_;
  EnvOverride appdata_, home_, config_, data_, state_, cache_;
};

TEST_F(MoveOldFiles, OneRunMovesEverythingByteForByteAndASecondMovesNothing) {
  const auto first = appdata::move_old_files(appdata::old_places());
  EXPECT_EQ(first.moved, kHistory.size() + kLog.size());
  EXPECT_TRUE(first.problems.empty()) << first.problems.front();
  expect_all_moved();
  // Owner-only folders at the new place.
  EXPECT_EQ(fs::status(data() / "chat").permissions() & fs::perms::all, fs::perms::owner_all);

  const auto second = appdata::move_old_files(appdata::old_places());
  EXPECT_EQ(second.moved, 0u);
  EXPECT_EQ(second.kept_aside, 0u);
  expect_all_moved();
}

TEST_F(MoveOldFiles, TheFoldersFollowTheirXdgVariablesAndAppdataMovesNothing) {
  EXPECT_EQ(state::data_dir(), old());
  EXPECT_EQ(state::chat_dir(), data() / "chat");
  EXPECT_EQ(state::dm_media_dir(), data() / "dm-media");
  EXPECT_EQ(state::state_dir(), st());
  EXPECT_EQ(state::cache_dir(), dir_.path() / "cache" / "TALVORIN");
  {
    // Without the XDG variables: the home folder's defaults.
    EnvOverride c("XDG_CONFIG_HOME", std::nullopt), d("XDG_DATA_HOME", "relative"), s("XDG_STATE_HOME", ""),
        k("XDG_CACHE_HOME", std::nullopt);
    const fs::path home = dir_.path() / "home";
    EXPECT_EQ(state::data_dir(), home / ".config" / "TALVORIN");
    EXPECT_EQ(state::user_data_dir(), home / ".local/share" / "TALVORIN");
    EXPECT_EQ(state::state_dir(), home / ".local/state" / "TALVORIN");
    EXPECT_EQ(state::cache_dir(), home / ".cache" / "TALVORIN");
  }
  // APPDATA holds everything, and nothing moves.
  EnvOverride a("APPDATA", (dir_.path() / "portable").string());
  const fs::path p = dir_.path() / "portable" / "TALVORIN";
  for (const fs::path& f : {state::data_dir(), state::user_data_dir(), state::state_dir(), state::cache_dir()})
    EXPECT_EQ(f, p);
  EXPECT_EQ(state::chat_dir(), p / "chat");
  EXPECT_TRUE(appdata::old_places().empty());
  EXPECT_EQ(appdata::move_old_files(appdata::old_places()).moved, 0u);
  EXPECT_EQ(read_tree(old()).size(), kKept.size() + kHistory.size() + kLog.size()) << "the old folder untouched";
}

// A run stopped at every stage of every file in turn, on the same file
// system and across file systems (rename refused with EXDEV): the next
// run finishes, nothing is lost or doubled, no staging file is left.
TEST_F(MoveOldFiles, AKillAtAnyPointLosesNothingAndTheNextRunFinishes) {
  const std::size_t files = kHistory.size() + kLog.size();
  auto exdev = [](const char*, const char*) {
    errno = EXDEV;
    return -1;
  };
  for (const bool across : {false, true}) {
    for (const auto stage : {appdata::MoveStage::BeforeFile, appdata::MoveStage::AfterCopy,
                             appdata::MoveStage::AfterPlace}) {
      if (!across && stage == appdata::MoveStage::AfterCopy) continue;  // a rename has no copy
      for (std::size_t at = 0; at < files; ++at) {
        SCOPED_TRACE(::testing::Message() << "across " << across << " stage " << static_cast<int>(stage) << " file " << at);
        fs::remove_all(dir_.path() / "config");
        fs::remove_all(dir_.path() / "data");
        fs::remove_all(dir_.path() / "state");
        write_tree(old(), kKept);
        write_tree(old(), kHistory);
        write_tree(old(), kLog);

        std::size_t seen = 0;
        appdata::MoveSeams cut;
        if (across) cut.rename = exdev;
        cut.stop_at = [&](appdata::MoveStage s, const fs::path&) { return s == stage && seen++ == at; };
        const auto first = appdata::move_old_files(appdata::old_places(), cut);
        ASSERT_TRUE(first.stopped);
        // Nothing is lost at the moment of the kill: each file is in at
        // least one of the two places, whole.
        const Tree o = read_tree(old()), d = read_tree(data()), s = read_tree(st());
        for (const auto& [rel, bytes] : kHistory) {
          const bool in_old = o.contains(rel) && o.at(rel) == bytes, in_new = d.contains(rel) && d.at(rel) == bytes;
          EXPECT_TRUE(in_old || in_new) << rel;
        }
        for (const auto& [rel, bytes] : kLog) {
          const bool in_old = o.contains(rel) && o.at(rel) == bytes, in_new = s.contains(rel) && s.at(rel) == bytes;
          EXPECT_TRUE(in_old || in_new) << rel;
        }

        appdata::MoveSeams rest;
        if (across) rest.rename = exdev;
        const auto second = appdata::move_old_files(appdata::old_places(), rest);
        EXPECT_FALSE(second.stopped);
        EXPECT_TRUE(second.problems.empty());
        EXPECT_EQ(second.kept_aside, 0u) << "a cut copy is recognised as the same file";
        EXPECT_EQ(first.moved + second.moved, files);
        expect_all_moved();  // also: no ".moving" or ".old" file anywhere
      }
    }
  }
}

TEST_F(MoveOldFiles, ANewerFileAtTheNewPlaceStaysAndTheOriginalIsKeptBesideIt) {
  write_tree(data(), {{"chat/srv_7001/1.jsonl", "newer\n"}});
  write_tree(data(), {{"chat/srv_7001/1.jsonl.old", "an earlier one\n"}});
  const auto r = appdata::move_old_files(appdata::old_places());
  EXPECT_EQ(r.kept_aside, 1u);
  EXPECT_EQ(r.moved, kHistory.size() + kLog.size() - 1);
  const Tree d = read_tree(data());
  EXPECT_EQ(d.at("chat/srv_7001/1.jsonl"), "newer\n");
  EXPECT_EQ(d.at("chat/srv_7001/1.jsonl.old"), "an earlier one\n");
  EXPECT_EQ(d.at("chat/srv_7001/1.jsonl.old2"), kHistory.at("chat/srv_7001/1.jsonl"));
  EXPECT_FALSE(fs::exists(old() / "chat"));
}

TEST_F(MoveOldFiles, AFileThatCannotMoveStaysAndIsNamed) {
  // The new place's folder cannot be made: a file stands where it should be.
  fs::create_directories(data());
  tal_test::write_file(data() / "dm-media", "in the way");
  const auto r = appdata::move_old_files(appdata::old_places());
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_NE(r.problems[0].find("не удалось перенести «" + (old() / "dm-media" / "00000000000000ab.enc").string() + "»"),
            std::string::npos)
      << r.problems[0];
  EXPECT_EQ(tal_test::read_file(old() / "dm-media" / "00000000000000ab.enc"), kHistory.at("dm-media/00000000000000ab.enc"));
  EXPECT_EQ(r.moved, kHistory.size() + kLog.size() - 1);
}

}  // namespace
