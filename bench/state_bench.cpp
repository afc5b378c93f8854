// The shared state under the frame loop's load: 2,000 chat lines, one in ten
// with a 16 KB thumbnail. Each benchmark times its operation and, in the same
// iterations, the baseline: a plain copy of the same 2,000 line pointers
// (what any copy of the list costs at least). The counter "vs_pointer_copy"
// is operation time / baseline time.
//   BM_Snapshot               State::snapshot(): shares the line box, so far below 1
//   BM_AppendWhileHeld        one live line appended while a snapshot holds the
//                             list: the copy on write of the pointers, near 1
//   BM_AppendUnshared         the same append with no holder: in place
//   BM_DeepCopyLines          copying the lines themselves, thumbnails included:
//                             what keeping lines behind pointers avoids
//   BM_PrivateFromDistinctSenders
//                             PrivateBroadcast from 25,000 and then 100,000
//                             distinct senders through the dispatcher, a
//                             snapshot taken after each (as the frame loop
//                             holds one): "ratio_100k_vs_25k" near 4 means the
//                             work per message does not grow with the senders

#include <benchmark/benchmark.h>

#include <chrono>

#include "net/dispatch/dispatch.h"
#include "state/shared/snapshot.h"
#include "state/shared/state.h"

namespace {

using Clock = std::chrono::steady_clock;
using state::ChatLine;
using state::State;

ChatLine make_line(std::uint64_t ts) {
  ChatLine l{"Участник " + std::to_string(ts % 17), "Сообщение номер " + std::to_string(ts) + ": встречаемся у моста",
             {}, {}, ts, false};
  if (ts % 10 == 0) {
    l.file = state::ChatFile{"photo.jpg", messages::Bytes(16'384, static_cast<std::uint8_t>(ts)), ts, 1, 1, 2'000'000,
                             messages::FileKind::Image};
  }
  if (ts % 7 == 0) l.reply = messages::ReplyTo{"Анна", "где встречаемся?"};
  return l;
}

void fill(State& s) {
  for (std::uint64_t ts = 1; ts <= state::kMaxLines; ++ts) s.append_line(make_line(ts));
  for (std::uint32_t i = 0; i < 20; ++i) {
    messages::ChannelInfo c;
    c.id = i + 1;
    c.name = "Канал " + std::to_string(i);
    s.channel_list.push_back(c);
  }
  for (std::uint64_t i = 0; i < 30; ++i) {
    messages::UserInfo u;
    u.user_id = i;
    u.nickname = "Игрок " + std::to_string(i);
    s.user_list.push_back(u);
  }
  s.own_user = 3;
  s.current_channel = 2;
}

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Times `op` and the pointer-copy baseline in the same iterations; `after`
// runs untimed.
template <class Op, class After>
void run(benchmark::State& bm, State& s, Op op, After after) {
  double op_s = 0, copy_s = 0;
  for (auto _ : bm) {
    const auto t0 = Clock::now();
    op();
    const auto t1 = Clock::now();
    state::LineList copy = *s.lines;
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = Clock::now();
    op_s += seconds(t0, t1);
    copy_s += seconds(t1, t2);
    bm.SetIterationTime(seconds(t0, t1));
    after();
  }
  bm.counters["vs_pointer_copy"] = copy_s > 0 ? op_s / copy_s : 0;
  bm.counters["lines"] = static_cast<double>(s.lines->size());
}

void BM_Snapshot(benchmark::State& bm) {
  State s;
  fill(s);
  run(bm, s, [&] {
    auto snap = s.snapshot();
    benchmark::DoNotOptimize(snap.lines->data());
  }, [] {});
}

void BM_AppendWhileHeld(benchmark::State& bm) {
  State s;
  fill(s);
  std::uint64_t ts = state::kMaxLines;
  std::optional<state::StateSnapshot> held = s.snapshot();
  std::optional<ChatLine> next = make_line(++ts);
  run(
      bm, s, [&] { s.append_line(std::move(*next)); },
      [&] {
        held = s.snapshot();  // the next frame's snapshot holds the new list
        next = make_line(++ts);
      });
}

void BM_AppendUnshared(benchmark::State& bm) {
  State s;
  fill(s);
  std::uint64_t ts = state::kMaxLines;
  std::optional<ChatLine> next = make_line(++ts);
  run(
      bm, s, [&] { s.append_line(std::move(*next)); }, [&] { next = make_line(++ts); });
}

void BM_DeepCopyLines(benchmark::State& bm) {
  State s;
  fill(s);
  run(bm, s, [&] {
    std::vector<ChatLine> deep;
    deep.reserve(s.lines->size());
    for (const auto& l : *s.lines) deep.push_back(*l);
    benchmark::DoNotOptimize(deep.data());
  }, [] {});
}

// Seconds to consume `n` private messages, each from a new sender.
double private_flood_seconds(std::uint64_t n) {
  auto shared = state::make_shared_state();
  state::RepaintHook hook{[] {}};
  std::optional<state::StateSnapshot> held;
  const auto t0 = Clock::now();
  for (std::uint64_t i = 0; i < n; ++i) {
    net::apply_server_msg(messages::ControlMsg(messages::PrivateBroadcast{1000 + i, "Гость", 3, "Я", "привет", i}), shared,
                          hook);
    held = shared->read([](const State& st) { return st.snapshot(); });
  }
  const auto t1 = Clock::now();
  benchmark::DoNotOptimize(held->private_chats->size());
  return seconds(t0, t1);
}

void BM_PrivateFromDistinctSenders(benchmark::State& bm) {
  double small = 0, large = 0;
  for (auto _ : bm) {
    small += private_flood_seconds(25'000);
    large += private_flood_seconds(100'000);
    bm.SetIterationTime(large);
  }
  bm.counters["ratio_100k_vs_25k"] = small > 0 ? large / small : 0;
  bm.counters["ms_100k"] = 1000.0 * large / static_cast<double>(bm.iterations());
}

}  // namespace

BENCHMARK(BM_Snapshot)->UseManualTime();
BENCHMARK(BM_AppendWhileHeld)->UseManualTime();
BENCHMARK(BM_AppendUnshared)->UseManualTime();
BENCHMARK(BM_DeepCopyLines)->UseManualTime();
BENCHMARK(BM_PrivateFromDistinctSenders)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
