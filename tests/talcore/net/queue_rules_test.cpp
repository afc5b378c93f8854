// The queues start_network makes between the voice engine, the capture
// workers and the network thread, each filled past its bound with nobody
// taking (a stalled network thread): what stays, what is dropped and that
// the sender never waits.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "net/network.h"

namespace net {
namespace {

using namespace std::chrono_literals;

// Voice, shared sound and the speaking flags keep the newest: past the
// bound each send drops the oldest, counted, and the encoder's send
// returns at once.
TEST(CoreQueues, EncoderQueuesKeepTheNewestAndCountWhatTheyDrop) {
  struct Case {
    const char* name;
    std::size_t bound;
    std::function<std::pair<std::size_t, std::vector<int>>(std::size_t sent)> fill;
  };
  const Case cases[] = {
      {"voice and shared sound", kVoiceOutQueue,
       [](std::size_t sent) {
         auto [tx, rx] = make_voice_out_channel();
         for (std::size_t i = 0; i < sent; ++i) tx.send(Bytes{static_cast<std::uint8_t>(i)});
         std::vector<int> kept;
         while (auto r = rx.try_recv()) kept.push_back(r.value->at(0));
         return std::pair{rx.dropped(), kept};
       }},
      {"speaking flags", kSpeakingQueue,
       [](std::size_t sent) {
         auto [tx, rx] = make_speaking_channel();
         for (std::size_t i = 0; i < sent; ++i) tx.send(static_cast<std::uint8_t>(i));
         std::vector<int> kept;
         while (auto r = rx.try_recv()) kept.push_back(*r.value);
         return std::pair{rx.dropped(), kept};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t sent = c.bound + 7;
    auto run = std::async(std::launch::async, c.fill, sent);
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << "a send waited for room";
    const auto [dropped, kept] = run.get();
    EXPECT_EQ(dropped, 7u);
    ASSERT_EQ(kept.size(), c.bound);
    EXPECT_EQ(kept.front(), 7) << "the oldest went first";
    EXPECT_EQ(kept.back(), static_cast<int>(sent - 1)) << "the newest stays";
  }
}

// Commands and encoded video refuse past their bound (counted); the
// tools' blocking send waits for room instead and loses nothing.
TEST(CoreQueues, CommandAndVideoQueuesRefusePastTheirBound) {
  auto [vtx, vrx] = make_video_out_channel();
  for (std::size_t i = 0; i < kVideoOutQueue; ++i) ASSERT_EQ(vtx.try_send(EncodedVideoFrame{}), SendResult::Ok);
  EXPECT_EQ(vtx.try_send(EncodedVideoFrame{}), SendResult::Full);
  EXPECT_EQ(vrx.size(), kVideoOutQueue);
  EXPECT_EQ(vrx.dropped(), 1u);

  auto [ctx, crx] = make_command_channel();
  for (std::size_t i = 0; i < kCommandQueue; ++i) ASSERT_EQ(ctx.try_send(cmd::SetStatus{1}), SendResult::Ok);
  EXPECT_EQ(ctx.try_send(cmd::CheckUpdate{}), SendResult::Full);
  auto tool = std::async(std::launch::async, [s = ctx] { return s.send(cmd::Disconnect{}); });
  EXPECT_EQ(tool.wait_for(50ms), std::future_status::timeout) << "the tool's send did not wait for room";
  ASSERT_TRUE(crx.try_recv());
  ASSERT_EQ(tool.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(tool.get());
  EXPECT_EQ(crx.size(), kCommandQueue);
  EXPECT_EQ(crx.dropped(), 1u);
  Received<NetCommand> last;
  while (auto r = crx.try_recv()) last = std::move(r);
  ASSERT_TRUE(last.value);
  EXPECT_TRUE(std::holds_alternative<cmd::Disconnect>(*last.value)) << "the waiting command came last";
}

}  // namespace
}  // namespace net
