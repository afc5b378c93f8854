// The user interface's frame under load and at rest.
//   BM_HeadlessFrame          one frame of the application object (headless
//                             ImGui, no renderer) drawing the main layout
//                             (banner stack, side panels, members column,
//                             chat) over 200 channels, 100 users and 2,000
//                             chat lines with the state unchanged;
//                             the same iterations time State::snapshot() of
//                             that state: "vs_snapshot_build" = frame / build
//   BM_QuietTurn              the window loop's turn with nothing changed
//                             (App::tick: it builds no frame) and, in the
//                             same iterations, the full frame of that
//                             window: "vs_full_pass" = turn / frame, and
//                             "frames_asked" the frames the turns asked for
//   BM_HeadlessFrameChanging  the same frame with the revision moved before
//                             each frame, so each one rebuilds its snapshot
//   BM_IdleLoop               the real window loop (own Xvfb, Mesa) for about
//                             one second with nothing changing, then a loop
//                             that polls and draws without waiting for the
//                             same time: "cpu_per_wall" is the idle loop's
//                             process CPU per wall second, "vs_spinning" the
//                             ratio to the polling loop's (it must sleep)
//   BM_ChannelListSearch      one headless frame of the channel list (decide
//                             and draw) over 1,000 channels and 5,000 rooms
//                             with a search text, and in the same iterations
//                             the frame with an empty search:
//                             "vs_empty_search" = searching / empty (the
//                             snapshot carries a revision, as a State's
//                             does, so the list's name index is kept)
//   BM_ChannelListLarge       one headless frame of the channel list with
//                             nothing changed over 2,000 channels with a
//                             room each, and in the same iterations one over
//                             20: "vs_small" = large / small
//   BM_MembersColumn          one headless frame of the members column
//                             (decide and draw) with 300 present and 5,000
//                             listed offline members, and in the same
//                             iterations one with 10 present and none
//                             listed: "vs_small" = large / small (both
//                             lists are clipped to what is visible)
//   BM_SettingsProfile        one headless frame of the application object
//                             with the settings window open on "ПРОФИЛЬ"
//                             (the card, the swatches, the scale; no
//                             gallery, which needs textures) over the main
//                             layout above, and in
//                             the same iterations the frame with the window
//                             closed: "vs_closed" = open / closed
//   BM_LargeServerPass        one headless frame of the application object
//                             on a large server (2,000 channels, a room
//                             under every fourth, 1,000 present users, 500
//                             more listed offline) and in the same
//                             iterations one on a small server (20
//                             channels, 10 users, 5 offline), the same full
//                             chat in both: "vs_small_server" = large /
//                             small
//   BM_ChatHover              the frame of BM_HeadlessFrame with the pointer
//                             moving over the chat's lines, and in the same
//                             iterations the frame of a second application
//                             object with the pointer outside the window:
//                             "vs_still" = hovering / still
//   BM_ProxyWindowFrame       the headless frame of BM_HeadlessFrame with the
//                             channel-proxy window open on the channel's
//                             proxy and a running local proxy (its section,
//                             the cached system proxy view and the last
//                             refusal out of an 8 MiB client.log), and in
//                             the same iterations the frame of a second App
//                             without the window: "vs_no_window" = with /
//                             without

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "app/app.h"
#include "app/local_proxy/local_proxy.h"
#include "clientlog/client_log.h"
#include "headless_ui.h"
#include "scratch.h"
#include "ui/channel_list/channel_list.h"
#include "ui/members_column/members_column.h"
#include "imgui.h"
#include "main_layout_state.h"
#include "net/base/runtime_names.h"
#include "uictx/fonts.h"
#include "uiwin/window_host.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// One of each per iteration, `first` then `second`, in the same run: their
// summed seconds.
struct PairedSeconds {
  double first = 0, second = 0;
};
template <class F, class G>
PairedSeconds time_in_pairs(benchmark::State& bm, F&& first, G&& second) {
  PairedSeconds t;
  for (auto _ : bm) {
    const auto t0 = Clock::now();
    first();
    const auto t1 = Clock::now();
    second();
    const auto t2 = Clock::now();
    t.first += seconds(t0, t1);
    t.second += seconds(t1, t2);
  }
  return t;
}

double process_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void fill(state::State& s) {
  bench::fill_main_layout(s, 200);
  s.update = state::UpdateStatus::available(12);  // and the banner stack above it
  for (auto& c : s.channel_list) c.user_count = c.id % 7;
}

// A server of a given size on the main layout of fill(): `channels`
// channels with a room under every fourth, `present` users in channel 3
// (every other one with an account in the roster), and channel 3's member
// list naming them and `offline` members who are not there.
struct ServerShape {
  std::uint32_t channels = 0;
  std::uint64_t present = 0;
  std::uint32_t offline = 0;
};

void fill_server(state::State& s, ServerShape shape) {
  bench::fill_main_layout(s, shape.channels, shape.present);
  s.update = state::UpdateStatus::available(12);
  for (auto& c : s.channel_list) c.user_count = c.id % 7;
  for (std::uint32_t i = 1; i <= shape.channels; i += 4) {
    messages::RoomInfo r;
    r.id = 100'000 + i;
    r.parent = i;
    r.name = "Комната " + std::to_string(i);
    r.voice = i % 8 == 1;
    s.room_list.push_back(r);
  }
  auto& roster = s.roster_accounts_mut();
  auto& list = s.channel_members_mut()[3];
  for (const auto& u : s.user_list) {
    const std::uint64_t acc = 50'000 + u.user_id;
    if (u.user_id % 2 == 0) roster[u.user_id] = acc;
    list.push_back({acc, u.nickname, true, 1'700'000'000'000});
  }
  for (std::uint32_t i = 0; i < shape.offline; ++i) list.push_back({90'000 + i, "Боец " + std::to_string(i), false, 1'700'000'000'000});
}

struct Core {
  net::Receiver<net::NetCommand> rx;
  app::CoreLink link;
};

Core make_core(const std::function<void(state::State&)>& with = fill) {
  auto [tx, rx] = net::make_unbounded_channel<net::NetCommand>();
  auto cell = state::make_shared_state();
  cell->change_without_repaint(with);
  return Core{std::move(rx), app::CoreLink{tx, cell, std::make_shared<std::atomic<float>>(0.0f),
                                           std::make_shared<std::atomic<bool>>(false)}};
}

struct Headless {
  uictx::SharedUi shared;
  std::unique_ptr<uictx::Context> ctx;
  double now = 1.0;
  ImVec2 mouse{-FLT_MAX, -FLT_MAX};  // the pointer: outside the window unless a case moves it
  Headless() {
    shared.memory = std::make_shared<uictx::UiMemory>();
    shared.repaint = std::make_shared<uictx::RepaintScheduler>([] {});
    shared.fonts = std::make_shared<ImFontAtlas>();
    (void)uictx::load_fonts(*shared.fonts);
    shared.fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(1)));
    ctx = std::make_unique<uictx::Context>(shared, uictx::kMainViewport);
  }
  void frame(app::App& a) {
    ctx->make_current();
    ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
    ImGui::GetIO().DeltaTime = 1.0f / 60;
    ImGui::GetIO().MousePos = mouse;
    ctx->begin_input(now);
    ImGui::NewFrame();
    a.update(*ctx);
    ImGui::Render();
    now += 1.0 / 60;
  }
};

void headless_frames(benchmark::State& bm, bool changing) {
  Core core = make_core();
  app::App a(core.link, state::Settings{});
  a.session.skip_auto_connect();
  a.session.update_checked(1e12);
  Headless ui;
  ui.frame(a);  // first frame builds the snapshot
  double frame_s = 0, build_s = 0;
  for (auto _ : bm) {
    if (changing) core.link.state->change_without_repaint([](state::State& s) { s.rtt_ms = s.rtt_ms.value_or(0) + 1; });
    const auto t0 = Clock::now();
    ui.frame(a);
    const auto t1 = Clock::now();
    auto snap = core.link.state->read([](const state::State& s) { return s.snapshot(); });
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(snap);
    frame_s += seconds(t0, t1);
    build_s += seconds(t1, t2);
  }
  while (core.rx.try_recv()) {
  }
  bm.counters["frame_us"] = benchmark::Counter(frame_s * 1e6 / static_cast<double>(bm.iterations()));
  bm.counters["vs_snapshot_build"] = benchmark::Counter(build_s > 0 ? frame_s / build_s : 0);
  bm.counters["snapshots_built"] = benchmark::Counter(static_cast<double>(a.snapshot_cache.builds()));
}

void BM_HeadlessFrame(benchmark::State& bm) { headless_frames(bm, false); }

// The loop's turn when nothing changed: App::tick, which builds no frame,
// against a full frame of the same window in the same iterations.
void BM_QuietTurn(benchmark::State& bm) {
  Core core = make_core();
  app::App a(core.link, state::Settings{});
  a.session.skip_auto_connect();
  a.session.update_checked(1e12);
  a.session.input_seen(1e12);  // no away during the run
  Headless ui;
  ui.frame(a);
  double tick_s = 0, frame_s = 0;
  std::uint64_t asked = 0;
  for (auto _ : bm) {
    const auto before = ui.shared.repaint->next_deadline();
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(a.tick(*ui.ctx, ui.now));
    const auto t1 = Clock::now();
    asked += ui.shared.repaint->next_deadline() != before;
    ui.frame(a);
    const auto t2 = Clock::now();
    tick_s += seconds(t0, t1);
    frame_s += seconds(t1, t2);
  }
  while (core.rx.try_recv()) {
  }
  bm.counters["quiet_turn_us"] = benchmark::Counter(tick_s * 1e6 / static_cast<double>(bm.iterations()));
  bm.counters["vs_full_pass"] = benchmark::Counter(frame_s > 0 ? tick_s / frame_s : 0);
  bm.counters["frames_asked"] = benchmark::Counter(static_cast<double>(asked));
}


void BM_ProxyWindowFrame(benchmark::State& bm) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  {
    // 8 MiB of log lines with a refusal now and then.
    std::filesystem::create_directories(clientlog::log_path().parent_path());
    std::ofstream log(clientlog::log_path(), std::ios::binary);
    std::string block;
    for (int i = 0; i < 1000; ++i)
      block += i % 50 == 0 ? "[2026-01-01 12:00:00] [proxy] туннель к a.example:443 не открылся: отказ апстрима\n"
                           : "[2026-01-01 12:00:00] [net] пинг 24 мс, всё в порядке, ничего не случилось\n";
    while (log.tellp() < 8 * 1024 * 1024) log << block;
  }
  Core core = make_core();
  core.link.state->change_without_repaint([](state::State& s) {
    s.user_list[0].is_admin = true;
    state::ChannelProxyState p;
    p.channel_id = 3;
    p.ver = 1;
    p.cfg.host = "198.51.100.1";
    p.cfg.port = 1080;
    p.cfg.apps = {"video.example", "com.example.video", "chrome.exe"};
    s.channel_proxy = p;
  });
  app::App with(core.link, state::Settings{});
  app::App without(core.link, state::Settings{});
  for (app::App* a : {&with, &without}) {
    a->session.skip_auto_connect();
    a->session.update_checked(1e12);
    a->seams.proxy_log = [](const std::string&) {};
    app::keep_system_proxy_in_memory(a->seams.proxy);
  }
  with.open_channel_proxy_panel(3);
  with.set_proxy_route(core.link.state->read([](const state::State& s) { return s.snapshot(); }), 3, true);
  if (!with.local_proxy.port()) {
    bm.SkipWithError("the local proxy did not start");
    return;
  }
  Headless ui_with, ui_without;
  ui_with.frame(with);
  ui_without.frame(without);
  double with_s = 0, without_s = 0;
  for (auto _ : bm) {
    const auto t0 = Clock::now();
    ui_with.frame(with);
    const auto t1 = Clock::now();
    ui_without.frame(without);
    const auto t2 = Clock::now();
    with_s += seconds(t0, t1);
    without_s += seconds(t1, t2);
  }
  while (core.rx.try_recv()) {
  }
  bm.counters["frame_us"] = benchmark::Counter(with_s * 1e6 / static_cast<double>(bm.iterations()));
  bm.counters["vs_no_window"] = benchmark::Counter(without_s > 0 ? with_s / without_s : 0);
}
void BM_HeadlessFrameChanging(benchmark::State& bm) { headless_frames(bm, true); }

void BM_SettingsProfile(benchmark::State& bm) {
  Core core = make_core();
  app::App a(core.link, state::Settings{});
  a.session.skip_auto_connect();
  a.session.update_checked(1e12);
  a.settings_ui.settings_tab = 2;
  Headless ui;
  ui.frame(a);
  double open_s = 0, closed_s = 0;
  for (auto _ : bm) {
    a.settings_open = true;
    const auto t0 = Clock::now();
    ui.frame(a);
    const auto t1 = Clock::now();
    a.settings_open = false;
    a.settings_was_open = false;  // no settings file written by the bench
    ui.frame(a);
    const auto t2 = Clock::now();
    open_s += seconds(t0, t1);
    closed_s += seconds(t1, t2);
  }
  while (core.rx.try_recv()) {
  }
  bm.counters["open_us"] = benchmark::Counter(open_s * 1e6 / static_cast<double>(bm.iterations()));
  bm.counters["vs_closed"] = benchmark::Counter(closed_s > 0 ? open_s / closed_s : 0);
}

app::App& quiet_app(app::App& a) {
  a.session.skip_auto_connect();
  a.session.update_checked(1e12);
  a.session.input_seen(1e12);  // no away during the run
  return a;
}

// A pass of the whole window on a large server (2,000 channels, 1,000
// present users) against one on a small server (20 channels, 10 users), the
// same chat in both, in the same iterations: the lists cost what they show.
void BM_LargeServerPass(benchmark::State& bm) {
  Core large_core = make_core([](state::State& s) { fill_server(s, ServerShape{2000, 1000, 500}); });
  Core small_core = make_core([](state::State& s) { fill_server(s, ServerShape{20, 10, 5}); });
  app::App large(large_core.link, state::Settings{}), small(small_core.link, state::Settings{});
  quiet_app(large);
  quiet_app(small);
  Headless ui_large, ui_small;
  for (int i = 0; i < 3; ++i) {  // the snapshots, the lists' memos and the chat's heights
    ui_large.frame(large);
    ui_small.frame(small);
  }
  const auto [large_s, small_s] = time_in_pairs(bm, [&] { ui_large.frame(large); }, [&] { ui_small.frame(small); });
  for (Core* c : {&large_core, &small_core})
    while (c->rx.try_recv()) {
    }
  bm.counters["large_pass_us"] = benchmark::Counter(large_s * 1e6 / static_cast<double>(bm.iterations()));
  bm.counters["small_pass_us"] = benchmark::Counter(small_s * 1e6 / static_cast<double>(bm.iterations()));
  bm.counters["vs_small_server"] = benchmark::Counter(small_s > 0 ? large_s / small_s : 0);
}

// A pass of the window of BM_HeadlessFrame with the pointer moving over the
// chat's lines (a few points a pass, across several lines, as a hand moves
// it), and in the same iterations a pass of a second window of the same
// state with the pointer at rest outside: "vs_still" = hovering / still,
// "on_a_line" the share of passes whose pointer was on a line's card.
void BM_ChatHover(benchmark::State& bm) {
  Core core = make_core();
  app::App hovering(core.link, state::Settings{}), still(core.link, state::Settings{});
  quiet_app(hovering);
  quiet_app(still);
  Headless ui_hover, ui_still;
  for (int i = 0; i < 3; ++i) {
    ui_hover.frame(hovering);
    ui_still.frame(still);
  }
  // The chat's cards on screen: the pointer walks from the first to the last.
  float y0 = FLT_MAX, y1 = -FLT_MAX, x = 0;
  for (const auto& item : ui_hover.ctx->items().all())
    if (item.label.rfind("msg#", 0) == 0 && item.rect.y1 > item.rect.y0) {
      y0 = std::min(y0, item.rect.y0);
      y1 = std::max(y1, item.rect.y1);
      x = item.rect.cx();
    }
  if (y0 >= y1) {
    bm.SkipWithError("no chat line on screen");
    return;
  }
  double hover_s = 0, still_s = 0;
  float y = y0 + 2;
  std::uint64_t over_lines = 0;  // passes whose pointer was on a line's card
  for (auto _ : bm) {
    y = y + 7 > y1 - 2 ? y0 + 2 : y + 7;
    ui_hover.mouse = ImVec2(x, y);
    const auto t0 = Clock::now();
    ui_hover.frame(hovering);
    const auto t1 = Clock::now();
    ui_still.frame(still);
    const auto t2 = Clock::now();
    hover_s += seconds(t0, t1);
    still_s += seconds(t1, t2);
    for (const auto& item : ui_hover.ctx->items().all())
      if (item.label.rfind("msg#", 0) == 0 && item.rect.x0 <= x && x < item.rect.x1 && item.rect.y0 <= y && y < item.rect.y1) {
        ++over_lines;
        break;
      }
  }
  while (core.rx.try_recv()) {
  }
  bm.counters["hover_pass_us"] = benchmark::Counter(hover_s * 1e6 / static_cast<double>(bm.iterations()));
  bm.counters["vs_still"] = benchmark::Counter(still_s > 0 ? hover_s / still_s : 0);
  bm.counters["on_a_line"] = benchmark::Counter(static_cast<double>(over_lines) / static_cast<double>(bm.iterations()));
}

void BM_IdleLoop(benchmark::State& bm) {
  auto x = testui::Xvfb::start();
  if (!x) {
    bm.SkipWithError(x.error().c_str());
    return;
  }
  setenv("DISPLAY", (*x)->display_name().c_str(), 1);
  for (auto _ : bm) {
    Core core = make_core();
    app::App a(core.link, state::Settings{});
    a.session.skip_auto_connect();
    a.session.update_checked(1e12);
    uiwin::WindowDesc desc;
    desc.title = "talvorin-bench";
    auto host = uiwin::WindowHost::create(desc);
    if (!host) {
      bm.SkipWithError(host.error().text.c_str());
      return;
    }
    auto draw = [&](uiwin::OsWindow& w) { a.update(w.ctx()); };
    // Warm-up: shaders, font texture. A quiet window asks for no frame
    // after its first ones: both runs end by their deadline.
    (*host)->run(draw, app::clear_color(), [n = 0]() mutable { return n++ < 3; }, (*host)->input_time() + 0.5);

    const std::uint64_t f0 = (*host)->frames_drawn();
    const auto w0 = Clock::now();
    const double c0 = process_cpu_s();
    (*host)->run(draw, app::clear_color(), {}, (*host)->input_time() + 1.0);
    const double idle_cpu = process_cpu_s() - c0;
    const double idle_wall = seconds(w0, Clock::now());
    const std::uint64_t idle_frames = (*host)->frames_drawn() - f0;

    // Baseline: the same frames without waiting.
    auto& w = (*host)->main();
    const auto s0 = Clock::now();
    const double sc0 = process_cpu_s();
    std::uint64_t spin_frames = 0;
    while (seconds(s0, Clock::now()) < 1.0) {
      (*host)->wait_poll_events();
      w.begin_frame((*host)->input_time());
      a.update(w.ctx());
      w.end_frame(app::clear_color());
      ++spin_frames;
    }
    const double spin_cpu = process_cpu_s() - sc0;
    const double spin_wall = seconds(s0, Clock::now());
    bm.SetIterationTime(idle_wall);
    bm.counters["cpu_per_wall"] = benchmark::Counter(idle_cpu / idle_wall);
    bm.counters["idle_frames_per_s"] = benchmark::Counter(static_cast<double>(idle_frames) / idle_wall);
    bm.counters["spin_frames_per_s"] = benchmark::Counter(static_cast<double>(spin_frames) / spin_wall);
    bm.counters["vs_spinning"] = benchmark::Counter((idle_cpu / idle_wall) / (spin_cpu / spin_wall));
    while (core.rx.try_recv()) {
    }
  }
  unsetenv("DISPLAY");
}

}  // namespace

void BM_ChannelListSearch(benchmark::State& bm) {
  state::StateSnapshot s;
  s.own_account = 7;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    messages::ChannelInfo c;
    c.id = i + 1;
    c.name = "Канал номер " + std::to_string(i);
    c.user_count = i % 9;
    s.channel_list.push_back(c);
  }
  for (std::uint32_t i = 0; i < 5000; ++i) {
    messages::RoomInfo r;
    r.id = 10'000 + i;
    r.parent = i % 1000 + 1;
    r.name = "Комната " + std::to_string(i);
    r.voice = i % 2 == 0;
    s.room_list.push_back(r);
  }
  s.current_channel = 1;
  s.revision = 1;  // as a State's snapshot: the list's index is kept under it
  testui::HeadlessUi ui{300, 800};
  ui::ChannelListState searching, empty;
  searching.channel_search = "Комната 12";  // matches rooms only: their channels open
  const ui::ChannelListInputs in;
  auto frame = [&](ui::ChannelListState& st) {
    ui.frame([&] {
      const auto v = ui::decide_channel_list(s, st, in);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 800));
      ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
      benchmark::DoNotOptimize(ui::draw_channel_list(ui.ctx(), v, st));
      ImGui::End();
    });
  };
  double search_s = 0, empty_s = 0;
  for (auto _ : bm) {
    const auto t0 = Clock::now();
    frame(searching);
    const auto t1 = Clock::now();
    frame(empty);
    const auto t2 = Clock::now();
    search_s += seconds(t0, t1);
    empty_s += seconds(t1, t2);
  }
  bm.counters["vs_empty_search"] = empty_s > 0 ? search_s / empty_s : 0;
  bm.counters["search_frame_us"] = search_s * 1e6 / static_cast<double>(bm.iterations());
}

// One headless frame of the channel list (decide and draw, nothing
// changed) over 2,000 channels with a room under each, two of them opened,
// and in the same iterations one over 20 channels: "vs_small" = large /
// small (the rows are made once per revision and drawn where visible).
void BM_ChannelListLarge(benchmark::State& bm) {
  auto make = [](std::uint32_t channels) {
    state::StateSnapshot s;
    s.own_account = 7;
    for (std::uint32_t i = 0; i < channels; ++i) {
      messages::ChannelInfo c;
      c.id = i + 1;
      c.name = "Канал номер " + std::to_string(i);
      c.user_count = i % 9;
      s.channel_list.push_back(c);
      messages::RoomInfo r;
      r.id = 10'000 + i;
      r.parent = i + 1;
      r.name = "Комната " + std::to_string(i);
      s.room_list.push_back(r);
    }
    s.current_channel = 1;
    s.revision = 1;
    return s;
  };
  const state::StateSnapshot large = make(2000), small = make(20);
  testui::HeadlessUi ui{300, 800};
  ui::ChannelListState large_state, small_state;
  for (auto* st : {&large_state, &small_state}) st->expanded_channels = {2, 3};
  std::map<std::uint32_t, std::uint64_t> marks;
  for (std::uint32_t i = 1; i <= 2000; i += 3) marks[i] = 1;  // channels read before
  ui::ChannelListInputs in;
  in.seen_marks = &marks;
  auto frame = [&](const state::StateSnapshot& s, ui::ChannelListState& st) {
    ui.frame([&] {
      const auto v = ui::decide_channel_list(s, st, in);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 800));
      ImGui::Begin("list", nullptr, ImGuiWindowFlags_NoDecoration);
      benchmark::DoNotOptimize(ui::draw_channel_list(ui.ctx(), v, st));
      ImGui::End();
    });
  };
  const auto [large_s, small_s] =
      time_in_pairs(bm, [&] { frame(large, large_state); }, [&] { frame(small, small_state); });
  bm.counters["vs_small"] = small_s > 0 ? large_s / small_s : 0;
  bm.counters["large_frame_us"] = large_s * 1e6 / static_cast<double>(bm.iterations());
  bm.counters["row_builds"] = static_cast<double>(large_state.rows_memo ? large_state.rows_memo->builds : 0);
}

void BM_MembersColumn(benchmark::State& bm) {
  auto make = [](std::uint64_t present, std::uint32_t listed) {
    state::StateSnapshot s;
    s.own_user = 1;
    s.current_channel = 3;
    s.channel_list = {messages::ChannelInfo{3, "Штаб", 0, false, std::nullopt, false, 0}};
    s.channel_roles[3] = {{"Медик", 3, ""}};
    for (std::uint64_t i = 1; i <= present; ++i) {
      messages::UserInfo u;
      u.user_id = i;
      u.nickname = "Участник " + std::to_string(i);
      u.channel_id = 3;
      u.speaking = i % 5 == 0;
      s.user_list.push_back(u);
    }
    state::MemberMap members;
    auto& list = members[3];
    for (std::uint32_t i = 0; i < listed; ++i) list.push_back({1000 + i, "Боец " + std::to_string(i), false, 1'700'000'000'000});
    s.members = state::SharedBox<state::MemberMap>(std::move(members));
    return s;
  };
  const state::StateSnapshot large = make(300, 5000), small = make(10, 0);
  testui::HeadlessUi ui{262, 800};
  // One column state per column, as each client has one (the column keeps
  // its offline entries between frames).
  ui::MembersColumnState large_state, small_state;
  ui::MembersColumnInputs in;
  in.now_ms = 1'700'000'100'000;
  auto frame = [&](const state::StateSnapshot& s, ui::MembersColumnState& st) {
    ui.frame([&] {
      const auto v = ui::decide_members_column(s, st, in);
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(262, 800));
      ImGui::Begin("column", nullptr, ImGuiWindowFlags_NoDecoration);
      benchmark::DoNotOptimize(ui::draw_online_panel(ui.ctx(), v, st));
      ImGui::End();
    });
  };
  const auto [large_s, small_s] =
      time_in_pairs(bm, [&] { frame(large, large_state); }, [&] { frame(small, small_state); });
  bm.counters["vs_small"] = small_s > 0 ? large_s / small_s : 0;
  bm.counters["large_frame_us"] = large_s * 1e6 / static_cast<double>(bm.iterations());
}

BENCHMARK(BM_HeadlessFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuietTurn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProxyWindowFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MembersColumn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelListSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChannelListLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeadlessFrameChanging)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SettingsProfile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeServerPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChatHover)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleLoop)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
