// The file cards' actions on the application object: the save dialog's
// download, the stale "done" entry of a pending play, the cache folder in
// the private folder (refused when it is a link or open to others), the WAV
// walk's fallback to the system opener, photos and transcripts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "app/files/files.h"
#include "audio/encode/wav.h"
#include "chat/private_media.h"
#include "fake/fake_file_dialog.h"
#include "app_rig.h"
#include "state/settings/voice_prefs.h"
#include "ui/chat/file_card.h"

namespace {

// The rig of app_rig.h with a voice engine's settings cell, so the voice
// clip slot is there.
struct FileRig {
  // Members are built in declaration order, so the scratch folder and both environment overrides
  // are in place before this body creates the App. Folders the App derives from those variables
  // therefore land in the scratch folder.
  FileRig() : appdata_("APPDATA", scratch_.path().string()), runtime_("XDG_RUNTIME_DIR", (scratch_.path() / "run").string()) {
    std::filesystem::create_directories(scratch_.path() / "run");
    // Owner-only, because the App refuses a private folder open to others;
    // RefusedCacheFoldersGetNothingWritten below sets up that case on purpose.
    std::filesystem::permissions(scratch_.path() / "run", std::filesystem::perms::owner_all);
    auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
    // The rig keeps the receiving end and no network thread runs, so the App's commands wait in
    // the channel until a test drains them.
    rx_ = std::make_unique<net::Receiver<net::NetCommand>>(std::move(rx));
    state = state::make_shared_state();
    prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
    state::Settings s;
    s.nickname = "Анна";
    s.last_server = "voice.test:7001";
    app = std::make_unique<app::App>(
        app::CoreLink{tx, state, std::make_shared<std::atomic<float>>(0.0f), std::make_shared<std::atomic<bool>>(false),
                      prefs, {}},
        s);
    app->chanprefs.path = scratch_.path() / "TALVORIN" / "channel-prefs.json";
    // The scope picks the per-server subfolder of the cache. cache_dir() below spells the same
    // address, and the two must stay equal or the path checks fail.
    app->chanprefs.scope = "voice.test:7001";
    app->session.skip_auto_connect();
    app->seams.spawn = [this](const std::string& p, const std::string& a) { spawned.emplace_back(p, a); };
    auto fake = std::make_unique<platform::FakeFileDialog>();
    // Taken before the move: the App owns the dialog afterwards, and this plain pointer is valid
    // only as long as the App keeps it.
    dialog = fake.get();
    app->files.set_dialog(std::move(fake));
  }
  void frame() {
    ui.frame([&] { app->update(ui.ctx()); });
  }
  std::vector<net::NetCommand> drain() {
    std::vector<net::NetCommand> out;
    while (auto r = rx_->try_recv()) out.push_back(std::move(*r.value));
    return out;
  }
  // Empties the whole channel and drops commands of other types, so a later drain() sees only what
  // was sent after this call.
  template <class T>
  std::vector<T> drain_of() {
    std::vector<T> out;
    for (auto& c : drain())
      if (auto* t = std::get_if<T>(&c)) out.push_back(*t);
    return out;
  }
  // Hands one action straight to the App, skipping the drawing of a card and the click on it.
  void act(ui::FileAction::Kind k, const state::ChatFile& f) { app->apply_file_actions(ui.ctx(), {{k, f}}); }
  std::filesystem::path private_dir() const { return scratch_.path() / "run" / "talvorin"; }
  std::filesystem::path cache_dir() const { return ui::server_media_dir(private_dir(), "voice.test:7001"); }
  // Plays the network side's part by replacing the whole entry; the App notices the change in a
  // later frame().
  void set_download(std::uint64_t id, state::DownloadEntry e) {
    state->change_without_repaint([&](state::State& s) { s.downloads[id] = e; });
  }
  std::optional<state::VoiceClip> clip() const { return prefs->get(&state::VoicePrefs::voice_clip); }

  tal_test::ScratchDir scratch_;
  tal_test::EnvOverride appdata_, runtime_;
  testui::HeadlessUi ui;
  state::StateHandle state;
  std::shared_ptr<state::SharedVoicePrefs> prefs;
  std::unique_ptr<app::App> app;
  platform::FakeFileDialog* dialog = nullptr;
  std::vector<std::pair<std::string, std::string>> spawned;

 private:
  std::unique_ptr<net::Receiver<net::NetCommand>> rx_;
};

// The size is only what the chat message claims. It has no tie to the bytes the tests write, which
// are often just a few.
state::ChatFile file(std::uint64_t id, std::string name, messages::FileKind kind = messages::FileKind::Other) {
  state::ChatFile f;
  f.file_id = id;
  f.name = std::move(name);
  f.kind = kind;
  f.size = 96'044;
  return f;
}

// The temporary stream closes at the end of the statement, so the bytes are readable on return.
// The parent folder must exist already: a failed open is silent and writes nothing.
void write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_all_logs(const std::filesystem::path& root) {
  std::string all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().filename() == "client.log") {
      std::ifstream in(e.path());
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  return all;
}

TEST(FileSteps, SaveDialogSuggestsTheBaseNameAndItsAnswerDownloads) {
  FileRig r;
  // The name carries folders, and only its last part may reach the dialog, so a message cannot
  // steer where the file is saved.
  r.act(ui::FileAction::Kind::Save, file(5, "../../etc/passwd"));
  ASSERT_EQ(r.dialog->requests().size(), 1u);
  EXPECT_EQ(r.dialog->requests()[0].kind, platform::FileDialogKind::Save);
  EXPECT_EQ(r.dialog->requests()[0].suggested_name, "passwd");
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::DownloadFile>().empty());  // still open
  r.dialog->choose({"/home/anna/passwd.txt"});
  // The answer is picked up by a frame, not by choose() itself, so the download command exists
  // only after this call.
  r.frame();
  auto d = r.drain_of<net::cmd::DownloadFile>();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].file_id, 5u);
  EXPECT_EQ(d[0].save_path, "/home/anna/passwd.txt");
  EXPECT_FALSE(d[0].to_cache);  // the user saved it: the chat says so
  // A cancelled dialog sends nothing.
  r.act(ui::FileAction::Kind::Save, file(6, "a.txt"));
  r.dialog->cancel();
  r.frame();
  r.frame();
  EXPECT_TRUE(r.drain_of<net::cmd::DownloadFile>().empty());
  EXPECT_EQ(r.app->files.save_dialogs_open(), 0u);
}

// Saved first (done), then played: the play waits for its own download, also
// when that one ends between two frames.
TEST(FileSteps, StaleDoneEntryDoesNotStartThePlay) {
  // In the second pass the new download starts and ends with no frame in between, so the App never
  // sees an unfinished entry and cannot rely on watching "done" go from false to true.
  for (bool between_frames : {false, true}) {
    SCOPED_TRACE(between_frames);
    FileRig r;
    r.set_download(9, state::DownloadEntry{std::nullopt, 100, 100, true});  // the earlier save
    r.frame();
    r.act(ui::FileAction::Kind::Voice, file(9, "memo.wav"));
    auto d = r.drain_of<net::cmd::DownloadFile>();
    ASSERT_EQ(d.size(), 1u);
    // The cached name is the file id plus the extension of the sent name: "memo.wav" with id 9
    // becomes "9.wav", so equal names in the chat do not collide.
    const auto path = r.cache_dir() / "9.wav";
    EXPECT_EQ(d[0].save_path, path);
    EXPECT_TRUE(d[0].to_cache);  // fetched to play: no "Сохранено" line
    // Pressing play resets the entry to its default. That is what keeps the earlier save's "done"
    // from being taken for the end of this download.
    r.state->read([](const state::State& s) { EXPECT_EQ(s.downloads.at(9), state::DownloadEntry{}); });
    if (!between_frames) {
      r.frame();
      EXPECT_FALSE(r.clip());  // the old "done" does not count
      r.set_download(9, state::DownloadEntry{std::nullopt, 10, 200, false});
      r.frame();
      EXPECT_FALSE(r.clip());
    }
    const std::vector<std::int16_t> samples = {100, -100, 200};
    // Three 16-bit samples after a 44-byte header make 50 bytes, the size in the entry below. The
    // file is written before the entry says done, because the next frame reads it.
    write_file(path, audio::wav_bytes(samples));
    r.set_download(9, state::DownloadEntry{std::nullopt, 50, 50, true});
    r.frame();
    auto c = r.clip();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->message_id, 9u);
    EXPECT_EQ(*c->samples, samples);
    EXPECT_FALSE(c->paused);
    EXPECT_TRUE(r.app->files.voice_play_queue().empty());
    // The button again: pause, position kept; again: go on.
    r.prefs->finish_playback(9, 2);
    r.act(ui::FileAction::Kind::Voice, file(9, "memo.wav"));
    EXPECT_TRUE(r.clip()->paused);
    // The position is the one passed to finish_playback above, still short of the three samples. A
    // press on the clip already loaded only flips its pause flag; it neither reloads the file nor
    // starts from 0.
    EXPECT_EQ(r.clip()->next, 2u);
    r.act(ui::FileAction::Kind::Voice, file(9, "memo.wav"));
    EXPECT_FALSE(r.clip()->paused);
    EXPECT_TRUE(r.drain_of<net::cmd::DownloadFile>().empty());
  }
}

TEST(FileSteps, CachedVoicePlaysAtOnceA44ByteOneIsFetchedAgain) {
  FileRig r;
  // Called for its effect as well: the cache folder has to exist before write_file can put
  // anything in it.
  ASSERT_TRUE(app::server_media_dir(r.app->chanprefs.scope));
  write_file(r.cache_dir() / "3.wav", audio::wav_bytes(std::vector<std::int16_t>{1, 2}));
  r.act(ui::FileAction::Kind::Voice, file(3, "a.wav"));
  EXPECT_TRUE(r.drain_of<net::cmd::DownloadFile>().empty());
  ASSERT_TRUE(r.clip());
  EXPECT_EQ(r.clip()->message_id, 3u);
  // With no samples the file is a bare 44-byte header. It exists, yet it does not count as cached,
  // so pressing play asks for a download instead.
  write_file(r.cache_dir() / "4.wav", audio::wav_bytes(std::vector<std::int16_t>{}));
  ASSERT_EQ(std::filesystem::file_size(r.cache_dir() / "4.wav"), 44u);
  r.act(ui::FileAction::Kind::Voice, file(4, "b.wav"));
  EXPECT_EQ(r.drain_of<net::cmd::DownloadFile>().size(), 1u);
  EXPECT_EQ(r.clip()->message_id, 3u);  // still the first
}

TEST(FileSteps, NotAWavIsLoggedAndOpenedBySystem) {
  FileRig r;
  std::filesystem::create_directories(r.scratch_.path() / "TALVORIN");  // the log's folder
  const auto p = r.scratch_.path() / "x.wav";
  // At 100 bytes the file is longer than a WAV header, so it is turned down for its content and
  // not for being too short.
  write_file(p, std::vector<std::uint8_t>(100, 'x'));
  r.app->files.play_voice_message(7, p.string());
  EXPECT_FALSE(r.clip());
  ASSERT_EQ(r.spawned.size(), 1u);
  EXPECT_EQ(r.spawned[0], (std::pair<std::string, std::string>("xdg-open", p.string())));
  EXPECT_NE(read_all_logs(r.scratch_.path()).find(app::kVoiceNotWavLine), std::string::npos);
  r.app->files.play_voice_message(7, (r.scratch_.path() / "missing.wav").string());  // unreadable: nothing
  EXPECT_EQ(r.spawned.size(), 1u);
}

TEST(FileSteps, OpenUsesTheCacheOrFetchesIntoItOrAsksWhereToSave) {
  FileRig r;
  r.act(ui::FileAction::Kind::Open, file(11, "Clip.MP4", messages::FileKind::Video));
  auto d = r.drain_of<net::cmd::DownloadFile>();
  ASSERT_EQ(d.size(), 1u);
  // The extension is lowercased on the way into the cache: "Clip.MP4" is stored as "11.mp4".
  EXPECT_EQ(d[0].save_path, r.cache_dir() / "11.mp4");
  // The queue maps the file id to the path to open once the download is done; the frame after the
  // "done" entry below does the opening.
  EXPECT_EQ(r.app->files.explorer_queue().at(11), (r.cache_dir() / "11.mp4").string());
  // The folder is private: 0700.
  struct stat st{};
  ASSERT_EQ(::stat(r.cache_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  write_file(r.cache_dir() / "11.mp4", {1, 2, 3});
  r.set_download(11, state::DownloadEntry{std::nullopt, 3, 3, true});
  r.frame();
  ASSERT_EQ(r.spawned.size(), 1u);
  EXPECT_EQ(r.spawned[0].second, (r.cache_dir() / "11.mp4").string());
  // In the cache now: opened at once, nothing sent.
  r.act(ui::FileAction::Kind::Open, file(11, "Clip.MP4", messages::FileKind::Video));
  EXPECT_TRUE(r.drain().empty());
  EXPECT_EQ(r.spawned.size(), 2u);
  // Not one of the 19: the save dialog.
  r.act(ui::FileAction::Kind::Open, file(12, "movie.xyz", messages::FileKind::Video));
  // The message says Video here too, so it is the extension that decides between opening from the
  // cache and asking where to save.
  EXPECT_EQ(r.dialog->requests().size(), 1u);
  EXPECT_TRUE(r.drain().empty());
}

TEST(FileSteps, RefusedCacheFoldersGetNothingWritten) {
  for (int variant : {0, 1}) {
    SCOPED_TRACE(variant);
    FileRig r;
    const auto elsewhere = r.scratch_.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    if (variant == 0) {
      // This works only while nothing has created the private folder yet; creating the link would
      // throw if the path were taken.
      std::filesystem::create_directory_symlink(elsewhere, r.private_dir());  // a link in its place
    } else {
      std::filesystem::create_directories(r.private_dir());
      std::filesystem::permissions(r.private_dir(), std::filesystem::perms(0755));  // open to others
    }
    r.act(ui::FileAction::Kind::Voice, file(9, "memo.wav"));
    r.act(ui::FileAction::Kind::Open, file(10, "a.mp4", messages::FileKind::Video));
    EXPECT_TRUE(r.drain().empty());
    // Neither action may leave an entry behind, since no download was requested that could ever
    // complete it.
    EXPECT_TRUE(r.app->files.voice_play_queue().empty());
    EXPECT_TRUE(r.app->files.explorer_queue().empty());
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    if (variant == 1) { EXPECT_TRUE(std::filesystem::is_empty(r.private_dir())); }
  }
}

TEST(FileSteps, PhotoOpensTheViewerAndAsksOnlyForAbsentBytes) {
  FileRig r;
  // A zoom left over from an earlier photo; opening another one must put it back to 1.
  r.app->main_window.media.photo_zoom = 3;
  r.act(ui::FileAction::Kind::Photo, file(21, "p.png", messages::FileKind::Image));
  EXPECT_EQ(r.app->main_window.media.photo_view, 21u);
  EXPECT_EQ(r.app->main_window.media.photo_zoom, 1.0f);
  EXPECT_EQ(r.drain_of<net::cmd::DownloadMap>(), (std::vector<net::cmd::DownloadMap>{{21}}));
  // These bytes are already in memory, so opening photo 22 sends no command, unlike photo 21
  // above.
  r.state->change_without_repaint([](state::State& s) { s.file_data[22] = {1, 2, 3}; });
  r.act(ui::FileAction::Kind::Photo, file(22, "q.png", messages::FileKind::Image));
  EXPECT_EQ(r.app->main_window.media.photo_view, 22u);
  EXPECT_TRUE(r.drain().empty());
}

TEST(FileSteps, TranscribeAndDelete) {
  FileRig r;
  r.act(ui::FileAction::Kind::Transcribe, file(30, "v.wav"));
  EXPECT_TRUE(r.app->files.pending_transcripts().count(30));
  r.act(ui::FileAction::Kind::Delete, file(31, "x.bin"));
  auto all = r.drain();
  // The commands arrive in the order of the clicks. The count is asserted first because the lines
  // below index into the vector.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(std::get<net::cmd::TranscribeVoice>(all[0]).file_id, 30u);
  EXPECT_EQ(std::get<net::cmd::DeleteFile>(all[1]).file_id, 31u);
}

}  // namespace

#include "audio/encode/memo_buffer.h"

namespace {

// The memo rig: the file rig with a memo buffer the test fills as the
// capture thread would.
struct MemoRig : FileRig {
  // The base constructor has already built an App without a memo buffer. The buffer is handed over
  // in CoreLink, so a second App replaces the first, with a channel of its own that uploads()
  // reads through rx2.
  MemoRig() {
    memo = std::make_shared<audio::MemoBuffer>();
    auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
    rx2 = std::make_unique<net::Receiver<net::NetCommand>>(std::move(rx));
    auto s = app->settings;
    app = std::make_unique<app::App>(
        app::CoreLink{tx, state, std::make_shared<std::atomic<float>>(0.0f), std::make_shared<std::atomic<bool>>(false),
                      prefs, {}, memo},
        s);
    // A fixed clock makes the memo's file name predictable and gives two memos in one test the
    // same name.
    app->seams.wall_clock_ms = [] { return std::uint64_t{1'700'000'000'123}; };
  }
  // One block is 480 samples, 10 ms at 48000 Hz, so n blocks stand for n * 10 ms of speech.
  void blocks(int n) {
    const std::vector<float> block(480, 0.25f);
    for (int i = 0; i < n; ++i) memo->append(block);
  }
  // The first flag says the button itself is held, the second that the mouse is still down. A
  // recording starts with both set, survives losing the first, and ends when both are false.
  void step(bool held, bool down) { app->files.step_memo(ui.ctx(), held, down); }
  std::vector<net::cmd::UploadFile> uploads() {
    std::vector<net::cmd::UploadFile> out;
    while (auto r = rx2->try_recv())
      if (auto* u = std::get_if<net::cmd::UploadFile>(&*r.value)) out.push_back(*u);
    return out;
  }
  std::shared_ptr<audio::MemoBuffer> memo;
  std::unique_ptr<net::Receiver<net::NetCommand>> rx2;
};

TEST(FileSteps, MemoHoldRecordsAndSendsFromThePrivateFolder) {
  MemoRig r;
  r.step(true, true);
  EXPECT_TRUE(r.app->files.memo_recording());
  EXPECT_TRUE(r.memo->recording());
  r.blocks(10);
  EXPECT_EQ(r.app->files.memo_view(r.ui.ctx()).samples, 4'800u);
  r.step(false, true);  // off the button, still pressed: goes on
  EXPECT_TRUE(r.app->files.memo_recording());
  r.blocks(24);  // 34 blocks
  r.step(false, false);
  EXPECT_FALSE(r.app->files.memo_recording());
  EXPECT_FALSE(r.memo->recording());
  auto u = r.uploads();
  ASSERT_EQ(u.size(), 1u);
  EXPECT_EQ(u[0].caption, "");
  EXPECT_EQ(u[0].path.parent_path(), r.private_dir());
  EXPECT_TRUE(u[0].path.filename().string().starts_with("Голосовое_"));
  EXPECT_TRUE(u[0].path.filename().string().ends_with("_1700000000123.wav"));
  // 34 blocks of 480 samples at two bytes each, plus the header: 32,684 bytes. 34 blocks (340 ms)
  // are long enough to send, while the next test shows that 33 are not.
  EXPECT_EQ(std::filesystem::file_size(u[0].path), 44u + 2 * 34 * 480);
  struct stat st{};
  ASSERT_EQ(::stat(u[0].path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The same second again: the name is taken, nothing replaces it.
  r.step(true, true);
  // 40 blocks would give 38,444 bytes, so the unchanged size below proves that the first memo was
  // not overwritten.
  r.blocks(40);
  r.step(false, false);
  EXPECT_TRUE(r.uploads().empty());
  EXPECT_EQ(std::filesystem::file_size(u[0].path), 44u + 2 * 34 * 480);
}

TEST(FileSteps, MemoTooShortShowsTheHintAndTheCapHolds) {
  MemoRig r;
  r.step(true, true);
  // 33 blocks are 15,840 samples or 330 ms, one block less than the memo sent in the test above.
  // Nothing is uploaded and the view shows a hint.
  r.blocks(33);
  r.step(false, false);
  EXPECT_TRUE(r.uploads().empty());
  EXPECT_TRUE(r.app->files.memo_view(r.ui.ctx()).hint);
  // 60 s cap: the buffer never passes 2,880,000 samples.
  r.step(true, true);
  // 6,100 blocks would be 2,928,000 samples, or 61 s. The buffer keeps the first 6,000 blocks'
  // worth, 60 * 48,000 samples, and the timer stops at 1:00.
  r.blocks(6'100);
  EXPECT_EQ(r.memo->size(), 2'880'000u);
  EXPECT_TRUE(ui::memo_timer_text(r.memo->size()).ends_with("1:00"));
}

}  // namespace
