// Reassembly and loss levels in virtual time: each case is a script of
// fragments at given virtual times and the frames, drops and notes that
// must come out of it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media_test_env.h"
#include "net/media/video_frag.h"

namespace net {
namespace {

using namespace std::chrono_literals;

// The bytes of piece `idx` of frame `seq`: distinct per frame and index, so
// a frame assembled in the wrong order or from the wrong pieces shows.
std::vector<std::uint8_t> piece(std::uint32_t seq, std::uint16_t idx) {
  // Both bytes of the index are included, so piece 256 cannot pass for piece 0. Piece 1 of frame
  // 2, for example, is 2, 0, 1, 0, 0x5A.
  return {static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(seq >> 24), static_cast<std::uint8_t>(idx),
          static_cast<std::uint8_t>(idx >> 8), 0x5A};
}

// One step of a script. The defaults describe an ordinary accepted fragment, so a row spells out
// the later fields only where they matter.
struct Frag {
  int at_ms;  // virtual time since the start of the case
  std::uint32_t seq;
  std::uint16_t idx;
  std::uint16_t count;
  bool key = false;
  std::uint8_t codec = 1;
  bool accepted = true;  // what push_fragment must answer
  int frames_so_far = -1;  // frames delivered after this step (-1: not checked)
};

// A script with its expected outcome. An empty note means no frame was given up; an empty last
// means that nothing was delivered or given up, so the reassembler has no position yet.
struct ReassemblyCase {
  const char* name;
  std::vector<Frag> steps;
  std::vector<std::uint32_t> delivered;  // in queue order
  std::uint64_t dropped = 0;
  std::optional<std::string> note;       // the first given-up frame
  std::optional<std::uint32_t> last;     // `last` after the script
};
void PrintTo(const ReassemblyCase& c, std::ostream* os) { *os << c.name; }

// Sends pieces 0 to 20 of a 100-piece frame, one every 100 ms. The frame is never silent for 150
// ms, so only the limit on its total age can end it. A one-piece frame at the given time then
// triggers the check: at 2000 ms the old frame stays, at 2001 ms it is given up with 21 of 100
// pieces.
std::vector<Frag> fresh_for_two_seconds(int final_at_ms) {
  std::vector<Frag> s;
  for (int t = 0, i = 0; t <= 2000; t += 100, ++i) s.push_back({t, 1, static_cast<std::uint16_t>(i), 100});
  s.push_back({final_at_ms, 2, 0, 1});
  return s;
}

std::vector<Frag> push_out_complete() {
  // Frame 0 is delivered at once and fixes the position, which makes the missing frame 1 a real
  // gap and not merely an unknown beginning.
  std::vector<Frag> s{{0, 0, 0, 1}};
  for (std::uint32_t f = 2; f <= 26; ++f) s.push_back({0, f, 0, 1});  // frame 1 never comes
  s.push_back({5, 1, 0, 1, false, 1, false});                        // ...and is late when it does
  return s;
}

// The matching result: frame 1 is skipped, and since no piece of it had arrived by then, it does
// not count as dropped.
std::vector<std::uint32_t> zero_then_two_to_26() {
  std::vector<std::uint32_t> v{0};
  for (std::uint32_t f = 2; f <= 26; ++f) v.push_back(f);
  return v;
}

// Twenty-five frames with one of two pieces each. The arrival of the 25th gives up frame 1 alone;
// the other 24 stay pending and nothing is delivered.
std::vector<Frag> push_out_incomplete() {
  std::vector<Frag> s;
  for (std::uint32_t f = 1; f <= 25; ++f) s.push_back({0, f, 0, 2});
  return s;
}

// The time rules are tested on both sides of their limit. Behind the missing frame 9, frame 10 is
// complete at 10 ms; it still waits at 160 ms, after exactly 150, and goes out at 161. Frame 7,
// silent since 0 ms, survives at 150 ms and is given up at 151, which also frees frame 8 and the
// just completed 9.
const std::vector<ReassemblyCase>& reassembly_cases() {
  // A frame 256 numbers behind (44 after 300) is taken as a sender that started over: the pending
  // frame 302 is thrown away without counting as dropped. At 255 behind (45) it is just late and
  // is refused. A repeated piece, or one whose index lies beyond the count, is still answered with
  // true; one whose count, codec or key flag contradicts its frame is answered with false and
  // leaves that frame intact.
  static const std::vector<ReassemblyCase> cases = {
      {"PiecesOutOfOrderAndRepeatsStillComplete",
       {{0, 1, 2, 3}, {0, 1, 0, 3}, {0, 1, 0, 3}, {0, 1, 1, 3}, {1, 2, 0, 1}},
       {1, 2}, 0, std::nullopt, 2},
      {"IndexBeyondCountIsReleasedButTheFrameGoesOn",
       {{0, 1, 5, 2}, {0, 1, 0, 2}, {0, 1, 1, 2}},
       {1}, 0, std::nullopt, 1},
      {"CompleteFrameBehindAGapWaitsMoreThan150Ms",
       {{0, 8, 0, 1}, {10, 10, 0, 2}, {10, 10, 1, 2, false, 1, true, 1}, {160, 11, 0, 2, false, 1, true, 1},
        {161, 12, 0, 2, false, 1, true, 2}, {170, 9, 0, 1, false, 1, false}},
       {8, 10}, 0, std::nullopt, 10},
      {"IncompleteFirstFrameSilentFor150MsIsGivenUp",
       {{0, 7, 0, 8}, {0, 7, 1, 8}, {0, 7, 3, 8}, {0, 7, 7, 8}, {0, 8, 0, 1}, {150, 9, 0, 2, false, 1, true, 0},
        {151, 9, 1, 2, false, 1, true, 2}},
       {8, 9}, 1, "кадр#7 4/8 дельта дыры[2,4-6]", 9},
      {"SixHolesListFourRangesAndAnEllipsis",
       {{0, 3, 0, 12, true}, {0, 3, 2, 12, true}, {0, 3, 4, 12, true}, {0, 3, 6, 12, true}, {0, 3, 8, 12, true},
        {0, 3, 10, 12, true}, {200, 4, 0, 1}},
       {4}, 1, "кадр#3 6/12 КЛЮЧ дыры[1,3,5,7]…", 4},
      {"FreshIncompleteFrameStaysForTwoSeconds", fresh_for_two_seconds(2000), {}, 0, std::nullopt, std::nullopt},
      {"FreshIncompleteFrameIsGivenUpAfterTwoSeconds", fresh_for_two_seconds(2001), {2}, 1,
       "кадр#1 21/100 дельта дыры[21-99]", 2},
      {"TwentyFifthPendingFramePushesTheFirstOutAndTheRestFollow", push_out_complete(), zero_then_two_to_26(), 0,
       std::nullopt, 26},
      {"TwentyFifthPendingFrameGivesUpAnIncompleteFirst", push_out_incomplete(), {}, 1, "кадр#1 1/2 дельта дыры[1]", 1},
      {"FrameFar256BehindRestartsAndDiscardsPendingUncounted",
       {{0, 300, 0, 1}, {0, 302, 0, 2}, {0, 44, 0, 1}},
       {300, 44}, 0, std::nullopt, 44},
      {"Frame255BehindIsALateFragment", {{0, 300, 0, 1}, {0, 45, 0, 1, false, 1, false}}, {300}, 0, std::nullopt, 300},
      {"CountCodecOrKeyFlagContradictingTheFrameIsRefused",
       {{0, 5, 0, 3}, {0, 5, 1, 4, false, 1, false}, {0, 5, 1, 3, false, 2, false}, {0, 5, 1, 3, true, 1, false},
        {0, 5, 1, 3}, {0, 5, 2, 3}},
       {5}, 0, std::nullopt, 5},
      {"SequenceNumbersWrap", {{0, 0xFFFF'FFFFu, 0, 1}, {0, 0, 0, 1}}, {0xFFFF'FFFFu, 0}, 0, std::nullopt, 0},
  };
  return cases;
}

class Reassembly : public ::testing::TestWithParam<ReassemblyCase> {};

// Plays the script against the virtual clock, then drains the queue and compares order, contents,
// counters and the final position.
TEST_P(Reassembly, Script) {
  const ReassemblyCase& c = GetParam();
  test::MediaEnvFixture fx;
  MediaRxEnv env = fx.env();
  VideoRxStats stats(env, env.mono->now());
  // Room for 64 frames, while the longest script delivers 26, so a full queue cannot influence
  // these cases.
  auto [tx, rx] = make_channel<ReceivedVideoFrame>(64);
  const MonoTime t0 = fx.clock->mono_now();
  VideoReassembler r(t0);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Frag& s = c.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " frame " << s.seq << " piece " << s.idx);
    // Time moves before the fragment is pushed, because the waiting limits are checked while a
    // fragment is being handled; no timer runs between steps.
    fx.clock->advance_to(t0 + std::chrono::milliseconds(s.at_ms));
    VideoFragment f{piece(s.seq, s.idx), 77, s.seq, s.idx, s.count, 1, s.key, s.codec, 2};
    EXPECT_EQ(r.push_fragment(std::move(f), tx, stats, *env.mono), s.accepted);
    // Checked right after the step, to pin down which fragment released the frames. The totals at
    // the end could not tell 160 ms from 161.
    if (s.frames_so_far >= 0) { EXPECT_EQ(stats.frames, static_cast<std::uint64_t>(s.frames_so_far)); }
  }
  std::vector<std::uint32_t> got;
  // try_recv does not wait, so the loop ends at the first empty answer.
  while (auto f = rx.try_recv().value) {
    got.push_back(f->frame_seq);
    EXPECT_EQ(f->user_id, 77u);
    EXPECT_EQ(f->kind, 1);
    EXPECT_EQ(f->rot, 2);
    std::vector<std::uint8_t> want;
    // The piece count comes from accepted fragments alone. In the row with contradicting fields a
    // refused fragment claims 4 pieces for a frame of 3.
    std::uint16_t n = 0;
    for (const Frag& s : c.steps)
      if (s.seq == f->frame_seq && s.accepted) n = s.count;
    // Builds the expected frame in index order with each piece once, whatever order or repeats the
    // script used.
    for (std::uint16_t i = 0; i < n; ++i) {
      auto p = piece(f->frame_seq, i);
      want.insert(want.end(), p.begin(), p.end());
    }
    EXPECT_EQ(f->data, want) << "frame " << f->frame_seq;
  }
  EXPECT_EQ(got, c.delivered);
  EXPECT_EQ(stats.frames, c.delivered.size());
  EXPECT_EQ(stats.dropped, c.dropped);
  EXPECT_EQ(stats.incomplete_note, c.note);
  EXPECT_EQ(r.last, c.last);
  // Reaching the push-out size makes the first frame leave, so at most one fewer may remain
  // between calls.
  EXPECT_LE(r.pending.size(), VideoReassembler::kPushOut - 1);
}

INSTANTIATE_TEST_SUITE_P(VideoReassembler, Reassembly, ::testing::ValuesIn(reassembly_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The receiving thread must not be held up by a slow decoder: a frame that finds no room is lost,
// yet it counts as assembled and the position moves past it.
TEST(VideoReassembler, FrameRefusedByAFullQueueStillCountsAndMovesOn) {
  test::MediaEnvFixture fx;
  MediaRxEnv env = fx.env();
  VideoRxStats stats(env, env.mono->now());
  auto [tx, rx] = make_channel<ReceivedVideoFrame>(2);
  VideoReassembler r(fx.clock->mono_now());
  for (std::uint32_t f = 1; f <= 3; ++f) EXPECT_TRUE(r.push_fragment({piece(f, 0), 9, f, 0, 1}, tx, stats, *env.mono));
  EXPECT_EQ(stats.frames, 3u);
  // Frames 1 and 2 filled the queue; frame 3 was counted but not stored.
  EXPECT_EQ(rx.size(), 2u);
  EXPECT_EQ(r.last, 3u);
  rx.reset();  // the decode thread is gone: still no waiting, still counted
  EXPECT_TRUE(r.push_fragment({piece(4, 0), 9, 4, 0, 1}, tx, stats, *env.mono));
  EXPECT_EQ(stats.frames, 4u);
}

// ------------------------------------------------------------ loss levels

struct LossCase {
  const char* name;
  std::uint64_t threshold_before;  // the late-gap threshold the window runs with
  std::vector<int> gaps_ms;        // between consecutive video arrivals
  std::uint64_t frames;            // delivered in the window
  int window_ms;                   // when the window closes (at least 3,000)
  std::uint8_t level;
  std::uint64_t max_gap;
  std::uint32_t late;
  std::uint64_t threshold_after;
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

// A gap counts as late from the threshold upwards: with 50, the row starting at 49 has four late
// gaps and gets level 0, the one starting at 50 has five and gets 15. Level 25 begins at 800 ms
// for threshold 50 and at 1600 ms for 400. A gap of 3000 ms or more is left out altogether, as a
// stream that stopped and not one that stuttered.
const std::vector<LossCase>& loss_cases() {
  // The next threshold is twice the average frame interval, between 50 and 2000 ms: 90 frames in
  // 3000 ms give 2 × 33 = 66, 10 give 600, and one frame in 3500 ms would give 7000 but is capped.
  // A window without frames goes back to 50.
  static const std::vector<LossCase> cases = {
      {"Gap800At50IsLevel25", 50, {800}, 0, 3000, 25, 800, 1, 50},
      {"Gap799At50IsLevel15", 50, {799}, 0, 3000, 15, 799, 1, 50},
      {"Gap299WithFiveLateGapsIsLevel15", 50, {50, 50, 50, 50, 299}, 0, 3000, 15, 299, 5, 50},
      {"Gap299WithFourLateGapsIsLevel0", 50, {49, 50, 50, 50, 299}, 0, 3000, 0, 299, 4, 50},
      {"Gap2999Counts", 50, {2999}, 0, 3000, 25, 2999, 1, 50},
      {"Gap3000IsIgnored", 50, {3000}, 0, 3000, 0, 0, 0, 50},
      {"Threshold400Gap1600IsLevel25", 400, {1600}, 0, 3000, 25, 1600, 1, 50},
      {"Threshold400Gap1599IsLevel15", 400, {1599}, 0, 3000, 15, 1599, 1, 50},
      {"Threshold400Gap599IsLevel0", 400, {599}, 0, 3000, 0, 599, 1, 50},
      {"NinetyFramesIn3000MsGiveThreshold66", 50, {33}, 90, 3000, 0, 33, 0, 66},
      {"TenFramesIn3000MsGiveThreshold600", 50, {40}, 10, 3000, 0, 40, 0, 600},
      {"OneFrameIn3500MsIsCappedAt2000", 50, {40}, 1, 3500, 0, 40, 0, 2000},
  };
  return cases;
}

class LossLevel : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossLevel, Window) {
  const LossCase& c = GetParam();
  test::MediaEnvFixture fx;
  MediaRxEnv env = fx.env();
  const MonoTime t0 = fx.clock->mono_now();
  VideoRxStats stats(env, t0);
  stats.gap_threshold = c.threshold_before;
  // The first arrival has nothing to be measured against; it only sets the starting point for the
  // listed gaps.
  stats.on_arrival(t0);
  for (int g : c.gaps_ms) {
    fx.clock->advance(std::chrono::milliseconds(g));
    stats.on_arrival(fx.clock->mono_now());
  }
  // Read before the window is closed, since closing it resets these values.
  EXPECT_EQ(stats.max_gap, c.max_gap);
  EXPECT_EQ(stats.late_gaps, c.late);
  // Set by hand, as no frames are assembled here; closing the window derives the next threshold
  // from it.
  stats.frames = c.frames;
  fx.clock->advance_to(t0 + std::chrono::milliseconds(c.window_ms));
  ASSERT_TRUE(stats.window_due(fx.clock->mono_now()));
  stats.close_window(fx.clock->mono_now());
  // Windows are timed by the monotonic clock, but the loss record is stamped and read in
  // wall-clock milliseconds.
  EXPECT_EQ(fx.loss.read(wall_ms(fx.clock->wall())), c.level);
  EXPECT_EQ(stats.gap_threshold, c.threshold_after);
  EXPECT_EQ(stats.fragments, 0u);
  EXPECT_EQ(stats.max_gap, 0u);
  // The next window begins at the moment of closing, not at a multiple of 3 seconds, so a late
  // close does not shorten it.
  EXPECT_EQ(stats.window_start, fx.clock->mono_now());
}

INSTANTIATE_TEST_SUITE_P(VideoRxStats, LossLevel, ::testing::ValuesIn(loss_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive: 2999 ms is too early, 3000 ms is due.
TEST(VideoRxStats, WindowIsDueAfterThreeWholeSeconds) {
  test::MediaEnvFixture fx;
  MediaRxEnv env = fx.env();
  VideoRxStats stats(env, fx.clock->mono_now());
  fx.clock->advance(2999ms);
  EXPECT_FALSE(stats.window_due(fx.clock->mono_now()));
  fx.clock->advance(1ms);
  EXPECT_TRUE(stats.window_due(fx.clock->mono_now()));
}

TEST(VideoRxStats, LineOnFirstWindowOnTroubleAndOncePerMinuteOtherwise) {
  test::MediaEnvFixture fx;
  MediaRxEnv env = fx.env();
  VideoRxStats stats(env, fx.clock->mono_now());
  // One window of 3 s from now, with a video datagram every 40 ms (or none).
  auto window = [&](bool video, std::uint64_t frames, std::uint64_t dropped, std::optional<std::string> note) {
    const MonoTime end = fx.clock->mono_now() + 3s;
    // Arrivals at 0, 40, ... 2960 ms make 75 datagrams. The next window starts at 3000, again 40
    // ms after the last one, so no long gap appears between windows.
    for (MonoTime t = fx.clock->mono_now(); video && t < end; t += 40ms) {
      fx.clock->advance_to(t);
      stats.on_arrival(t);
    }
    // The counters are overwritten just before closing, so each call decides for itself whether
    // the window looks healthy or troubled.
    stats.frames = frames;
    stats.dropped = dropped;
    stats.incomplete_note = std::move(note);
    fx.clock->advance_to(end);
    stats.close_window(end);
  };
  // A healthy first window: written, with the averages rounded down.
  stats.decrypt_time_ns = 7'500'999;   // over 75 fragments: 100 µs
  stats.assembly_time_ns = 3'000'000;  // over 1 frame
  window(true, 1, 0, std::nullopt);
  ASSERT_EQ(fx.lines->log.size(), 1u);
  EXPECT_EQ(fx.lines->log[0],
            "[video-rx] фрагментов=75 собрано_кадров=1 брошено=0 дешифр_ошибок=0 дешифр=100мкс/фрагм сборка=3000мкс/кадр "
            "макс_пауза=40мс пауз≥50мс=0");
  // Healthy again within a minute: nothing.
  window(true, 1, 0, std::nullopt);
  EXPECT_EQ(fx.lines->log.size(), 1u);
  // Troubled: written at once, with the note of the first given-up frame.
  window(true, 1, 1, "кадр#7 4/8 дельта дыры[2,4-6]");
  ASSERT_EQ(fx.lines->log.size(), 2u);
  EXPECT_TRUE(fx.lines->log[1].ends_with(" неполный: кадр#7 4/8 дельта дыры[2,4-6]")) << fx.lines->log[1];
  // Closing the window uses up the note, which leaves room for the first given-up frame of the
  // next one.
  EXPECT_FALSE(stats.incomplete_note.has_value());
  // A window without video: no line, the loss record untouched.
  fx.loss.record(15, wall_ms(fx.clock->wall()));
  window(false, 0, 0, std::nullopt);
  EXPECT_EQ(fx.lines->log.size(), 2u);
  // The level recorded 3 seconds earlier is still valid. Had the window without video recorded a
  // level of its own, 15 would have been replaced by 0.
  EXPECT_EQ(fx.loss.read(wall_ms(fx.clock->wall())), 15);
  // Healthy, 60 s after the last line: written again, without a tail.
  fx.clock->advance(60s);
  // Its first datagram comes 63,040 ms after the previous one. Gaps that long are ignored, so the
  // window still counts as healthy and its line is due to the elapsed minute alone.
  window(true, 1, 0, std::nullopt);
  ASSERT_EQ(fx.lines->log.size(), 3u);
  EXPECT_EQ(fx.lines->log[2].find("неполный"), std::string::npos);
}

// A level is valid for less than 7000 ms: at 6,999 it still reads 25, at 7,000 it reads 0. Reading
// does not erase it, which is why the last check can find it again.
TEST(RxLossRecord, LevelHoldsFor7SecondsAndSurvivesAClockSetBack) {
  RxLossRecord rec;
  EXPECT_EQ(rec.read(1'000'000), 0);  // nothing recorded yet
  rec.record(25, 1'000'000);
  EXPECT_EQ(rec.read(1'000'000 + 6'999), 25);
  EXPECT_EQ(rec.read(1'000'000 + 7'000), 0);
  // The reading time lies 1000 ms before the record. A plain unsigned subtraction would wrap to a
  // huge age and lose the level, so a negative age has to count as 0.
  EXPECT_EQ(rec.read(999'000), 25);  // the record lies ahead: age 0
}

}  // namespace
}  // namespace net
