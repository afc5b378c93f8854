#pragma once
// A shared State on a hand-driven wall clock, a repaint hook that counts its
// calls (and fails when called with the lock held), and a blocking runner
// that keeps the dispatcher's file jobs until the test runs them.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "net/dispatch/dispatch.h"
#include "state/state_fixture.h"
#include "support/fake_clock.h"
#include "support/scratch.h"

namespace tal_test {

struct DispatchRig {
  // The client log and the history files go to a scratch folder.
  ScratchDir appdata;
  EnvOverride appdata_env{"APPDATA", appdata.path().string()};
  bool data_folder = std::filesystem::create_directories(appdata.path() / "TALVORIN");  // the log needs it
  FakeClock clock;
  state::StateHandle s = state::make_shared_state(clock.clock());
  std::atomic<int> repaints{0};  // history loads may land from another thread
  state::RepaintHook hook{[this] {
    EXPECT_FALSE(s->held_by_this_thread()) << "repaint with the lock held";
    ++repaints;
  }};
  std::vector<std::function<void()>> jobs;
  net::BlockingRunnerScope runner{[this](std::function<void()> job) {
    EXPECT_FALSE(s->held_by_this_thread()) << "file work handed over with the lock held";
    jobs.push_back(std::move(job));
  }};

  std::uint64_t revision() { return s->read([](const state::State& st) { return st.revision(); }); }
  template <class F>
  void edit(F f) {
    s->change_quietly([&](state::State& st) { f(st); });
  }
  template <class F>
  auto edit_result(F f) {
    return s->change_quietly([&](state::State& st) { return f(st); });
  }
  template <class F>
  auto read(F f) {
    return s->read([&](const state::State& st) { return f(st); });
  }
  bool apply(messages::ControlMsg m) { return net::apply_server_msg(std::move(m), s, hook); }
  std::string client_log() const { return read_file(appdata.path() / "TALVORIN" / "client.log"); }
  void run_jobs() {
    auto pending = std::move(jobs);
    jobs.clear();
    for (auto& j : pending) j();
  }
};

inline std::vector<std::uint64_t> stamps(const state::State& st) {
  std::vector<std::uint64_t> out;
  for (const auto& l : *st.lines) out.push_back(l->ts);
  return out;
}

inline std::vector<std::string> bodies(const state::State& st) {
  std::vector<std::string> out;
  for (const auto& l : *st.lines) out.push_back(l->body);
  return out;
}

inline messages::HistLine hist(std::uint64_t ts, std::string body = "текст", std::string nick = "Анна") {
  return messages::HistLine{std::move(nick), std::move(body), ts, std::nullopt};
}

// Lines with the given stamps, bodies "l<ts>".
inline void fill_lines(state::State& st, std::uint64_t first, std::uint64_t count) {
  auto& list = st.lines_mut();
  for (std::uint64_t i = 0; i < count; ++i) list.push_back(state::share_line(text_line(first + i, "l" + std::to_string(first + i))));
}

}  // namespace tal_test
