/*
 * Checks how the data folder is chosen from environment variables, with each case setting or
 * clearing them for its own scope, and that asking for a path neither caches the answer nor
 * creates a folder.
 */
#include "appdata/data_dir.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/scratch.h"

namespace {

using tal_test::EnvOverride;
namespace fs = std::filesystem;

TEST(DataDir, FollowsAppdataThenXdgThenHome) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt appdata, xdg, home;
    fs::path expected;
  } cases[] = {
      {"appdata wins", "/a/b", "/x", "/h", "/a/b/TALVORIN"},
      {"empty appdata is still set", "", "/x", "/h", "TALVORIN"},
      {"appdata not UTF-8", "/a/\xff", "/x", "/h", "/x/TALVORIN"},
      {"xdg", std::nullopt, "/x", "/h", "/x/TALVORIN"},
      {"relative xdg ignored", std::nullopt, "rel", "/h", "/h/.config/TALVORIN"},
      {"empty xdg ignored", std::nullopt, "", "/h", "/h/.config/TALVORIN"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three are overridden in every case, with nullopt for unset, so the machine's own values
    // cannot leak in; they last until the end of the loop body.
    EnvOverride a("APPDATA", c.appdata), x("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(state::data_dir(), c.expected);
  }
}

TEST(DataDir, SubfoldersAreReadAnewAndNotCreated) {
  tal_test::ScratchDir dir;
  {
    EnvOverride a("APPDATA", dir.path().string());
    EXPECT_EQ(state::chat_dir(), dir.path() / "TALVORIN" / "chat");
    EXPECT_EQ(state::dm_media_dir(), dir.path() / "TALVORIN" / "dm-media");
  }
  // The first override has ended, so a path kept from the earlier calls would show here.
  EnvOverride a("APPDATA", "/elsewhere");
  EXPECT_EQ(state::chat_dir(), fs::path("/elsewhere/TALVORIN/chat"));
  EXPECT_FALSE(fs::exists(dir.path() / "TALVORIN"));
}

}  // namespace
