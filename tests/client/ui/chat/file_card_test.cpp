// The file cards' rules as tables: size and progress texts, voice names,
// extensions, base names, the download state, may-delete, the cache folder
// against tests/e2e/fnv1a64.py, the WAV walk and the voice times; then the
// card row drawn on the headless GUI.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headless_ui.h"
#include "imgui.h"
#include "ui/chat/chat_facts.h"
#include "ui/chat/file_card.h"
#include "uictx/texture.h"
#include "ui/chat/voice_message.h"
#include "uictx/item_registry.h"

namespace {

using ui::DownloadState;

TEST(FileCard, SizeTexts) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 Б"},          {1023, "1023 Б"},         {1024, "1 КБ"},          {1535, "1 КБ"},
      {1536, "2 КБ"},      {1'048'575, "1024 КБ"},    {1'048'576, "1.0 МБ"},   {104'857'600, "100.0 МБ"},
      {1'572'864, "1.5 МБ"},
  };
  for (const auto& [n, t] : cases) EXPECT_EQ(ui::file_size_text(n), t) << n;
}

// The percent is cut, not rounded (2 of 3 is 66), and is not capped at 100: 5 of 3 gives 166. An
// unknown total of 0 gives 0 instead of a division by zero, and a result too big for 32 bits stops
// at 4'294'967'295 instead of wrapping.
TEST(FileCard, ProgressPercent) {
  struct Case {
    std::uint64_t received, total;
    std::uint32_t percent;
  };
  const std::vector<Case> cases = {{0, 0, 0},     {5, 0, 0},   {1, 3, 33},        {2, 3, 66}, {3, 3, 100},
                                   {5, 3, 166},  {999, 1000, 99}, {~0ull, 1, 4'294'967'295u}};
  for (const auto& c : cases) EXPECT_EQ(ui::progress_percent(c.received, c.total), c.percent) << c.received;
}

// A voice name is told by its ending alone, in either case of letters. The dot is required, so
// "wav" fails while a bare ".wav" passes.
TEST(FileCard, VoiceNamesAndExtensions) {
  EXPECT_TRUE(ui::is_voice_name("Голосовое_10-00-00_1.wav"));
  EXPECT_TRUE(ui::is_voice_name("MEMO.WAV"));
  EXPECT_TRUE(ui::is_voice_name(".wav"));
  EXPECT_FALSE(ui::is_voice_name("wav"));
  EXPECT_FALSE(ui::is_voice_name("a.wave"));
  struct Case {
    std::string name;
    std::optional<std::string> ext;
    bool open, picture;
  };
  // The extension is what follows the last dot of the last path part, in lower case. A dot that
  // opens the name (".bashrc"), ends it ("x.") or stands in a folder ("dir.d/file") gives none.
  // The picture kinds are a part of the openable ones in this table, while "pdf" and "gz" are
  // neither.
  const std::vector<Case> cases = {
      {"..", std::nullopt, false, false},      {"x.", std::nullopt, false, false},
      {".bashrc", std::nullopt, false, false}, {"noext", std::nullopt, false, false},
      {"A.MP4", "mp4", true, false},           {"a.tar.gz", "gz", false, false},
      {"clip.webm", "webm", true, false},      {"photo.JPEG", "jpeg", true, true},
      {"dir.d/file", std::nullopt, false, false}, {"x.Webp", "webp", true, true},
      {"song.m4a", "m4a", true, false},        {"doc.pdf", "pdf", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ui::file_extension(c.name), c.ext);
    // A name without an extension still goes through both checks, as an empty string, and both
    // must refuse it.
    const std::string e = c.ext.value_or("");
    EXPECT_EQ(ui::openable_extension(e), c.open);
    EXPECT_EQ(ui::preview_extension(e), c.picture);
  }
}

// The name comes from another user, so only its last part is kept, with both slashes taken as
// separators and control characters removed: "a\nb\tc\x7f.txt" becomes "abc.txt". When nothing is
// left, or just "." or "..", the fallback "файл" stands in, so the result is usable as a file
// name.
TEST(FileCard, SaveBaseNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"}, {"../../x", "x"},      {"a\\b", "b"},        {"..", "файл"},
      {".", "файл"},                {"", "файл"},           {"dir/", "файл"},     {"a\nb\tc\x7f.txt", "abc.txt"},
      {"/etc/passwd", "passwd"},    {"Отчёт 1.docx", "Отчёт 1.docx"}, {"\x01\x02", "файл"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ui::save_base_name(in), out) << in;
}

TEST(FileCard, DownloadStates) {
  state::StateSnapshot s;
  EXPECT_EQ(ui::download_state(s, 1), DownloadState::NotRequested);
  // An entry's mere presence means the download was asked for: a default one, without error or
  // done flag, already counts as Downloading.
  s.downloads[1] = state::DownloadEntry{};
  s.downloads[2] = state::DownloadEntry{std::nullopt, 10, 10, true};
  // This entry is marked done as well, so the error has to be looked at before the done flag, or a
  // failed download would read as Saved.
  s.downloads[3] = state::DownloadEntry{std::string("файл больше недоступен"), 0, 0, true};
  EXPECT_EQ(ui::download_state(s, 1), DownloadState::Downloading);
  EXPECT_EQ(ui::download_state(s, 2), DownloadState::Saved);
  EXPECT_EQ(ui::download_state(s, 3), DownloadState::Failed);
  EXPECT_EQ(ui::download_state(s, 4), DownloadState::NotRequested);
}

// Three rights let a user delete: being an admin, being the uploader (by session user id or by
// account), or owning the current channel. Each row changes one of them against the "stranger"
// row, so a failing row points at one rule. User ids and accounts are separate number spaces and
// must not be compared with each other.
TEST(FileCard, MayDeleteMatrix) {
  struct Case {
    const char* what;
    bool admin;
    std::optional<std::uint64_t> own_user, own_account, channel_owner;
    std::uint64_t from, owner_acc;
    bool may;
  };
  // Account 0 on a file means it has none. An own account that is missing or 0 must therefore not
  // match it, or files without an account would be open to everyone in the same position.
  const std::vector<Case> cases = {
      {"stranger", false, 5, 50, 70, 9, 90, false},
      {"admin", true, 5, 50, 70, 9, 90, true},
      {"uploader by user id", false, 9, 50, 70, 9, 90, true},
      {"uploader by account", false, 5, 90, 70, 9, 90, true},
      {"no account on either side", false, 5, std::nullopt, 70, 9, 0, false},
      {"file without account, own account 0 never matches", false, 5, 0, std::nullopt, 9, 0, false},
      {"channel owner by account", false, 5, 70, 70, 9, 90, true},
      // The owner is an account number: a user id equal to it gives nothing.
      {"user id equal to the channel owner", false, 70, 50, 70, 9, 90, false},
      {"channel without owner", false, 5, 50, std::nullopt, 9, 90, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state::StateSnapshot s;
    s.own_is_admin = c.admin;
    s.own_user = c.own_user;
    s.own_account = c.own_account;
    // The owner is looked up through the current channel, so the channel's id has to agree with
    // this one.
    s.current_channel = 3;
    s.channel_list = {messages::ChannelInfo{}};
    s.channel_list[0].id = 3;
    s.channel_list[0].owner = c.channel_owner;
    state::ChatFile f;
    f.from = c.from;
    f.owner_acc = c.owner_acc;
    EXPECT_EQ(ui::may_delete_file(s, f), c.may);
  }
}

// Gets the reference hash from the Python script. The text travels through a file and not the
// command line, so no byte of it needs shell quoting. If the script can't be run or prints nothing
// the result is empty, which fails the comparison in the caller.
std::string python_fnv(const std::string& text) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("fnv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "scope";
  // The stream is a temporary, destroyed at the end of this statement, so the text is on disk
  // before Python opens the file.
  std::ofstream(file, std::ios::binary) << text;
  const std::string cmd = "python3 " TAL_TEST_SOURCE_DIR "/tests/e2e/fnv1a64.py '" + file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[64] = {};
  const bool ok = p && fgets(buf, sizeof buf, p);
  // pclose waits for the script to end; only then may the folder it reads from be removed.
  if (p) pclose(p);
  std::filesystem::remove_all(dir);
  std::string out = ok ? buf : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The folder name is the 64-bit FNV-1a hash of the server address as 16 hex digits. Both sides
// must agree on the bytes, hence the Cyrillic host, which is hashed as UTF-8, and the one-letter
// and empty scopes.
TEST(FileCard, ServerMediaDirAgainstPython) {
  for (const std::string scope : {"", "127.0.0.1:7777", "tal.example.org:7000", "сервер.рф:7000", "a"}) {
    SCOPED_TRACE(scope);
    const std::string hex = ui::scope_hash_hex(scope);
    // Leading zeros have to be kept, or some scopes would get a shorter folder name.
    EXPECT_EQ(hex.size(), 16u);
    EXPECT_EQ(hex, python_fnv(scope));
    EXPECT_EQ(ui::server_media_dir("/run/user/1/talvorin", scope), std::filesystem::path("/run/user/1/talvorin") / hex);
  }
  EXPECT_EQ(ui::scope_hash_hex(""), "cbf29ce484222325");  // the offset basis itself
  EXPECT_EQ(ui::cache_file_name(42, "mp4"), "42.mp4");
}

// ---- WAV ----
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  // Lowest byte first, as RIFF stores its numbers, whatever the byte order of the machine.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes the size as given and does not check it against the body, so that tests can build chunks
// that lie about their length. The pad byte of an odd chunk is up to the caller too.
void chunk(std::vector<std::uint8_t>& b, const char* id, std::uint32_t size, std::vector<std::uint8_t> body) {
  b.insert(b.end(), id, id + 4);
  put32(b, size);
  b.insert(b.end(), body.begin(), body.end());
}
std::vector<std::uint8_t> riff(std::vector<std::uint8_t> chunks) {
  std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F'};
  // The RIFF size counts the four letters of WAVE and the chunks, but not the 8 bytes before them.
  // With a 16-byte fmt chunk and an empty data chunk the file has 12 + 24 + 8 = 44 bytes.
  put32(b, static_cast<std::uint32_t>(4 + chunks.size()));
  b.insert(b.end(), {'W', 'A', 'V', 'E'});
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}
// All fields are zero, so the expected samples can't depend on what the format chunk says.
std::vector<std::uint8_t> fmt16() { return std::vector<std::uint8_t>(16, 0); }

// The walk steps from chunk to chunk until it finds "data" and reads 16-bit samples there. Two
// empty outcomes are kept apart: nullopt for a file without a readable data chunk, an empty list
// for a data chunk without samples.
TEST(VoiceMessage, WavWalk) {
  using S = std::vector<std::int16_t>;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    std::optional<S> samples;
  };
  std::vector<Case> cases;
  {
    std::vector<std::uint8_t> c;
    chunk(c, "fmt ", 16, fmt16());
    // Little-endian signed pairs: 01 00 is 1, ff ff is -1, 00 80 is -32768, the lowest value.
    chunk(c, "data", 6, {0x01, 0x00, 0xff, 0xff, 0x00, 0x80});
    cases.push_back({"valid", riff(c), S{1, -1, -32768}});
  }
  {
    std::vector<std::uint8_t> c;
    // A chunk of no interest before "fmt " must be stepped over by its size, not taken for a
    // broken file.
    chunk(c, "LIST", 4, {'I', 'N', 'F', 'O'});
    chunk(c, "fmt ", 16, fmt16());
    chunk(c, "data", 4, {0x10, 0x00, 0x20, 0x00});
    cases.push_back({"LIST first", riff(c), S{16, 32}});
  }
  {
    std::vector<std::uint8_t> c;
    chunk(c, "fmt ", 16, fmt16());
    chunk(c, "junk", 3, {9, 9, 9, 0});  // odd size: one pad byte
    chunk(c, "data", 4, {0x02, 0x00, 0x03, 0x00});
    cases.push_back({"odd padding", riff(c), S{2, 3}});
  }
  {
    std::vector<std::uint8_t> c;
    chunk(c, "fmt ", 16, fmt16());
    chunk(c, "data", 1000, {0x05, 0x00, 0x06, 0x00, 0x07});  // past the end, odd byte dropped
    cases.push_back({"data past the end", riff(c), S{5, 6}});
  }
  {
    std::vector<std::uint8_t> c;
    chunk(c, "fmt ", 16, fmt16());
    chunk(c, "junk", 0xFFFFFFFF, {});
    chunk(c, "data", 4, {0x05, 0x00, 0x06, 0x00});
    // 32-bit arithmetic would wrap 44 + 8 + 0xFFFFFFFF + 1 back onto the data chunk.
    cases.push_back({"size 0xFFFFFFFF ends the walk", riff(c), std::nullopt});
  }
  {
    std::vector<std::uint8_t> c;
    chunk(c, "fmt ", 16, fmt16());
    // The same size as in the case before, with the opposite outcome: a data chunk is cut to the
    // bytes present, while a skipped chunk that reaches past the end leaves nothing to go on to.
    chunk(c, "data", 0xFFFFFFFF, {0x01, 0x00});
    cases.push_back({"huge data size: up to the end", riff(c), S{1}});
  }
  {
    std::vector<std::uint8_t> c;
    chunk(c, "fmt ", 16, fmt16());
    chunk(c, "data", 0, {});
    cases.push_back({"44 bytes, empty data", riff(c), S{}});
  }
  {
    std::vector<std::uint8_t> c;
    chunk(c, "fmt ", 16, fmt16());
    chunk(c, "fact", 4, {0, 0, 0, 0});
    cases.push_back({"no data chunk", riff(c), std::nullopt});
  }
  {
    auto f = riff({});
    // Long enough for a full header, so the wrong first letter is what rejects it and not its
    // length.
    f.resize(44, 0);
    f[0] = 'X';
    cases.push_back({"not RIFF", f, std::nullopt});
  }
  cases.push_back({"short", std::vector<std::uint8_t>{'R', 'I', 'F', 'F'}, std::nullopt});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ui::wav_samples(c.file), c.samples);
  }
  // Index 6 is the "44 bytes, empty data" case; a case added before it moves this index.
  EXPECT_EQ(cases[6].file.size(), 44u);
}

// At most 62'914'560 bytes of sound, which is 60 MiB, are turned into samples; the rest is dropped
// and the file still counts as readable.
TEST(VoiceMessage, SampleCap) {
  std::vector<std::uint8_t> c;
  chunk(c, "fmt ", 16, fmt16());
  const std::uint32_t big = 62'914'560 + 100;
  // The body really holds all these bytes, so the cut comes from the cap and not from the end of
  // the file.
  chunk(c, "data", big, std::vector<std::uint8_t>(big, 0));
  auto s = ui::wav_samples(riff(c));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 62'914'560u / 2);
}

TEST(VoiceMessage, Times) {
  // The estimate takes a 44-byte header off and divides by 96'000 bytes a second (48'000 samples
  // of two bytes): 2'880'000 / 96'000 = 30.
  EXPECT_EQ(ui::estimated_voice_seconds(2'880'044), 30u);
  EXPECT_EQ(ui::clock_text(ui::estimated_voice_seconds(2'880'044)), "0:30");
  // A file shorter than its header must give 0; an unsigned subtraction would wrap to a huge time.
  EXPECT_EQ(ui::estimated_voice_seconds(43), 0u);
  EXPECT_EQ(ui::estimated_voice_seconds(44), 0u);
  // Started seconds don't count: 96'043 leaves 95'999 bytes, one short of a second.
  EXPECT_EQ(ui::estimated_voice_seconds(96'043), 0u);
  EXPECT_EQ(ui::estimated_voice_seconds(96'044), 1u);
  // Minutes go on past 59 without an hours field: 3665 = 61 × 60 + 5.
  EXPECT_EQ(ui::clock_text(3665), "61:05");
  EXPECT_EQ(ui::clock_text(7), "0:07");
  EXPECT_EQ(ui::voice_progress_text(0, 1'440'000), "0:00 / 0:30");
  // Position and length are given in samples, 48'000 to the second.
  EXPECT_EQ(ui::voice_progress_text(48'000 * 3665, 48'000 * 3700), "61:05 / 61:40");
  // A cached file of 44 bytes is a header without sound, so it doesn't count as usable.
  EXPECT_FALSE(ui::voice_cache_usable(44));
  EXPECT_TRUE(ui::voice_cache_usable(45));
}

// ---- the card's decisions ----
state::ChatFile file(std::uint64_t id, std::string name, messages::FileKind kind, std::uint64_t size = 5000) {
  state::ChatFile f;
  f.file_id = id;
  f.name = std::move(name);
  f.kind = kind;
  f.size = size;
  return f;
}

TEST(FileCard, CardStatesPerEntry) {
  using P = ui::AttachmentCardView::Play;
  struct Case {
    const char* what;
    std::optional<state::DownloadEntry> entry;
    messages::FileKind kind;
    std::string name;
    bool video_play;
    DownloadState st;
    std::string percent;
    bool voice;
    P play;
  };
  const auto K = messages::FileKind::Video;
  const auto O = messages::FileKind::Other;
  // The members are error, received, total and done. half has received more than its total on
  // purpose, 5 of 3, to show that the card passes 166% through uncapped.
  const state::DownloadEntry fresh{}, half{std::nullopt, 5, 3, false}, ok{std::nullopt, 3, 3, true},
      bad{std::string("нет"), 0, 0, true};
  const std::vector<Case> cases = {
      {"video, none", std::nullopt, K, "a.mp4", true, DownloadState::NotRequested, "", false, P::Accent},
      {"video, none, play off", std::nullopt, K, "a.mp4", false, DownloadState::NotRequested, "", false, P::None},
      {"video, saved", ok, K, "a.mp4", true, DownloadState::Saved, "", false, P::Watch},
      {"video, saved, play off", ok, K, "a.mp4", false, DownloadState::Saved, "", false, P::None},
      {"video, fresh: 0%", fresh, K, "a.mp4", true, DownloadState::Downloading, "0%", false, P::None},
      {"video, 5 of 3", half, K, "a.mp4", true, DownloadState::Downloading, "166%", false, P::None},
      {"video, failed", bad, K, "a.mp4", true, DownloadState::Failed, "", false, P::None},
      {"voice, none", std::nullopt, O, "m.WAV", true, DownloadState::NotRequested, "", true, P::None},
      {"voice, saved", ok, O, "m.wav", true, DownloadState::Saved, "", true, P::None},
      {"voice, failed: no bubble", bad, O, "m.wav", true, DownloadState::Failed, "", false, P::None},
      {"voice, downloading", half, O, "m.wav", true, DownloadState::Downloading, "166%", false, P::None},
      {"other file", std::nullopt, O, "doc.pdf", true, DownloadState::NotRequested, "", false, P::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state::StateSnapshot s;
    // Touched only when the case has an entry: operator[] would create a default one, and that
    // already means Downloading.
    if (c.entry) s.downloads[7] = *c.entry;
    ui::FileCardInputs in;
    in.chat_video_play = c.video_play;
    const auto v = ui::decide_attachment_card(s, file(7, c.name, c.kind), in);
    EXPECT_EQ(v.state, c.st);
    EXPECT_EQ(v.percent_text, c.percent);
    EXPECT_EQ(v.voice.has_value(), c.voice);
    EXPECT_EQ(v.play, c.play);
  }
}

TEST(FileCard, VoiceControlsAndTranscripts) {
  state::StateSnapshot s;
  ui::FileCardInputs in;
  const auto f = file(9, "v.wav", messages::FileKind::Other, 2'880'044);
  auto v = ui::decide_attachment_card(s, f, in);
  ASSERT_TRUE(v.voice);
  EXPECT_FALSE(v.voice->loaded);
  // Only the tail is compared, because something else stands before the time while the clip isn't
  // loaded. The 30 seconds come from the file size, (2'880'044 - 44) / 96'000.
  EXPECT_TRUE(v.voice->time_text.ends_with(" 0:30"));
  EXPECT_EQ(v.voice->transcript, ui::VoiceControlsView::Transcript::Button);
  // A clip gives the file id, the paused flag, the length and the position, both in samples. With
  // the clip loaded the time comes from it and no longer from the file size.
  in.clip = ui::VoiceClipInfo{9, false, 1'440'000, 0};
  v = ui::decide_attachment_card(s, f, in);
  EXPECT_TRUE(v.voice->loaded && v.voice->playing);
  EXPECT_EQ(v.voice->time_text, "0:00 / 0:30");
  // The position lies past the end, 2'000'000 of 1'440'000, so the progress has to be held at 1 or
  // the bar would run over its frame.
  in.clip = ui::VoiceClipInfo{9, true, 1'440'000, 2'000'000};
  v = ui::decide_attachment_card(s, f, in);
  EXPECT_FALSE(v.voice->playing);
  EXPECT_FLOAT_EQ(v.voice->progress, 1.0f);
  in.clip = ui::VoiceClipInfo{8, false, 10, 0};  // another message loaded
  EXPECT_FALSE(ui::decide_attachment_card(s, f, in).voice->loaded);
  std::set<std::uint64_t> pending = {9};
  in.pending_transcripts = &pending;
  EXPECT_EQ(ui::decide_attachment_card(s, f, in).voice->transcript, ui::VoiceControlsView::Transcript::Pending);
  // The id is still in the pending set, yet the stored text decides: an arrived text wins over
  // pending, and an empty one means that the transcription failed.
  s.voice_texts[9] = "";
  EXPECT_EQ(ui::decide_attachment_card(s, f, in).voice->transcript, ui::VoiceControlsView::Transcript::Failed);
  s.voice_texts[9] = "привет";
  EXPECT_EQ(ui::decide_attachment_card(s, f, in).voice->transcript, ui::VoiceControlsView::Transcript::Shown);
}

// A file row's name gives way to the controls after it: whole while it
// fits, else the room left, never under a few letters.
TEST(FileCard, NameWidthTable) {
  // All four rows follow min(text, max(room, least width)). The last one shows why the text's own
  // width bounds the result: a short name is not stretched to the least width even when the room
  // is negative.
  struct Case {
    float text, room, expected;
  } cases[] = {{100, 300, 100}, {400, 300, 300}, {400, 10, ui::kFileNameLeastWidth}, {20, -50, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FLOAT_EQ(ui::file_name_width(c.text, c.room), c.expected);
  }
}

// A voice memo with a very long file name in a narrow chat: the card lays
// out from the room its bubble gives (400) and the window leaves: the name
// cut to that room, the player (save, play, time, "Текстом") on the line
// below, wrapping within it; nothing of the card past the room, nothing
// over the name.
TEST(FileCard, ALongVoiceMemoNameLeavesItsPlayerInView) {
  // In the 320 window the window's edge is the limit, in the 900 one it is the bubble's 400, so
  // both sides of the minimum below are tried.
  for (const float width : {320.0f, 480.0f, 900.0f}) {
    SCOPED_TRACE(width);
    testui::HeadlessUi ui;
    state::StateSnapshot snap;
    const ui::ChatFacts facts(snap);
    ui::FileCardInputs in;
    state::ChatLine line;
    line.nick = "Анна";
    line.ts = 1'000;
    line.file = file(9, "голосовое_сообщение_с_очень_длинным_именем_файла_которое_не_помещается_в_пузырь.wav",
                     messages::FileKind::Other, 2'880'044);
    ui::FileActions actions;
    std::vector<ui::ThumbWanted> wanted;
    auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(width, 200));
      ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
      // The key "f9" is appended to the names under which the card registers its parts, which is
      // how the test finds their rectangles.
      ui::draw_file_attachment_card(ui.ctx(), facts, in, line, false, "f9", 400, actions, wanted);
      ImGui::End();
    };
    // More than one frame, so that the layout has settled before the rectangles are read.
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    const auto name = ui.ctx().items().find("file_name:f9");
    const auto play = ui.ctx().items().find("voice:f9");
    const auto time = ui.ctx().items().find("voice_time:f9");
    const auto save = ui.ctx().items().find("save:f9");
    const auto card = ui.ctx().items().find("file_card:f9");
    // Stops here if a part was not drawn, since the checks below dereference all of them.
    ASSERT_TRUE(name && play && time && save && card);
    const float card_left = card->x0;
    // The card may reach as far as the nearer of two edges: the window's right side less 8 pixels,
    // or its own left side plus the bubble's 400. At width 320 that is 312.
    const float limit = std::min(width - 8, card_left + 400);
    // Half a pixel is allowed for rounding, here and in the checks that follow.
    EXPECT_LE(card->x1, limit + 0.5f) << "the card's frame leaves its room";
    for (const auto& [what, r] : {std::pair{"name", *name}, std::pair{"play", *play}, std::pair{"time", *time},
                                  std::pair{"save", *save}}) {
      SCOPED_TRACE(what);
      EXPECT_LE(r.x1, limit - 8 + 0.5f) << "past the card's inside";
      EXPECT_GE(r.x0, card_left);
    }
    for (const auto& r : {*play, *time, *save}) {
      // Two rectangles are apart when one ends before the other begins on at least one axis;
      // beside the name or below it are both fine.
      const bool apart = r.y0 >= name->y1 || r.x0 >= name->x1 || r.x1 <= name->x0 || r.y1 <= name->y0;
      EXPECT_TRUE(apart) << "a control lies over the name";
    }
    // The cut name keeps far more than a few letters: the whole row's room.
    EXPECT_GE(name->x1 - name->x0, std::min(limit - card_left, 400.0f) - 80);
  }
}

// Stands in for the graphics card: it keeps no pixels and only hands out ids, which is enough for
// layout. The counter is raised before it is returned, so the first id is 1 and not 0.
class CardGpu final : public uictx::GpuTextures {
 public:
  std::uint32_t create(std::span<const std::uint8_t>, int, int) override { return ++next_; }
  void destroy(std::uint32_t) override {}

 private:
  std::uint32_t next_ = 0;
};

// The cards of a narrow chat (720×480 leaves a bubble of about 240): the
// memo's row and a wide photo's frame stay inside the room their bubble
// gives, and the memo's name shows whole.
TEST(FileCard, CardsKeepInsideTheirBubblesRoom) {
  for (const float room : {180.0f, 240.0f, 320.0f, 600.0f}) {
    SCOPED_TRACE(room);
    // Shared by the test, which uploads the thumbnail, and by the headless GUI, which draws with
    // it.
    auto textures = std::make_shared<uictx::TextureManager>(std::make_unique<CardGpu>());
    testui::HeadlessUi ui(900, 600, textures);
    state::StateSnapshot snap;
    const ui::ChatFacts facts(snap);
    ui::ThumbCache thumbs;
    // A 4:1 picture, wider than any of the rooms tried, so its frame has to be scaled down.
    const std::vector<std::uint8_t> px(1200 * 300 * 4, 200);
    thumbs.entries[7] = textures->upload("thumb7", px, 1200, 300);
    ASSERT_TRUE(thumbs.entries[7]);
    ui::FileCardInputs in;
    in.chat_photos = true;
    // The photo form needs both the chat_photos switch and a picture ready in this cache under the
    // file's id, 7.
    in.thumbs = ui::ThumbPictures(thumbs);
    state::ChatLine memo;
    memo.nick = "Анна";
    memo.ts = 1'000;
    memo.file = file(9, "Голосовое_12-00-04_1765800000000.wav", messages::FileKind::Other, 384'044);
    state::ChatLine photo;
    photo.nick = "Анна";
    photo.ts = 2'000;
    photo.file = file(7, "панорама.png", messages::FileKind::Image, 245'000);
    // Not a real image: it makes the file count as having a thumbnail, while the picture drawn is
    // the one already in the cache.
    photo.file->thumb = messages::Bytes{1};
    ui::FileActions actions;
    std::vector<ui::ThumbWanted> wanted;
    float whole = 0;
    auto draw = [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 600));
      ImGui::Begin("chat", nullptr, ImGuiWindowFlags_NoDecoration);
      // Measured inside the frame, because ImGui needs a current font for it; the checks after the
      // frames use the value.
      whole = ImGui::CalcTextSize(memo.file->name.c_str()).x;
      ImGui::BeginGroup();
      ui::draw_file_attachment_card(ui.ctx(), facts, in, memo, false, "m9", room, actions, wanted);
      ImGui::EndGroup();
      ImGui::BeginGroup();
      ui::draw_file_attachment_card(ui.ctx(), facts, in, photo, false, "p7", room, actions, wanted);
      ImGui::EndGroup();
      ImGui::End();
    };
    for (int i = 0; i < 3; ++i) ui.frame(draw);
    const auto& items = ui.ctx().items();
    for (const char* key : {"m9", "p7"}) {
      SCOPED_TRACE(key);
      const auto card = items.find(std::string("file_card:") + key);
      ASSERT_TRUE(card);
      EXPECT_LE(card->x1 - card->x0, room + 0.5f) << "the frame sticks out of its bubble's room";
    }
    // Dereferenced without a check of its own, as the loop above has already asserted that this
    // card exists.
    const auto card = *items.find("file_card:m9");
    for (const char* label : {"file_name:m9", "save:m9", "voice:m9", "voice_time:m9"}) {
      SCOPED_TRACE(label);
      const auto r = items.find(label);
      ASSERT_TRUE(r);
      EXPECT_GE(r->x0, card.x0);
      // The frame's inner margin is 8 pixels; half a pixel is given back for rounding.
      EXPECT_LE(r->x1, card.x1 - 7.5f) << "past the frame's inside";
    }
    const auto photo_r = items.find("photo:p7");
    ASSERT_TRUE(photo_r);
    EXPECT_LE(photo_r->x1, items.find("file_card:p7")->x1 - 7.5f);
    // The name is cut only when even its own line is too narrow for it.
    const auto name = *items.find("file_name:m9");
    // With 60 pixels to spare beyond the name, nothing may be cut and the drawn width must equal
    // the measured one.
    if (room >= whole + 60) {
      EXPECT_NEAR(name.x1 - name.x0, whole, 0.5f);
    }
    // In tighter rooms the name may be cut, but not below the room less 60: at 180 it keeps at
    // least 120 pixels, or its whole width if that is smaller.
    EXPECT_GE(name.x1 - name.x0, std::min(whole, room - 60));
  }
}

// The photo form takes three conditions at once: an image file, photos switched on, and a usable
// thumbnail. Lacking one of them the card falls back to the plain row, and a video stays a row
// even with both flags set.
TEST(FileCard, Forms) {
  const auto img = file(1, "p.png", messages::FileKind::Image);
  EXPECT_EQ(ui::card_form(img, true, true), ui::CardForm::Photo);
  EXPECT_EQ(ui::card_form(img, false, true), ui::CardForm::Row);
  EXPECT_EQ(ui::card_form(img, true, false), ui::CardForm::Row);  // no or undecodable thumbnail
  EXPECT_EQ(ui::card_form(file(1, "v.mp4", messages::FileKind::Video), true, true), ui::CardForm::Row);
}

}  // namespace

// ---- the attachment dialog ----
#include "ui/chat/attachment_dialog.h"

namespace {

TEST(AttachmentDialog, SizeLimitNamesAndPreview) {
  ui::FileDraft d;
  // The file name has 49 characters, too long for the dialog, so it is shortened to 39 and an
  // ellipsis, 40 in all; the extension is lost with the rest.
  d.path = "/home/anna/" + std::string(45, 'x') + ".png";
  d.size = 104'857'600;
  auto v = ui::decide_attachment_dialog(d);
  EXPECT_FALSE(v.too_large);  // exactly 100 MiB is sendable
  EXPECT_EQ(v.size_text, "100.0 МБ");
  EXPECT_EQ(v.name, std::string(39, 'x') + "…");
  EXPECT_TRUE(v.take_focus);
  EXPECT_EQ(v.preview, ui::DraftPreview::State::Unavailable);
  // One byte over the limit is enough, although the size text would still round to the same 100.0
  // МБ.
  d.size += 1;
  // The view asks for the keyboard focus until the draft notes that it was given; asking on later
  // frames would pull it back from wherever the user went.
  d.focused = true;
  d.preview->state = ui::DraftPreview::State::Loading;
  v = ui::decide_attachment_dialog(d);
  EXPECT_TRUE(v.too_large);
  EXPECT_FALSE(v.take_focus);
  EXPECT_EQ(v.preview, ui::DraftPreview::State::Loading);
  // A path that ends in a slash has no last part, so the fallback name is shown.
  EXPECT_EQ(ui::file_display_name("/tmp/"), "файл");
  EXPECT_EQ(ui::file_display_name("/tmp/отчёт.pdf"), "отчёт.pdf");
}

// The limit counts characters, but the answer is a number of bytes, so the caller can cut the
// string there without splitting a letter. 301 Cyrillic letters take 602 bytes, of which 600 are
// kept.
TEST(AttachmentDialog, CaptionKeepsThreeHundredCharacters) {
  const std::string ascii(301, 'a');
  EXPECT_EQ(ui::caption_keep_bytes(ascii), 300u);
  std::string cyr;
  for (int i = 0; i < 301; ++i) cyr += "ж";
  EXPECT_EQ(ui::caption_keep_bytes(cyr), 600u);  // two bytes a letter: the 301st is cut
  std::string exact;
  for (int i = 0; i < 300; ++i) exact += "ж";
  EXPECT_EQ(ui::caption_keep_bytes(exact), exact.size());
  EXPECT_EQ(ui::caption_keep_bytes(""), 0u);
}

// Draws the real dialog and drives it by keyboard and mouse. The view is filled by hand here, so
// the drawing is tested apart from decide_attachment_dialog.
TEST(AttachmentDialog, TypingStopsAtThreeHundredAndTooLargeDisablesSend) {
  testui::HeadlessUi ui;
  std::string caption;
  ui::AttachmentDialogView v;
  v.name = "a.png";
  v.take_focus = true;
  ui::AttachmentDialogIntents out;
  ui.frame([&] {
    ImGui::Begin("w");
    ui::draw_attachment_dialog(ui.ctx(), v, caption, out);
    ImGui::End();
  });
  EXPECT_TRUE(out.focused);
  // The dialog has reported the focus as taken, so the request is withdrawn, as
  // decide_attachment_dialog does for a focused draft.
  v.take_focus = false;
  for (int i = 0; i < 2; ++i)  // the focus lands on a following frame
    ui.frame([&] {
      ImGui::Begin("w");
      ui::draw_attachment_dialog(ui.ctx(), v, caption, out);
      ImGui::End();
    });
  // 302 characters: the first 300 fit, so "b" is kept while "c" and "d" are refused during typing.
  ui.type_text(std::string(299, 'a') + "bcd");
  ui.frame([&] {
    ImGui::Begin("w");
    ui::draw_attachment_dialog(ui.ctx(), v, caption, out);
    ImGui::End();
  });
  ui.frame([&] {
    ImGui::Begin("w");
    ui::draw_attachment_dialog(ui.ctx(), v, caption, out);
    ImGui::End();
  });
  EXPECT_EQ(caption, std::string(299, 'a') + "b");
  v.too_large = true;
  // Cleared so that the checks below see just what the two clicks cause.
  out = {};
  auto draw = [&] {
    ImGui::Begin("w");
    ui::draw_attachment_dialog(ui.ctx(), v, caption, out);
    ImGui::End();
  };
  ui.frame(draw);
  EXPECT_TRUE(ui.ctx().items().find("attachment_too_large"));
  // The click lands on a disabled button and must leave no intent; cancelling a file that is too
  // large has to stay possible.
  ui.click("attachment_send", draw);
  EXPECT_FALSE(out.send);
  ui.click("attachment_cancel", draw);
  EXPECT_TRUE(out.cancel);
}

}  // namespace

// ---- voice memos ----
#include "ui/chat/memo.h"

namespace {

TEST(Memo, EdgesOutcomesTimerHintAndName) {
  using E = ui::MemoEdge;
  // The arguments are: recording now, button held, pointer down. Recording starts when the button
  // is held while nothing is being recorded.
  EXPECT_EQ(ui::memo_edge(false, true, true), E::Start);
  EXPECT_EQ(ui::memo_edge(false, false, true), E::None);
  EXPECT_EQ(ui::memo_edge(true, true, true), E::None);
  EXPECT_EQ(ui::memo_edge(true, false, true), E::None);  // pointer still down off the button
  // What ends a recording is the release of the pointer, not leaving the button, so a hand that
  // slips off doesn't cut the memo.
  EXPECT_EQ(ui::memo_edge(true, false, false), E::Stop);
  using O = ui::MemoOutcome;
  // No buffer at all is kept apart from one that is too short. The limit is 16'000 samples, a
  // third of a second at 48'000 a second.
  EXPECT_EQ(ui::memo_outcome(std::nullopt), O::NoBuffer);
  EXPECT_EQ(ui::memo_outcome(15'999), O::TooShort);
  EXPECT_EQ(ui::memo_outcome(16'000), O::Send);
  // Sound arrives in blocks of 480 samples, so the limit falls between two blocks: 33 make 15'840,
  // 34 make 16'320.
  EXPECT_EQ(ui::memo_outcome(33 * 480), O::TooShort);  // 33 blocks of 10 ms
  EXPECT_EQ(ui::memo_outcome(34 * 480), O::Send);
  // One sample short of eight seconds still reads 0:07, as the timer counts full seconds.
  EXPECT_TRUE(ui::memo_timer_text(7 * 48'000 + 47'999).ends_with(" запись 0:07"));
  EXPECT_TRUE(ui::memo_timer_text(2'880'000).ends_with(" запись 1:00"));
  EXPECT_FALSE(ui::memo_hint_visible(std::nullopt, 5));
  // The hint stays for two seconds from the moment given, with the end excluded: at 10.0 + 2.0 it
  // is gone.
  EXPECT_TRUE(ui::memo_hint_visible(10.0, 11.99));
  EXPECT_FALSE(ui::memo_hint_visible(10.0, 12.0));
  std::tm t{};
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  // Time parts are padded to two digits. The milliseconds at the end keep two memos of the same
  // second from sharing a name.
  EXPECT_EQ(ui::memo_file_name(t, 1'700'000'000'123), "Голосовое_09-05-03_1700000000123.wav");
  // 15'999 × 1000 / 48'000 = 333.3, cut to whole milliseconds.
  EXPECT_EQ(ui::memo_short_line(15'999), "[memo] стоп: 333 мс — слишком коротко, не отправлено");
  // The size is cut here, unlike the rounding in file_size_text: 192'044 / 1024 = 187.5 and a
  // little more, yet the line says 187.
  EXPECT_EQ(ui::memo_sending_line(96'000, 192'044, "/p/x.wav"), "[memo] отправляю: 2 c, 187 КБ, /p/x.wav");
}

}  // namespace

namespace {

// A photo's frame keeps its proportions at most 180 high and never wider
// than the card (a wide panorama stuck out of its bubble).
TEST(FileCardPhoto, FrameWithinTheHeightAndTheCardsWidth) {
  // w and h are the picture's own size, max_w the width the card has to give; want_w and want_h
  // are the frame expected for it.
  struct Case {
    float w, h, max_w, want_w, want_h;
  };
  // The smallest of three scales wins: 1, 180 / h and max_w / w. So 400×100 stays as it is,
  // 800×360 is halved by the height, 1800×300 shrinks to 500 wide and 83.3 high, and 100×1000
  // becomes a strip of 18×180. With no width at all the frame is held at 1×1 instead of vanishing.
  for (const Case c : {Case{400, 100, 1000, 400, 100}, Case{800, 360, 1000, 400, 180}, Case{1800, 300, 500, 500, 500.0f / 6},
                       Case{100, 1000, 500, 18, 180}, Case{600, 100, 0, 1, 1}}) {
    const ImVec2 s = ui::photo_card_size(c.w, c.h, c.max_w);
    EXPECT_NEAR(s.x, c.want_w, 0.01) << c.w << "x" << c.h << " in " << c.max_w;
    EXPECT_NEAR(s.y, c.want_h, 0.01) << c.w << "x" << c.h << " in " << c.max_w;
  }
}

}  // namespace
