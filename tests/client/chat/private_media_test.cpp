// The private folder for pasted pictures, memos and cached files: where it
// lies for each environment, what folders are refused (link, open rights,
// another owner, a plain file) and that a file is only ever created new.

#include "chat/private_media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using tal_test::EnvOverride;
using tal_test::ScratchDir;

// These tests check where the private media folder lies, which folders are refused, and how files
// are created in it. The base comes from environment variables, so the table test sets them anew
// for each row. The other tests build real folders, links and files in a fresh scratch directory
// and pass them to the two calls that touch the disk. Rights are read back with lstat, which makes
// results depend on the real file system, on the process umask and, for the foreign-owner test, on
// running as root.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& p) {
  // The struct is zeroed, so if lstat fails the expectation is recorded and the caller compares
  // against mode 0 rather than garbage. The 07777 mask drops the file type bits and keeps the
  // setuid, setgid and sticky bits with the permissions.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateMedia, TheBaseFollowsTheRuntimeThenTheCacheThenHome) {
  struct Case {
    std::optional<std::string> runtime, cache, home;
    std::string want;
  };
  const Case cases[] = {
      {"/run/user/7", "/c", "/h", "/run/user/7/talvorin"},
      {std::nullopt, "/c", "/h", "/c/talvorin"},
      {"relative", "/c", "/h", "/c/talvorin"},  // a relative runtime folder is not trusted
      {"", "", "/h", "/h/.cache/talvorin"},
      {std::nullopt, "cache", "/h", "/h/.cache/talvorin"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // The overrides live for one pass only, so no row sees the values of the row before. Empty
    // counts like unset: with "", "" and "/h" both XDG values are passed over and the home folder
    // gives "/h/.cache/talvorin".
    EnvOverride r("XDG_RUNTIME_DIR", c.runtime), k("XDG_CACHE_HOME", c.cache), h("HOME", c.home);
    EXPECT_EQ(chat::private_media_base().string(), c.want) << c.want;
  }
}

TEST(PrivateMedia, MakesTheFolderWithOwnerOnlyRightsEvenUnderAnOpenUmask) {
  ScratchDir tmp;
  // The umask belongs to the whole process. It is put back before the ASSERT below, because a
  // failing ASSERT leaves the test at once and later tests would run with umask 0.
  const mode_t old = ::umask(0);
  const auto dir = chat::ensure_private_dir(tmp.path() / "a" / "talvorin");
  ::umask(old);
  ASSERT_TRUE(dir);
  EXPECT_EQ(mode_of(*dir), 0700u);
  // Made once, found again.
  EXPECT_TRUE(chat::ensure_private_dir(*dir));
}

TEST(PrivateMedia, RefusesALinkAFolderOpenToOthersAndAPlainFileAndWritesNothingThere) {
  ScratchDir tmp;
  const fs::path real = tmp.path() / "real";
  fs::create_directory(real);
  ::chmod(real.c_str(), 0700);
  const fs::path link = tmp.path() / "link";
  fs::create_directory_symlink(real, link);
  const fs::path open = tmp.path() / "open";
  fs::create_directory(open);
  ::chmod(open.c_str(), 0755);
  const fs::path file = tmp.path() / "file";
  std::ofstream(file) << "x";

  for (const auto& bad : {link, open, file}) {
    std::string why;
    EXPECT_FALSE(chat::ensure_private_dir(bad, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
    why.clear();
    EXPECT_FALSE(chat::write_private_file(bad, "m.wav", as_bytes("RIFF"), &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
  EXPECT_TRUE(fs::is_empty(real));
  EXPECT_TRUE(fs::is_empty(open));
  EXPECT_EQ(mode_of(open), 0755u);  // a refused folder is left as it was
}

TEST(PrivateMedia, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ScratchDir tmp;
  const fs::path theirs = tmp.path() / "theirs";
  fs::create_directory(theirs);
  ::chmod(theirs.c_str(), 0700);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  std::string why;
  EXPECT_FALSE(chat::ensure_private_dir(theirs, &why));
  EXPECT_NE(why.find("another user"), std::string::npos) << why;
}

TEST(PrivateMedia, WritesANewOwnerOnlyFileAndNeverReplacesOrFollowsOne) {
  ScratchDir tmp;
  const auto dir = chat::ensure_private_dir(tmp.path() / "talvorin");
  ASSERT_TRUE(dir);
  ASSERT_TRUE(chat::write_private_file(*dir, "скрин-1.png", as_bytes("png bytes")));
  EXPECT_EQ(read_all(*dir / "скрин-1.png"), "png bytes");
  EXPECT_EQ(mode_of(*dir / "скрин-1.png"), 0600u);

  // The same name again: refused, the first content stays.
  std::string why;
  EXPECT_FALSE(chat::write_private_file(*dir, "скрин-1.png", as_bytes("other"), &why));
  EXPECT_EQ(read_all(*dir / "скрин-1.png"), "png bytes");

  // A link planted under the name is not followed into its target.
  const fs::path victim = tmp.path() / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, *dir / "memo.wav");
  EXPECT_FALSE(chat::write_private_file(*dir, "memo.wav", as_bytes("RIFF")));
  EXPECT_EQ(read_all(victim), "keep");

  // "../x" would land beside the folder, which is why "x" is looked for in the scratch root
  // afterwards.
  for (const char* name : {"", ".", "..", "../x", "a/b"}) {
    EXPECT_FALSE(chat::write_private_file(*dir, name, as_bytes("x"))) << name;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "x"));
  // The two entries are the picture and the planted link, so no refused write left a partial file
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(*dir), fs::directory_iterator()), 2);
}

}  // namespace
