/*
 * Exercises replacing a file by way of a neighbour with .tmp added to its name, which is renamed
 * over the target. Each test works in its own scratch folder and then looks at the target, the
 * temporary file or the reported error. The optional before_rename callback runs while the
 * temporary file still exists, and the tests use it both to look in and to stop the work.
 */
#include "state/settings/atomic_file.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using tal_test::read_file;
using tal_test::ScratchDir;

TEST(ReplaceFileAtomically, ReplacesContentAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const fs::path target = dir.path() / "a.json";
  tal_test::write_file(target, "old");
  ASSERT_TRUE(state::replace_file_atomically(target, "new content"));
  EXPECT_EQ(read_file(target), "new content");
  EXPECT_FALSE(fs::exists(dir.path() / "a.json.tmp"));
}

TEST(ReplaceFileAtomically, GivesTheModeBeforeWritingEvenToAStaleTemporaryFile) {
  ScratchDir dir;
  const fs::path target = dir.path() / "secret.json";
  tal_test::write_file(dir.path() / "secret.json.tmp", "stale");
  // 0644 differs from the 0600 asked for below, so a leftover file that kept its own mode would
  // show in mode_seen.
  fs::permissions(dir.path() / "secret.json.tmp", fs::perms(0644));
  state::ReplaceOptions opts;
  opts.mode = 0600;
  unsigned mode_seen = 0;
  // The temporary file is gone once renamed, so its mode can only be read from inside this
  // callback.
  opts.before_rename = [&]() -> tl::expected<void, state::FileError> {
    mode_seen = tal_test::mode_of(dir.path() / "secret.json.tmp");
    return {};
  };
  ASSERT_TRUE(state::replace_file_atomically(target, "s3cret", opts));
  EXPECT_EQ(mode_seen, 0600u);
  EXPECT_EQ(tal_test::mode_of(target), 0600u);
}

TEST(ReplaceFileAtomically, FailedRenameKeepsTheTargetAndTheNewBytesInTmp) {
  ScratchDir dir;
  // rename(2) cannot put a file over a non-empty folder.
  const fs::path target = dir.path() / "busy";
  fs::create_directories(target / "inside");
  auto r = state::replace_file_atomically(target, "payload");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().sys_errno, 0);
  EXPECT_FALSE(r.error().text.empty());
  EXPECT_TRUE(fs::is_directory(target / "inside"));  // never deleted first
  EXPECT_EQ(read_file(dir.path() / "busy.tmp"), "payload");
}

TEST(ReplaceFileAtomically, PreparationErrorAbandonsTheReplacement) {
  ScratchDir dir;
  const fs::path target = dir.path() / "x";
  tal_test::write_file(target, "keep");
  state::ReplaceOptions opts;
  // An error returned here must come back to the caller with its errno unchanged.
  opts.before_rename = []() -> tl::expected<void, state::FileError> {
    return tl::unexpected(state::FileError{EPERM, "no"});
  };
  auto r = state::replace_file_atomically(target, "lost", opts);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno, EPERM);
  EXPECT_EQ(read_file(target), "keep");
}

TEST(ReplaceFileAtomically, MissingFolderIsAnError) {
  ScratchDir dir;
  // The folder "no" is not created first, so there is nowhere to put a temporary file.
  auto r = state::replace_file_atomically(dir.path() / "no" / "f", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sys_errno, ENOENT);
}

}  // namespace
