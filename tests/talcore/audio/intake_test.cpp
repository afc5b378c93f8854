// The playback ring's drain wake-ups taken over by a receiver (the
// network side's hold on the mixer's pace): who is woken by a drain, when
// the filler is woken, and what the receiver's descriptor says.

#include "audio/playback/intake.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <memory>

namespace {

// The descriptor has something to read now.
bool descriptor_rang(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// One playback request: samples put in, then taken the way the callback takes them.
void drain_once(audio::SampleRing& ring) {
  const std::array<std::int16_t, 4> in{1, 2, 3, 4};
  ring.push(in);
  std::array<std::int16_t, 4> out{};
  ASSERT_EQ(ring.try_pop(out), std::optional<std::size_t>(4));
}

TEST(MixerIntake, HeldDrainsRingTheReceiverAndTheFillerWaitsForItsPassOn) {
  auto ring = std::make_shared<audio::SampleRing>(64);
  audio::MixerIntake intake(ring);
  ring->watch_drain(true);
  ASSERT_TRUE(intake.take());
  EXPECT_FALSE(intake.take());  // one receiver at a time
  EXPECT_FALSE(descriptor_rang(intake.event_fd()));

  const std::uint32_t before = ring->drained().seen();
  drain_once(*ring);
  EXPECT_TRUE(descriptor_rang(intake.event_fd()));
  EXPECT_EQ(ring->drained().seen(), before) << "the filler was woken before the receiver handed over";
  intake.clear_event();
  EXPECT_FALSE(descriptor_rang(intake.event_fd()));
  intake.pass_on();
  EXPECT_NE(ring->drained().seen(), before);

  // A pass-on with no drain waiting wakes nobody.
  const std::uint32_t passed = ring->drained().seen();
  intake.pass_on();
  EXPECT_EQ(ring->drained().seen(), passed);
  EXPECT_EQ(ring->drains_forwarded(), 1u);
}

TEST(MixerIntake, ADrainThatFindsThePreviousOneNotPassedOnWakesTheFillerItself) {
  auto ring = std::make_shared<audio::SampleRing>(64);
  audio::MixerIntake intake(ring);
  ring->watch_drain(true);
  ASSERT_TRUE(intake.take());
  const std::uint32_t before = ring->drained().seen();
  drain_once(*ring);
  EXPECT_EQ(ring->drained().seen(), before);
  drain_once(*ring);  // the receiver is stalled
  EXPECT_NE(ring->drained().seen(), before);
  EXPECT_TRUE(descriptor_rang(intake.event_fd()));
}

TEST(MixerIntake, TheFillersWishForEachPacketRingsTheReceiverOnlyWhenItStarts) {
  auto ring = std::make_shared<audio::SampleRing>(64);
  audio::MixerIntake intake(ring);
  EXPECT_TRUE(intake.mixer_waits());  // a new ring's filler waits for packets
  ring->set_filler_waits(true);        // no change before anyone holds it
  ASSERT_TRUE(intake.take());
  EXPECT_FALSE(descriptor_rang(intake.event_fd()));
  ring->set_filler_waits(false);
  EXPECT_FALSE(intake.mixer_waits());
  EXPECT_FALSE(descriptor_rang(intake.event_fd()));
  ring->set_filler_waits(true);
  EXPECT_TRUE(intake.mixer_waits());
  EXPECT_TRUE(descriptor_rang(intake.event_fd()));
  intake.clear_event();
  ring->set_filler_waits(true);  // still wanting: no new ring
  EXPECT_FALSE(descriptor_rang(intake.event_fd()));
}

TEST(MixerIntake, ReleasedOrNeverTakenDrainsWakeTheFillerDirectly) {
  auto ring = std::make_shared<audio::SampleRing>(64);
  audio::MixerIntake intake(ring);
  ring->watch_drain(true);
  std::uint32_t before = ring->drained().seen();
  drain_once(*ring);
  EXPECT_NE(ring->drained().seen(), before);
  EXPECT_FALSE(descriptor_rang(intake.event_fd()));

  ASSERT_TRUE(intake.take());
  drain_once(*ring);
  intake.clear_event();
  before = ring->drained().seen();
  intake.release();  // wakes the filler: the drain it held is its own again
  EXPECT_NE(ring->drained().seen(), before);
  before = ring->drained().seen();
  drain_once(*ring);
  EXPECT_NE(ring->drained().seen(), before);
  EXPECT_FALSE(descriptor_rang(intake.event_fd()));
  EXPECT_TRUE(intake.take());  // free for the next receiver
}

TEST(MixerIntake, UnwatchedDrainsRingNobody) {
  auto ring = std::make_shared<audio::SampleRing>(64);
  audio::MixerIntake intake(ring);
  ASSERT_TRUE(intake.take());
  const std::uint32_t before = ring->drained().seen();
  drain_once(*ring);  // an idle mixer does not watch
  EXPECT_EQ(ring->drained().seen(), before);
  EXPECT_FALSE(descriptor_rang(intake.event_fd()));
}

}  // namespace
