#include "net/base/state_ops.h"

#include <gtest/gtest.h>

#include <functional>

namespace net {
namespace {

using state::State;
using state::UpdateStatus;

struct Rig {
  StateHandle s = state::make_shared_state();
  int repaints = 0;
  RepaintHook hook{[this] {
    EXPECT_FALSE(s->held_by_this_thread()) << "repaint with the lock held";
    ++repaints;
  }};
  std::uint64_t revision() { return s->read([](const State& st) { return st.revision(); }); }
  template <class F>
  auto read(F f) {
    return s->read([&](const State& st) { return f(st); });
  }
};

TEST(StateOps, EveryOperationIsOneRevisionAndOneRepaint) {
  const std::vector<std::pair<const char*, std::function<void(Rig&)>>> ops = {
      {"set_conn_status", [](Rig& r) { set_conn_status(r.s, r.hook, state::ConnStatus::connecting()); }},
      {"same status again", [](Rig& r) { set_conn_status(r.s, r.hook, state::ConnStatus::connecting()); }},
      {"reset_session_state", [](Rig& r) { reset_session_state(r.s, r.hook); }},
      {"set_session_server", [](Rig& r) { set_session_server(r.s, r.hook, "a:1"); }},
      {"clear_desired_channel", [](Rig& r) {
         r.s->change_quietly([](State& st) { st.desired = state::DesiredChannel{"Штаб", {}, {}, {}, 7}; });
         clear_desired_channel(r.s, r.hook);
       }},
      {"start_update_progress", [](Rig& r) { start_update_progress(r.s, r.hook, 5); }},
      {"set_update_progress", [](Rig& r) { set_update_progress(r.s, r.hook, 1, 5); }},
      {"ignored offer", [](Rig& r) { set_update_offer(r.s, r.hook, 190, "u", "s", 1); }},
      {"reset_update_progress", [](Rig& r) { reset_update_progress(r.s, r.hook); }},
      {"fail_update_integrity", [](Rig& r) { fail_update_integrity(r.s, r.hook); }},
      {"fail_update_signature", [](Rig& r) { fail_update_signature(r.s, r.hook); }},
      {"fail_update_size_mismatch", [](Rig& r) { fail_update_size_mismatch(r.s, r.hook); }},
      {"fail_update_too_large", [](Rig& r) { fail_update_too_large(r.s, r.hook); }},
      {"fail_update_not_served", [](Rig& r) { fail_update_not_served(r.s, r.hook); }},
      {"set_update_status", [](Rig& r) { set_update_status(r.s, r.hook, UpdateStatus::message("x")); }},
      {"set_server_list", [](Rig& r) { set_server_list(r.s, r.hook, {}); }},
      {"set_server_list_result", [](Rig& r) { set_server_list_result(r.s, r.hook, "e"); }},
      {"ping for no row", [](Rig& r) { set_server_ping(r.s, r.hook, 7, "h", 1, 10); }},
      {"set_lan_servers", [](Rig& r) { set_lan_servers(r.s, r.hook, {}); }},
  };
  Rig r;
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    auto rev = r.revision();
    int rep = r.repaints;
    op(r);
    EXPECT_EQ(r.revision(), rev + 1);
    EXPECT_EQ(r.repaints, rep + 1);
  }
}

TEST(StateOps, FailureTextsAreStoredExactly) {
  const std::vector<std::pair<void (*)(const StateHandle&, const RepaintHook&), const char*>> cases = {
      {fail_update_integrity, "целостность обновления нарушена"},
      {fail_update_signature, "подпись обновления неверна — отклонено"},
      {fail_update_size_mismatch, "размер обновления не совпал"},
      {fail_update_too_large, "обновление неправдоподобно велико — отклонено"},
      {fail_update_not_served, "сервер не раздаёт обновление"},
  };
  for (auto& [op, text] : cases) {
    Rig r;
    op(r.s, r.hook);
    EXPECT_EQ(r.read([](const State& st) { return st.update; }), UpdateStatus::message(text));
  }
}

TEST(StateOps, UpdateOfferIsStoredOnlyWhileNothingRunsOrFailed) {
  Rig r;
  EXPECT_EQ(update_offer(r.s), std::nullopt);
  set_update_offer(r.s, r.hook, 187, "https://talvorin.example/a.exe", "", 100);
  EXPECT_EQ(r.read([](const State& st) { return st.update; }), UpdateStatus::available(187));
  EXPECT_FALSE(r.read([](const State& st) { return st.update_signature.has_value(); }));  // empty -> absent
  auto rev = r.revision();
  EXPECT_EQ(update_offer(r.s), (std::pair<std::string, std::uint64_t>{"https://talvorin.example/a.exe", 100}));
  EXPECT_EQ(r.revision(), rev);  // a read, no change

  set_update_offer(r.s, r.hook, 188, "https://talvorin.example/b.exe", "ab", 200);  // Available -> replaced
  start_update_progress(r.s, r.hook, 200);
  set_update_offer(r.s, r.hook, 189, "https://talvorin.example/c.exe", "cd", 300);  // during a download: ignored
  r.read([](const State& st) {
    EXPECT_EQ(st.update, UpdateStatus::progress(0, 200));
    EXPECT_EQ(st.update_url, "https://talvorin.example/b.exe");
    EXPECT_EQ(st.update_signature, "ab");
    EXPECT_EQ(st.update_size, 200u);
    return 0;
  });
  fail_update_signature(r.s, r.hook);
  set_update_offer(r.s, r.hook, 190, "https://talvorin.example/d.exe", "ef", 1);  // failure text stays
  EXPECT_EQ(r.read([](const State& st) { return st.update.kind(); }), UpdateStatus::Kind::Message);
  // A disconnect clears the status but keeps the offer for a later install.
  reset_session_state(r.s, r.hook);
  EXPECT_EQ(r.read([](const State& st) { return st.update; }), UpdateStatus::none());
  EXPECT_EQ(update_offer(r.s)->first, "https://talvorin.example/b.exe");
}

TEST(StateOps, PingLandsOnlyOnTheSameServerAtTheSameRow) {
  Rig r;
  set_server_list_result(r.s, r.hook, "сайт со списком серверов недоступен");
  set_server_list(r.s, r.hook, {{"A", "a.example", 7001, "EU"}, {"B", "b.example", 7002, "US"}});
  EXPECT_FALSE(r.read([](const State& st) { return st.server_list_error.has_value(); }));
  struct Case {
    std::size_t index;
    const char* host;
    std::uint16_t port;
    std::optional<std::uint32_t> ms;
    bool lands;
  } cases[] = {
      {0, "a.example", 7001, 42, true}, {1, "b.example", 7002, std::nullopt, true}, {2, "a.example", 7001, 5, false},
      {1, "a.example", 7001, 5, false},  // another row's server
      {0, "A.example", 7001, 5, false},  // exact host comparison
      {0, "a.example", 7002, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    auto before = r.read([](const State& st) { return st.server_list; });
    set_server_ping(r.s, r.hook, c.index, c.host, c.port, c.ms);
    auto after = r.read([](const State& st) { return st.server_list; });
    if (!c.lands) {
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(after[c.index].probe_ms, c.ms);
    EXPECT_EQ(after[c.index].reachable, c.ms.has_value());  // absent result: off-line, not "never probed"
  }
  // A failed fetch keeps the good list.
  set_server_list_result(r.s, r.hook, "список серверов испорчен");
  EXPECT_EQ(r.read([](const State& st) { return st.server_list.size(); }), 2u);
}

}  // namespace
}  // namespace net
