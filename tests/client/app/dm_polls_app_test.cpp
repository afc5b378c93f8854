// Direct messages, polls and comments end to end: two application objects
// on the real core (app::start_core), each on its own headless GUI, signed
// in to one loopback tools/testserver --dm, and a talcli in the same
// channel. Photos go through the DM composer's photo button (the fake file
// chooser answers) and are checked by Pillow on arrival; the receiver's
// encrypted photo store is read from disk; the poll is made in the dialog,
// voted by talcli and by clicks on the card; a comment goes through the
// comments window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "app/app.h"
#include "app_rig.h"
#include "app/core_start.h"
#include "child_process.h"
#include "test_server.h"
#include "signed_in.h"
#include "fake/fake_file_dialog.h"
#include "headless_ui.h"
#include "hotkey/hotkey_config.h"
#include "net/network.h"
#include "scratch.h"
#include "state/settings/settings.h"
#include "ui/chat/poll_card.h"
#include "ui/dm/dm_areas.h"
#include "eventually.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// An absolute path, so PATH has no say in which interpreter runs.
constexpr const char* kPython = "/usr/bin/python3";

// Runs a Python program under the system interpreter (Pillow installed);
// its output's first line, none when it failed.
std::optional<std::string> python(const std::string& program, const std::vector<std::string>& args) {
  // After -c, Python puts "-c" in sys.argv[0], so the first entry of args reaches the program as
  // sys.argv[1].
  std::vector<std::string> argv{kPython, "-c", program};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::ChildProcess py(argv);
  if (!py.started()) return std::nullopt;
  // The line is read before the exit is waited for, and each wait has its own 60 seconds, so one
  // call can take up to about two minutes.
  auto line = py.read_line(60s);
  if (py.wait_exit(60s) != 0) return std::nullopt;
  // A program that exits with 0 but prints nothing gives an empty string, not none, so callers can
  // take a set result to mean success.
  return line ? line : std::optional<std::string>("");
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // A file that can't be opened gives an empty vector, not an error; the callers notice through
  // their size and content checks.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary: it is flushed and closed at the end of this statement, so another
  // process can open the complete file right after the call.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One application object with its own headless GUI and data folder.
struct Side {
  // APPDATA belongs to the whole process. Building a second Side points it at that side's folder,
  // so the two are built one after the other, and a later lookup from either side gets the folder
  // of the one built last.
  Side(const std::string& nick, const std::string& server, bool encrypt_photos, const fs::path& appdata)
      : appdata_("APPDATA", appdata.string()) {
    state::Settings s;
    s.nickname = nick;
    s.last_server = server;
    s.vox_enabled = false;
    s.dm_encrypt_files = encrypt_photos;
    // Past the first sign-in: its create-channel form would lie over the conversation.
    s.onboarding_done = true;
    // AppStart is given no nickname or server, so the saved settings are how they reach the
    // application; the save has to come before App::create.
    state::Settings::save(s);
    app::AppStart start;
    start.start_core = [](state::RepaintHook hook, state::StateHandle st, const state::Settings& settings) {
      return app::start_core(std::move(hook), std::move(st), settings);
    };
    start.spawn_hotkey_thread = [] {};
    start.hotkey_config = &hotkeys;
    app = app::App::create(ui.ctx(), std::move(start));
    // Ownership of the chooser moves to app->files. The raw pointer kept in `dialog` lets a test
    // read the requests and answer them, and is good only while app->files holds this object.
    auto fake = std::make_unique<platform::FakeFileDialog>();
    dialog = fake.get();
    app->files.set_dialog(std::move(fake));
  }
  std::function<void()> draw() {
    // The function captures this, so it must not outlive the Side. The click and typing helpers of
    // the headless GUI are handed the same function that frame() draws with.
    return [this] { app->update(ui.ctx()); };
  }
  void frame() { ui.frame(draw()); }
  bool has(const std::string& label) { return ui.ctx().items().find(label).has_value(); }
  template <class R, class F>
  R read_state(F&& f) {
    // With a value type for R the result is copied out inside the read, so the caller keeps no
    // reference into the shared state.
    return app->core().state->read([&](const state::State& st) -> R { return f(st); });
  }
  // Opens the conversation through the UI's own function, then sends the commands it collected
  // through App::send in the order they were made.
  void open_dm(std::uint64_t account, const std::string& nick) {
    std::vector<net::NetCommand> out;
    ui::open_dm(app->dm, account, nick, out);
    for (auto& c : out) app->send(std::move(c));
  }
  // Returns a copy, empty when the account has no thread yet. A size taken before the first
  // message is therefore a valid baseline of 0, but back() needs a message to have arrived.
  std::vector<messages::DmLine> thread(std::uint64_t account) {
    return read_state<std::vector<messages::DmLine>>([&](const state::State& st) {
      auto it = st.dm_threads->find(account);
      return it == st.dm_threads->end() ? std::vector<messages::DmLine>{} : it->second;
    });
  }

  tal_test::EnvOverride appdata_;  // only while the object is built: both share the process
  testui::HeadlessUi ui{980, 660, true};  // photos get textures, as on a window
  hotkey::HotkeyConfig hotkeys;
  // Declared after ui and hotkeys, so it is destroyed before them; the application was given the
  // address of hotkeys.
  std::unique_ptr<app::App> app;
  platform::FakeFileDialog* dialog = nullptr;
};

// Both applications are drawn in turn on the test's own thread, while the server and talcli are
// followed through the lines they print. A step is usually checked twice: by the server's line,
// then by what came back into an application's state or onto its GUI.
class DmPollsApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script is made first because the server takes it as a start option; a failure here ends
    // SetUp before any server or application exists.
    const std::string script = e2e::signed_in_script(TAL_WIREDUMP_PATH, dir_.path(), "user@mail.test");
    ASSERT_FALSE(script.empty());
    server_ = std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{.voice = true, .dm = true, .time_limit_s = 170, .channels = "Лобби", .script = script});
    ASSERT_TRUE(server_->listening());
    address_ = server_->address();
    // The sender keeps no photo copies, so every .enc on disk is the receiver's.
    anna_ = std::make_unique<Side>("Анна", address_, false, dir_.path() / "anna");
    boris_ = std::make_unique<Side>("Борис", address_, true, dir_.path() / "boris");
  }
  // GoogleTest runs TearDown even when an ASSERT in SetUp failed, and only the poll test starts
  // talcli, so either pointer can be null here.
  void TearDown() override {
    if (cli_) cli_->stop();
    if (server_) server_->stop();
  }

  void frames() {
    anna_->frame();
    boris_->frame();
  }
  // Each turn draws both windows and collects new output before the condition is looked at, so
  // `ok` may depend on either application or on the server's log.
  template <class F>
  tal_test::Waited frames_until(F&& ok, std::chrono::milliseconds limit) {
    return tal_test::frames_until([&] { frames(); collect(); }, std::forward<F>(ok), limit, 10ms);
  }
  void collect() {
    while (auto l = server_->read_line(3ms)) lines_.push_back(*l);
    // Nothing checks talcli's output; it is read and dropped only to keep it from piling up
    // unread.
    if (cli_)
      while (cli_->read_line(3ms)) {
      }
  }
  // Counts from the start of the test, since lines_ is never cleared. A wait for something new
  // must compare with an earlier count or expect the running total.
  std::size_t server_count(const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // An empty prefix matches every line, which is how a failed join prints the whole log.
  std::string server_lines(const std::string& prefix) {
    std::string all;
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) all += l + "\n";
    return all;
  }
  // The account number names a person in direct messages ("DM from=... to=..."), while own_user
  // below names them in the poll's vote lines; the two are not interchangeable.
  std::optional<std::uint64_t> own_account(Side& s) {
    return s.read_state<std::optional<std::uint64_t>>([](const state::State& st) { return st.own_account; });
  }
  std::optional<std::uint64_t> own_user(Side& s) {
    return s.read_state<std::optional<std::uint64_t>>([](const state::State& st) { return st.own_user; });
  }

  // Both signed in, both in the channel "Лобби".
  void sign_in_and_join() {
    ASSERT_TRUE(frames_until([&] { return anna_->has("composer_text") && boris_->has("composer_text"); }, 40s))
        << "both chat columns";
    // send_photo and the photo test dereference these accounts without a check, so they must be
    // known before this helper returns.
    ASSERT_TRUE(frames_until([&] { return own_account(*anna_) && own_account(*boris_); }, 20s)) << "the DM lists";
    anna_->app->send(net::cmd::JoinChannel{std::nullopt, 1});
    boris_->app->send(net::cmd::JoinChannel{std::nullopt, 1});
    ASSERT_TRUE(frames_until([&] { return server_count("JOINED user=") >= 2; }, 20s)) << server_lines("");
  }

  // A photo through Анна's composer button; its bytes as Борис got them.
  std::optional<messages::Bytes> send_photo(const fs::path& file, const std::string& text) {
    // Needs sign_in_and_join to have succeeded: both accounts are dereferenced here.
    const std::uint64_t to = *own_account(*boris_), from = *own_account(*anna_);
    // Taken before the click so that the new line can be told from older ones: for the second
    // photo this is 1 and the wait below needs 2.
    const std::size_t before = boris_->thread(from).size();
    anna_->app->dm.dm_draft = text;
    const std::size_t asked = anna_->dialog->requests().size();
    // The composer's panel takes its measured height in the frames after
    // the conversation opened: click where the button stays.
    for (int i = 0; i < 4; ++i) anna_->frame();
    if (!anna_->ui.click("dm_photo", anna_->draw())) {
      // ASSERT macros need a function returning void, so each failure here is recorded with
      // ADD_FAILURE and the function returns none.
      ADD_FAILURE() << "no photo button";
      return std::nullopt;
    }
    if (anna_->dialog->requests().size() != asked + 1) {
      ADD_FAILURE() << "the photo button opened no chooser";
      return std::nullopt;
    }
    EXPECT_EQ(anna_->dialog->requests().back().filters.at(0).name, "Изображения");
    anna_->dialog->choose({file});
    const std::string sent = "DM from=" + std::to_string(from) + " to=" + std::to_string(to) + " image=";
    // Counting after the choice misses nothing: lines_ grows only in collect(), which runs inside
    // frames_until and not during the click or the choice.
    const std::size_t dms = server_count(sent);
    if (!frames_until([&] { return server_count(sent) > dms; }, 60s)) {
      ADD_FAILURE() << "no DM at the server";
      return std::nullopt;
    }
    if (!frames_until([&] { return boris_->thread(from).size() > before; }, 20s)) {
      ADD_FAILURE() << "nothing arrived at Борис";
      return std::nullopt;
    }
    // thread() returns a temporary vector, so the line has to be copied; a reference to back()
    // would dangle after this statement.
    const auto line = boris_->thread(from).back();
    EXPECT_EQ(line.body, text) << "the photo carries the composer's text";
    EXPECT_EQ(line.from, from);
    return line.image;
  }

  // Declared first because the overrides below build their values from its path; it is also
  // destroyed last, after the applications and the server.
  tal_test::ScratchDir dir_;
  tal_test::EnvOverride home_{"HOME", dir_.path().string()};
  tal_test::EnvOverride xdg_{"XDG_DATA_HOME", (dir_.path() / "xdg").string()};
  // Points at a socket that nothing here creates, which keeps the test off the desktop's session
  // bus.
  tal_test::EnvOverride dbus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()};
  std::unique_ptr<tal_test::TestServer> server_;
  std::string address_;
  std::unique_ptr<Side> anna_, boris_;
  std::unique_ptr<e2e::ChildProcess> cli_;
  std::vector<std::string> lines_;
};

TEST_F(DmPollsApp, PhotosArriveFittedOrUnchangedAndAreStoredEncrypted) {
  sign_in_and_join();
  // An ASSERT inside the helper leaves only the helper, so the test has to stop itself here.
  if (HasFatalFailure()) return;
  const std::uint64_t anna_acc = *own_account(*anna_), boris_acc = *own_account(*boris_);
  ASSERT_NE(anna_acc, boris_acc);

  // A noisy 3000×2000 picture (far over 921,600 bytes) and a small one.
  const fs::path big = dir_.path() / "noise.jpg", small = dir_.path() / "small.jpg";
  // Random pixels compress badly, which keeps the large JPEG over the limit. Image.frombytes needs
  // exactly width × height × 3 bytes: 18,000,000 for the large picture and 230,400 for the small
  // one.
  ASSERT_TRUE(python("import sys,os\nfrom PIL import Image\n"
                     "Image.frombytes('RGB',(3000,2000),os.urandom(3000*2000*3)).save(sys.argv[1],quality=92)\n"
                     "Image.frombytes('RGB',(320,240),os.urandom(320*240*3)).save(sys.argv[2],quality=80)\n"
                     "print('ok')",
                     {big.string(), small.string()}));
  // Checks the premise of the test: one file must lie above the budget and one below, or the
  // fitted and the unchanged case would not both be covered.
  ASSERT_GT(fs::file_size(big), 921'600u);
  ASSERT_LT(fs::file_size(small), 921'600u);

  anna_->open_dm(boris_acc, "Борис");
  boris_->open_dm(anna_acc, "Анна");
  ASSERT_TRUE(frames_until([&] { return anna_->has("dm_photo") && boris_->has("dm_draft"); }, 10s))
      << "both conversations open";

  auto big_got = send_photo(big, "лес");
  ASSERT_TRUE(big_got) << server_lines("DM ");
  ASSERT_LE(big_got->size(), 921'600u);
  const fs::path got_path = dir_.path() / "got.bin";
  write_file(got_path, *big_got);
  // Image.open reads little more than the header; load() decodes the pixels, so a damaged photo
  // raises an error, the exit code is not 0 and python() gives none.
  auto facts = python("import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]); im.load()\n"
                      "print(im.format, max(im.size), min(im.size))",
                      {got_path.string()});
  ASSERT_TRUE(facts) << "Pillow opens the received photo";
  std::fprintf(stderr, "received photo: %zu bytes, Pillow: %s\n", big_got->size(), facts->c_str());
  std::smatch m;
  // The match keeps iterators into *facts, so that string must stay alive and unchanged while m is
  // used.
  ASSERT_TRUE(std::regex_match(*facts, m, std::regex(R"((\w+) (\d+) (\d+))"))) << *facts;
  const int longest = std::stoi(m[2]), shortest = std::stoi(m[3]);
  EXPECT_TRUE(longest == 1600 || longest == 800) << *facts;
  // The original ratio is 0.6667. Whole pixels shift it slightly, for example 1067/1600 = 0.6669
  // or 533/800 = 0.6663, well within 0.01.
  EXPECT_NEAR(static_cast<double>(shortest) / longest, 2000.0 / 3000.0, 0.01) << "the sides keep their ratio";

  // Борис opens it: the lightbox over his window, the photo fitted to it.
  const std::uint64_t big_ts = boris_->thread(anna_acc).back().ts;
  const std::string photo = "dm_line#" + std::to_string(anna_acc) + ":" + std::to_string(big_ts) + ":0:photo";
  ASSERT_TRUE(frames_until([&] { return boris_->has(photo); }, 10s)) << "the photo shown in the conversation";
  ASSERT_TRUE(boris_->ui.click(photo, boris_->draw()));
  ASSERT_TRUE(frames_until([&] { return boris_->has("dm_photo_picture"); }, 5s)) << "the lightbox";
  const auto pic = *boris_->ui.ctx().items().find("dm_photo_picture");
  // The width is the limiting side: at 980 wide a 3:2 picture is about 653 high, which still fits
  // the window's 660.
  EXPECT_NEAR(pic.x1 - pic.x0, 980, 1.0f) << "1600 wide, fitted to the window";
  EXPECT_LE(pic.y1 - pic.y0, 660.0f);
  boris_->ui.key(uictx::Key::Escape);
  boris_->frame();
  boris_->frame();
  EXPECT_FALSE(boris_->has("dm_photo_full")) << "Escape closed it";

  auto small_got = send_photo(small, "");
  ASSERT_TRUE(small_got) << server_lines("DM ");
  // Equality byte for byte also rules out a second JPEG encoding that would merely look the same.
  EXPECT_TRUE(*small_got == read_file(small)) << "a picture within the budget goes as it is";

  // Борис's conversation showed both photos: each kept once, encrypted.
  const fs::path store = dir_.path() / "boris" / "TALVORIN" / "dm-media";
  // With the error code, a folder that does not exist yet gives an empty list instead of an
  // exception, so the wait below can keep polling until it appears.
  auto enc_files = [&] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store, ec))
      if (e.path().extension() == ".enc") out.push_back(e.path());
    return out;
  };
  ASSERT_TRUE(frames_until([&] { return enc_files().size() >= 2; }, 10s)) << store;
  // The wait accepts two or more, so this exact check is what catches a photo stored twice.
  EXPECT_EQ(enc_files().size(), 2u);
  for (const auto& p : enc_files()) {
    const auto bytes = read_file(p);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_FALSE(bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) << p << " starts as a JPEG";
    // Which file holds which photo is unknown, so each is searched for both. Looking for the first
    // 64 bytes at any offset also finds a plain copy placed behind a header.
    for (const auto* photo : {&*big_got, &*small_got})
      EXPECT_EQ(std::search(bytes.begin(), bytes.end(), photo->begin(), photo->begin() + 64), bytes.end())
          << p << " holds the photo in clear";
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "anna" / "TALVORIN" / "dm-media")) << "the sender keeps no copy (setting off)";
}

TEST_F(DmPollsApp, PollFromTheDialogVotedByTalcliAndByClicksThenACommentOnce) {
  sign_in_and_join();
  if (HasFatalFailure()) return;
  // Started after both applications have joined, so its own join is the third JOINED line in the
  // running count.
  cli_ = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{
      TAL_TALCLI_PATH, "--server", address_, "--nick", "Вера", "--appdata", (dir_.path() / "cli").string(), "--join",
      "Лобби", "--seconds", "120"});
  ASSERT_TRUE(cli_->started());
  ASSERT_TRUE(frames_until([&] { return server_count("JOINED user=") >= 3; }, 20s)) << "talcli in the channel";

  // The dialog as the channel menu opens it, filled and sent by the GUI.
  anna_->app->main_window.dialogs.poll_draft = ui::PollDraft{"", {"", ""}};
  ASSERT_TRUE(frames_until([&] { return anna_->has("poll_question"); }, 5s));
  ASSERT_TRUE(anna_->ui.type_into("poll_question", "Куда идём?", anna_->draw()));
  // The spaces are deliberate: the poll must come back with "Лес", which shows the option was
  // trimmed on the way.
  ASSERT_TRUE(anna_->ui.type_into("poll_option#0", "  Лес ", anna_->draw()));
  ASSERT_TRUE(anna_->ui.type_into("poll_option#1", "Река", anna_->draw()));
  ASSERT_TRUE(anna_->ui.click("poll_send", anna_->draw()));
  ASSERT_TRUE(frames_until([&] { return server_count("POLL-CREATE ts=") == 1; }, 10s));
  std::smatch m;
  const std::string created = server_lines("POLL-CREATE ts=");
  ASSERT_TRUE(std::regex_search(created, m, std::regex(R"(POLL-CREATE ts=(\d+) options=2)"))) << created;
  // This number, taken from the server's line, is the key for the rest of the test: the poll in
  // the state, the votes, the card's row labels, the message row and the comment.
  const std::uint64_t ts = std::stoull(m[1]);
  EXPECT_FALSE(anna_->app->main_window.dialogs.poll_draft) << "the dialog closed";
  ASSERT_TRUE(frames_until(
      [&] {
        return anna_->read_state<bool>([&](const state::State& st) {
          auto it = st.polls->find(ts);
          return it != st.polls->end() && it->second.options == std::vector<std::string>{"Лес", "Река"} &&
                 it->second.question == "Куда идём?";
        });
      },
      10s))
      << "the trimmed poll came back";

  // Вера votes for the first option: the card reads "1 · 100%" on it.
  ASSERT_TRUE(cli_->write_line("/vote " + std::to_string(ts) + " 0"));
  ASSERT_TRUE(frames_until([&] { return server_count("POLL-VOTE ts=" + std::to_string(ts)) == 1; }, 10s));
  EXPECT_NE(server_lines("POLL-VOTE").find("option=0 ok"), std::string::npos) << server_lines("POLL-VOTE");
  // Builds the card's view from Анна's current state with the UI's own function, so the checks
  // cover the texts as well as the counts. None until the poll is known, so the bare card()-> uses
  // come after a wait that saw it.
  auto card = [&] {
    return anna_->read_state<std::optional<ui::PollCardView>>([&](const state::State& st) -> std::optional<ui::PollCardView> {
      auto it = st.polls->find(ts);
      if (it == st.polls->end()) return std::nullopt;
      return ui::decide_poll_card(st.snapshot(), it->second, ui::poll_total(it->second), ts);
    });
  };
  ASSERT_TRUE(frames_until(
      [&] {
        auto v = card();
        return v && v->options.size() == 2 && v->options[0].count_text == "1 · 100%";
      },
      10s))
      << "the card of the server's counts";
  EXPECT_EQ(card()->options[1].count_text, "0 · 0%");
  EXPECT_EQ(card()->total_text, "Всего голосов: 1");
  const std::string row0 = "poll#" + std::to_string(ts) + ":0", row1 = "poll#" + std::to_string(ts) + ":1";
  ASSERT_TRUE(frames_until([&] { return anna_->has(row1); }, 5s)) << "the card in Анна's chat";
  EXPECT_TRUE(boris_->has(row0)) << "and in Борис's";

  // Анна's click on the second option sends its index; a second click 255.
  const std::string anna_vote = "POLL-VOTE ts=" + std::to_string(ts) + " user=" + std::to_string(*own_user(*anna_));
  ASSERT_TRUE(anna_->ui.click(row1, anna_->draw()));
  ASSERT_TRUE(frames_until([&] { return server_count(anna_vote) == 1; }, 10s));
  EXPECT_NE(server_lines(anna_vote).find(" option=1 ok"), std::string::npos) << server_lines(anna_vote);
  ASSERT_TRUE(frames_until(
      [&] {
        auto v = card();
        // Two votes are in now, one for each option, so each has 1 of 2, or 50%.
        return v && v->options[1].mine && v->options[1].count_text == "1 · 50%";
      },
      10s))
      << "the own vote came back";
  ASSERT_TRUE(anna_->ui.click(row1, anna_->draw()));
  ASSERT_TRUE(frames_until([&] { return server_count(anna_vote) == 2; }, 10s));
  // The prefix now selects both of Анна's votes; the first said option=1, so 255 can only come
  // from the second click.
  EXPECT_NE(server_lines(anna_vote).find(" option=255 "), std::string::npos) << server_lines(anna_vote);
  EXPECT_TRUE(frames_until(
      [&] {
        auto v = card();
        return v && !v->options[1].mine && v->options[0].count_text == "1 · 100%";
      },
      10s))
      << "the vote taken back";

  // A comment on the poll's message through the comments window.
  const std::string msg_row = "msg#" + std::to_string(ts) + "/0";
  ASSERT_TRUE(frames_until([&] { return anna_->has(msg_row); }, 5s));
  ASSERT_TRUE(anna_->ui.right_click(msg_row, anna_->draw()));
  anna_->frame();
  anna_->frame();
  ASSERT_TRUE(anna_->ui.click("menu:Комментарии", anna_->draw()));
  ASSERT_TRUE(frames_until([&] { return anna_->has("comment_field"); }, 10s)) << "the comments window";
  // Seeing the thread empty first means that comment#0 below has to be the comment sent here.
  ASSERT_TRUE(frames_until([&] { return anna_->has("comments_empty"); }, 10s)) << "an empty thread";
  ASSERT_TRUE(anna_->ui.type_into("comment_field", "Иду в лес", anna_->draw()));
  ASSERT_TRUE(anna_->ui.click("comment_send", anna_->draw()));
  ASSERT_TRUE(frames_until([&] { return server_count("COMMENT msg=" + std::to_string(ts)) == 1; }, 10s));
  ASSERT_TRUE(frames_until([&] { return anna_->has("comment#0"); }, 10s)) << "the broadcast listed";
  const auto until = Clock::now() + 1500ms;  // a late duplicate would show within this
  while (Clock::now() < until) frames_until([] { return false; }, 50ms);
  EXPECT_FALSE(anna_->has("comment#1")) << "listed once";
  // The order of the checks matters: comments must be set and hold exactly one entry before
  // front() is read.
  EXPECT_TRUE(anna_->read_state<bool>([&](const state::State& st) {
    return st.comments && (*st.comments)->size() == 1 && (*st.comments)->front()->body == "Иду в лес" &&
           (*st.comments)->front()->nick == "Анна";
  }));
  EXPECT_TRUE(anna_->app->chat.comment_text.empty()) << "the field emptied after the send";
}

// The program makes its file chooser on first use; the DM photo button is
// handed one even when no other picker has made it (else the button did
// nothing until, say, the composer's attach button had been used).
TEST(DmPhotoButton, GetsAChooserWithoutAnEarlierPicker) {
  testapp::AppRig rig;
  rig.app->settings.onboarding_done = true;  // no first-sign-in form over the layout
  rig.session().skip_auto_connect();
  // Writes a signed-in state with a current channel directly, so the conversation can be drawn
  // with no server.
  rig.state->change_without_repaint([](state::State& s) {
    s.conn_status = state::ConnStatus::connected();
    s.own_user = 1;
    s.account_email = "anna@mail.test";
    s.current_channel = 1;
    messages::ChannelInfo c;
    c.id = 1;
    c.name = "Лобби";
    s.channel_list.push_back(c);
  });
  // The precondition that gives the test its meaning: with a chooser already made, the last check
  // would pass whatever the photo button does.
  ASSERT_FALSE(rig.files().dialog_if_made());
  rig.app->dm.open_dm = 50'002;
  for (int i = 0; i < 3; ++i) rig.frame();
  ASSERT_TRUE(rig.ui.ctx().items().find("dm_photo")) << "the conversation's composer";
  // Nothing was clicked: drawing the conversation is enough for the chooser to be made.
  EXPECT_TRUE(rig.files().dialog_if_made()) << "the photo button's chooser";
}

}  // namespace
