// URL-scheme registration against the freedesktop tools themselves:
// desktop-file-validate checks the entry and xdg-mime names the handler.

#include "deeplink/url_scheme.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scratch.h"
#include "url_protocol.h"

namespace {

namespace fs = std::filesystem;

// Registration is tested by its effect: the code writes a desktop entry, and the freedesktop tools
// are then asked whether it is valid and who handles the scheme. The fixture points the home, data
// and config variables into a scratch folder, so the entry and the chosen default stay there.
// Shell commands return their output and error text together, with a note added on failure, so one
// string comparison checks both. The last tests cover the program launcher that starts commands
// without a shell.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  // Without this note a command that failed silently would return "", which several tests take as
  // success.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) out += "\n[exit " + std::to_string(WEXITSTATUS(st)) + "]";
  return out;
}

class UrlScheme : public ::testing::Test {
 protected:
  UrlScheme()
      : home_("HOME", scratch_.path().string()),
        data_("XDG_DATA_HOME", (scratch_.path() / "share").string()),
        config_("XDG_CONFIG_HOME", (scratch_.path() / "config").string()),
        dirs_("XDG_DATA_DIRS", (scratch_.path() / "none").string()),
        desktop_("XDG_CURRENT_DESKTOP", std::nullopt) {}
  fs::path entry() const { return scratch_.path() / "share" / "applications" / "talvorin-url-handler.desktop"; }

  // Declared first because the overrides are built from its path. The "none" folder is never
  // created, so handlers installed on the system cannot appear in the answers. With no current
  // desktop set, xdg-mime uses its generic lookup.
  tal_test::ScratchDir scratch_;
  tal_test::EnvOverride home_, data_, config_, dirs_, desktop_;
};

TEST_F(UrlScheme, RegistrationWritesAValidEntryThatXdgMimeNames) {
  // A folder with a space, a dollar sign and a percent sign in its name.
  const std::string exe = (scratch_.path() / "my $apps 100%" / "talvorin").string();
  ASSERT_TRUE(deeplink::register_url_protocol(exe).has_value());
  ASSERT_TRUE(fs::exists(entry()));
  const std::string text = tal_test::read_file(entry());
  EXPECT_NE(text.find("MimeType=x-scheme-handler/talvorin;\n"), std::string::npos) << text;
  // The validator prints nothing for a correct entry, so even a warning fails this check.
  EXPECT_EQ(run("desktop-file-validate '" + entry().string() + "'"), "");
  EXPECT_EQ(run("xdg-mime query default x-scheme-handler/talvorin"), "talvorin-url-handler.desktop\n");
}

TEST_F(UrlScheme, ExecLinePassesThePathAsOneArgument) {
  struct Case {
    const char* exe;
    const char* exec;
  } cases[] = {
      {"/opt/talvorin/talvorin", R"("/opt/talvorin/talvorin" %u)"},
      {"/home/u/My Apps/talvorin", R"("/home/u/My Apps/talvorin" %u)"},
      {"/a\"b/t", R"("/a\\"b/t" %u)"},
      {"/a$b`c/t", R"("/a\\$b\\`c/t" %u)"},
      {"/a\\b/t", R"("/a\\\\b/t" %u)"},
      {"/100%/t", R"("/100%%/t" %u)"},
  };
  // Two layers of escaping apply. A quote in the path first becomes \" for the quoted argument,
  // then its backslash is doubled for the desktop file's string format, giving \\". A single
  // backslash thus ends up as four. A percent sign is doubled because it would otherwise start a
  // field code such as %u.
  for (const Case& c : cases) EXPECT_EQ(platform::desktop_exec_line(c.exe), c.exec) << c.exe;
  // A newline would end the Exec line and start another key, so such a path gives no line at all
  // rather than an escaped one.
  EXPECT_FALSE(platform::desktop_exec_line("/a\nExec=evil").has_value());
  EXPECT_FALSE(platform::url_handler_desktop_entry("/a\tb").has_value());
}

TEST_F(UrlScheme, ReRegistrationPointsAtTheNewLocation) {
  ASSERT_TRUE(deeplink::register_url_protocol("/old/place/talvorin").has_value());
  ASSERT_TRUE(deeplink::register_url_protocol("/new/place/talvorin").has_value());
  const std::string text = tal_test::read_file(entry());
  EXPECT_NE(text.find("Exec=\"/new/place/talvorin\" %u\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("/old/place"), std::string::npos);
}

TEST_F(UrlScheme, AHandlerAlreadyChosenStaysTheDefault) {
  // Another program's launcher, chosen as the default (xdg-mime names only
  // handlers whose entry exists).
  fs::create_directories(entry().parent_path());
  tal_test::write_file(entry().parent_path() / "other-client.desktop",
                       "[Desktop Entry]\nType=Application\nName=Other\nExec=other %u\n"
                       "MimeType=x-scheme-handler/talvorin;\n");
  // These two checks secure the starting point: if the other handler were not the default before
  // registration, the final comparison would prove nothing.
  ASSERT_EQ(run("xdg-mime default other-client.desktop x-scheme-handler/talvorin"), "");
  ASSERT_EQ(run("xdg-mime query default x-scheme-handler/talvorin"), "other-client.desktop\n");
  ASSERT_TRUE(deeplink::register_url_protocol("/build/tree/talvorin").has_value());
  EXPECT_TRUE(fs::exists(entry())) << "the entry is there for the user to choose";
  EXPECT_EQ(run("xdg-mime query default x-scheme-handler/talvorin"), "other-client.desktop\n");
}

TEST_F(UrlScheme, AnInstalledCopyWritesNoEntryAndSetsNoDefault) {
  // <prefix>/bin/talvorin beside <prefix>/share/applications/talvorin.desktop.
  const fs::path prefix = scratch_.path() / "usr local";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "applications");
  tal_test::write_file(prefix / "share" / "applications" / "talvorin.desktop", "[Desktop Entry]\n");
  // The launcher is found from the program's own path: up from bin to the prefix, then down into
  // share/applications. The space in the prefix must not disturb this.
  EXPECT_EQ(platform::installed_launcher(prefix / "bin" / "talvorin"), prefix / "share/applications/talvorin.desktop");
  ASSERT_TRUE(deeplink::register_url_protocol((prefix / "bin" / "talvorin").string()).has_value());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(run("xdg-mime query default x-scheme-handler/talvorin"), "");
  // Not installed: no launcher there, or not in a bin folder.
  EXPECT_FALSE(platform::installed_launcher(prefix / "talvorin").has_value());
  // This path does lie in a bin folder, but no launcher exists in the share folder beside it; the
  // path above fails for the opposite reason.
  EXPECT_FALSE(platform::installed_launcher(scratch_.path() / "bin" / "talvorin").has_value());
}

TEST_F(UrlScheme, AnUnchangedEntryIsNotRewritten) {
  ASSERT_TRUE(deeplink::register_url_protocol("/build/tree/talvorin").has_value());
  struct stat before {};
  // The inode is compared rather than the modification time, since two quick writes could carry
  // the same timestamp.
  ASSERT_EQ(::stat(entry().c_str(), &before), 0);
  ASSERT_TRUE(deeplink::register_url_protocol("/build/tree/talvorin").has_value());
  struct stat after {};
  ASSERT_EQ(::stat(entry().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an atomic rewrite would give a new inode";
  EXPECT_EQ(run("xdg-mime query default x-scheme-handler/talvorin"), "talvorin-url-handler.desktop\n");
}

TEST(ProgramOutput, CapturesStandardOutputOfASuccessfulRun) {
  EXPECT_EQ(platform::program_output({"printf", "a b\n"}), "a b\n");
  // A failed run gives no value, which keeps it apart from a successful run that printed nothing.
  EXPECT_FALSE(platform::program_output({"false"}).has_value());
  EXPECT_FALSE(platform::program_output({"no-such-program-talvorin"}).has_value());
  EXPECT_FALSE(platform::program_output({}).has_value());
}

TEST(RunProgram, StartsWithoutAShellAndReportsTheStatus) {
  // The argument is one argv element: the shell syntax inside is inert.
  tal_test::ScratchDir dir;
  const fs::path marker = dir.path() / "marker";
  // "true" ignores its arguments and returns 0. Had a shell read the line, the semicolon would
  // have ended the command and touch would have created the marker.
  EXPECT_EQ(platform::run_program({"true", "; touch " + marker.string()}), 0);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(platform::run_program({"false"}), 1);
  // 127 is the status shells use for a command that is not found. An empty command gives -1, which
  // no real exit status can be.
  EXPECT_EQ(platform::run_program({"no-such-program-talvorin"}), 127);
  EXPECT_EQ(platform::run_program({}), -1);
}

}  // namespace
