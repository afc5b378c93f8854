/*
 * Checks that data sealed under a key kept in a file can be opened again, and that damage, a wrong
 * key or a missing key comes back as a distinct error. Each fixture test has its own scratch
 * folder, and the protection objects it makes share one key file there, so what one object seals
 * another can open through the disk alone. The key is created by the first protect, while
 * unprotect needs it to exist already. A Python script takes the other end of the cipher to check
 * the format, and the last tests cover the default key path and the in-memory fake.
 */
#include "data_protection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "fake/fake_data_protection.h"
#include "linux/file_key_data_protection.h"
#include "protect_blob.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::PlatformError;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Each byte gives its high digit and then its low one: 0x4F becomes "4f".
std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (auto v : b) out += {d[v >> 4], d[v & 15]};
  return out;
}

// Reads digits in pairs and ignores a single character left at the end, so a newline after the
// script's hex output does no harm.
Bytes unhex(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

class FileKeyProtection : public ::testing::Test {
 protected:
  // The fixture creates neither folder in this path, so the tests can see what the protection
  // makes itself.
  fs::path key_file() const { return dir_.path() / "share" / "TALVORIN" / "protect.key"; }
  std::unique_ptr<platform::DataProtection> make() const {
    return platform::linux_backend::make_file_key_data_protection(key_file());
  }
  tal_test::ScratchDir dir_;
};

TEST_F(FileKeyProtection, RoundTripsAndNeverShowsTheClearBytes) {
  auto p = make();
  const Bytes clear = bytes_of("секретный токен T0KEN");
  auto a = p->protect(clear);
  auto b = p->protect(clear);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), clear.size() + platform::protect_blob::kOverhead);
  EXPECT_FALSE(contains(*a, bytes_of("T0KEN")));
  EXPECT_NE(*a, *b);  // a fresh random nonce each time
  EXPECT_EQ(p->unprotect(*a).value(), clear);
  EXPECT_EQ(make()->unprotect(*b).value(), clear);  // the key lives in the file, not the object
  // Empty input is valid: it is sealed like any other and opens to empty bytes, not to an error.
  EXPECT_EQ(p->unprotect(p->protect({}).value()).value(), Bytes{});
}

// A key folder that exists open to others (made by hand or by an older
// build, with the key already in it) is owner-only once the protection is
// set up; its parent is the user's and keeps its mode.
TEST_F(FileKeyProtection, ExistingKeyFolderIsTightenedWhenSetUp) {
  ASSERT_TRUE(make()->protect(bytes_of("x")));  // the key exists
  const fs::path folder = key_file().parent_path();
  // The mask drops the file type and keeps the permission bits. The value for a failed stat is
  // above 07777, so it can't equal an expected mode.
  auto mode = [](const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFu;
  };
  for (unsigned loose : {0755u, 0777u, 0750u, 0711u}) {
    SCOPED_TRACE(loose);
    ASSERT_EQ(::chmod(folder.c_str(), loose), 0);
    ASSERT_EQ(::chmod(folder.parent_path().c_str(), 0755), 0);
    // The mode is checked before this object protects anything, so the tightening has to happen
    // when it is made.
    auto p = make();
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder.parent_path()), 0755u);
    EXPECT_TRUE(p->unprotect(p->protect(bytes_of("y")).value()));  // the key still serves
  }
}

TEST_F(FileKeyProtection, KeyFileIsPrivateAndMadeOnlyByProtect) {
  auto p = make();
  // Opening must not create a key: a new random one could not open an existing blob, and the
  // caller would see a rejected blob instead of a missing key.
  auto missing = p->unprotect(Bytes(40, 1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, PlatformError::Code::KeyUnavailable);
  EXPECT_FALSE(missing.error().text.empty());
  EXPECT_FALSE(fs::exists(key_file()));

  ASSERT_TRUE(p->protect(bytes_of("x")));
  // ChaCha20-Poly1305 takes a 256-bit key, stored here as 32 raw bytes with no header.
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(tal_test::mode_of(key_file()), 0600u);
  EXPECT_EQ(tal_test::mode_of(key_file().parent_path()), 0700u);
  // No stray temporary key files are left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(key_file().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(FileKeyProtection, DamagedBlobsAndForeignKeysAreErrors) {
  auto p = make();
  auto blob = p->protect(bytes_of("payload")).value();
  struct Case {
    const char* name;
    Bytes blob;
    PlatformError::Code code;
  };
  Bytes flipped = blob;
  flipped[20] ^= 1;
  Bytes tag_flipped = blob;
  tag_flipped.at(blob.size() - 1) ^= 0x80;
  Bytes version = blob;
  version[0] = 2;
  // Rejected means that the blob has the right form but fails authentication; Malformed means that
  // its version or length already rules it out.
  Case cases[] = {
      {"ciphertext bit", flipped, PlatformError::Code::Rejected},
      {"tag bit", tag_flipped, PlatformError::Code::Rejected},
      {"version", version, PlatformError::Code::Malformed},
      {"too short", Bytes(blob.begin(), blob.begin() + 28), PlatformError::Code::Malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = p->unprotect(c.blob);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
  }
  // Another key (another account, another machine).
  fs::remove(key_file());
  // The same object has to notice that the file is gone and make a new key. Had it kept the old
  // one in memory, the earlier blob would still open below.
  ASSERT_TRUE(p->protect(bytes_of("new key")));
  auto other = p->unprotect(blob);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, PlatformError::Code::Rejected);
}

TEST_F(FileKeyProtection, MalformedKeyFileIsNeverReplaced) {
  fs::create_directories(key_file().parent_path());
  // Five bytes can't be a key. Protecting has to fail and leave them alone, since replacing a key
  // file would cut off whatever had been sealed under it.
  tal_test::write_file(key_file(), "short");
  auto p = make();
  auto r = p->protect(bytes_of("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, PlatformError::Code::KeyUnavailable);
  EXPECT_EQ(tal_test::read_file(key_file()), "short");
}

TEST_F(FileKeyProtection, ConcurrentFirstUseAgreesOnOneKey) {
  auto p = make();
  // The vector has its full size before the threads start and each writes its own element, so no
  // lock is needed. A failed protect leaves an empty blob, which fails the check after the join.
  std::vector<Bytes> blobs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i)
    threads.emplace_back([&, i] { blobs[i] = p->protect(bytes_of("same")).value_or(Bytes{}); });
  for (auto& t : threads) t.join();
  // Had two threads each gone on with a key of their own, the blobs under the one that didn't end
  // up in the file would not open here.
  for (const auto& b : blobs) EXPECT_EQ(p->unprotect(b).value_or(Bytes{}), bytes_of("same"));
}

// python3-cryptography, written by others, opens our blobs and seals blobs
// that we open.
TEST_F(FileKeyProtection, MatchesAnIndependentChaCha20Poly1305) {
  const fs::path script = tal_test::source_dir() / "tests" / "platform" / "aead_oracle.py";
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  fs::create_directories(key_file().parent_path());
  // The key, bytes 0x80 to 0x9F, has to be in place before the first protect, which would
  // otherwise make a random one unknown to the script.
  tal_test::write_file(key_file(), std::string(key.begin(), key.end()));
  fs::permissions(key_file(), fs::perms(0600));
  const std::string ad(platform::protect_blob::kAssociatedData);

  auto p = make();
  const Bytes clear = bytes_of("Ladies and Gentlemen of the class of '99 — пароль");
  auto blob = p->protect(clear).value();
  auto py = tal_test::run_python(script, "open " + hex(key) + " " + hex(blob) + " '" + ad + "'");
  ASSERT_EQ(py.status, 0) << py.out;
  EXPECT_EQ(py.out, hex(clear) + "\n");

  // The other direction: the script seals under a given nonce, 24 digits for 12 bytes, and
  // unprotect has to read the nonce from the blob.
  py = tal_test::run_python(script, "seal " + hex(key) + " 070000004041424344454647 " + hex(clear) + " '" + ad + "'");
  ASSERT_EQ(py.status, 0) << py.out;
  EXPECT_EQ(p->unprotect(unhex(py.out)).value(), clear);
}

TEST(DefaultKeyPath, FollowsXdgDataHome) {
  using Opt = std::optional<std::string>;
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and falls back to HOME just like an
  // unset one. With neither variable there is no path.
  struct Case {
    Opt xdg, home;
    std::optional<fs::path> expected;
  } cases[] = {
      {"/x", "/h", fs::path("/x/TALVORIN/protect.key")},
      {"rel", "/h", fs::path("/h/.local/share/TALVORIN/protect.key")},
      {std::nullopt, "/h", fs::path("/h/.local/share/TALVORIN/protect.key")},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    tal_test::EnvOverride x("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    auto got = platform::linux_backend::default_key_path();
    if (c.expected) EXPECT_EQ(got.value(), *c.expected);
    else EXPECT_FALSE(got);
    // Set-up has to succeed exactly when a path can be derived, though nothing here creates /x or
    // /h first.
    EXPECT_EQ(platform::make_data_protection().has_value(), c.expected.has_value());
  }
}

TEST(FakeDataProtection, DeterministicPerUserAndCanLoseItsKey) {
  // The number selects the user: a and a_again share a key but count their nonces separately, so
  // the first blob of each is identical. b, as another user, is rejected.
  platform::fake::FakeDataProtection a(1), a_again(1), b(2);
  auto x = a.protect(bytes_of("v")).value();
  EXPECT_EQ(a_again.protect(bytes_of("v")).value(), x);
  EXPECT_NE(a.protect(bytes_of("v")).value(), x);  // the nonce counter moves on
  EXPECT_EQ(a_again.unprotect(x).value(), bytes_of("v"));
  EXPECT_EQ(b.unprotect(x).error().code, PlatformError::Code::Rejected);
  // Losing the key stops both directions, so a caller's handling of either failure can be tested
  // without touching a file.
  a.set_key_lost(true);
  EXPECT_EQ(a.unprotect(x).error().code, PlatformError::Code::KeyUnavailable);
  EXPECT_FALSE(a.protect(bytes_of("v")));
}

}  // namespace
