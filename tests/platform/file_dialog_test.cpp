// The file chooser: the zenity backend against a stand-in script first on
// PATH (it records its argv and answers as the test tells it), the real
// zenity under Xvfb driven with xdotool, and the scripted fake.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake/fake_file_dialog.h"
#include "file_dialog.h"
#include "platform_texts.h"
#include "run_command.h"
#include "scratch.h"
#include "xvfb.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Polls like the GUI thread does, a frame at a time, for at most 10 s.
std::optional<FileDialogResult> wait_result(FileDialog& d, FileDialogTicket t, int* frames = nullptr) {
  for (int i = 0; i < 1000; ++i) {
    if (auto r = d.take(t)) return r;
    if (frames) ++*frames;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A bin folder with a `zenity` that writes each argument on its own line to
// argv.txt, waits for the file "go" when asked to, prints $ANSWER and exits
// with $EXIT; one that lingers prints $ANSWER first and then waits for "go"
// before it exits (as GTK tearing its window down does), writing
// "exiting" on its way out.
struct StandIn {
  tal_test::ScratchDir dir;
  std::filesystem::path bin = dir.path() / "bin";
  std::optional<tal_test::EnvOverride> path_env;
  std::optional<tal_test::EnvOverride> answer_env;
  std::optional<tal_test::EnvOverride> exit_env;
  std::optional<tal_test::EnvOverride> log_env;

  explicit StandIn(std::string answer, int exit_code = 0, bool wait_for_go = false, bool linger = false) {
    std::filesystem::create_directories(bin);
    const auto script = bin / "zenity";
    std::ofstream(script) << "#!/bin/sh\n"
                             ": > \"$LOG\"\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$LOG\"; done\n"
                             "printf 'LANGUAGE=%s\\n' \"$LANGUAGE\" > \"$LOG.env\"\n"
                          << (wait_for_go ? "while [ ! -e \"$LOG.go\" ]; do sleep 0.02; done\n" : "")
                          << "printf '%s\\n' \"$ANSWER\"\n"
                          << (linger ? "while [ ! -e \"$LOG.go\" ]; do sleep 0.02; done\n"
                                       ": > \"$LOG.exiting\"\n"
                                     : "")
                          << "exit \"$EXIT\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    path_env.emplace("PATH", bin.string() + ":" + (old ? old : "/usr/bin:/bin"));
    answer_env.emplace("ANSWER", std::move(answer));
    exit_env.emplace("EXIT", std::to_string(exit_code));
    log_env.emplace("LOG", (dir.path() / "argv.txt").string());
  }
  std::vector<std::string> argv() const { return read_lines(dir.path() / "argv.txt"); }
  std::vector<std::string> env() const { return read_lines(dir.path() / "argv.txt.env"); }
  void go() const { std::ofstream(dir.path() / "argv.txt.go") << "1"; }
  bool exiting() const { return std::filesystem::exists(dir.path() / "argv.txt.exiting"); }
};

const FileFilter kImages{"Изображения", {"*.png", "*.jpg", "*.jpeg", "*.gif"}};

TEST(ZenityArgv, EachKind) {
  struct Case {
    const char* what;
    FileDialogRequest request;
    std::vector<std::string> argv;
  };
  const std::vector<Case> cases = {
      {"open one with a filter",
       {FileDialogKind::OpenOne, "", {kImages}, ""},
       {"zenity", "--file-selection", "--title=Выбор файла",
        "--file-filter=Изображения | *.png *.jpg *.jpeg *.gif"}},
      {"open several, two filters, a title",
       {FileDialogKind::OpenMany, "Файлы", {kImages, {"Все", {"*"}}}, ""},
       {"zenity", "--file-selection", "--title=Файлы", "--multiple", "--separator=|",
        "--file-filter=Изображения | *.png *.jpg *.jpeg *.gif", "--file-filter=Все | *"}},
      {"save under a base name",
       {FileDialogKind::Save, "", {}, "отчёт 1.txt"},
       {"zenity", "--file-selection", "--title=Сохранение файла", "--save",
        "--confirm-overwrite", "--filename=отчёт 1.txt"}},
      {"a suggested name with folders keeps its base name only",
       {FileDialogKind::Save, "", {}, "../../etc/passwd"},
       {"zenity", "--file-selection", "--title=Сохранение файла", "--save",
        "--confirm-overwrite", "--filename=passwd"}},
      {"a shell-looking name passes as one argument",
       {FileDialogKind::Save, "", {}, "$(touch x); 'a'.txt"},
       {"zenity", "--file-selection", "--title=Сохранение файла", "--save",
        "--confirm-overwrite", "--filename=$(touch x); 'a'.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zenity_argv(c.request), c.argv);
  }
}

// Whatever the request, the chooser's window is titled in Russian (zenity's
// own default is "zenity"), and exactly once.
TEST(ZenityArgv, TitleIsRussianForEveryKind) {
  auto has_cyrillic = [](const std::string& v) { return v.find("\xD0") != std::string::npos || v.find("\xD1") != std::string::npos; };
  for (FileDialogKind kind : {FileDialogKind::OpenOne, FileDialogKind::OpenMany, FileDialogKind::Save}) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
    const auto argv = zenity_argv({kind, "", {}, "a.txt"});
    auto is_title = [](const std::string& a) { return a.rfind("--title=", 0) == 0; };
    ASSERT_EQ(std::count_if(argv.begin(), argv.end(), is_title), 1);
    const std::string value = std::find_if(argv.begin(), argv.end(), is_title)->substr(8);
    EXPECT_TRUE(has_cyrillic(value)) << value;
  }
}

// The chooser's buttons are GTK's, translated through gettext: the child
// gets LANGUAGE=ru, and a "C" messages locale (under which gettext ignores
// LANGUAGE) becomes C.UTF-8; a real locale and every other variable stay.
TEST(ZenityEnv, RussianMessagesWhateverTheParentLocale) {
  using Env = std::vector<std::string>;
  struct Case {
    const char* what;
    Env parent;
    Env want;
  };
  const std::vector<Case> cases = {
      {"nothing set", {"HOME=/h", "DISPLAY=:1"}, {"HOME=/h", "DISPLAY=:1", "LANGUAGE=ru", "LC_MESSAGES=C.UTF-8"}},
      {"LANG=C", {"LANG=C", "HOME=/h"}, {"LANG=C", "HOME=/h", "LANGUAGE=ru", "LC_MESSAGES=C.UTF-8"}},
      {"a real LANG, an English LANGUAGE", {"LANG=de_DE.UTF-8", "LANGUAGE=en:de"}, {"LANG=de_DE.UTF-8", "LANGUAGE=ru"}},
      {"LC_MESSAGES=POSIX over a real LANG", {"LANG=ru_RU.UTF-8", "LC_MESSAGES=POSIX"},
       {"LANG=ru_RU.UTF-8", "LANGUAGE=ru", "LC_MESSAGES=C.UTF-8"}},
      {"LC_ALL=C wins over everything", {"LC_ALL=C", "LANG=ru_RU.UTF-8", "PATH=/bin"},
       {"LANG=ru_RU.UTF-8", "PATH=/bin", "LANGUAGE=ru", "LC_ALL=C.UTF-8"}},
      {"a real LC_ALL", {"LC_ALL=en_GB.UTF-8", "LC_MESSAGES=C"}, {"LC_ALL=en_GB.UTF-8", "LC_MESSAGES=C", "LANGUAGE=ru"}},
      {"a name that only starts like one", {"LANGUAGES=x", "LC_ALLX=C"},
       {"LANGUAGES=x", "LC_ALLX=C", "LANGUAGE=ru", "LC_MESSAGES=C.UTF-8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zenity_env(c.parent), c.want);
  }
}

TEST(ZenityResult, ExitStatusAndOutput) {
  struct Case {
    FileDialogKind kind;
    int status;
    std::string out;
    std::vector<std::filesystem::path> paths;
    std::optional<PlatformError::Code> error;
  };
  const std::vector<Case> cases = {
      {FileDialogKind::OpenOne, 0, "/home/u/a b.png\n", {"/home/u/a b.png"}, {}},
      // One file may carry a '|' in its name: only several are split.
      {FileDialogKind::OpenOne, 0, "/x/a|b.png\n", {"/x/a|b.png"}, {}},
      {FileDialogKind::OpenMany, 0, "/x/a|/x/b\n", {"/x/a", "/x/b"}, {}},
      {FileDialogKind::OpenMany, 0, "/x/only\n", {"/x/only"}, {}},
      {FileDialogKind::Save, 0, "/x/out.txt\n", {"/x/out.txt"}, {}},
      {FileDialogKind::OpenOne, 0, "\n", {}, {}},
      {FileDialogKind::OpenOne, 1, "", {}, {}},
      {FileDialogKind::OpenMany, 1, "/ignored\n", {}, {}},
      {FileDialogKind::OpenOne, 5, "", {}, PlatformError::Code::DialogFailed},
      {FileDialogKind::OpenOne, 255, "", {}, PlatformError::Code::DialogFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out + " / " + std::to_string(c.status));
    const FileDialogResult r = zenity_result(c.kind, c.status, c.out);
    EXPECT_EQ(r.paths, c.paths);
    ASSERT_EQ(r.error.has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_EQ(r.error->code, *c.error);
    }
    EXPECT_EQ(r.cancelled(), c.paths.empty() && !c.error);
  }
}

TEST(ZenityFileDialog, TwoPathsInOrderAndTheArgvItRan) {
  StandIn z("/home/u/b.png|/home/u/a b.jpg");
  auto d = make_zenity_file_dialog();
  const auto t = d->open({FileDialogKind::OpenMany, "", {kImages}, ""});
  const auto r = wait_result(*d, t);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->paths, (std::vector<std::filesystem::path>{"/home/u/b.png", "/home/u/a b.jpg"}));
  EXPECT_EQ(z.argv(), (std::vector<std::string>{"--file-selection", "--title=Выбор файлов", "--multiple", "--separator=|",
                                                "--file-filter=Изображения | *.png *.jpg *.jpeg *.gif"}));
  EXPECT_EQ(z.env(), std::vector<std::string>{"LANGUAGE=ru"}) << "the child runs with Russian messages";
  EXPECT_FALSE(d->take(t)) << "a result is handed over once";
}

TEST(ZenityFileDialog, ExitOneIsACancelWithNothing) {
  StandIn z("/should/not/appear", 1);
  auto d = make_zenity_file_dialog();
  const auto r = wait_result(*d, d->open({}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled());
  EXPECT_TRUE(r->paths.empty());
}

TEST(ZenityFileDialog, OtherExitIsAnErrorToShow) {
  StandIn z("", 5);
  auto d = make_zenity_file_dialog();
  const auto r = wait_result(*d, d->open({}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->error);
  EXPECT_EQ(r->error->code, PlatformError::Code::DialogFailed);
  EXPECT_TRUE(r->paths.empty());
}

TEST(ZenityFileDialog, AbsentZenityGivesTheNotice) {
  tal_test::ScratchDir empty;
  tal_test::EnvOverride path("PATH", empty.path().string());
  auto d = make_zenity_file_dialog();
  const auto r = wait_result(*d, d->open({}));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->error);
  EXPECT_EQ(r->error->code, PlatformError::Code::DialogUnavailable);
  EXPECT_EQ(r->error->text, "Окно выбора файла недоступно: нужен zenity");
  EXPECT_FALSE(r->cancelled());
}

TEST(ZenityFileDialog, OpenReturnsAtOnceAndTheResultComesOnALaterPoll) {
  StandIn z("/x/picked.gif", 0, /*wait_for_go=*/true);
  std::atomic<int> woken{0};
  auto d = make_zenity_file_dialog([&] { ++woken; });
  const auto before = std::chrono::steady_clock::now();
  const auto t = d->open({FileDialogKind::OpenOne, "", {kImages}, ""});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms);
  // Several frames go by with the chooser open.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(d->pending(t));
    EXPECT_FALSE(d->take(t));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(woken.load(), 0);
  z.go();
  int frames = 0;
  const auto r = wait_result(*d, t, &frames);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->paths, std::vector<std::filesystem::path>{"/x/picked.gif"});
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(d->pending(t));
}

// The chooser's line is the answer: the paths are handed over (and the GUI
// woken) while zenity is still on its way out, not when it has exited.
TEST(ZenityFileDialog, TheChoiceArrivesBeforeTheChooserExits) {
  StandIn z("/x/one.png|/x/two words.jpg", 0, /*wait_for_go=*/false, /*linger=*/true);
  std::atomic<int> woken{0};
  auto d = make_zenity_file_dialog([&] { ++woken; });
  const auto t = d->open({FileDialogKind::OpenMany, "", {kImages}, ""});
  const auto r = wait_result(*d, t);
  ASSERT_TRUE(r) << "no result while the chooser had not exited";
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->paths, (std::vector<std::filesystem::path>{"/x/one.png", "/x/two words.jpg"}));
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(z.exiting());
  EXPECT_FALSE(d->pending(t));
  // Once it does exit it is reaped, and nothing more is handed over.
  z.go();
  for (int i = 0; i < 500 && !z.exiting(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(z.exiting());
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(d->take(t));
  EXPECT_EQ(woken.load(), 1);
  // A second chooser of the same owner works as the first did.
  const auto t2 = d->open({FileDialogKind::OpenOne, "", {kImages}, ""});
  const auto r2 = wait_result(*d, t2);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->paths.size(), 1u);
}

// An owner closed while its chooser has answered but not exited ends it.
TEST(ZenityFileDialog, ClosingTheOwnerEndsAChooserThatAnsweredAndLingers) {
  StandIn z("/x/picked.gif", 0, /*wait_for_go=*/false, /*linger=*/true);
  auto d = make_zenity_file_dialog();
  const auto t = d->open({});
  ASSERT_TRUE(wait_result(*d, t));
  const auto before = std::chrono::steady_clock::now();
  d.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(z.exiting()) << "the chooser ran on to its own exit instead of being ended";
}

TEST(ZenityFileDialog, ClosingTheOwnerEndsAnOpenChooser) {
  StandIn z("never", 0, /*wait_for_go=*/true);
  auto d = make_zenity_file_dialog();
  const auto t = d->open({});
  // Wait until the child has started (it writes its argv first).
  for (int i = 0; i < 500 && z.argv().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(z.argv().empty());
  EXPECT_TRUE(d->pending(t));
  const auto before = std::chrono::steady_clock::now();
  d.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

// The real zenity accepts the argv we build: under a private Xvfb the
// chooser opens with its title, xdotool types a path into its location
// field and presses Enter, and the path comes back.
TEST(ZenityFileDialog, RealZenityUnderXvfbReturnsTheTypedPath) {
  if (!std::filesystem::exists("/usr/bin/zenity")) GTEST_SKIP() << "zenity is not installed (scripts/setup)";
  auto x = testui::Xvfb::start();
  ASSERT_TRUE(x) << x.error();
  tal_test::ScratchDir dir;
  // ASCII: xdotool under Xvfb types only what the default keymap holds.
  const auto picked = dir.path() / "emblem 1.png";
  std::ofstream(picked) << "png";
  tal_test::EnvOverride display("DISPLAY", (*x)->display_name());
  tal_test::EnvOverride gsettings("GSETTINGS_BACKEND", "memory");
  auto d = make_zenity_file_dialog();
  const std::string title = "tal-file-dialog-" + std::to_string(::getpid());
  const auto t = d->open({FileDialogKind::OpenOne, title, {kImages}, ""});
  const auto found =
      tal_test::run_command({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", title}, dir.path(), {}, 20s);
  ASSERT_EQ(found.status, 0) << found.err;
  const std::string win = found.out.substr(0, found.out.find('\n'));
  auto xdo = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    return tal_test::run_command(args, dir.path(), {}, 20s).status;
  };
  // On a busy machine GTK may not have its location field up when the keys
  // arrive, and they are lost: the path is typed again (over whatever the
  // field holds) until the chooser closes, three times at most.
  std::optional<FileDialogResult> r;
  for (int attempt = 0; attempt < 3 && !r; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt + 1));
    EXPECT_EQ(xdo({"windowfocus", "--sync", win}), 0);
    EXPECT_EQ(xdo({"key", "ctrl+l"}), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(xdo({"key", "ctrl+a"}), 0);
    EXPECT_EQ(xdo({"type", "--delay", "5", picked.string()}), 0);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(xdo({"key", "Return"}), 0);
    r = wait_result(*d, t);
  }
  ASSERT_TRUE(r) << "the chooser did not close";
  EXPECT_FALSE(r->error);
  EXPECT_EQ(r->paths, std::vector<std::filesystem::path>{picked});
}

TEST(FakeFileDialog, StaysOpenUntilFinishedThenHandsOverOnce) {
  FakeFileDialog d;
  const auto a = d.open({FileDialogKind::OpenOne, "", {kImages}, ""});
  const auto b = d.open({FileDialogKind::Save, "", {}, "x.txt"});
  EXPECT_NE(a, b);
  EXPECT_TRUE(d.pending(a));
  EXPECT_FALSE(d.take(a));
  ASSERT_TRUE(d.choose({"/x/1.png"}));
  EXPECT_FALSE(d.pending(a));
  EXPECT_TRUE(d.pending(b));
  EXPECT_FALSE(d.take(b));
  auto r = d.take(a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->paths, std::vector<std::filesystem::path>{"/x/1.png"});
  EXPECT_FALSE(d.take(a));
  ASSERT_TRUE(d.cancel());
  r = d.take(b);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled());
  EXPECT_FALSE(d.cancel()) << "nothing left open";
  ASSERT_EQ(d.requests().size(), 2u);
  EXPECT_EQ(d.requests()[1].suggested_name, "x.txt");
}

}  // namespace
}  // namespace platform
