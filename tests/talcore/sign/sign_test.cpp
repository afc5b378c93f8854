/*
 * Checks Ed25519 key derivation, signing and verification against results made elsewhere: RFC
 * vectors held here, a longer list read from disk, and signatures that the openssl tool makes
 * during the run. Small helpers turn hex text into seeds, keys and messages for the calls under
 * test, and results go back to hex for comparison. Verification is also given altered, cut and
 * lengthened input, which must yield false. The last test covers the hex functions the others
 * depend on, so if it fails too, look there first.
 */
#include "sign/sign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "openssl_oracle.h"
#include "sign/hex.h"

namespace sign {
namespace {

// Bad text adds a failure without ending the test, since the fatal gtest macros only work in
// functions that return void; the caller goes on with an empty vector.
std::vector<std::uint8_t> unhex(std::string_view text) {
  auto v = from_hex(text);
  if (!v) ADD_FAILURE() << "test data is not hex: " << text;
  return v.value_or(std::vector<std::uint8_t>{});
}

// The length check is not fatal, so the copy is capped at the shorter of the two lengths: 33 bytes
// of input fail the test but still write only kSeedLen bytes.
Seed seed_of(std::string_view hex) {
  Seed s;
  auto v = unhex(hex);
  EXPECT_EQ(v.size(), kSeedLen);
  std::copy_n(v.begin(), std::min(v.size(), kSeedLen), s.data());
  return s;
}

PublicKey pub_of(std::string_view hex) {
  PublicKey k{};
  auto v = unhex(hex);
  EXPECT_EQ(v.size(), kPublicKeyLen);
  std::copy_n(v.begin(), std::min(v.size(), kPublicKeyLen), k.begin());
  return k;
}

// All fields but name are hex. pub and sig are compared as text with to_hex output, so they must
// be lower case; an empty msg is the zero-length message.
struct Vector {
  const char* name;
  const char* seed;
  const char* pub;
  const char* msg;
  const char* sig;
};

// RFC 8032, section 7.1, TEST 1, TEST 2 and TEST 3 (copied from the RFC's
// text; the same three open the SUPERCOP list checked below).
constexpr Vector kRfc8032[] = {
    {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Sign, Rfc8032VectorsSignDeriveAndVerify) {
  for (const auto& v : kRfc8032) {
    SCOPED_TRACE(v.name);
    const Seed seed = seed_of(v.seed);
    const auto msg = unhex(v.msg);
    const auto pub = public_key_of(seed);
    ASSERT_TRUE(pub);
    EXPECT_EQ(to_hex(*pub), v.pub);
    const auto sig = sign_bytes(seed, msg);
    ASSERT_TRUE(sig);
    EXPECT_EQ(to_hex(*sig), v.sig);
    EXPECT_TRUE(verify(pub_of(v.pub), msg, unhex(v.sig)));

    auto bad_sig = unhex(v.sig);
    // Flips the lowest bit of one byte in the first half of the signature; in TEST 1, byte 10 goes
    // from e2 to e3.
    bad_sig[10] ^= 0x01;
    EXPECT_FALSE(verify(pub_of(v.pub), msg, bad_sig));
    auto longer = msg;
    longer.push_back(0);
    EXPECT_FALSE(verify(pub_of(v.pub), longer, unhex(v.sig)));
  }
}

// The SUPERCOP Ed25519 list (1,024 keys, messages of 0 to 1,023 bytes) as
// Debian's python3-cryptography-vectors ships it. Each line:
// seed||pub : pub : message : signature||message :
TEST(Sign, SupercopListSignsAndVerifies) {
  std::ifstream in("/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/Ed25519/sign.input");
  ASSERT_TRUE(in) << "python3-cryptography-vectors is missing (scripts/setup installs it)";
  std::string line;
  int count = 0;
  while (std::getline(in, line) && count < 2000) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    // An empty message still gives a part, because two colons in a row yield an empty string, so
    // the signature stays at index 3. The colon that ends the line adds no fifth part.
    for (std::string part; std::getline(ss, part, ':');) f.push_back(part);
    ASSERT_GE(f.size(), 4u) << line;
    SCOPED_TRACE("line " + std::to_string(count + 1));
    const Seed seed = seed_of(f[0].substr(0, 64));
    const auto msg = unhex(f[2]);
    const auto sig = sign_bytes(seed, msg);
    ASSERT_TRUE(sig);
    // f[3] holds the signature followed by the message, so only its first 128 hex digits, 64
    // bytes, are compared. A fatal check ends the test at the first bad line.
    ASSERT_EQ(to_hex(*sig), f[3].substr(0, 128));
    ASSERT_EQ(to_hex(*public_key_of(seed)), f[1]);
    ASSERT_TRUE(verify(pub_of(f[1]), msg, *sig));
    ++count;
  }
  // Catches a shortened or empty list, which the loop alone would pass.
  EXPECT_EQ(count, 1024);
}

TEST(Sign, SignatureOfAnyOtherLengthIsRejectedQuietly) {
  const auto& v = kRfc8032[1];
  const auto sig = unhex(v.sig);
  const auto msg = unhex(v.msg);
  std::vector<std::uint8_t> short_sig(sig.begin(), sig.end() - 1);
  std::vector<std::uint8_t> long_sig = sig;
  long_sig.push_back(0);
  EXPECT_FALSE(verify(pub_of(v.pub), msg, short_sig));
  EXPECT_FALSE(verify(pub_of(v.pub), msg, long_sig));
  EXPECT_FALSE(verify(pub_of(v.pub), msg, {}));
  EXPECT_FALSE(verify_update(msg, short_sig));
  EXPECT_FALSE(verify_update(msg, long_sig));
}

TEST(Sign, KeyThatIsNoPointFailsWithoutFault) {
  // Neither is the signer's key; all-ones encodes y >= p, which RFC 8032
  // 5.1.3 refuses to decode. Both must give false, not a fault.
  PublicKey not_a_point{};
  not_a_point[0] = 2;
  PublicKey too_big{};
  too_big.fill(0xff);
  const auto& v = kRfc8032[0];
  EXPECT_FALSE(verify(not_a_point, {}, unhex(v.sig)));
  EXPECT_FALSE(verify(too_big, {}, unhex(v.sig)));
}

// The built-in key is the build-tree test key unless the build set its own.
TEST(Sign, BuiltInKeyVerifiesBuildsSignedByOpenssl) {
  if (!kUpdateKeyIsTestKey) GTEST_SKIP() << "built with a publisher key: no private half to sign with";
  tal_test::ScratchDir dir;
  const auto key = tal_test::key_from_pem(TAL_UPDATE_TEST_KEY, dir.path());
  // key_from_pem leaves pub_hex empty when openssl fails, so this separates a tool failure from a
  // key mismatch on the next line.
  ASSERT_EQ(key.pub_hex.size(), 64u);
  EXPECT_EQ(to_hex(UPDATE_PUBKEY), key.pub_hex);

  std::string build = "MZ";
  // i * 31 alone would repeat every 256 bytes; i >> 7 shifts it by one more every 128.
  for (int i = 0; i < 70000; ++i) build.push_back(static_cast<char>(i * 31 + (i >> 7)));
  tal_test::write_file(dir.path() / "build.exe", build);
  const auto sig = unhex(tal_test::openssl_sign(key.pem, dir.path() / "build.exe", dir.path()));
  ASSERT_EQ(sig.size(), kSignatureLen);

  std::vector<std::uint8_t> bytes(build.begin(), build.end());
  EXPECT_TRUE(verify_update(bytes, sig));
  // Indexes 0, 35001 and 70001 of the 70002 bytes, so a change at either end or in the middle must
  // count.
  for (std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
    SCOPED_TRACE(at);
    auto changed = bytes;
    changed[at] ^= 0x80;
    EXPECT_FALSE(verify_update(changed, sig));
  }
  bytes.pop_back();
  EXPECT_FALSE(verify_update(bytes, sig));
}

TEST(Hex, ReadsBothCasesWritesLowerAndRejectsMalformed) {
  EXPECT_EQ(to_hex(std::vector<std::uint8_t>{0x00, 0xab, 0xff, 0x10}), "00abff10");
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"", true, {}},          {"00ABff10", true, {0x00, 0xab, 0xff, 0x10}},
      {"abc", false, {}},      {"0g", false, {}},
      {"zz", false, {}},       {" 00", false, {}},
      {"0x10", false, {}},     {"FfEe", true, {0xff, 0xee}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = from_hex(c.text);
    // Fatal, because *r below may only be read when it holds a value.
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.bytes);
    }
  }
  EXPECT_EQ(trim_space(" \t\r\nab cd\n "), "ab cd");
  EXPECT_EQ(trim_space("   "), "");
}

}  // namespace
}  // namespace sign
