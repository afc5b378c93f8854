/*
 * Runs history::Store against real files: a test lays down lines by hand, calls append, load or
 * delete_line, and compares the stamps or the exact bytes left on disk. Expected lines come from
 * rec_line, which uses the project's own encoder, so what is checked here is mostly which lines
 * survive and in what order. Time enters twice: the hand-driven seconds counter decides whether a
 * quota check is due, while file modification times decide which files it removes first. The last
 * test leaves the scratch store aside and goes through the process-wide functions.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "history/history.h"
#include "history/record.h"
#include "state/settings/atomic_file.h"
#include "history_support.h"

namespace {

namespace fs = std::filesystem;
using state::ChatLine;
using tal_test::HistoryFolder;

// Uses the same nick and default body as rec_line, so appending line(ts, b) must add exactly
// rec_line(ts, b) and a newline. It is neither a system line nor a file line, both of which append
// drops.
ChatLine line(std::uint64_t ts, std::string body = "сообщение") {
  return ChatLine{"Анна", std::move(body), {}, {}, ts, false};
}

// Returns the record without its newline, so a test can choose "\n", "\r\n" or no line end at all.
std::string rec_line(std::uint64_t ts, const std::string& body = "сообщение") {
  return history::encode_rec(history::Rec{"Анна", body, ts, std::nullopt});
}

// Every entry gets a newline, the last one too, so an empty string becomes a blank line in the
// file. Tests that need another line end call write_file directly.
void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
  fs::create_directories(p.parent_path());
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  tal_test::write_file(p, text);
}

// Keeps the order of the lines, so comparing stamps checks their sequence as well as which ones
// are there.
std::vector<std::uint64_t> stamps(const std::vector<ChatLine>& lines) {
  std::vector<std::uint64_t> out;
  for (const auto& l : lines) out.push_back(l.ts);
  return out;
}

TEST(HistoryPath, NamesFolderAndFileFromServerChannelAndId) {
  HistoryFolder f;
  // The colon and the space each turn into "_", while Cyrillic letters stay. The id is added after
  // a hyphen.
  EXPECT_EQ(f.store.file_path("host:7001", "Общий чат", 5), f.chat() / "host_7001" / "Общий_чат-5.jsonl");
  EXPECT_EQ(f.store.file_path("10.0.0.5:7001", "", 0), f.chat() / "10_0_0_5_7001" / "_-0.jsonl");
  EXPECT_FALSE(fs::exists(f.chat()));  // computing a path creates nothing
}

TEST(HistoryPath, EmptyChannelNameLoadsButNeverWrites) {
  HistoryFolder f;
  write_lines(f.chat() / "host_7001" / "_-5.jsonl", {rec_line(7)});
  EXPECT_EQ(stamps(f.store.load("host:7001", "", 5)), std::vector<std::uint64_t>{7});
  f.store.append("host:7001", "", 5, line(8), 0);
  // Stamp 7 is in the file, so a delete that went through would empty it. Both writing calls must
  // return without touching the file.
  f.store.delete_line("host:7001", "", 5, 7);
  EXPECT_EQ(tal_test::read_file(f.chat() / "host_7001" / "_-5.jsonl"), rec_line(7) + "\n");
}

// The channel's file is recognised by its "-5" ending and takes the new name whichever operation
// comes first. Each operation gets a fresh folder because the first one already performs the
// rename.
TEST(HistoryPath, RenamedChannelsFileFollowsOnEveryOperation) {
  enum class Op { Append, Load, Delete };
  for (Op op : {Op::Append, Op::Load, Op::Delete}) {
    SCOPED_TRACE(static_cast<int>(op));
    HistoryFolder f;
    const fs::path folder = f.chat() / "host_7001";
    write_lines(folder / "Старый-5.jsonl", {rec_line(1), rec_line(2)});
    // The name also ends in "5.jsonl", so a search that left out the hyphen before the id would
    // pick up this file.
    write_lines(folder / "x-15.jsonl", {rec_line(99)});  // id 15, not 5
    switch (op) {
      case Op::Append: f.store.append("host:7001", "Новый", 5, line(3), 0); break;
      case Op::Load: EXPECT_EQ(stamps(f.store.load("host:7001", "Новый", 5)), (std::vector<std::uint64_t>{1, 2})); break;
      case Op::Delete: f.store.delete_line("host:7001", "Новый", 5, 1); break;
    }
    // These checks must come before the load further down, which would do the rename itself and
    // hide an operation that had not.
    EXPECT_FALSE(fs::exists(folder / "Старый-5.jsonl"));
    ASSERT_TRUE(fs::exists(folder / "Новый-5.jsonl"));
    EXPECT_EQ(tal_test::read_file(folder / "x-15.jsonl"), rec_line(99) + "\n");
    const auto loaded = stamps(f.store.load("host:7001", "Новый", 5));
    const std::vector<std::uint64_t> expected = op == Op::Append   ? std::vector<std::uint64_t>{1, 2, 3}
                                                : op == Op::Delete ? std::vector<std::uint64_t>{2}
                                                                   : std::vector<std::uint64_t>{1, 2};
    EXPECT_EQ(loaded, expected);
  }
}

TEST(HistoryAppend, KeepsOnlyPlainTextLines) {
  HistoryFolder f;
  ChatLine with_file = line(2);
  with_file.file = state::ChatFile{"a.png", std::nullopt, 1, 0, 0, 3, messages::FileKind::Image};
  f.store.append("host:7001", "Общий", 5, ChatLine::system_line("статус"), 0);
  f.store.append("host:7001", "Общий", 5, with_file, 0);
  // Dropped lines leave no trace, not even the folder: append has to reject them before it creates
  // anything.
  EXPECT_FALSE(fs::exists(f.chat()));
  ChatLine reply = line(3, "да");
  // A reply does not make a line unfit for history. It is stored as a two-element array of nick
  // and snippet.
  reply.reply = messages::ReplyTo{"Борис", "идём?"};
  f.store.append("host:7001", "Общий", 5, reply, 0);
  EXPECT_EQ(tal_test::read_file(f.chat() / "host_7001" / "Общий-5.jsonl"),
            "{\"nick\":\"Анна\",\"body\":\"да\",\"ts\":3,\"reply\":[\"Борис\",\"идём?\"]}\n");
}

TEST(HistoryLoad, LastThreeHundredLinesWithoutDamagedOnes) {
  HistoryFolder f;
  std::vector<std::string> lines;
  for (std::uint64_t i = 1; i <= 1000; ++i) {
    // The multiples of 30 from 720 to 990 alternate: 720 becomes "{broken", 750 an empty line, and
    // so on, five of each.
    if (i > 700 && i % 30 == 0) lines.push_back(i % 60 == 0 ? "{broken" : "");  // 10 bad lines among the last 300
    else lines.push_back(rec_line(i));
  }
  write_lines(f.chat() / "host_7001" / "Общий-5.jsonl", lines);
  const auto loaded = f.store.load("host:7001", "Общий", 5);
  // The window is counted in raw lines before parsing, so damaged lines use up places: 300 - 10 =
  // 290 records, and the oldest is 701. Filling the gaps with older records would start at 691.
  ASSERT_EQ(loaded.size(), 290u);
  EXPECT_EQ(loaded.front().ts, 701u);
  EXPECT_EQ(loaded.back().ts, 1000u);
  EXPECT_FALSE(loaded.front().system);
  EXPECT_FALSE(loaded.front().file);
}

TEST(HistoryLoad, ReadsCrlfFilesAndMissingFilesGiveNothing) {
  HistoryFolder f;
  const fs::path p = f.chat() / "h" / "c-1.jsonl";
  fs::create_directories(p.parent_path());
  tal_test::write_file(p, rec_line(1) + "\r\n" + rec_line(2));  // no final newline
  EXPECT_EQ(stamps(f.store.load("h", "c", 1)), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(f.store.load("h", "other", 2).empty());
}

TEST(HistoryAppend, FilePastEightMebibytesKeepsItsNewerHalf) {
  HistoryFolder f;
  const fs::path p = f.chat() / "host_7001" / "Общий-5.jsonl";
  // With 880 bytes of filler each line is well over the 839 bytes that 10,000 lines need on
  // average to pass 8,388,608.
  const std::string filler(880, 'x');
  std::vector<std::string> lines;
  // The damaged line lies in the half that is kept, so the test shows that trimming carries lines
  // over as they are instead of dropping those that do not parse.
  for (std::uint64_t i = 1; i <= 10'000; ++i) lines.push_back(i == 7'000 ? "damaged line " + filler : rec_line(i, filler));
  write_lines(p, lines);
  ASSERT_GT(fs::file_size(p), 8'388'608u);

  f.store.append("host:7001", "Общий", 5, line(10'001, filler), 0);  // 10,001 lines now

  std::string expected;
  // The new line counts before halving: 10,001 / 2 rounds down to 5,000 lines kept, which are
  // 5,002 to 10,001. The vector starts at 0, so record i is lines[i - 1].
  for (std::uint64_t i = 5'002; i <= 10'000; ++i) expected += lines[i - 1] + "\n";
  expected += rec_line(10'001, filler) + "\n";
  EXPECT_EQ(tal_test::read_file(p), expected);  // 5,000 lines, the damaged one among them
  // The trimmed file is written beside the old one under this name first, and must have been
  // renamed away by the end.
  EXPECT_FALSE(fs::exists(state::temporary_sibling(p)));
}

// Three server folders of 60,000,000 bytes in all (sparse files) against a
// quota of 50,000,000: the oldest go first, the file just appended to stays.
class HistoryQuota : public testing::Test {
 protected:
  void SetUp() override {
    // One reading serves all files, so their ages differ by exactly 100 seconds and the deletion
    // order is fixed.
    now_ = fs::file_time_type::clock::now();
    add("a", "a1.jsonl", 10'000'000, 100);
    add("a", "a2.jsonl", 10'000'000, 200);
    add("b", "b1.jsonl", 10'000'000, 300);
    add("b", "b2.jsonl", 10'000'000, 400);
    add("c", "c1.jsonl", 10'000'000, 500);
    add("c", "c2.jsonl.tmp", 10'000'000, 600);  // left-over temporary files count too
    // Never counted or deleted: files in the chat folder itself, deeper
    // folders and symbolic links.
    fs::create_directories(f_.chat());
    tal_test::write_file(f_.chat() / "ui-prefs.json", "{}");
  }

  void add(const std::string& server, const std::string& name, std::uint64_t size, int seconds_ahead) {
    const fs::path p = f_.chat() / server / name;
    fs::create_directories(p.parent_path());
    tal_test::write_file(p, "");
    // Resizing changes the modification time, so the time has to be set after it.
    fs::resize_file(p, size);
    // Ahead of now, so that the file the test appends to is the oldest.
    fs::last_write_time(p, now_ + std::chrono::seconds(seconds_ahead));
  }

  // Lists whatever lies directly in a server folder, including subfolders and links, but not files
  // in the chat folder itself. Directory order is unspecified, hence the sort.
  std::vector<std::string> remaining() const {
    std::vector<std::string> out;
    for (const auto& server : fs::directory_iterator(f_.chat()))
      if (server.is_directory())
        for (const auto& e : fs::directory_iterator(server.path())) out.push_back(server.path().filename().string() + "/" + e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  HistoryFolder f_;
  fs::file_time_type now_;
};

TEST_F(HistoryQuota, OldestFilesGoFirstAndTheFileInUseStays) {
  // Each of the next three items would raise the total if it were counted: 100,000,000 bytes
  // beside the server folders, 30,000,000 one level too deep, and a link to the first. Any of them
  // would cost more files than a1 and a2.
  const fs::path stray = f_.chat() / "stray.bin";
  tal_test::write_file(stray, "");
  fs::resize_file(stray, 100'000'000);
  fs::create_directories(f_.chat() / "b" / "deeper");
  tal_test::write_file(f_.chat() / "b" / "deeper" / "old.jsonl", "");
  fs::resize_file(f_.chat() / "b" / "deeper" / "old.jsonl", 30'000'000);
  fs::create_symlink(stray, f_.chat() / "c" / "link.jsonl");

  f_.store.append("a", "в работе", 1, line(1), 50'000'000);  // written now: the oldest file

  // 60,000,000 + the new file > quota: a1 (oldest but one) goes, then a2
  // brings the total to 40,000,000 + the new file.
  EXPECT_EQ(remaining(), (std::vector<std::string>{"a/в_работе-1.jsonl", "b/b1.jsonl", "b/b2.jsonl", "b/deeper",
                                                    "c/c1.jsonl", "c/c2.jsonl.tmp", "c/link.jsonl"}));
  EXPECT_TRUE(fs::exists(stray));
  // The check records the injected clock's value, not the system time.
  EXPECT_EQ(f_.store.last_quota_check(), f_.seconds.load());
}

TEST_F(HistoryQuota, ChecksAtMostOncePerMinute) {
  f_.store.append("a", "x", 1, line(1), 70'000'000);  // first append: checked, within quota
  // The six files of the fixture and x-1.jsonl.
  EXPECT_EQ(remaining().size(), 7u);
  const std::uint64_t first = f_.store.last_quota_check();
  // Shows that the first append did run a check. Without that, the unchanged value below would
  // prove nothing.
  ASSERT_NE(first, 0u);

  f_.seconds += 59;
  f_.store.append("a", "x", 1, line(2), 1);  // would delete everything, but is not checked
  EXPECT_EQ(remaining().size(), 7u);
  EXPECT_EQ(f_.store.last_quota_check(), first);

  // The clock is now exactly 60 seconds past the check, which is enough: the interval is
  // inclusive.
  f_.seconds += 1;
  f_.store.append("a", "x", 1, line(3), 55'000'000);
  EXPECT_EQ(remaining().size(), 6u);  // a1 alone brings it to 50,000,000 + the small file
  EXPECT_EQ(f_.store.last_quota_check(), first + 60);
}

// Zero means no limit, not a limit of no bytes. The check still counts as done, so the next one is
// due a minute later.
TEST_F(HistoryQuota, ZeroQuotaDeletesNothingButMovesTheCheckTime) {
  f_.store.append("a", "x", 1, line(1), 0);
  EXPECT_EQ(remaining().size(), 7u);
  EXPECT_EQ(f_.store.last_quota_check(), f_.seconds.load());
}

TEST_F(HistoryQuota, ClockGoingBackwardsDoesNotCheck) {
  f_.store.append("a", "x", 1, line(1), 0);
  // The clock now stands before the last check. Subtracting the two unsigned values would wrap to
  // a huge interval and start a check, and the quota of 1 byte below would then delete files.
  f_.seconds -= 3'600;
  f_.store.append("a", "x", 1, line(2), 1);
  EXPECT_EQ(remaining().size(), 7u);
}

TEST(HistoryDelete, RemovesEveryRecordOfTheStampAndKeepsDamagedLines) {
  HistoryFolder f;
  const fs::path p = f.chat() / "h" / "c-1.jsonl";
  // Stamps need not be unique: the two records with stamp 2 have different bodies and are not
  // adjacent, and both must go. The empty entry is a blank line, which is kept like the damaged
  // one.
  write_lines(p, {rec_line(1), "{damaged", rec_line(2, "a"), rec_line(3), rec_line(2, "b"), ""});
  f.store.delete_line("h", "c", 1, 2);
  EXPECT_EQ(tal_test::read_file(p), rec_line(1) + "\n{damaged\n" + rec_line(3) + "\n\n");
  f.store.delete_line("h", "c", 1, 1);
  f.store.delete_line("h", "c", 1, 3);
  EXPECT_EQ(tal_test::read_file(p), "{damaged\n\n");
}

TEST(HistoryDelete, LastRecordGoneLeavesAnEmptyFile) {
  HistoryFolder f;
  const fs::path p = f.chat() / "h" / "c-1.jsonl";
  write_lines(p, {rec_line(4)});
  f.store.delete_line("h", "c", 1, 4);
  // The file is emptied rather than removed.
  ASSERT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p), 0u);
}

TEST(HistoryDelete, UnknownStampLeavesTheFileUntouched) {
  HistoryFolder f;
  const fs::path p = f.chat() / "h" / "c-1.jsonl";
  write_lines(p, {rec_line(1), rec_line(2)});
  // Five hours back, so even a rewrite with identical bytes would show in the time, however coarse
  // the file system's clock is.
  const auto old_time = fs::last_write_time(p) - std::chrono::hours(5);
  fs::last_write_time(p, old_time);
  f.store.delete_line("h", "c", 1, 3);
  f.store.delete_line("h", "c", 1, 0);  // 0 is never looked for
  EXPECT_EQ(fs::last_write_time(p), old_time);
  EXPECT_EQ(tal_test::read_file(p), rec_line(1) + "\n" + rec_line(2) + "\n");
}

// A rewrite reads the file, writes a new one and renames it over the old: a
// record appended in between would be lost without the history lock.
TEST(HistoryLock, AppendsRacingRewritesAreNeverLost) {
  HistoryFolder f;
  // More than load returns, since it stops at the last 300 lines. That is why the result is read
  // from the raw file below.
  constexpr std::uint64_t kAppends = 1'500;
  std::thread appender([&] {
    for (std::uint64_t ts = 1; ts <= kAppends; ++ts) f.store.append("h", "c", 1, line(ts), 0);
  });
  std::thread rewriter([&] {
    for (std::uint64_t i = 0; i < 400; ++i) {
      // Starts far above the appender's stamps, so a delete can never match one of its records.
      const std::uint64_t ts = 1'000'000 + i;
      f.store.append("h", "c", 1, line(ts), 0);
      f.store.delete_line("h", "c", 1, ts);  // a real rewrite every time
    }
  });
  appender.join();
  rewriter.join();
  std::vector<std::uint64_t> all;
  const auto text = history::read_file(f.store.file_path("h", "c", 1));
  ASSERT_TRUE(text);
  for (auto l : history::split_lines(*text)) {
    auto rec = history::parse_rec(l);
    // Each line must parse, so a record half written or glued to another fails here.
    ASSERT_TRUE(rec) << l;
    all.push_back(rec->ts);
  }
  std::vector<std::uint64_t> expected(kAppends);
  for (std::uint64_t i = 0; i < kAppends; ++i) expected[i] = i + 1;
  // Equality covers three things: no append was lost, the appender's order held, and each of the
  // rewriter's records was deleted.
  EXPECT_EQ(all, expected);
}

TEST(HistoryTasks, LoadTaskDeliversOnlyWhenSomethingWasLoaded) {
  HistoryFolder f;
  int calls = 0;
  history::LoadSink sink = [&](std::vector<ChatLine> lines, std::uint32_t id) {
    ++calls;
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(stamps(lines), (std::vector<std::uint64_t>{5, 6}));
  };
  // There is no file for this channel yet, so the load is empty and the sink must not be called.
  history::load_task(f.store, "h", "c", 9, sink);
  EXPECT_EQ(calls, 0);
  write_lines(f.chat() / "h" / "c-9.jsonl", {rec_line(5), "bad", rec_line(6)});
  history::load_task(f.store, "h", "c", 9, sink);
  EXPECT_EQ(calls, 1);

  // The last argument is the stamp to delete, so only record 6 is left.
  history::rewrite_task(f.store, "h", "c", 9, 5);
  EXPECT_EQ(stamps(f.store.load("h", "c", 9)), std::vector<std::uint64_t>{6});
}

TEST(HistoryTasks, ProcessStoreUsesTheDataFolder) {
  tal_test::ScratchDir dir;
  // Must be set before the first call, or the process-wide store would work in the user's real
  // data folder.
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  history::append("host:1", "Канал", 3, line(11), 0);
  EXPECT_TRUE(fs::exists(dir.path() / "TALVORIN" / "chat" / "host_1" / "Канал-3.jsonl"));
  EXPECT_EQ(stamps(history::load("host:1", "Канал", 3)), std::vector<std::uint64_t>{11});
}

}  // namespace
