// The encrypted store of direct-message photos in a scratch profile: the
// key file is a data-protection blob of mode 0600, and python3-cryptography
// (an independent ChaCha20-Poly1305) opens a stored photo with the key our
// unprotect gives and the id as associated data, and refuses a flipped byte.

#include "dm_media/dm_media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "data_protection.h"
#include "scratch.h"
#include "appdata/data_dir.h"
#include "run_command.h"

namespace {

namespace fs = std::filesystem;
using tal_test::EnvOverride;
using tal_test::ScratchDir;

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void put(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
std::string hex(std::span<const std::uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}
bool contains(const std::vector<std::uint8_t>& hay, std::span<const std::uint8_t> needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A PNG file's start and some body: the store must hide both.
std::vector<std::uint8_t> photo() {
  std::vector<std::uint8_t> p{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (int i = 0; i < 5000; ++i) p.push_back(static_cast<std::uint8_t>(i * 7));
  return p;
}

class DmStore : public ::testing::Test {
 protected:
  ScratchDir dir_;
  EnvOverride appdata_{"APPDATA", (dir_.path() / "appdata").string()};
  EnvOverride xdg_{"XDG_DATA_HOME", (dir_.path() / "xdg").string()};
  fs::path folder() const { return state::dm_media_dir(); }

  std::vector<std::uint8_t> unprotected_key() {
    auto protection = platform::make_data_protection();
    EXPECT_TRUE(protection);
    auto key = (*protection)->unprotect(bytes_of(folder() / ".key"));
    EXPECT_TRUE(key);
    return key ? *key : std::vector<std::uint8_t>{};
  }
  // python3-cryptography on a stored file: "ok", "tag" (refused) or "format".
  std::string python_open(const fs::path& file, std::span<const std::uint8_t> key, std::uint64_t id, const fs::path& want) {
    static const char* script = R"(
import sys
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.exceptions import InvalidTag
data = open(sys.argv[1], 'rb').read()
key = bytes.fromhex(sys.argv[2]); ad = int(sys.argv[3]).to_bytes(8, 'little'); want = open(sys.argv[4], 'rb').read()
if data[:4] != b'TDMP' or data[4] != 1 or len(data) != 4 + 1 + 12 + len(want) + 16:
    print('format'); sys.exit(0)
try:
    clear = ChaCha20Poly1305(key).decrypt(data[5:17], data[17:], ad)
    print('ok' if clear == want else 'different')
except InvalidTag:
    print('tag')
)";
    const auto py = dir_.path() / "open.py";
    std::ofstream(py) << script;
    auto r = tal_test::run_command({"/usr/bin/python3", py.string(), file.string(), hex(key), std::to_string(id), want.string()},
                                   dir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
};

TEST_F(DmStore, APhotoIsSealedUnderAProtectedKeyThatPythonOpensWithTheId) {
  const auto pic = photo();
  ASSERT_TRUE(dm_media::store_photo(31, pic));
  const auto file = folder() / "000000000000001f.enc";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(dm_media::photo_file_name(31), "000000000000001f.enc");
  EXPECT_EQ(dm_media::photo_file_name(0xFEDCBA9876543210ull), "fedcba9876543210.enc");

  // The key file: 0600, a blob rather than the 32 raw bytes.
  struct stat st{};
  ASSERT_EQ(::stat((folder() / ".key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto key = unprotected_key();
  ASSERT_EQ(key.size(), 32u);
  const auto blob = bytes_of(folder() / ".key");
  EXPECT_NE(blob.size(), 32u);
  EXPECT_FALSE(contains(blob, key));

  // Nothing of the picture is visible.
  const auto stored = bytes_of(file);
  const std::vector<std::uint8_t> signature(pic.begin(), pic.begin() + 8);
  EXPECT_FALSE(contains(stored, signature));
  EXPECT_FALSE(contains(stored, std::span(pic).subspan(100, 16)));

  const auto want = dir_.path() / "want.bin";
  put(want, pic);
  EXPECT_EQ(python_open(file, key, 31, want), "ok");
  EXPECT_EQ(python_open(file, key, 32, want), "tag") << "the id is bound";
  for (std::size_t at : {std::size_t{5}, std::size_t{17}, stored.size() / 2, stored.size() - 1}) {
    SCOPED_TRACE(at);
    auto flipped = stored;
    flipped[at] ^= 0x01;
    const auto bad = dir_.path() / "flipped.enc";
    put(bad, flipped);
    EXPECT_EQ(python_open(bad, key, 31, want), "tag");
  }

  // A second photo reuses the key, with its own nonce.
  ASSERT_TRUE(dm_media::store_photo(32, pic));
  EXPECT_EQ(unprotected_key(), key);
  const auto other = bytes_of(folder() / "0000000000000020.enc");
  EXPECT_NE(std::vector<std::uint8_t>(other.begin() + 5, other.begin() + 17),
            std::vector<std::uint8_t>(stored.begin() + 5, stored.begin() + 17));
  EXPECT_EQ(python_open(folder() / "0000000000000020.enc", key, 32, want), "ok");
  // An empty photo is a header and a tag.
  ASSERT_TRUE(dm_media::store_photo(33, {}));
  EXPECT_EQ(fs::file_size(folder() / "0000000000000021.enc"), 4u + 1u + 12u + 16u);
  EXPECT_FALSE(fs::exists(folder() / ".key.tmp"));
}

TEST_F(DmStore, TheSameIdAgainWritesNothing) {
  ASSERT_TRUE(dm_media::store_photo(7, photo()));
  const auto file = folder() / "0000000000000007.enc";
  const auto first = bytes_of(file);
  const auto time = fs::last_write_time(file);
  EXPECT_TRUE(dm_media::store_photo(7, std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(bytes_of(file), first);
  EXPECT_EQ(fs::last_write_time(file), time);
}

TEST_F(DmStore, AKeyThatWillNotUnprotectIsKeptAsideAndNothingIsWritten) {
  fs::create_directories(folder());
  const std::vector<std::uint8_t> old{'o', 'l', 'd', ' ', 'k', 'e', 'y', 16, 17, 18, 19, 20, 21, 22, 23, 24};  // 16 bytes, clear
  put(folder() / ".key", old);
  EXPECT_FALSE(dm_media::store_photo(9, photo()));
  EXPECT_FALSE(fs::exists(folder() / "0000000000000009.enc"));
  EXPECT_EQ(bytes_of(folder() / ".key.bad"), old);
  EXPECT_FALSE(fs::exists(folder() / ".key"));
  // The next call makes a new key and stores.
  EXPECT_TRUE(dm_media::store_photo(9, photo()));
  EXPECT_EQ(unprotected_key().size(), 32u);
}

TEST_F(DmStore, AKeyThatCannotBeSavedOrAFolderThatCannotBeWrittenGivesFalse) {
  {
    // The protection key's folder is a file: nothing can be protected.
    put(dir_.path() / "xdg_file", {1});
    EnvOverride xdg("XDG_DATA_HOME", (dir_.path() / "xdg_file").string());
    EXPECT_FALSE(dm_media::store_photo(1, photo()));
    EXPECT_FALSE(fs::exists(folder() / ".key"));
    EXPECT_FALSE(fs::exists(folder() / "0000000000000001.enc"));
  }
  {
    // The data folder cannot be made (even root cannot write under /proc).
    EnvOverride appdata("APPDATA", "/proc/self/tal-none");
    EXPECT_FALSE(dm_media::store_photo(1, photo()));
  }
  {
    // dm-media is a file.
    EnvOverride appdata("APPDATA", (dir_.path() / "blocked").string());
    fs::create_directories(dir_.path() / "blocked" / "TALVORIN");
    put(dir_.path() / "blocked" / "TALVORIN" / "dm-media", {1});
    EXPECT_FALSE(dm_media::store_photo(1, photo()));
  }
  if (::geteuid() != 0) {
    // A read-only dm-media folder (mode bits bind everyone but root).
    fs::create_directories(folder());
    ASSERT_TRUE(dm_media::store_photo(2, photo()));
    fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(dm_media::store_photo(3, photo()));
    fs::permissions(folder(), fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(folder() / "0000000000000003.enc"));
  }
}

}  // namespace
