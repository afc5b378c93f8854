// The key tools through the program's entry, run as a child process, with
// the openssl CLI as the other side.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openssl_oracle.h"
#include "sign/sign.h"

namespace {

using tal_test::CommandResult;
using tal_test::ScratchDir;

// These texts are compared with the whole of standard error, so the closing newline is part of the
// expectation and any extra output fails the test.
const std::string kBadKey = "плохой приватный ключ (нужно 64 hex-символа)\n";
const std::string kSignUsage =
    "использование: --sign-update <путь-к-exe> -   (приватный ключ hex читается со стандартного ввода)\n"
    "использование: --sign-update <путь-к-exe> <приватный-ключ-hex>\n";
const std::string kVerifyUsage = "использование: --verify-update <путь-к-exe> <подпись-hex>\n";

// Takes the arguments by value because the program's path is put in front of them. The child runs
// with the scratch folder as its working directory and gets input on its standard input.
CommandResult program(const ScratchDir& dir, std::vector<std::string> args, const std::string& input = {}) {
  args.insert(args.begin(), TAL_PROGRAM);
  return tal_test::run_command(args, dir.path(), input);
}

std::string upper(std::string s) {
  // The cast keeps toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A few files of the sizes that matter: one byte, more than one read chunk
// of the tool. (openssl 3.0's pkeyutl cannot sign an empty file; the empty
// build is checked against RFC 8032's TEST 1 instead.)
std::vector<std::filesystem::path> sample_builds(const ScratchDir& dir) {
  std::string big = "MZ";
  // The largest product, 199999 × 7919 = 1583792081, still fits a 32-bit int. The file comes to
  // 200002 bytes with the mark.
  for (int i = 0; i < 200'000; ++i) big.push_back(static_cast<char>((i * 7919) >> 3));
  const std::vector<std::pair<std::string, std::string>> files = {{"one.exe", "M"}, {"big.exe", big}};
  std::vector<std::filesystem::path> paths;
  for (const auto& [name, bytes] : files) {
    tal_test::write_file(dir.path() / name, bytes);
    // The order is part of the contract: the large file is last, and
    // VerifyUpdateOkFailAndUsageCodes picks it with back().
    paths.push_back(dir.path() / name);
  }
  return paths;
}

// Ed25519 signatures are deterministic: the same seed and message give the same 64 bytes. That is
// why the tool's output can be compared digit for digit with openssl's instead of only being
// verified.
TEST(KeyTools, SignUpdatePrintsWhatOpensslPkeyutlSigns) {
  ScratchDir dir;
  const auto key = tal_test::make_openssl_key(dir.path(), "publisher");
  ASSERT_EQ(key.seed_hex.size(), 64u);
  for (const auto& file : sample_builds(dir)) {
    SCOPED_TRACE(file.filename().string());
    const std::string expected = tal_test::openssl_sign(key.pem, file, dir.path());
    ASSERT_EQ(expected.size(), 128u);
    struct Form {
      const char* name;
      std::string key_arg;
      std::string input;
    };
    // Three ways to hand over one key, which must all print the same signature: white space around
    // it and upper case are accepted, and "-" moves the key to standard input, where a final
    // newline does no harm.
    const Form forms[] = {
        {"key argument", key.seed_hex, ""},
        {"upper case with spaces", "  " + upper(key.seed_hex) + "\t", ""},
        {"standard input", "-", key.seed_hex + "\n"},
    };
    for (const auto& f : forms) {
      SCOPED_TRACE(f.name);
      const auto r = program(dir, {"--sign-update", file.string(), f.key_arg}, f.input);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, expected + "\n");
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(KeyTools, SignUpdateOfAnEmptyFileIsRfc8032Test1) {
  ScratchDir dir;
  tal_test::write_file(dir.path() / "empty.exe", "");
  const auto r = program(dir, {"--sign-update", (dir.path() / "empty.exe").string(),
                               "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b\n");
}

// The exit codes of --verify-update: 2 for a usage error, 1 for a key or a
// file the tool cannot sign with; never a signature on standard output.
TEST(KeyTools, SignUpdateErrorsGoToStandardErrorWithTheirExitCodes) {
  ScratchDir dir;
  const auto key = tal_test::make_openssl_key(dir.path(), "publisher");
  tal_test::write_file(dir.path() / "b.exe", "MZ..");
  const std::string b = (dir.path() / "b.exe").string();
  const std::string missing = (dir.path() / "missing.exe").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
  };
  // The wrong keys vary one property at a time: 62, 66 and 63 digits are wrong only in length,
  // while the one with a "g" keeps all 64 places and is wrong only in one character. Two keys on
  // standard input are refused, so the input is taken as a whole and not cut at the first line.
  const Case cases[] = {
      {"one operand", {"--sign-update", b}, "", 2, kSignUsage},
      {"no operand", {"--sign-update"}, "", 2, kSignUsage},
      {"62 hex digits", {"--sign-update", b, key.seed_hex.substr(0, 62)}, "", 1, kBadKey},
      {"66 hex digits", {"--sign-update", b, key.seed_hex + "ab"}, "", 1, kBadKey},
      {"odd length", {"--sign-update", b, key.seed_hex.substr(1)}, "", 1, kBadKey},
      {"not hex", {"--sign-update", b, "g" + key.seed_hex.substr(1)}, "", 1, kBadKey},
      {"empty standard input", {"--sign-update", b, "-"}, "", 1, kBadKey},
      {"two keys on standard input", {"--sign-update", b, "-"}, key.seed_hex + "\n" + key.seed_hex, 1, kBadKey},
      {"unreadable file", {"--sign-update", missing, key.seed_hex}, "", 1, "не прочитать " + missing + ": No such file or directory\n"},
      {"a folder", {"--sign-update", dir.path().string(), key.seed_hex}, "", 1,
       "не прочитать " + dir.path().string() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = program(dir, c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    // Nothing may appear on standard output here, so a script that captures it cannot mistake an
    // error text for a signature.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(KeyTools, VerifyUpdateOkFailAndUsageCodes) {
  if (!sign::kUpdateKeyIsTestKey) GTEST_SKIP() << "built with a publisher key: no private half to sign with";
  ScratchDir dir;
  const auto builds = sample_builds(dir);
  // A reference into builds, which therefore has to stay alive until the end of the test.
  const auto& build = builds.back();
  const std::string sig = tal_test::openssl_sign(TAL_UPDATE_TEST_KEY, build, dir.path());
  ASSERT_EQ(sig.size(), 128u);

  std::string tampered = tal_test::read_file(build);
  // Changes one bit at byte 66667 of 200002, well inside the file, and leaves the size alone.
  tampered[tampered.size() / 3] ^= 0x01;
  tal_test::write_file(dir.path() / "tampered.exe", tampered);
  std::string sig_flipped = sig;
  // Picks a digit that is sure to differ and is still hex, so the tool gets as far as checking the
  // signature and answers FAIL, not a format error.
  sig_flipped[0] = sig_flipped[0] == '0' ? '1' : '0';
  const std::string path = build.string();
  const std::string missing = (dir.path() / "missing.exe").string();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // Code 1 means that the check ran and failed, which includes hex that decodes to 63 or 65 bytes.
  // Code 2 means that it could not run: undecodable hex, a missing operand or an unreadable file.
  // In the last case the verify operands alone would give OK, so the sign usage text proves which
  // switch was obeyed.
  const Case cases[] = {
      {"signed build", {"--verify-update", path, sig}, 0, "OK\n", ""},
      {"white space and upper case", {"--verify-update", path, " \n" + upper(sig) + "\r\n"}, 0, "OK\n", ""},
      {"one byte of the file flipped", {"--verify-update", (dir.path() / "tampered.exe").string(), sig}, 1, "FAIL\n", ""},
      {"one digit of the signature changed", {"--verify-update", path, sig_flipped}, 1, "FAIL\n", ""},
      {"63-byte signature", {"--verify-update", path, sig.substr(0, 126)}, 1, "FAIL\n", ""},
      {"65-byte signature", {"--verify-update", path, sig + "00"}, 1, "FAIL\n", ""},
      {"odd hex", {"--verify-update", path, sig.substr(1)}, 2, "", "плохая подпись (hex)\n"},
      {"not hex", {"--verify-update", path, "x" + sig.substr(1)}, 2, "", "плохая подпись (hex)\n"},
      {"only a path", {"--verify-update", path}, 2, "", kVerifyUsage},
      {"unreadable file", {"--verify-update", missing, sig}, 2, "", "не прочитать " + missing + ": No such file or directory\n"},
      {"a folder", {"--verify-update", dir.path().string(), sig}, 2, "", "не прочитать " + dir.path().string() + ": Is a directory\n"},
      {"switch after other arguments", {"--multi", "--verify-update", path, sig}, 0, "OK\n", ""},
      // --sign-update wins over --verify-update wherever the two stand.
      {"sign before verify", {"--verify-update", path, sig, "--sign-update", path}, 2, "", kSignUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = program(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// Splits at newlines, and a final newline adds no empty entry. Text after the last newline is
// marked, so "a\nb" gives "a" and "b<no newline>", and a missing line end shows up in the
// comparison.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(at) + "<no newline>");
      break;
    }
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

TEST(KeyTools, GenUpdateKeyPrintsAPairOpensslAgreesWith) {
  ScratchDir dir;
  const std::string priv_label = "PRIVATE (храни ОФЛАЙН, не в репо!): ";
  const std::string pub_label = "PUBLIC  (вшить в UPDATE_PUBKEY):    ";
  std::string first_private;
  // Also placed after other switches, it runs alone: nothing is verified.
  const std::vector<std::vector<std::string>> runs = {{"--gen-update-key"}, {"--verify-update", "x", "y", "--gen-update-key"}};
  for (const auto& args : runs) {
    // The argument count, 1 or 4, tells the two runs apart in a failure message.
    SCOPED_TRACE(args.size());
    const auto r = program(dir, args);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test. The
    // substr calls below rely on it.
    ASSERT_EQ(lines[0].rfind(priv_label, 0), 0u);
    ASSERT_EQ(lines[1].rfind(pub_label, 0), 0u);
    const std::string priv = lines[0].substr(priv_label.size());
    const std::string pub = lines[1].substr(pub_label.size());
    ASSERT_EQ(priv.size(), 64u);
    ASSERT_EQ(pub.size(), 64u);
    // Only lower-case digits are accepted in the printed key.
    EXPECT_EQ(priv.find_first_not_of("0123456789abcdef"), std::string::npos);

    // openssl derives the same public key from the printed seed.
    const auto pem = tal_test::pem_from_seed(priv, dir.path(), "gen" + std::to_string(args.size()));
    ASSERT_FALSE(pem.empty());
    EXPECT_EQ(tal_test::key_from_pem(pem, dir.path()).pub_hex, pub);

    // The third line: the same 32 bytes in decimal, as an array literal.
    const auto open = lines[2].find('[');
    ASSERT_NE(open, std::string::npos);
    std::string expected = "[";
    const std::string raw = tal_test::hex_bytes(pub);
    // The cast keeps bytes above 127 from turning into negative numbers: the bytes 0a and ff
    // become "10, 255". The separator is left out before the first element.
    for (std::size_t i = 0; i < raw.size(); ++i) expected += (i ? ", " : "") + std::to_string(static_cast<unsigned char>(raw[i]));
    EXPECT_EQ(lines[2].substr(open), expected + "]");

    // On the first pass there is no earlier seed to compare with. The second pass makes the real
    // check, that the seed is fresh for each run.
    EXPECT_NE(priv, first_private) << "two runs printed the same seed";
    first_private = priv;
  }
}

TEST(KeyTools, SignedWithGeneratedKeyVerifiesAgainstThatKey) {
  ScratchDir dir;
  const auto gen = program(dir, {"--gen-update-key"});
  const auto lines = lines_of(gen.out);
  ASSERT_EQ(lines.size(), 3u);
  // Both keys are taken as the last 64 characters of their line, so this test does not depend on
  // the wording of the labels.
  const std::string seed = lines[0].substr(lines[0].size() - 64);
  const std::string pub = lines[1].substr(lines[1].size() - 64);
  tal_test::write_file(dir.path() / "b.exe", "MZ build");
  const auto sig = program(dir, {"--sign-update", (dir.path() / "b.exe").string(), "-"}, seed);
  // 128 digits and the newline. It has to hold before the digits are cut out below, and on failure
  // it shows what the tool wrote to standard error.
  ASSERT_EQ(sig.out.size(), 129u) << sig.err;
  // Verified here against the printed key: the program's own key is a
  // build setting, which this run cannot change.
  sign::PublicKey key{};
  const std::string raw = tal_test::hex_bytes(pub);
  std::copy(raw.begin(), raw.end(), key.begin());
  // The same eight bytes that were written to b.exe above. The two must be changed together.
  const std::vector<std::uint8_t> data{'M', 'Z', ' ', 'b', 'u', 'i', 'l', 'd'};
  const std::string sig_raw = tal_test::hex_bytes(sig.out.substr(0, 128));
  EXPECT_TRUE(sign::verify(key, data, std::vector<std::uint8_t>(sig_raw.begin(), sig_raw.end())));
}

// Without a tool switch the entry goes on to its start-up, which removes
// what an update left; a tool run leaves everything as it is.
TEST(KeyTools, StartUpCleansUpOnlyWithoutToolSwitch) {
  ScratchDir dir;
  const auto program_copy = dir.path() / "talvorin";
  // Runs a copy, so the old builds planted beside it lie in a scratch folder and not in the build
  // tree.
  std::filesystem::copy_file(TAL_PROGRAM, program_copy);
  const std::vector<std::string> kept = {"ладакс.old.exe", "talvorin-client.old.exe"};
  auto plant = [&] {
    for (const auto& name : kept) tal_test::write_file(dir.path() / name, "old build");
  };

  plant();
  // Leaves out the signature on purpose. Even a tool run that ends in a usage error, code 2, must
  // not fall through to the start-up and its clean-up.
  auto r = tal_test::run_command({program_copy.string(), "--verify-update", (dir.path() / "talvorin").string()}, dir.path());
  EXPECT_EQ(r.status, 2);
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;

  // A normal start, here without a display: the clean-up runs before the
  // window, which then cannot open (exit code 1, the reason on stderr). A
  // scratch user, so nothing of the caller's is touched.
  tal_test::EnvOverride no_display("DISPLAY", std::nullopt);
  tal_test::EnvOverride no_wayland("WAYLAND_DISPLAY", std::nullopt);
  tal_test::EnvOverride appdata("APPDATA", (dir.path() / "appdata").string());
  tal_test::EnvOverride runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  tal_test::EnvOverride data_home("XDG_DATA_HOME", (dir.path() / "data").string());
  tal_test::EnvOverride config_home("XDG_CONFIG_HOME", (dir.path() / "config").string());
  // This switch does not select a tool, so the run goes on to the normal start. The planted files
  // are still there from the first run and need no second planting.
  r = tal_test::run_command({program_copy.string(), "--multi"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("окно не открылось"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("OK"), std::string::npos);
  for (const auto& name : kept) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
  // The clean-up must take only the leftovers and not the executable that is running.
  EXPECT_TRUE(std::filesystem::exists(program_copy));
}

}  // namespace
