// The connect phase against a loopback server that takes the first
// handshake message and then says nothing: commands and media are served
// without restarting the attempt, the deadline comes from the (virtual)
// clock, and dropping the phase closes the socket.

#include "net/session/connect_phase.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>

#include "net/connection/frame_io.h"

namespace net {
namespace {

using namespace std::chrono_literals;

asio::awaitable<ConnectResult> attempt_to(std::string address) {
  co_return co_await connect_and_login("x", std::nullopt, std::move(address), UdpToken{}, ConnectOptions::from_build());
}

TEST(ConnectPhase, CommandsAndMediaDoNotRestartTheAttemptAndTheDeadlineEndsIt) {
  asio::io_context io;
  auto clock = std::make_shared<ManualClock>();
  asio::ip::tcp::acceptor acc(io, {asio::ip::address_v4::loopback(), 0});
  const auto address = fmt::format("127.0.0.1:{}", acc.local_endpoint().port());
  int accepted = 0;
  bool got_message_1 = false, saw_close = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, s] = co_await acc.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
          if (ec) co_return;
          ++accepted;
          auto m1 = co_await read_frame(s);
          got_message_1 = m1.kind == ReadOutcome::Kind::Frame && m1.frame.size() == 32;
          auto end = co_await read_frame(s);  // silence until the client goes
          saw_close = end.kind == ReadOutcome::Kind::EndOfStream;
          acc.close();
        }
      },
      asio::detached);

  NetThreadParts parts;
  auto [cmd_tx, cmd_rx] = make_unbounded_channel<NetCommand>();
  auto [voice_tx, voice_rx] = make_unbounded_channel<Bytes>();
  parts.commands = std::move(cmd_rx);
  parts.voice_frames = std::move(voice_rx);
  parts.shared_sound = make_unbounded_channel<Bytes>().second;  // closed from the start
  parts.speaking = make_unbounded_channel<std::uint8_t>().second;
  parts.video = make_unbounded_channel<EncodedVideoFrame>().second;

  std::vector<ConnectEvent::Kind> seen;
  bool phase_gone = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        {
          ConnectPhase phase(co_await asio::this_coro::executor, clock->mono(), clock->mono_now() + kConnectDeadline, parts,
                             [&] { return attempt_to(address); }, std::uint64_t{5});
          for (;;) {
            ConnectEvent ev = co_await phase.next();
            if (ev.closed) continue;  // a closed media channel, reported once each
            seen.push_back(ev.kind);
            if (ev.kind == ConnectEvent::Kind::DeadlinePassed || ev.kind == ConnectEvent::Kind::Finished) break;
          }
        }
        phase_gone = true;
      },
      asio::detached);

  auto run_until = [&](auto cond) {
    for (int i = 0; i < 2000 && !cond(); ++i) io.run_one_for(10ms);
    return cond();
  };
  ASSERT_TRUE(run_until([&] { return got_message_1; }));
  cmd_tx.send(cmd::RefreshServers{});
  voice_tx.send(Bytes{1, 2});
  ASSERT_TRUE(run_until([&] { return seen.size() == 2; }));
  clock->advance(kConnectDeadline - 1ms);
  io.poll();  // whatever is ready runs; the deadline has not come
  EXPECT_EQ(seen.size(), 2u);
  clock->advance(1ms);
  ASSERT_TRUE(run_until([&] { return phase_gone; }));
  ASSERT_TRUE(run_until([&] { return saw_close; })) << "the abandoned attempt kept its socket";
  EXPECT_EQ(accepted, 1);  // the command did not start a second connection
  std::vector<ConnectEvent::Kind> want = {ConnectEvent::Kind::Command, ConnectEvent::Kind::VoiceFrame, ConnectEvent::Kind::DeadlinePassed};
  std::sort(want.begin(), want.begin() + 2);
  std::sort(seen.begin(), seen.begin() + 2);  // command and frame may come in either order
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace net
