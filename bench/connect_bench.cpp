// Connection set-up against the test server on loopback: TCP connect, the
// Noise NN handshake, Login, until the first frame of the answer (LoginOk)
// has arrived — each repetition one fresh connection. The baseline, in the
// same run, is a bare loopback TCP connect plus two one-byte round trips
// (the set-up's own round trips) against an in-process echo.
// Counter "ratio" = set-up time / baseline time (per repetition; compare
// the medians). A frame that meets the peer's delayed ACK shows here as
// 40 ms more.
//
// The server is TAL_TESTSERVER (environment) or the tree's own build.

#include <benchmark/benchmark.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <netinet/tcp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "child_process.h"
#include "net/connection/connection.h"
#include "net/connection/frame_io.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

std::unique_ptr<e2e::ChildProcess> g_server;
std::uint16_t g_port = 0;

bool start_server() {
  const char* path = std::getenv("TAL_TESTSERVER");
  g_server = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{
      path ? path : TAL_TESTSERVER_PATH, "--transport", "nn", "--max-connections", "1000", "--time-limit", "600"});
  auto line = g_server->wait_for("LISTENING ");
  if (!line) return false;
  g_port = static_cast<std::uint16_t>(std::stoul(line->substr(10)));
  return true;
}

// One set-up; its seconds, or a negative value on failure.
double connect_once() {
  asio::io_context io;
  double seconds = -1;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const auto t0 = Clock::now();
        auto c = co_await net::connect_and_login("bench", std::nullopt, fmt::format("127.0.0.1:{}", g_port), net::UdpToken{},
                                                 net::ConnectOptions::from_build());
        if (!c) co_return;
        auto answer = co_await net::read_frame(*c->reader);
        if (answer.kind != net::ReadOutcome::Kind::Frame) co_return;
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      },
      asio::detached);
  io.run_for(10s);
  return seconds;
}

void BM_ConnectHandshakeLogin(benchmark::State& state) {
  if (!g_server && !start_server()) {
    state.SkipWithError("the test server did not start");
    return;
  }
  for (auto _ : state) {
    const double s = connect_once();
    if (s < 0) {
      state.SkipWithError("set-up failed");
      return;
    }
    state.SetIterationTime(s);
  }
}

// Loopback connect and two one-byte round trips, Nagle off on both ends.
double baseline_once() {
  asio::io_context io;
  tcp::acceptor acc(io, {asio::ip::address_v4::loopback(), 0});
  std::thread echo([&] {
    tcp::socket s = acc.accept();
    s.set_option(tcp::no_delay(true));
    std::uint8_t b = 0;
    std::error_code ec;
    while (asio::read(s, asio::buffer(&b, 1), ec) == 1) asio::write(s, asio::buffer(&b, 1), ec);
  });
  const auto t0 = Clock::now();
  tcp::socket c(io);
  c.connect(acc.local_endpoint());
  c.set_option(tcp::no_delay(true));
  std::uint8_t b = 1;
  for (int i = 0; i < 2; ++i) {
    asio::write(c, asio::buffer(&b, 1));
    asio::read(c, asio::buffer(&b, 1));
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  c.close();
  echo.join();
  return s;
}

void BM_TcpConnectTwoRoundTrips(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(baseline_once());
}

// Both in each repetition, so the ratio compares the same moment.
void BM_SetUpRatio(benchmark::State& state) {
  if (!g_server && !start_server()) {
    state.SkipWithError("the test server did not start");
    return;
  }
  for (auto _ : state) {
    const double base = baseline_once();
    const double s = connect_once();
    if (s < 0) {
      state.SkipWithError("set-up failed");
      return;
    }
    state.SetIterationTime(s);
    state.counters["ratio"] = s / base;
    state.counters["setup_ms"] = s * 1e3;
    state.counters["baseline_ms"] = base * 1e3;
  }
}

BENCHMARK(BM_TcpConnectTwoRoundTrips)->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConnectHandshakeLogin)->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetUpRatio)->UseManualTime()->Iterations(1)->Repetitions(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_server.reset();  // stopped by its PID
  return 0;
}
