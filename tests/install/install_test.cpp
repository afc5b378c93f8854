// `cmake --install` of this build into a scratch DESTDIR: every file in its
// place, the launcher and the metadata accepted by their own validators
// (desktop-file-validate, appstreamcli), both man pages rendered by man, the
// icon at each theme size, and the installed program answering --version
// with no display. Every child is bounded in time and killed by its PID.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tal_test::EnvOverride;

// Width and height from a PNG's IHDR; 0 × 0 when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& p) {
  const std::string b = tal_test::read_file(p);
  // The signature takes 8 bytes, the chunk length 4, the name IHDR 4, then width and height 4
  // each, so 24 bytes is the least that can be read here. Anything shorter or different gives 0 ×
  // 0, which matches no icon size the tests ask for.
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return {0, 0};
  // PNG stores its numbers high byte first: 00 00 02 00 becomes 512. The cast to unsigned char
  // matters where char is signed, since a byte of 0x80 or more would otherwise be sign-extended
  // and set all the higher bits.
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// man's overstrike (bold "X\bX", underline "_\bX") taken out: each
// backspace drops itself and the whole UTF-8 character before it.
std::string plain(const std::string& s) {
  std::string out;
  for (char c : s) {
    // Ordinary bytes are copied, and only a backspace takes something back. "_\bX" pushes "_",
    // drops it and pushes "X".
    if (c != '\b') {
      out.push_back(c);
      continue;
    }
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    // The continuation bytes (10xxxxxx) are already gone, so this takes the character's lead byte.
    // For a bold Cyrillic letter, D0 BA 08 D0 BA, first BA and then D0 is dropped, and one copy
    // remains. A backspace with nothing before it is ignored.
    if (!out.empty()) out.pop_back();
  }
  return out;
}

// The install runs once for the whole suite and the tests only inspect its result. Each test
// starts by asserting the status, because a failed install is not reported during set-up.
class Installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tal_test::ScratchDir;
    // DESTDIR has to be set before the command starts, as cmake reads it from its environment. The
    // prefix contains a space, so install paths that are split at spaces would fail.
    EnvOverride destdir("DESTDIR", (dir_->path() / "dest").string());
    result_ = new tal_test::CommandResult(tal_test::run_command(
        {TAL_CMAKE_COMMAND, "--install", TAL_BINARY_DIR, "--prefix", "/opt/tal prefix"}, dir_->path(), {}, 120s));
  }
  static void TearDownTestSuite() {
    delete result_;
    delete dir_;
  }
  // "opt" has no leading slash on purpose: joining an absolute path with fs::path's / discards
  // everything to its left, and the checks would look at the real /opt.
  static fs::path root() { return dir_->path() / "dest" / "opt/tal prefix"; }
  static tal_test::CommandResult run(const std::vector<std::string>& argv) {
    return tal_test::run_command(argv, dir_->path(), {}, 60s);
  }

  // Both pointers are static because gtest builds a new fixture object for each test. They are
  // null until SetUpTestSuite has run.
  static inline tal_test::ScratchDir* dir_ = nullptr;
  static inline tal_test::CommandResult* result_ = nullptr;
};

TEST_F(Installed, EveryFileLandsUnderThePrefixInsideDestdir) {
  ASSERT_EQ(result_->status, 0) << result_->out << result_->err;
  const std::vector<std::string> files = {
      "bin/talvorin",
      "bin/talcli",
      "share/applications/talvorin.desktop",
      "share/metainfo/org.talvorin.Talvorin.metainfo.xml",
      "share/man/man1/talvorin.1",
      "share/man/man1/talcli.1",
      "share/icons/hicolor/scalable/apps/talvorin.svg",
  };
  for (const auto& f : files) EXPECT_TRUE(fs::is_regular_file(root() / f)) << f;
  for (const char* exe : {"bin/talvorin", "bin/talcli"})
    EXPECT_NE(fs::status(root() / exe).permissions() & fs::perms::owner_exec, fs::perms::none) << exe;
  // Nothing was written outside DESTDIR's prefix (the prefix is absolute).
  EXPECT_FALSE(fs::exists("/opt/tal prefix"));
  // The prefix begins with /opt, so "opt" is the sole entry allowed at the top of the staging
  // tree.
  for (const auto& e : fs::directory_iterator(dir_->path() / "dest")) EXPECT_EQ(e.path().filename(), "opt");

  for (std::uint32_t n : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
    const auto p = root() / "share/icons/hicolor" / (std::to_string(n) + "x" + std::to_string(n)) / "apps/talvorin.png";
    EXPECT_EQ(png_size(p), std::make_pair(n, n)) << p;
  }
  const std::string svg = tal_test::read_file(root() / "share/icons/hicolor/scalable/apps/talvorin.svg");
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
}

TEST_F(Installed, TheLauncherIsAValidUrlHandlerForTheScheme) {
  ASSERT_EQ(result_->status, 0);
  const fs::path desktop = root() / "share/applications/talvorin.desktop";
  const auto v = run({"/usr/bin/desktop-file-validate", desktop.string()});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  EXPECT_EQ(v.out.find("error"), std::string::npos) << v.out;
  const std::string text = tal_test::read_file(desktop);
  // The newlines on both sides make each string match a whole line: "GenericName=" cannot pass for
  // "Name=", nor a longer value for the expected one.
  for (const char* line : {"\nName=Ладакс\n", "\nComment=Групповая голосовая, видео- и текстовая связь\n",
                           "\nCategories=Network;Chat;AudioVideo;\n", "\nMimeType=x-scheme-handler/talvorin;\n",
                           "\nExec=talvorin %u\n", "\nIcon=talvorin\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("NoDisplay"), std::string::npos) << "a launcher people see";
}

TEST_F(Installed, TheMetadataValidatesAndCarriesTheProgramsVersion) {
  ASSERT_EQ(result_->status, 0);
  const fs::path meta = root() / "share/metainfo/org.talvorin.Talvorin.metainfo.xml";
  // --no-net keeps the validator from fetching the URLs in the metadata, so the result doesn't
  // depend on a network.
  const auto v = run({"/usr/bin/appstreamcli", "validate", "--no-net", meta.string()});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
  const std::string text = tal_test::read_file(meta);
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">talvorin.desktop</launchable>"), std::string::npos);

  // The installed program, with no display, names the same version.
  EnvOverride no_display("DISPLAY", std::nullopt), appdata("APPDATA", (dir_->path() / "appdata").string());
  const auto ver = run({(root() / "bin/talvorin").string(), "--version"});
  ASSERT_EQ(ver.status, 0) << ver.out << ver.err;
  std::smatch m;
  // The captured group is the run of non-space characters after the name: "TALVORIN 1.2.3 (сборка
  // 45)" gives "1.2.3". m points into ver.out, so ver has to outlive it.
  ASSERT_TRUE(std::regex_search(ver.out, m, std::regex(R"(^TALVORIN (\S+) \(сборка \d+\)\n$)"))) << ver.out;
  // The closing quote is part of the search, so a program at 1.2 isn't satisfied by a release
  // entry for 1.20.
  EXPECT_NE(text.find("<release version=\"" + m[1].str() + "\""), std::string::npos) << text;
  EXPECT_EQ(text.find("@PROJECT_VERSION@"), std::string::npos);
  const auto help = run({(root() / "bin/talcli").string(), "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
}

TEST_F(Installed, ManRendersBothPages) {
  ASSERT_EQ(result_->status, 0);
  struct Case {
    const char* page;
    std::vector<std::string> has;
  } cases[] = {
      {"talvorin", {"TALVORIN(1)", "talvorin - клиент групповой", "--version", "$XDG_STATE_HOME/TALVORIN/client.log", "talcli(1)"}},
      {"talcli", {"TALCLI(1)", "talcli - the TALVORIN client core", "--server", "EXIT STATUS", "talvorin(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const fs::path page = root() / "share/man/man1" / (std::string(c.page) + ".1");
    // -l makes man read the given file instead of searching its page path, where another installed
    // copy could answer.
    const auto r = run({"/usr/bin/man", "-l", "-Tutf8", page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // Bold and underlined words arrive with backspaces between their letters, so a search of the
    // raw output would miss them.
    const std::string text = plain(r.out);
    for (const auto& s : c.has) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    // Formatting warnings go to stderr and need not change man's exit status, so they are looked
    // for separately.
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    EXPECT_EQ(text.find("@PROJECT_VERSION@"), std::string::npos);
  }
}

}  // namespace
