// Files and voice in the chat end to end: the application object on the
// real core (app::start_core, the voice engine on the test run's PulseAudio
// daemon: the null sink "tal_null" and the 440 Hz source "tal_sine") signed
// in to tools/testserver and in a channel, driven on the headless GUI.
// - The composer's microphone button held about 1.2 s uploads a memo under
//   its "Голосовое_HH-MM-SS_<unix ms>.wav" name; the stored bytes are a
//   48000 Hz mono 16-bit WAV of at least a second whose tone is the source's.
// - A 3-second 1 kHz WAV (made by sox) sent by talcli --send-file shows as
//   a voice card; "Сохранить" through the scripted file dialog writes the
//   same bytes; play fetches the file into the server's cache folder and the
//   null sink's monitor (parec) carries 1 kHz; pause holds the position,
//   silences the sink, and the next press goes on from it.
// The spectra and the WAV header are judged by sox and numpy
// (tests/talcore/audio/audio_oracle.py), not by the client's own code.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "app/core_start.h"
#include "app/files/files.h"
#include "chat/private_media.h"
#include "child_process.h"
#include "test_server.h"
#include "signed_in.h"
#include "fake/fake_file_dialog.h"
#include "headless_ui.h"
#include "hotkey/hotkey_config.h"
#include "net/network.h"
#include "scratch.h"
#include "state/settings/settings.h"
#include "state/settings/voice_prefs.h"
#include "eventually.h"

// The 150 ms holds for the plain build; an instrumented one on a loaded
// machine fetches and starts the stream several times slower.
#ifdef TAL_SANITIZED_BUILD
constexpr double kClipStartLimitMs = 750;
#else
constexpr double kClipStartLimitMs = 150;
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string sh(const std::string& cmd) { return tal_test::shell_output(cmd); }
std::string shq(const fs::path& p) { return tal_test::shell_quote(p); }

std::string oracle(const std::string& args) {
  return sh("/usr/bin/python3 '" TAL_TEST_SOURCE_DIR "/tests/talcore/audio/audio_oracle.py' " + args);
}

double number_or(const std::string& s, double fallback) {
  try {
    return std::stod(s);
  } catch (...) {
    return fallback;
  }
}

std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// The value of " key=" in a server line ("" when absent).
std::string field(const std::string& line, const std::string& key) {
  const auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

// Records the null sink's monitor at 48000 Hz mono s16 into a raw file
// until stopped (by its own PID).
struct Recorder {
  e2e::ChildProcess proc;
  explicit Recorder(const fs::path& file)
      : proc({"/bin/sh", "-c",
              "exec parec --raw --latency-msec=20 --format=s16le --rate=48000 --channels=1 -d tal_null.monitor > " +
                  shq(file) + " 2>" + shq(file.string() + ".log")}) {}
};

class FileVoiceApp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pulse = std::getenv("PULSE_SERVER");
    ASSERT_TRUE(pulse && std::string(pulse).rfind("unix:", 0) == 0) << "runs on the test run's PulseAudio daemon";
    const std::string script = e2e::signed_in_script(TAL_WIREDUMP_PATH, dir_.path());
    ASSERT_FALSE(script.empty());
    fs::create_directories(store_);
    server_ = std::make_unique<tal_test::TestServer>(tal_test::TestServerOptions{.voice = true, .time_limit_s = 150, .channels = "Лобби", .script = script, .extra = {"--upload-dir", store_.string()}});
    ASSERT_TRUE(server_->listening());
    address_ = server_->address();
    state::Settings s;
    s.nickname = "Анна";
    s.last_server = address_;
    s.vox_enabled = false;
    s.input_device = input_device();
    state::Settings::save(s);
    app::AppStart start;
    start.start_core = [](state::RepaintHook hook, state::StateHandle st, const state::Settings& settings) {
      return app::start_core(std::move(hook), std::move(st), settings);
    };
    start.spawn_hotkey_thread = [] {};
    start.hotkey_config = &hotkeys_;
    app_ = app::App::create(ui_.ctx(), std::move(start));
    ASSERT_TRUE(app_->core().voice_prefs) << "the voice engine runs";
    auto fake = std::make_unique<platform::FakeFileDialog>();
    dialog_ = fake.get();
    app_->files.set_dialog(std::move(fake));
    // A WAV that did not parse would be handed to the system's player: recorded, never started.
    app_->seams.spawn = [this](const std::string& program, const std::string& arg) { spawned_.push_back(program + " " + arg); };
  }
  void TearDown() override {
    if (server_) server_->stop();
  }
  // The microphone the App opens; none: the daemon's default (tal_sine).
  virtual std::optional<std::string> input_device() { return std::nullopt; }

  std::function<void()> draw() {
    return [this] { app_->update(ui_.ctx()); };
  }
  void frame() { ui_.frame(draw()); }
  void collect() {
    while (auto l = server_->read_line(2ms)) lines_.push_back(*l);
  }
  std::optional<std::string> server_line(const std::string& prefix) {
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) return l;
    return std::nullopt;
  }
  bool has(const std::string& label) { return ui_.ctx().items().find(label).has_value(); }
  // The first item of this frame whose label starts with `prefix`.
  std::optional<std::string> item_starting(const std::string& prefix) {
    std::istringstream in(ui_.ctx().items().to_text());
    for (std::string line; std::getline(in, line);) {
      const std::string label = line.substr(0, line.find('\t'));
      if (label.rfind(prefix, 0) == 0) return label;
    }
    return std::nullopt;
  }
  // Frames at about 60 a second for `span`, reading the server's lines.
  void frames_for(std::chrono::milliseconds span) {
    for (const auto until = Clock::now() + span; Clock::now() < until;) {
      frame();
      collect();
      std::this_thread::sleep_for(16ms);
    }
  }
  template <class F>
  tal_test::Waited frames_until(F&& ok, std::chrono::milliseconds limit) {
    return tal_test::frames_until([&] { frame(); collect(); }, std::forward<F>(ok), limit, 16ms);
  }
  // Signed in and in the channel "Лобби", the composer drawn.
  void enter_channel() {
    ASSERT_TRUE(frames_until([&] { return has("composer_text"); }, 30s)) << "the chat column with its composer";
    ASSERT_TRUE(frames_until([&] { return server_line("LOGIN ").has_value(); }, 10s));
    app_->send(net::cmd::JoinChannel{std::nullopt, 1});
    ASSERT_TRUE(frames_until([&] { return server_line("JOINED user=").has_value(); }, 20s));
    ASSERT_TRUE(frames_until([&] { return has("memo_button"); }, 10s)) << "the composer's microphone button";
  }
  std::optional<state::VoiceClip> clip() {
    return app_->core().voice_prefs->read([](const state::VoicePrefs& p) { return p.voice_clip; });
  }
  std::optional<state::DownloadEntry> download(std::uint64_t id) {
    return app_->core().state->read([&](const state::State& st) -> std::optional<state::DownloadEntry> {
      auto it = st.downloads.find(id);
      if (it == st.downloads.end()) return std::nullopt;
      return it->second;
    });
  }
  std::string log_text() { return tal_test::read_file(dir_.path() / "TALVORIN" / "client.log"); }
  std::string server_text() {
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

  tal_test::ScratchDir dir_;
  tal_test::EnvOverride appdata_{"APPDATA", dir_.path().string()};
  tal_test::EnvOverride home_{"HOME", dir_.path().string()};
  tal_test::EnvOverride dbus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()};
  // The private folder (memos, the download cache) inside the scratch folder.
  tal_test::EnvOverride runtime_{"XDG_RUNTIME_DIR", (dir_.path() / "run").string()};
  tal_test::EnvOverride cache_home_{"XDG_CACHE_HOME", std::nullopt};
  fs::path store_ = dir_.path() / "store";
  testui::HeadlessUi ui_{980, 660};
  hotkey::HotkeyConfig hotkeys_;
  std::unique_ptr<tal_test::TestServer> server_;
  std::unique_ptr<app::App> app_;
  platform::FakeFileDialog* dialog_ = nullptr;
  std::vector<std::string> spawned_;
  std::vector<std::string> lines_;
  std::string address_;
};

// The fixture's sine source has a fixed 2 s latency: it hands out its
// samples in one read every two seconds, so a hold of 1.2 s may fall between
// two reads and record nothing. The memo is recorded from the same 440 Hz
// tone played into a null sink of its own, whose monitor follows the
// capture stream's 10 ms period; both modules are loaded on the test run's
// daemon for this test and unloaded after it.
class MemoApp : public FileVoiceApp {
 protected:
  void SetUp() override {
    for (const char* module : {"module-null-sink sink_name=tal_memo_tone sink_properties=device.description=TalMemoTone",
                               "module-sine sink=tal_memo_tone frequency=440"}) {
      const std::string index = sh(std::string("pactl load-module ") + module);
      ASSERT_FALSE(index.empty() || index.find_first_not_of("0123456789") != std::string::npos) << module << ": " << index;
      modules_.push_back(index);
    }
    FileVoiceApp::SetUp();
  }
  void TearDown() override {
    FileVoiceApp::TearDown();
    for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) sh("pactl unload-module " + *it);
  }
  // Devices are saved by what users see: the monitor's description.
  std::optional<std::string> input_device() override { return "Monitor of TalMemoTone"; }
  std::vector<std::string> modules_;
};

TEST_F(MemoApp, HeldMemoButtonUploadsTheSourcesToneAsA48kMonoWav) {
  ASSERT_NO_FATAL_FAILURE(enter_channel());
  // The engine opens the microphone a moment after its start: the memo is
  // held once the source's level reaches the core.
  ASSERT_TRUE(frames_until([&] { return app_->core().voice_level->load() > 0.01f; }, 15s)) << "the microphone delivers";
  ASSERT_TRUE(ui_.press("memo_button", draw()));
  EXPECT_TRUE(app_->files.memo_recording());
  const auto pressed_ms = static_cast<std::int64_t>(state::system_wall_ms());
  frames_for(1200ms);
  EXPECT_TRUE(has("memo_timer")) << "the recording timer shows while held";
  ui_.release(draw());
  const auto released_ms = static_cast<std::int64_t>(state::system_wall_ms());
  EXPECT_FALSE(app_->files.memo_recording());

  ASSERT_TRUE(frames_until([&] { return server_line("UPLOADED ").has_value(); }, 20s))
      << server_text() << "\n--- client.log:\n" << log_text();
  const std::string up = *server_line("UPLOADED ");
  EXPECT_EQ(field(up, "kind"), "file") << up;
  EXPECT_EQ(field(up, "hash"), "ok") << up;

  // "Голосовое_HH-MM-SS_<unix ms>.wav": the stamp of the release, its time
  // of day in local time.
  const std::string name = unhex(field(up, "name"));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(name, m, std::regex("^Голосовое_(\\d\\d)-(\\d\\d)-(\\d\\d)_(\\d+)\\.wav$"))) << name;
  const std::int64_t ms = std::stoll(m[4].str());
  EXPECT_GE(ms, pressed_ms);
  EXPECT_LE(ms, released_ms + 1000);
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  EXPECT_EQ(std::stoi(m[1].str()), local.tm_hour);
  EXPECT_EQ(std::stoi(m[2].str()), local.tm_min);
  EXPECT_EQ(std::stoi(m[3].str()), local.tm_sec);

  // The bytes the server stored, judged by sox and numpy.
  const fs::path stored = field(up, "stored");
  ASSERT_TRUE(fs::is_regular_file(stored)) << up;
  EXPECT_EQ(sh("soxi -r " + shq(stored)), "48000");
  EXPECT_EQ(sh("soxi -c " + shq(stored)), "1");
  EXPECT_EQ(sh("soxi -b " + shq(stored)), "16");
  const double seconds = number_or(sh("soxi -D " + shq(stored)), 0);
  EXPECT_GE(seconds, 1.0) << "held about 1.2 s";
  EXPECT_LE(seconds, 3.0);
  EXPECT_NEAR(number_or(oracle("peak " + shq(stored)), 0), 440.0, 10.0) << "the sine source's tone";

  // The memo was written into the private folder, owner-only.
  const auto kept = chat::private_media_dir(nullptr);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->parent_path(), dir_.path() / "run");
  const fs::path memo = *kept / name;
  ASSERT_TRUE(fs::is_regular_file(memo)) << memo;
  EXPECT_EQ(fs::status(memo).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(sh("cmp " + shq(memo) + " " + shq(stored) + " && echo same"), "same");
  // The log line: whole seconds and KiB of that file, and its path.
  const auto bytes = fs::file_size(memo);
  const std::string sending = "[memo] отправляю: " + std::to_string((bytes - 44) / 2 / 48000) + " c, " +
                              std::to_string(bytes / 1024) + " КБ, " + memo.string();
  EXPECT_NE(log_text().find(sending), std::string::npos) << sending << "\n" << log_text();
}

TEST_F(FileVoiceApp, SentWavSavesThroughTheDialogPlaysFromTheCacheAndPauses) {
  ASSERT_NO_FATAL_FAILURE(enter_channel());
  // 3 s of 1 kHz at half scale, 48000 Hz mono 16-bit, made by sox.
  const fs::path sent = dir_.path() / "тон.wav";
  ASSERT_EQ(sh("sox -n -r 48000 -c 1 -b 16 " + shq(sent) + " synth 3 sine 1000 vol 0.5 && echo ok"), "ok");
  ASSERT_EQ(fs::file_size(sent), 44u + 3u * 48000u * 2u) << "sox writes a plain 44-byte header";

  e2e::ChildProcess talcli({TAL_TALCLI_PATH, "--server", address_, "--nick", "Борис", "--appdata",
                            (dir_.path() / "talcli").string(), "--join", "Лобби", "--send-file", sent.string()});
  talcli.close_input();
  ASSERT_TRUE(frames_until([&] { return server_line("UPLOADED ").has_value(); }, 30s)) << server_text();
  const std::string up = *server_line("UPLOADED ");
  const std::uint64_t id = std::stoull(field(up, "file"));
  const std::string key_voice = "voice:";
  ASSERT_TRUE(frames_until([&] { return item_starting(key_voice).has_value(); }, 15s))
      << "the voice card\n" << ui_.ctx().items().to_text();
  const std::string key = item_starting(key_voice)->substr(key_voice.size());
  EXPECT_TRUE(has("voice_time:" + key));
  EXPECT_TRUE(has("save:" + key)) << "not downloaded yet: the card offers «Сохранить»";
  EXPECT_EQ(talcli.wait_exit(20s), 0) << "talcli saw its upload announced";

  // "Сохранить": the dialog offers the base name; its answer is fetched there.
  ASSERT_TRUE(ui_.click("save:" + key, draw()));
  ASSERT_TRUE(frames_until([&] { return dialog_->open_count() == 1; }, 5s));
  ASSERT_EQ(dialog_->requests().size(), 1u);
  EXPECT_EQ(dialog_->requests()[0].kind, platform::FileDialogKind::Save);
  EXPECT_EQ(dialog_->requests()[0].suggested_name, "тон.wav");
  const fs::path saved = dir_.path() / "сохранено" / "копия.wav";
  fs::create_directories(saved.parent_path());
  ASSERT_TRUE(dialog_->choose({saved}));
  // The card shows the finished save (and its controls where this frame drew them).
  ASSERT_TRUE(frames_until([&] { return has("saved:" + key); }, 20s)) << server_text();
  ASSERT_TRUE(download(id) && download(id)->done);
  EXPECT_FALSE(download(id)->error.value_or("").size()) << *download(id)->error;
  EXPECT_EQ(sh("cmp " + shq(sent) + " " + shq(saved) + " && echo same"), "same");
  EXPECT_FALSE(clip().has_value()) << "saving plays nothing";

  // Play: the earlier "done" does not count; the file is fetched again into
  // the cache folder and only then played.
  const auto cache = app::server_media_dir(app_->chanprefs.scope);
  ASSERT_TRUE(cache);
  const fs::path cached = *cache / (std::to_string(id) + ".wav");
  EXPECT_FALSE(fs::exists(cached));
  const std::size_t sent_before = std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
    return l.rfind("SENT file id=" + std::to_string(id) + " ", 0) == 0;
  });
  const fs::path raw_play = dir_.path() / "play.raw";
  auto rec = std::make_unique<Recorder>(raw_play);
  ASSERT_TRUE(rec->proc.started());
  ASSERT_TRUE(frames_until([&] { return fs::exists(raw_play) && fs::file_size(raw_play) > 0; }, 10s)) << "parec records";
  std::this_thread::sleep_for(300ms);  // the sink idles a while before the click
  // The recording's length at the click is its clock (parec writes the
  // monitor's 20 ms pieces as they come): the clip's onset is measured from it.
  const auto click_mark = static_cast<long>(fs::file_size(raw_play) / 2);
  ASSERT_TRUE(ui_.click("voice:" + key, draw()));
  ASSERT_TRUE(frames_until([&] { return clip().has_value(); }, 20s)) << server_text() << log_text();
  const std::size_t sent_after = std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
    return l.rfind("SENT file id=" + std::to_string(id) + " ", 0) == 0;
  });
  EXPECT_EQ(sent_after, sent_before + 1) << "play fetched the file itself";
  EXPECT_EQ(sh("cmp " + shq(sent) + " " + shq(cached) + " && echo same"), "same") << "the cache holds the file";
  EXPECT_EQ(clip()->message_id, id);
  EXPECT_EQ(clip()->samples ? clip()->samples->size() : 0u, 3u * 48000u);
  // The output stream may take a moment before it pulls the first blocks
  // of the clip: recorded until a second of the clip has been played.
  ASSERT_TRUE(frames_until([&] { auto c = clip(); return c && c->next >= 48000; }, 8s)) << "the clip advances";
  rec.reset();  // stopped by its PID

  // Pause: the position holds and the sink goes quiet. Pressed before the
  // recording is measured: the oracle's run may outlast the clip's last
  // two seconds on a busy machine.
  ASSERT_TRUE(clip().has_value()) << "still playing, a second of three in";
  ASSERT_TRUE(ui_.click("voice:" + key, draw()));
  auto paused = clip();
  // The clip (half scale) starts on the sink within 150 ms of the click,
  // its fetch from the server included; the join and leave beeps stay
  // below the level looked for.
  const long onset = static_cast<long>(number_or(oracle("onset " + shq(raw_play) + " 0.3"), -1));
  ASSERT_GE(onset, 0) << "the clip never reached the sink";
  const double start_ms = static_cast<double>(onset - click_mark) / 48.0;
  std::printf("[voice clip] on the sink %.0f ms after the play click\n", start_ms);
  EXPECT_LT(start_ms, kClipStartLimitMs) << "the clip starts late";
  EXPECT_GT(start_ms, 0.0) << "loud before the click";
  EXPECT_NEAR(number_or(oracle("rawpeak " + shq(raw_play)), 0), 1000.0, 10.0)
      << "the sink played the clip's tone; " << tal_test::read_file(raw_play.string() + ".log");
  EXPECT_GT(number_or(oracle("rawrms " + shq(raw_play)), 0), 0.05);
  ASSERT_TRUE(paused && paused->paused);
  const std::size_t at_pause = paused->next;
  EXPECT_GE(at_pause, 48000u) << "played for a while";
  EXPECT_LT(at_pause, 3u * 48000u);
  const fs::path raw_pause = dir_.path() / "pause.raw";
  rec = std::make_unique<Recorder>(raw_pause);
  frames_for(1200ms);
  rec.reset();
  auto still = clip();
  ASSERT_TRUE(still && still->paused);
  EXPECT_EQ(still->next, at_pause) << "the position is kept while paused";
  // What the device and the monitor still held at the press (a few tens of
  // milliseconds) is left out; the clip alone measured about 0.35.
  EXPECT_LT(number_or(oracle("rawrms " + shq(raw_pause) + " 19200"), 1), 0.01) << "nothing plays while paused";

  // The next press goes on from the kept position, not from 0.
  ASSERT_TRUE(ui_.click("voice:" + key, draw()));
  ASSERT_TRUE(clip() && !clip()->paused);
  frames_for(300ms);
  auto resumed = clip();
  ASSERT_TRUE(resumed);
  EXPECT_GT(resumed->next, at_pause);
  EXPECT_EQ(resumed->message_id, id);
  EXPECT_TRUE(spawned_.empty()) << spawned_.front();
}

}  // namespace
