// The data folder and chat/<server>/ are made owner-only; of the folders that
// exist, ours are tightened to owner-only and the user's keep their mode.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "appdata/private_folder.h"
#include "history/history.h"
#include "appdata/data_dir.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using tal_test::EnvOverride;
using tal_test::ScratchDir;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return 0xFFFFFFFFu;
  return st.st_mode & 07777;
}

// Sets the process umask for the scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t m) : old_(::umask(m)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(PrivateFolder, EveryNewFolderIsOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    ScratchDir d;
    UmaskScope scope(mask);
    const fs::path target = d.path() / "appdata" / "TALVORIN" / "chat" / "host_7001";
    std::error_code ec;
    ASSERT_TRUE(appdata::create_private_folders(target, ec)) << ec.message();
    EXPECT_FALSE(ec);
    for (fs::path p = target; p != d.path(); p = p.parent_path()) EXPECT_EQ(mode_of(p), 0700u) << p;
    // Usable by its owner: a file can be made inside.
    EXPECT_TRUE(std::ofstream(target / "x.jsonl").good());
  }
}

TEST(PrivateFolder, ExistingFoldersKeepTheirMode) {
  ScratchDir d;
  UmaskScope scope(022);
  const fs::path mine = d.path() / "TALVORIN";
  ASSERT_EQ(::mkdir(mine.c_str(), 0755), 0);
  std::error_code ec;
  ASSERT_TRUE(appdata::create_private_folders(mine / "chat", ec)) << ec.message();
  EXPECT_EQ(mode_of(mine), 0755u);
  EXPECT_EQ(mode_of(mine / "chat"), 0700u);
  EXPECT_EQ(mode_of(d.path()), 0700u);  // mkdtemp's own mode, not touched
  // Calling again on what exists succeeds and changes nothing.
  ASSERT_TRUE(appdata::create_private_folders(mine / "chat", ec));
  EXPECT_EQ(mode_of(mine), 0755u);
}

// The folder asked for, and every folder at or below the one named as ours,
// goes back to 0700 when it exists open to others; a parent outside keeps
// its mode.
TEST(PrivateFolder, ExistingFoldersOfOursAreTightened) {
  for (unsigned loose : {0755u, 0777u, 0750u, 0701u}) {
    SCOPED_TRACE(loose);
    ScratchDir d;
    UmaskScope scope(0);
    const fs::path user = d.path() / "appdata";
    const fs::path mine = user / "TALVORIN";
    for (const fs::path& p : {user, mine, mine / "chat", mine / "chat" / "host_7001"}) {
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
      ASSERT_EQ(::chmod(p.c_str(), loose), 0) << p;
    }
    std::error_code ec;
    // Only the folder itself is known to be ours.
    ASSERT_TRUE(appdata::create_private_folders(mine, ec)) << ec.message();
    EXPECT_EQ(mode_of(mine), 0700u);
    EXPECT_EQ(mode_of(user), loose);
    EXPECT_EQ(mode_of(mine / "chat"), loose);
    // Everything from the data folder down is ours.
    ASSERT_TRUE(appdata::create_private_folders(mine / "chat" / "host_7001" / "new", ec, mine)) << ec.message();
    EXPECT_EQ(mode_of(mine / "chat"), 0700u);
    EXPECT_EQ(mode_of(mine / "chat" / "host_7001"), 0700u);
    EXPECT_EQ(mode_of(mine / "chat" / "host_7001" / "new"), 0700u);
    EXPECT_EQ(mode_of(user), loose);
  }
}

// An older build left chat/ and chat/<server>/ open: the next history line
// closes them.
TEST(PrivateFolder, HistoryTightensOpenChatFolders) {
  ScratchDir d;
  UmaskScope scope(022);
  EnvOverride appdata("APPDATA", (d.path() / "appdata").string());
  const fs::path server = d.path() / "appdata" / "TALVORIN" / "chat" / "host_7001";
  fs::create_directories(server);
  for (fs::path p = server; p != d.path(); p = p.parent_path()) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  history::Store store([] { return state::chat_dir(); }, [] { return std::uint64_t{1'700'000'000}; });
  store.append("host:7001", "Общий", 5, state::ChatLine{"Анна", "привет", {}, {}, 1, false}, 0);
  ASSERT_TRUE(fs::exists(server / "Общий-5.jsonl"));
  EXPECT_EQ(mode_of(server.parent_path()), 0700u);
  EXPECT_EQ(mode_of(server), 0700u);
  EXPECT_EQ(mode_of(d.path() / "appdata"), 0755u);  // the user's
}

TEST(PrivateFolder, AFileInTheWayOrAnEmptyPathFails) {
  ScratchDir d;
  tal_test::write_file(d.path() / "file", "x");
  std::error_code ec;
  EXPECT_FALSE(appdata::create_private_folders(d.path() / "file", ec));
  EXPECT_EQ(ec, std::make_error_code(std::errc::not_a_directory));
  EXPECT_FALSE(appdata::create_private_folders(d.path() / "file" / "below", ec));
  EXPECT_TRUE(ec);
  EXPECT_FALSE(appdata::create_private_folders(fs::path(), ec));
  EXPECT_TRUE(ec);
}

TEST(PrivateFolder, RelativeFoldersAreMadeToo) {
  ScratchDir d;
  UmaskScope scope(022);
  const fs::path old = fs::current_path();
  fs::current_path(d.path());
  std::error_code ec;
  const bool made = appdata::create_private_folders(fs::path("rel") / "TALVORIN", ec);
  fs::current_path(old);
  ASSERT_TRUE(made) << ec.message();
  EXPECT_EQ(mode_of(d.path() / "rel"), 0700u);
  EXPECT_EQ(mode_of(d.path() / "rel" / "TALVORIN"), 0700u);
}

// The data folder as the client computes it, and the per-server chat folder
// the history store makes on its first line.
TEST(PrivateFolder, DataFolderAndChatServerFolderAreOwnerOnly) {
  ScratchDir d;
  UmaskScope scope(022);
  EnvOverride appdata("APPDATA", (d.path() / "appdata").string());
  std::error_code ec;
  ASSERT_TRUE(appdata::create_private_folders(state::data_dir(), ec)) << ec.message();
  EXPECT_EQ(mode_of(d.path() / "appdata" / "TALVORIN"), 0700u);

  history::Store store([] { return state::chat_dir(); }, [] { return std::uint64_t{1'700'000'000}; });
  store.append("host:7001", "Общий", 5, state::ChatLine{"Анна", "привет", {}, {}, 1, false}, 0);
  const fs::path server = d.path() / "appdata" / "TALVORIN" / "chat" / "host_7001";
  ASSERT_TRUE(fs::exists(server / "Общий-5.jsonl"));
  EXPECT_EQ(mode_of(d.path() / "appdata" / "TALVORIN" / "chat"), 0700u);
  EXPECT_EQ(mode_of(server), 0700u);
}

}  // namespace
