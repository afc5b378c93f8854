// The composer's files and pictures through the application object on the
// headless GUI: the attach button's chooser (a zenity stand-in first on
// PATH records its argv and answers), and Ctrl+V with a picture put on the
// CLIPBOARD of a private X server by xclip: a new 0600 file in the 0700
// private folder whose pixels Pillow finds equal to the source, queued as
// a draft; a text clipboard pastes text only; a linked folder is refused.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app_rig.h"
#include "child_process.h"
#include "clipboard_image.h"
#include "platform_texts.h"
#include "xvfb.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using testapp::AppRig;
using Clock = std::chrono::steady_clock;

void signed_in(AppRig& r) { r.sign_in_to_lobby(); }

// Waits by drawing: the rig draws a frame at 10 ms steps until `ok` holds or `limit` runs out.
// Sleeping alone would not do, because the results of choosers and clipboard reads are taken over
// by the App in its frames.
template <class F>
tal_test::Waited frames_until(AppRig& r, F&& ok, std::chrono::milliseconds limit) {
  return tal_test::frames_until([&] { r.frame(); }, std::forward<F>(ok), limit, 10ms);
}

// Runs through the shell, so quoting and redirection work, and the command inherits this process's
// overridden environment. The result is the raw wait status (exit code 1 comes back as 256 on
// Linux), so callers compare it with 0 only.
int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ChooserStandIn : public ::testing::Test {
 protected:
  // Writes an executable script that stores its arguments one per line in argv.txt and then runs
  // `body`, which plays the user's answer through its output and exit code. Each run overwrites
  // argv.txt, so it holds the latest call.
  void stand_in(const std::string& body) {
    const auto bin = r.appdata() / "bin";
    std::filesystem::create_directories(bin);
    const auto z = bin / "zenity";
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before anything can run it.
    std::ofstream(z) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (r.appdata() / "argv.txt").string() << "'\n" << body;
    std::filesystem::permissions(z, std::filesystem::perms::owner_all);
  }
  // Must stay above path_, whose initialiser calls r.appdata(). Members are destroyed in reverse
  // order, so the override also goes before the rig.
  AppRig r;
  // Only the stand-in's folder: the system's zenity is never found.
  tal_test::EnvOverride path_{"PATH", (r.appdata() / "bin").string()};
};

TEST_F(ChooserStandIn, TwoPathsAreQueuedInOrder) {
  // One output line with the separator asked for in the arguments: "a|b" splits into "a", which
  // becomes the draft's path, and "b", which waits in its queue. Neither file is created by the
  // test.
  stand_in("printf 'a|b\\n'\nexit 0\n");
  signed_in(r);
  r.frame();
  ASSERT_TRUE(r.ui.click("composer_attach", [&] { r.app->update(r.ui.ctx()); }));
  ASSERT_TRUE(frames_until(r, [&] { return r.files().draft.has_value(); }, 10s));
  EXPECT_EQ(r.files().draft->path, "a");
  EXPECT_EQ(r.files().draft->queue, (std::vector<std::string>{"b"}));
  EXPECT_EQ(slurp(r.appdata() / "argv.txt"), "--file-selection\n--title=Выбор файлов\n--multiple\n--separator=|\n");
}

TEST_F(ChooserStandIn, CancelledAddsNothingAndAMissingChooserSaysSo) {
  stand_in("exit 1\n");
  signed_in(r);
  r.frame();
  ASSERT_TRUE(r.ui.click("composer_attach", [&] { r.app->update(r.ui.ctx()); }));
  // A cancelled chooser leaves no draft to wait for; the cleared ticket is the sign that its
  // answer has been handled.
  ASSERT_TRUE(frames_until(r, [&] { return !r.files().composer_ticket; }, 10s));
  EXPECT_FALSE(r.files().draft);
  EXPECT_FALSE(r.app->main_window.notice);
  // PATH still names the folder, now without a zenity, so the same click takes the missing-chooser
  // path and ends in a notice instead of silence.
  std::filesystem::remove(r.appdata() / "bin" / "zenity");
  r.frame();
  ASSERT_TRUE(r.ui.click("composer_attach", [&] { r.app->update(r.ui.ctx()); }));
  ASSERT_TRUE(frames_until(r, [&] { return r.app->main_window.notice.has_value(); }, 10s));
  EXPECT_EQ(*r.app->main_window.notice, platform::texts::kDialogMissing);
  EXPECT_FALSE(r.files().draft);
}

class ClipboardPaste : public ::testing::Test {
 protected:
  // The X server comes first because DISPLAY is taken from it. The runtime folder is created and
  // limited to its owner before XDG_RUNTIME_DIR points to it.
  void SetUp() override {
    auto x = testui::Xvfb::start(640, 480);
    ASSERT_TRUE(x) << x.error();
    xvfb_ = std::move(*x);
    run_dir_ = r.appdata() / "run";
    std::filesystem::create_directories(run_dir_);
    std::filesystem::permissions(run_dir_, std::filesystem::perms::owner_all);
    display_ = std::make_unique<tal_test::EnvOverride>("DISPLAY", xvfb_->display_name());
    runtime_ = std::make_unique<tal_test::EnvOverride>("XDG_RUNTIME_DIR", run_dir_.string());
    png_ = r.appdata() / "a.png";
    // 7 by 5 gives the 35 pixels of range(35). Pixel 9, for example, is (270 % 256 = 14, 63, 200,
    // 128): the colours vary and every third pixel is half transparent, so swapped channels,
    // shifted rows or a lost alpha would show in the comparison.
    ASSERT_EQ(run("/usr/bin/python3 -c \"from PIL import Image; im=Image.new('RGBA',(7,5)); "
                  "im.putdata([(x*30%256,x*7%256,200,255 if x%3 else 128) for x in range(35)]); im.save('" +
                  png_.string() + "')\""),
              0);
  }
  void TearDown() override {
    // gtest calls TearDown even when SetUp failed, and then owner_ is still null.
    if (owner_) owner_->stop();  // the xclip this test started, by its PID
  }
  // xclip serving the CLIPBOARD in the foreground until stopped.
  void own_clipboard(std::vector<std::string> args) {
    // With -quiet xclip stays in the foreground instead of forking, so the child started here is
    // the process that holds the selection, and stopping it releases the clipboard.
    std::vector<std::string> argv{"/usr/bin/xclip", "-quiet", "-selection", "clipboard"};
    argv.insert(argv.end(), args.begin(), args.end());
    owner_ = std::make_unique<e2e::ChildProcess>(argv, std::vector<std::string>{xvfb_->env()});
    ASSERT_TRUE(owner_->started());
    // Served once xclip holds the selection.
    const auto until = Clock::now() + 5s;
    // Asks for TARGETS, which any selection owner can answer, so the same probe serves pictures
    // and text. It reaches the private server through the DISPLAY override.
    while (Clock::now() < until && run("xclip -selection clipboard -o -t TARGETS >/dev/null 2>&1") != 0)
      std::this_thread::sleep_for(50ms);
  }
  void paste_in_composer() {
    signed_in(r);
    r.frame();
    auto draw = [&] { r.app->update(r.ui.ctx()); };
    // Typing puts the focus in the composer, where Ctrl+V must land, and leaves an "x" that shows
    // later whether the paste disturbed the text.
    ASSERT_TRUE(r.ui.type_into("composer_text", "x", draw));
    r.ui.clipboard().paste = "";  // what ImGui's own paste reads
    uictx::Modifiers m;
    m.ctrl = true;
    r.ui.key(uictx::Key::V, m);
    r.frame();
  }

  // Declaration order matters on the way out: owner_ is destroyed before the X server it is
  // connected to, and the rig last, as the paths used here lie under its folder.
  AppRig r;
  std::unique_ptr<testui::Xvfb> xvfb_;
  std::filesystem::path run_dir_, png_;
  std::unique_ptr<tal_test::EnvOverride> display_, runtime_;
  std::unique_ptr<e2e::ChildProcess> owner_;
};

TEST_F(ClipboardPaste, APictureBecomesAPrivateFileWithTheSamePixelsAndADraft) {
  ASSERT_NO_FATAL_FAILURE(own_clipboard({"-t", "image/png", "-i", png_.string()}));
  // Reads the clipboard without the App first, so a failure of the reader is told apart from one
  // in the paste handling.
  const auto direct = platform::read_clipboard_png();
  ASSERT_TRUE(direct);
  ASSERT_NO_FATAL_FAILURE(paste_in_composer());
  ASSERT_TRUE(frames_until(r, [&] { return r.files().draft.has_value(); }, 10s));
  const std::filesystem::path file = r.files().draft->path;
  EXPECT_EQ(file.parent_path(), run_dir_ / "talvorin");
  EXPECT_TRUE(file.filename().string().starts_with("скрин-")) << file;
  EXPECT_EQ(file.extension(), ".png");
  struct stat fs {}, ds{};
  ASSERT_EQ(::stat(file.c_str(), &fs), 0);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &ds), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(fs.st_mode & 0777, 0600u);
  EXPECT_EQ(ds.st_mode & 0777, 0700u);
  // Both pictures are converted to RGBA before the sizes and bytes are compared, so a file stored
  // in another PNG colour mode still passes if its pixels are equal.
  EXPECT_EQ(run("/usr/bin/python3 -c \"from PIL import Image; import sys; a=Image.open('" + png_.string() +
                "').convert('RGBA'); b=Image.open('" + file.string() +
                "').convert('RGBA'); sys.exit(0 if a.size==b.size and a.tobytes()==b.tobytes() else 1)\""),
            0);
  EXPECT_EQ(r.app->composer.composer_text, "x");
}

TEST_F(ClipboardPaste, TextOnTheClipboardIsNoPicture) {
  const auto text = r.appdata() / "t.txt";
  std::ofstream(text) << "просто текст";
  ASSERT_NO_FATAL_FAILURE(own_clipboard({"-i", text.string()}));
  EXPECT_FALSE(platform::read_clipboard_png());
  ASSERT_NO_FATAL_FAILURE(paste_in_composer());
  // Waits until a clipboard read has been started and has finished. Checking for "no draft"
  // earlier would pass simply because nothing had happened yet; the five frames after it give a
  // late result time to appear.
  EXPECT_TRUE(frames_until(r, [&] { return r.files().clipboard_image && !r.files().clipboard_image->busy(); }, 5s));
  for (int i = 0; i < 5; ++i) r.frame();
  EXPECT_FALSE(r.files().draft);
  EXPECT_FALSE(r.app->main_window.notice);
  // The folder may be absent or empty. The existence test has to come first, as is_empty throws on
  // a missing path.
  EXPECT_FALSE(std::filesystem::exists(run_dir_ / "talvorin") &&
               !std::filesystem::is_empty(run_dir_ / "talvorin"));
}

TEST_F(ClipboardPaste, ALinkedFolderIsRefusedWithANotice) {
  const auto elsewhere = r.appdata() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // The link's target gets owner-only rights too, so the refusal comes from the link and not from
  // loose permissions.
  std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
  std::filesystem::create_directory_symlink(elsewhere, run_dir_ / "talvorin");
  ASSERT_NO_FATAL_FAILURE(own_clipboard({"-t", "image/png", "-i", png_.string()}));
  ASSERT_NO_FATAL_FAILURE(paste_in_composer());
  ASSERT_TRUE(frames_until(r, [&] { return r.app->main_window.notice.has_value(); }, 10s));
  EXPECT_TRUE(r.app->main_window.notice->starts_with("Картинку из буфера не удалось сохранить")) << *r.app->main_window.notice;
  EXPECT_FALSE(r.files().draft);
  // Nothing was written through the link before the refusal, not even a partial file left behind.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
