// The dispatcher's local-history work on a scratch APPDATA: appends, the
// rewrite after a deletion (through the ".jsonl.tmp" sibling), loads and
// where their lines land.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "dispatch_rig.h"
#include "history/history.h"
#include "history/record.h"

namespace net {
namespace {

using messages::ControlMsg;
using state::State;
using tal_test::DispatchRig;
using tal_test::stamps;

constexpr const char* kServer = "srv.test:7001";

std::string hex_or_empty(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  if (s.empty()) return "=";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Expected {
  std::string nick, body;
  std::uint64_t ts;
  std::optional<messages::ReplyTo> reply;
};

// Checks the file with Python's json against the expected records.
void expect_file(const std::filesystem::path& file, const std::vector<Expected>& records, const std::filesystem::path& scratch) {
  const auto expected_file = scratch / "expected.txt";
  std::ofstream out(expected_file);
  for (const auto& r : records) {
    out << hex_or_empty(r.nick) << ' ' << hex_or_empty(r.body) << ' ' << r.ts << ' ';
    if (r.reply) {
      out << hex_or_empty(r.reply->nick) << ' ' << hex_or_empty(r.reply->snippet) << '\n';
    } else {
      out << "- -\n";
    }
  }
  out.close();
  const auto result = tal_test::run_python(tal_test::source_dir() / "tests/talcore/data/history_file_check.py",
                                           "'" + file.string() + "' '" + expected_file.string() + "'");
  EXPECT_EQ(result.status, 0) << result.out;
}

struct Inotify {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ~Inotify() {
    if (fd >= 0) ::close(fd);
  }
  // (mask, name) of the events so far.
  std::vector<std::pair<std::uint32_t, std::string>> events() const {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    alignas(inotify_event) char buf[8192];
    for (int round = 0; round < 64; ++round) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        out.emplace_back(ev->mask, ev->len ? std::string(ev->name) : std::string());
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return out;
  }
};

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

messages::TextBroadcast text(std::uint64_t ts, std::string body, std::optional<messages::ReplyTo> reply = std::nullopt) {
  return messages::TextBroadcast{5, 3, "Анна", std::move(body), ts, std::move(reply)};
}

TEST(DispatchHistory, ChannelFileHoldsExactlyTheSurvivingRecords) {
  DispatchRig r;
  r.edit([](State& st) {
    st.chat_history = true;
    st.history_quota_bytes = 1'000'000'000;
  });
  set_session_server(r.s, r.hook, kServer);
  r.apply(messages::LoginOk{1, 3, {}, 0, {tal_test::channel(1, "Лобби"), tal_test::channel(5, "Общий")}, 186});
  ASSERT_EQ(r.jobs.size(), 1u);  // the lobby's history
  r.run_jobs();
  r.apply(messages::UserListUpdate{5, {}});
  ASSERT_EQ(r.jobs.size(), 1u);  // the new channel's history
  r.run_jobs();

  const std::string tricky = "кавычки \" и \\ слэш\nстрока\tтаб \x01 конец";
  r.apply(text(101, tricky));
  r.apply(text(102, "уйдёт"));
  r.apply(text(103, "ответ", messages::ReplyTo{"Лев", "«цитата»"}));
  // The session task only queues the appends: one writer job on the pool
  // takes all three, and nothing is on disk before it runs.
  const auto file = history::file_path(kServer, "Общий", 5);
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(file));
  r.run_jobs();
  ASSERT_TRUE(std::filesystem::exists(file));
  expect_file(file,
              {{"Анна", tricky, 101, {}}, {"Анна", "уйдёт", 102, {}}, {"Анна", "ответ", 103, messages::ReplyTo{"Лев", "«цитата»"}}},
              r.appdata.path());

  Inotify watch;
  ASSERT_GE(watch.fd, 0);
  ASSERT_GE(::inotify_add_watch(watch.fd, file.parent_path().c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE), 0);
  const ino_t before = inode_of(file);

  r.apply(messages::MessageDeleted{5, 102});
  ASSERT_EQ(r.jobs.size(), 1u);
  r.run_jobs();

  const std::string tmp_name = file.filename().string() + ".tmp";
  bool created = false, moved_from = false, moved_to = false, deleted_target = false;
  for (const auto& [mask, name] : watch.events()) {
    if ((mask & IN_CREATE) && name == tmp_name) created = true;
    if ((mask & IN_MOVED_FROM) && name == tmp_name) moved_from = true;
    if ((mask & IN_MOVED_TO) && name == file.filename().string()) moved_to = true;
    if ((mask & IN_DELETE) && name == file.filename().string()) deleted_target = true;
  }
  EXPECT_TRUE(created && moved_from && moved_to) << "the rewrite goes through " << tmp_name << " and a rename";
  EXPECT_FALSE(deleted_target) << "the old file is never deleted first";
  EXPECT_NE(inode_of(file), before);

  r.apply(text(104, "после"));
  ASSERT_EQ(r.jobs.size(), 1u);
  r.run_jobs();
  expect_file(file,
              {{"Анна", tricky, 101, {}}, {"Анна", "ответ", 103, messages::ReplyTo{"Лев", "«цитата»"}}, {"Анна", "после", 104, {}}},
              r.appdata.path());
  EXPECT_FALSE(std::filesystem::exists(file.parent_path() / tmp_name));
  EXPECT_EQ(r.read([](const State& st) { return stamps(st); }), (std::vector<std::uint64_t>{101, 103, 104}));
}

TEST(DispatchHistory, NothingReachesDiskWithTheSwitchOffOrForAnUnlistedChannel) {
  DispatchRig r;
  r.edit([](State& st) {
    tal_test::fill_tree(st);
    st.session_server = kServer;
  });
  r.apply(messages::UserListUpdate{5, {}});
  r.apply(text(101, "без истории"));
  EXPECT_FALSE(std::filesystem::exists(history::file_path(kServer, "Общий", 5)));
  EXPECT_TRUE(r.jobs.empty());

  r.edit([](State& st) { st.chat_history = true; });
  r.apply(messages::UserListUpdate{999, {}});
  r.apply(messages::TextBroadcast{999, 3, "Анна", "куда?", 102, std::nullopt});
  EXPECT_EQ(r.read([](const State& st) { return stamps(st); }), (std::vector<std::uint64_t>{102}));
  EXPECT_TRUE(r.jobs.empty()) << "no write queued";
  EXPECT_FALSE(std::filesystem::exists(r.appdata.path() / "TALVORIN" / "chat"));
}

// A gate a pool job waits at; opened at the latest when it goes, so a
// failed check never leaves the writer waiting for ever.
struct Gate {
  std::promise<void> promise;
  std::shared_future<void> opened = promise.get_future().share();
  bool open_ = false;
  void open() {
    if (open_) return;
    open_ = true;
    promise.set_value();
  }
  ~Gate() { open(); }
};

// A disk that does not answer holds up only the writes behind it: the
// session keeps dispatching, every line is shown at once, and when the
// pool's scope ends (the network thread ending) every line received before
// is in the file, in the order received.
TEST(DispatchHistory, ABlockedWriterHoldsUpNoMessageAndLosesNoLine) {
  DispatchRig r;
  r.edit([](State& st) {
    tal_test::fill_tree(st);
    st.session_server = kServer;
    st.chat_history = true;
    st.current_channel = 5;
  });
  constexpr std::uint64_t kLines = 250;
  const auto file = history::file_path(kServer, "Общий", 5);
  std::vector<Expected> expected;
  for (std::uint64_t i = 0; i < kLines; ++i) expected.push_back({"Анна", "строка " + std::to_string(i), 1000 + i, {}});
  {
    BlockingRunnerScope pool{[](std::function<void()> job) { std::thread(std::move(job)).detach(); }};
    Gate gate;  // opened before the scope ends and drains
    auto writer_waits = std::make_shared<std::promise<void>>();
    run_blocking_in_order([writer_waits, opened = gate.opened] {
      writer_waits->set_value();
      opened.wait();
    });
    ASSERT_EQ(writer_waits->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    auto dispatched = std::async(std::launch::async, [&] {
      for (const auto& e : expected) r.apply(text(e.ts, e.body));
    });
    ASSERT_EQ(dispatched.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the session waited for the disk";
    EXPECT_EQ(r.read([](const State& st) { return st.lines->size(); }), kLines);
    EXPECT_FALSE(std::filesystem::exists(file)) << "written past a blocked writer";
    EXPECT_TRUE(r.jobs.empty()) << "the writes went to the newest scope's pool";
    gate.open();
  }
  expect_file(file, expected, r.appdata.path());
}

// Lines the disk could not keep up with are counted by the lane that
// dropped them: each network thread's scope logs its own first drop. (A
// count for the whole process told a second scope's first drop nobody.)
TEST(DispatchHistory, EachScopeCountsTheLinesItsDiskCouldNotKeepUpWith) {
  const std::string big(1u << 20, 'x');  // 20 lines weigh past the lane's budget
  constexpr std::uint64_t kLines = 20;
  static_assert(kLines * (1u << 20) > state::kMaxHistoryQueueBytes);
  const std::string first_drop = "[net] история не успевает на диск: не записано строк 1\n";
  auto flood = [&](DispatchRig& r, std::uint64_t ts0) {
    r.edit([](State& st) {
      tal_test::fill_tree(st);
      st.session_server = kServer;
      st.chat_history = true;
      st.current_channel = 5;
    });
    // The rig's runner keeps the lane's job and never runs it: the lane fills.
    for (std::uint64_t i = 0; i < kLines; ++i) r.apply(text(ts0 + i, big));
  };
  auto count = [](const std::string& log, const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  DispatchRig first;
  flood(first, 1000);
  EXPECT_EQ(count(first.client_log(), first_drop), 1u) << first.client_log();
  {
    DispatchRig second;  // a scope of its own, the newest: its lane takes the lines
    flood(second, 2000);
    EXPECT_EQ(count(second.client_log(), first_drop), 1u) << second.client_log();
  }
  EXPECT_EQ(count(first.client_log(), first_drop), 1u);
}

// The program's exit does not wait for the network thread: the flush
// brings every line handed over to disk while the pool never ran a job.
TEST(DispatchHistory, TheExitFlushWritesWhatThePoolHasNotYet) {
  DispatchRig r;  // its runner keeps the jobs and never runs them by itself
  r.edit([](State& st) {
    tal_test::fill_tree(st);
    st.session_server = kServer;
    st.chat_history = true;
    st.current_channel = 5;
  });
  r.apply(text(301, "первая"));
  r.apply(text(302, "вторая"));
  const auto file = history::file_path(kServer, "Общий", 5);
  EXPECT_FALSE(std::filesystem::exists(file));
  flush_history_writes();
  expect_file(file, {{"Анна", "первая", 301, {}}, {"Анна", "вторая", 302, {}}}, r.appdata.path());
  r.run_jobs();  // the pool's job, late: nothing written twice
  r.apply(text(303, "третья"));
  r.run_jobs();
  expect_file(file, {{"Анна", "первая", 301, {}}, {"Анна", "вторая", 302, {}}, {"Анна", "третья", 303, {}}}, r.appdata.path());
}

// A deletion queued behind the append of the same line removes it: the
// rewrite never overtakes an append still waiting for the disk.
TEST(DispatchHistory, ADeletionRightAfterItsLineStillRemovesItFromTheFile) {
  DispatchRig r;
  r.edit([](State& st) {
    tal_test::fill_tree(st);
    st.session_server = kServer;
    st.chat_history = true;
    st.current_channel = 5;
  });
  r.apply(text(201, "остаётся"));
  r.apply(text(202, "удалят"));
  r.apply(messages::MessageDeleted{5, 202});
  r.apply(text(203, "после"));
  ASSERT_EQ(r.jobs.size(), 1u);  // one writer for appends and the rewrite
  r.run_jobs();
  expect_file(history::file_path(kServer, "Общий", 5), {{"Анна", "остаётся", 201, {}}, {"Анна", "после", 203, {}}}, r.appdata.path());
}

TEST(DispatchHistory, LoadedHistoryGoesInFrontAndALiveLineIsHeldTwice) {
  DispatchRig r;
  r.edit([](State& st) {
    tal_test::fill_tree(st);
    st.session_server = kServer;
    st.chat_history = true;
    st.current_channel = 1;
  });
  for (std::uint64_t ts = 1; ts <= 310; ++ts)
    history::append(kServer, "Общий", 5, tal_test::text_line(ts, "h" + std::to_string(ts)), 0);
  r.apply(messages::UserListUpdate{5, {}});
  ASSERT_EQ(r.jobs.size(), 1u);
  // A message arrives while the file is being read: shown and appended.
  r.apply(text(500, "живое"));
  ASSERT_EQ(r.jobs.size(), 2u);  // the load, then the history writer
  std::swap(r.jobs[0], r.jobs[1]);  // the append lands before the read
  const auto rev = r.revision();
  const int repaints = r.repaints;
  r.run_jobs();
  EXPECT_EQ(r.revision(), rev + 1);
  EXPECT_EQ(r.repaints, repaints + 1);
  const auto got = r.read([](const State& st) { return stamps(st); });
  ASSERT_EQ(got.size(), 301u);  // the last 300 records of the file, then the shown line
  EXPECT_EQ(got.front(), 12u);
  EXPECT_EQ(got[299], 500u);  // read back from the file...
  EXPECT_EQ(got[300], 500u);  // ...and still shown: twice, as intended
}

TEST(DispatchHistory, ALoadForAChannelLeftMeanwhileChangesNoLine) {
  DispatchRig r;
  r.edit([](State& st) {
    tal_test::fill_tree(st);
    st.session_server = kServer;
    st.chat_history = true;
  });
  history::append(kServer, "Общий", 5, tal_test::text_line(7, "старое"), 0);
  r.apply(messages::UserListUpdate{5, {}});
  r.apply(messages::UserListUpdate{7, {}});
  ASSERT_EQ(r.jobs.size(), 2u);
  r.apply(messages::TextBroadcast{7, 3, "Анна", "в штабе", 900, std::nullopt});
  const auto rev = r.revision();
  r.jobs.front()();  // the load of channel 5 lands after the move
  EXPECT_EQ(r.revision(), rev + 1);
  EXPECT_EQ(r.read([](const State& st) { return stamps(st); }), (std::vector<std::uint64_t>{900}));
}

TEST(LoadHistoryLines, FrontOfTheShownLinesCutToTheNewest2000) {
  struct Case {
    std::uint64_t loaded, shown, want_size, want_front;
  };
  // Loaded lines carry stamps from 1, shown lines from 100,000.
  const std::vector<Case> cases = {
      {300, 5, 305, 1},
      {300, 1800, 2000, 101},
      {2000, 2000, 2000, 100'000},
      {1, 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.loaded) + " into " + std::to_string(c.shown));
    DispatchRig r;
    r.edit([&](State& st) {
      st.current_channel = 5;
      tal_test::fill_lines(st, 100'000, c.shown);
    });
    std::vector<state::ChatLine> loaded;
    for (std::uint64_t i = 0; i < c.loaded; ++i) loaded.push_back(tal_test::text_line(1 + i));
    load_history_lines(r.s, r.hook, std::move(loaded), 5);
    const auto got = r.read([](const State& st) { return stamps(st); });
    ASSERT_EQ(got.size(), c.want_size);
    EXPECT_EQ(got.front(), c.want_front);
    if (c.shown > 0) {
      EXPECT_EQ(got.back(), 100'000 + c.shown - 1);
    }
    EXPECT_EQ(r.repaints, 1);
  }
}

TEST(SpawnHistoryLoad, RunsOffTheCallerWithoutAnInstalledRunner) {
  DispatchRig r;
  r.edit([](State& st) { st.current_channel = 5; });
  history::append(kServer, "Общий", 5, tal_test::text_line(7, "из файла"), 0);
  // The detached thread outlives nothing of the test: it holds its own
  // references to the State and to this hook's counter.
  auto calls = std::make_shared<std::atomic<int>>(0);
  state::RepaintHook counting{[calls] { ++*calls; }};
  {
    BlockingRunnerScope none{nullptr};  // the fallback: a detached thread
    spawn_history_load(r.s, counting, 5, kServer, "Общий");
  }
  // Bounded wait for the detached load.
  for (int i = 0; i < 500 && calls->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(calls->load(), 1);
  EXPECT_EQ(r.read([](const State& st) { return tal_test::bodies(st); }), (std::vector<std::string>{"из файла"}));
}

}  // namespace
}  // namespace net

namespace net {
namespace {

TEST(BlockingRunnerScope, NewestLiveScopeWinsWhateverOrderTheyEnd) {
  for (bool newest_ends_first : {true, false}) {
    SCOPED_TRACE(newest_ends_first);
    int a = 0, b = 0, ran = 0;
    auto older = std::make_unique<BlockingRunnerScope>([&](std::function<void()> j) { ++a, j(); });
    auto newer = std::make_unique<BlockingRunnerScope>([&](std::function<void()> j) { ++b, j(); });
    run_blocking_detached([&] { ++ran; });
    EXPECT_EQ(b, 1);
    if (newest_ends_first) {
      newer.reset();
      run_blocking_detached([&] { ++ran; });
      EXPECT_EQ(a, 1);  // the older scope is in use again
    } else {
      older.reset();
      run_blocking_detached([&] { ++ran; });
      EXPECT_EQ(a, 0);  // the newer one stays in use
      EXPECT_EQ(b, 2);
    }
    EXPECT_EQ(ran, 2);
  }
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// History loads landing from another thread between the session's messages:
// every change is one revision step, and the cap holds throughout.
TEST(DispatchHistory, LoadsFromAnotherThreadInterleaveWithMessages) {
  tal_test::DispatchRig r;
  r.edit([](state::State& st) {
    tal_test::fill_tree(st);
    st.current_channel = 5;
  });
  constexpr int kMessages = 400, kLoads = 20;
  std::thread loader([&] {
    for (int i = 0; i < kLoads; ++i) {
      std::vector<state::ChatLine> loaded;
      for (int k = 0; k < 1900; ++k) loaded.push_back(tal_test::text_line(1 + k, "загружено"));
      load_history_lines(r.s, r.hook, std::move(loaded), 5);
    }
  });
  std::size_t largest = 0;
  for (int i = 0; i < kMessages; ++i) {
    r.apply(messages::TextBroadcast{5, 3, "Анна", "живое", 10'000u + static_cast<std::uint64_t>(i), std::nullopt});
    largest = std::max(largest, r.read([](const state::State& st) { return st.lines->size(); }));
  }
  loader.join();
  EXPECT_EQ(r.revision(), static_cast<std::uint64_t>(kMessages + kLoads));
  EXPECT_LE(largest, state::kMaxLines);
  const auto got = r.read([](const state::State& st) { return stamps(st); });
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), 10'000u + kMessages - 1);  // the newest live line is last
}

}  // namespace
}  // namespace net
