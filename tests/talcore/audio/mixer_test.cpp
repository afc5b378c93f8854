// The mixer in virtual time: one pass = begin_pass, the packets of that
// pass, end_pass; the playback callback is played by the test, draining the
// ring by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/base/wire_clock.h"
#include "audio/playback/mixer.h"
#include "opus_fixture.h"

namespace {

using audio::kFrameSamples;
using audio_test::packet;

// Owns everything the mixer is linked to, so a test can act as the playback callback through
// drain() and as the reader of diagnostics through reports(). The mixer gets plain pointers to
// delay and stalled; both are declared before it and so outlive it.
struct MixerRig {
  std::shared_ptr<audio::SampleRing> ring = std::make_shared<audio::SampleRing>(audio::kPlaybackRingSamples);
  std::shared_ptr<state::SharedVoicePrefs> prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
  std::shared_ptr<std::atomic<float>> level = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<audio::DiagnosticsOutbox> outbox = std::make_shared<audio::DiagnosticsOutbox>();
  audio::VoiceDelayBreakdown delay;
  std::atomic<bool> stalled{false};
  std::unique_ptr<audio::Mixer> mixer;
  // voice() picks from these 400 packets by sequence modulo 400, so sequences near the 32-bit
  // limit still find a payload.
  std::vector<std::vector<std::uint8_t>> opus = audio_test::sine_packets(400);

  explicit MixerRig(std::uint64_t start = 1000) {
    mixer = std::make_unique<audio::Mixer>(audio::MixerLinks{ring, prefs, level, outbox, &delay, &stalled, nullptr}, start);
  }
  // Voice packet `seq` of `user`, sent at seq x 20 and received now.
  audio::ReceivedVoicePacket voice(std::uint32_t seq, std::uint64_t now, std::uint64_t user = 7, bool shared = false) {
    // The added 1 keeps the send stamp of sequence 0 from being 0; sequence 5 is stamped 101.
    return packet(user, seq, opus[seq % opus.size()], 1 + seq * 20, audio::clock32(now), shared);
  }
  void pass(std::uint64_t now, std::vector<audio::ReceivedVoicePacket> packets = {}) {
    mixer->begin_pass(now);
    for (auto& p : packets) mixer->on_packet(p, now);
    mixer->end_pass(now);
  }
  std::vector<std::int16_t> drain(std::size_t n = SIZE_MAX) {
    // Sized to what the ring holds, so the default of SIZE_MAX takes everything; a pop that yields
    // nothing gives an empty vector.
    std::vector<std::int16_t> out(std::min(n, ring->size()));
    out.resize(ring->try_pop(out).value_or(0));
    return out;
  }
  std::vector<audio::Diagnostic> reports() {
    std::vector<audio::Diagnostic> out;
    audio::Diagnostic d;
    while (outbox->take(d)) out.push_back(d);
    return out;
  }
};

TEST(Mixer, RepairFollowsTheSequenceGap) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> seqs;
    // plc counts concealed frames and holes those concealed because of a sequence gap. Nothing is
    // played here, so no frame is concealed for being late and the two agree.
    std::uint64_t decoded, plc, holes, fec, duplicates;
  };
  // A packet can carry FEC data for the frame just before it, so the nearest missing frame is
  // recovered and the ones before it are concealed. From 10 to 16 five are missing: 11 to 14 are
  // concealed and 15 comes from packet 16. From 10 to 17 six are missing, which is past the repair
  // limit, so decoding just goes on with 17.
  const Case cases[] = {
      {"10, 11: in order", {10, 11}, 2, 0, 0, 0, 0},
      {"10, 12: one FEC frame", {10, 12}, 2, 0, 0, 1, 0},
      {"10, 16: four concealed, one FEC", {10, 16}, 2, 4, 4, 1, 0},
      {"10, 17: too far, no repair", {10, 17}, 2, 0, 0, 0, 0},
      {"10, 10: duplicate", {10, 10}, 1, 0, 0, 0, 1},
      {"10, 9: older than the last", {10, 9}, 1, 0, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MixerRig rig;
    std::vector<audio::ReceivedVoicePacket> ps;
    for (auto s : c.seqs) ps.push_back(rig.voice(s, 1000));
    rig.mixer->begin_pass(1000);
    for (auto& p : ps) rig.mixer->on_packet(p, 1000);
    const auto& st = rig.mixer->stats();
    EXPECT_EQ(st.received, c.seqs.size());
    EXPECT_EQ(st.decoded, c.decoded);
    EXPECT_EQ(st.plc, c.plc);
    EXPECT_EQ(st.holes, c.holes);
    EXPECT_EQ(st.fec, c.fec);
    EXPECT_EQ(st.duplicates, c.duplicates);
    EXPECT_EQ(st.errors, 0u);
  }
}

TEST(Mixer, BrokenPayloadsCountAsErrors) {
  MixerRig rig;
  rig.mixer->begin_pass(1000);
  rig.mixer->on_packet(packet(7, 1, {}, 20, 1000), 1000);
  // Read as Opus, these bytes announce 63 frames in one packet, far over the 120 ms a packet may
  // hold, so the decoder rejects them.
  rig.mixer->on_packet(packet(7, 2, std::vector<std::uint8_t>(3, 0xFF), 40, 1000), 1000);
  EXPECT_EQ(rig.mixer->stats().errors, 2u);
  EXPECT_EQ(rig.mixer->stats().decoded, 0u);
}

// A backward step of more than a second of frames is a sender that started
// again (or another sender under a handed-out-again id): the stream starts
// afresh and the packet is decoded. Smaller steps stay late or repeated
// packets and are dropped, also right after a restart.
TEST(Mixer, SequenceFarBelowTheLastStartsTheStreamAfresh) {
  std::vector<std::uint32_t> run;  // 500..505
  for (std::uint32_t s = 500; s <= 505; ++s) run.push_back(s);
  // Copies the run each time, so each case built with it begins with six decoded packets and 505
  // as the last sequence.
  auto after_run = [&](std::vector<std::uint32_t> tail) {
    std::vector<std::uint32_t> all = run;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  struct Case {
    const char* what;
    std::vector<std::uint32_t> seqs;
    std::uint64_t decoded, duplicates, restarts;
    std::uint32_t last_seq;
  };
  // The limit is 50 frames of 20 ms: 505 - 455 = 50 is still late, 505 - 454 = 51 restarts the
  // stream. After {0, 1, 2, 0} the distance is measured from the new last sequence, 2, so the
  // final 0 is only two back and dropped, giving 6 + 3 = 9 decoded and one duplicate. At the wrap,
  // 0xFFFFFFFF to 0 is one step forward.
  const Case cases[] = {
      {"started again at 0", after_run({0, 1, 2}), 9, 0, 1, 2},
      {"a step of exactly 50 back is still late", after_run({455}), 6, 1, 0, 505},
      {"51 back: started again", after_run({454}), 7, 0, 1, 454},
      {"a real duplicate after the restart is dropped", after_run({0, 1, 1}), 8, 1, 1, 1},
      {"a small step back after the restart is dropped", after_run({0, 1, 2, 0}), 9, 1, 1, 2},
      {"40 back: late, dropped", after_run({465, 466}), 6, 2, 0, 505},
      {"over the 32-bit wrap: forward, no restart", {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1}, 4, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MixerRig rig;
    rig.mixer->begin_pass(1000);
    for (auto s : c.seqs) rig.mixer->on_packet(rig.voice(s, 1000), 1000);
    const auto& st = rig.mixer->stats();
    EXPECT_EQ(st.received, c.seqs.size());
    EXPECT_EQ(st.decoded, c.decoded);
    EXPECT_EQ(st.duplicates, c.duplicates);
    EXPECT_EQ(st.errors, 0u);
    EXPECT_EQ(rig.mixer->stream_restarts(), c.restarts);
    // A dropped late packet must leave last_seq alone. If 455 replaced 505, the next packet in
    // order, 506, would look like a gap of 50 frames.
    EXPECT_EQ(rig.mixer->stream(audio::stream_key(7, false)).last_seq, c.last_seq);
  }
}

// Each restart is counted; it gets a log line unless another restart's
// line came less than five seconds before, and then the next line tells
// it in its count (a sender jumping back on every packet writes one line
// per five seconds, not one per packet).
TEST(Mixer, AStreamRestartIsCountedOnceAndLoggedAtMostEveryFiveSeconds) {
  MixerRig rig;
  struct Step {
    const char* what;
    std::uint64_t at, user;
    bool shared;
    std::vector<std::uint32_t> seqs;
    std::uint64_t restarts;  // all so far
    std::vector<std::string> lines;
  };
  // The steps share one mixer, so each builds on the last. The time limit is shared by the streams
  // too: user 8's restart at 5999 is 4999 ms after user 7's line at 1000 and stays silent. At 6000
  // the limit has passed, and the count of 3 covers the restarts at 1100, 5999 and 6000.
  const Step steps[] = {
      {"a run, then 0: the first restart, its line", 1000, 7, false, {500, 501, 502, 503, 504, 505, 0}, 1,
       {"[mix] поток #7 (голос) начат заново: номер 0 далеко позади 505 (перезапусков с прошлой строки: 1)"}},
      {"forward, then far back again 100 ms later: counted, no line", 1100, 7, false, {1, 2, 300, 3}, 2, {}},
      {"another sender's restart 1 ms short of five seconds: no line", 5999, 8, true, {900, 100}, 3, {}},
      {"five seconds after the line: a line with the three since", 6000, 7, false, {400, 5}, 4,
       {"[mix] поток #7 (голос) начат заново: номер 5 далеко позади 400 (перезапусков с прошлой строки: 3)"}},
      {"plain voice, late and repeated packets: nothing", 6500, 7, false, {6, 7, 7, 6, 40}, 4, {}},
      {"a lone restart much later: its own line", 20000, 8, true, {101, 950, 150}, 5,
       {"[mix] поток #8 (звук трансляции) начат заново: номер 150 далеко позади 950 (перезапусков с прошлой строки: 1)"}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    rig.mixer->begin_pass(st.at);
    for (auto seq : st.seqs) rig.mixer->on_packet(rig.voice(seq, st.at, st.user, st.shared), st.at);
    EXPECT_EQ(rig.mixer->stream_restarts(), st.restarts);
    std::vector<std::string> lines;
    for (const auto& d : rig.reports())
      if (const auto* r = std::get_if<audio::StreamRestartReport>(&d)) lines.push_back(audio::format_stream_restart_line(*r));
    EXPECT_EQ(lines, st.lines);
  }
}

// After a reconnect the two senders come back under each other's ids with
// sequences that begin again, less than a second below the old ones: the
// session's marker makes the mixer forget both, and every packet of the new
// session is decoded and played; without it they would all be "дубль".
TEST(Mixer, ForgettingAllStreamsTakesTheNextSessionsSequencesFromTheStart) {
  for (const bool marker : {true, false}) {
    SCOPED_TRACE(marker ? "with the session's marker" : "without it");
    MixerRig rig;
    std::uint64_t now = 1000;
    for (std::uint32_t s = 0; s < 40; ++s, now += 20) {
      rig.pass(now, {rig.voice(s, now, 7), rig.voice(s + 5, now, 8)});
      rig.drain();
    }
    const auto before = rig.mixer->totals();
    ASSERT_EQ(before.decoded, 80u);
    ASSERT_EQ(before.duplicates, 0u);
    if (marker) rig.pass(now, {audio::forget_all_streams()});
    EXPECT_EQ(rig.mixer->stream(audio::stream_key(7, false)).exists, !marker);
    EXPECT_EQ(rig.mixer->totals().received, before.received) << "a marker is no packet";
    std::size_t loud = 0;
    for (std::uint32_t s = 0; s < 20; ++s, now += 20) {
      // The ids are swapped: user 8 begins at 0, 44 below the old last sequence, and user 7 at 1,
      // 38 below. Both are within the 50-frame limit, so the restart rule does not help and
      // without the marker they count as duplicates.
      rig.pass(now, {rig.voice(s, now, 8), rig.voice(s + 1, now, 7)});
      for (auto v : rig.drain()) loud += std::abs(v) > 1000;
    }
    const auto after = rig.mixer->totals();
    if (marker) {
      EXPECT_EQ(after.decoded - before.decoded, 40u);
      EXPECT_EQ(after.duplicates, 0u);
      EXPECT_GT(loud, 10 * kFrameSamples) << "the new session's voice is played";
      EXPECT_EQ(rig.mixer->stream(audio::stream_key(8, false)).last_seq, 19u);
    } else {
      EXPECT_EQ(after.decoded - before.decoded, 0u);
      EXPECT_EQ(after.duplicates, 40u);
    }
  }
}

// A member who leaves takes his streams (voice and shared sound) with him;
// the others keep theirs.
TEST(Mixer, ForgettingAUserDropsOnlyHisStreams) {
  MixerRig rig;
  rig.mixer->begin_pass(1000);
  // Ending at 40 keeps a later 0 within the 50-frame limit. From a higher last sequence, such as
  // 60, that 0 would restart user 8's stream instead of being dropped.
  for (std::uint32_t s = 30; s <= 40; ++s) {
    rig.mixer->on_packet(rig.voice(s, 1000, 7), 1000);
    rig.mixer->on_packet(rig.voice(s, 1000, 7, true), 1000);
    rig.mixer->on_packet(rig.voice(s, 1000, 8), 1000);
  }
  rig.mixer->on_packet(audio::forget_user_streams(7), 1000);
  EXPECT_FALSE(rig.mixer->stream(audio::stream_key(7, false)).exists);
  EXPECT_FALSE(rig.mixer->stream(audio::stream_key(7, true)).exists);
  EXPECT_TRUE(rig.mixer->stream(audio::stream_key(8, false)).exists);
  const auto before = rig.mixer->stats();
  rig.mixer->on_packet(rig.voice(0, 1000, 7), 1000);  // someone new under the id
  rig.mixer->on_packet(rig.voice(0, 1000, 8), 1000);  // late or repeated: dropped
  rig.mixer->on_packet(rig.voice(40, 1000, 8), 1000);
  EXPECT_EQ(rig.mixer->stats().decoded - before.decoded, 1u);
  EXPECT_EQ(rig.mixer->stats().duplicates - before.duplicates, 2u);
  EXPECT_EQ(rig.mixer->stream(audio::stream_key(7, false)).last_seq, 0u);
  EXPECT_EQ(rig.mixer->stream(audio::stream_key(8, false)).last_seq, 40u);
}

TEST(Mixer, PrebuffersTwoFramesAndTrimsToThreeAtSixtyMs) {
  MixerRig rig;
  rig.pass(1000, {rig.voice(1, 1000)});
  auto v = rig.mixer->stream(audio::stream_key(7, false));
  EXPECT_EQ(v.queued, 960u);
  EXPECT_FALSE(v.playing);  // needs (3 - 1) x 960 = 1920
  EXPECT_EQ(rig.ring->size(), 0u);

  // The second packet brings the queue to 1920 samples, which meets the threshold, and the same
  // pass starts playing and fills the ring with both frames.
  rig.pass(1020, {rig.voice(2, 1020)});
  v = rig.mixer->stream(audio::stream_key(7, false));
  EXPECT_TRUE(v.playing);
  EXPECT_EQ(rig.ring->size(), 2 * kFrameSamples);  // filled to its base depth

  MixerRig trim;
  trim.mixer->begin_pass(1000);
  for (std::uint32_t s = 1; s <= 5; ++s) trim.mixer->on_packet(trim.voice(s, 1000), 1000);
  // Five frames arrive at once, 4800 samples, but the queue is held to three, 2880, so two are
  // cut.
  EXPECT_EQ(trim.mixer->stream(audio::stream_key(7, false)).queued, 2880u);
  EXPECT_EQ(trim.mixer->stats().cuts, 2u);
}

TEST(Mixer, SilentStreamIsConcealedFiveFramesThenRebuffersAndExpires) {
  MixerRig rig;
  std::uint64_t now = 1000;
  rig.pass(now, {rig.voice(1, now), rig.voice(2, now), rig.voice(3, now)});
  const std::uint64_t last_packet = now;
  const auto key = audio::stream_key(7, false);
  std::uint64_t plc_before = rig.mixer->stats().plc;
  // The callback takes 20 ms per 20 ms; no more packets come.
  int playing_passes = 0;
  for (int i = 0; i < 20; ++i) {
    now += 20;
    // Taking a frame makes room in the ring, so the next pass has to produce another one, from the
    // queue while it lasts and then by concealment.
    rig.drain(kFrameSamples);
    rig.pass(now);
    if (rig.mixer->stream(key).playing) ++playing_passes;
  }
  // Concealment stops after five frames. The stream then leaves the playing state but keeps its
  // entry, so later packets can fill its queue again.
  EXPECT_EQ(rig.mixer->stats().plc - plc_before, 5u);
  EXPECT_FALSE(rig.mixer->stream(key).playing);
  EXPECT_TRUE(rig.mixer->stream(key).exists);
  // Expiry is measured from the last packet, and the limit itself still counts as alive: 10,000 ms
  // keeps the stream, 10,001 removes it.
  rig.pass(last_packet + 10'000);
  EXPECT_TRUE(rig.mixer->stream(key).exists);
  rig.pass(last_packet + 10'001);
  EXPECT_FALSE(rig.mixer->stream(key).exists);
}

TEST(Mixer, LocallyMutedUserIsConsumedButNotHeard) {
  MixerRig rig;
  rig.prefs->set_user_muted(7, true);
  rig.pass(1000, {rig.voice(1, 1000), rig.voice(2, 1000), rig.voice(3, 1000)});
  const auto key = audio::stream_key(7, false);
  // Three frames came in, 2880 samples, and the pass has used one of them. A muted stream's queue
  // keeps moving, so it does not build up old sound that would be heard on unmuting.
  EXPECT_EQ(rig.mixer->stream(key).queued, 1920u);
  // No new packet comes and only 5 ms have gone by, yet with the ring still empty another frame is
  // used: 1920 - 960 = 960.
  rig.pass(1005);
  EXPECT_EQ(rig.mixer->stream(key).queued, 960u);
  EXPECT_EQ(rig.ring->size(), 0u);
  EXPECT_EQ(rig.mixer->stats().output, 0u);
}

TEST(Mixer, SharedSoundIsHeardOnlyWithAStreamVolume) {
  auto first_frame = [](bool shared, std::optional<float> volume) {
    MixerRig rig;
    if (volume) rig.prefs->replace_stream_volumes({{7, *volume}});
    // Two packets are just enough to pass the prebuffer, so an empty result means the sound was
    // held back and not that it was still queueing.
    rig.pass(1000, {rig.voice(1, 1000, 7, shared), rig.voice(2, 1000, 7, shared)});
    return rig.drain(kFrameSamples);
  };
  EXPECT_TRUE(first_frame(true, std::nullopt).empty());
  const auto voice = first_frame(false, std::nullopt);
  const auto shared = first_frame(true, 0.5f);
  ASSERT_EQ(voice.size(), kFrameSamples);
  ASSERT_EQ(shared.size(), kFrameSamples);
  double peak = 0;
  for (std::size_t i = 0; i < kFrameSamples; ++i) {
    EXPECT_NEAR(shared[i], voice[i] * 0.5, 1.0) << i;
    peak = std::max(peak, std::abs(double(voice[i])));
  }
  EXPECT_GT(peak, 1000);  // real audio came out, not silence
}

TEST(Mixer, UnderrunsDeepenTheOutputUpToFourFramesAndDecay) {
  MixerRig rig;
  std::uint64_t now = 1000;
  std::uint32_t seq = 1;
  std::vector<std::uint32_t> logged;
  auto feed = [&] {
    std::vector<audio::ReceivedVoicePacket> ps;
    for (int i = 0; i < 3; ++i) ps.push_back(rig.voice(seq++, now));
    return ps;
  };
  rig.pass(now, feed());  // playing, ring at base depth
  for (int i = 0; i < 5; ++i) {
    now += 20;
    rig.ring->clear();  // the callback took everything: the ring ran dry
    rig.pass(now, feed());
    for (const auto& d : rig.reports())
      if (auto* u = std::get_if<audio::UnderrunReport>(&d)) logged.push_back(u->frames);
  }
  EXPECT_EQ(rig.mixer->stats().underruns, 5u);
  // The base depth is two frames and each of the first four underruns adds one, so the reports
  // read 2 + 1 to 2 + 4. The fifth is counted but finds the extra at its limit of four, so it
  // changes nothing and sends no report.
  EXPECT_EQ(logged, (std::vector<std::uint32_t>{3, 4, 5, 6}));
  EXPECT_EQ(rig.mixer->extra_output_frames(), 4u);
  EXPECT_EQ(audio::format_underrun_line({3}), "[mix] underrun → буфер вывода 3 кадров");

  const std::uint64_t last_underrun = now;
  // One extra frame is given back per 300,000 ms without an underrun. The second step is due
  // 300,000 ms after the first, so 599,999 still shows three. begin_pass() alone does this,
  // without running the output.
  rig.mixer->begin_pass(last_underrun + 299'999);
  EXPECT_EQ(rig.mixer->extra_output_frames(), 4u);
  rig.mixer->begin_pass(last_underrun + 300'000);
  EXPECT_EQ(rig.mixer->extra_output_frames(), 3u);
  rig.mixer->begin_pass(last_underrun + 599'999);
  EXPECT_EQ(rig.mixer->extra_output_frames(), 3u);
  rig.mixer->begin_pass(last_underrun + 600'000);
  EXPECT_EQ(rig.mixer->extra_output_frames(), 2u);
}

TEST(Mixer, OutputThatIsNotDrainedRaisesTheStallFlagAfterTwoWindows) {
  MixerRig rig(0);
  std::vector<audio::OutputStalledReport> stalls;
  std::uint32_t seq = 1;
  for (std::uint64_t now = 20; now <= 9'000; now += 20) {
    rig.pass(now, {rig.voice(seq++, now)});  // nobody drains the ring
    for (const auto& d : rig.reports())
      if (auto* s = std::get_if<audio::OutputStalledReport>(&d)) stalls.push_back(*s);
  }
  // Window 1 (to 3 s) had output; windows 2 and 3 had none.
  ASSERT_EQ(stalls.size(), 1u);
  EXPECT_EQ(stalls[0].windows, 2u);
  // 150 is one window's worth, 3000 / 20, not the total for the two idle windows.
  EXPECT_EQ(stalls[0].received, 150u);
  EXPECT_TRUE(rig.stalled.exchange(false));
  EXPECT_EQ(audio::format_output_stalled_line(stalls[0]),
            "[mix] вывод не забирает буфер 2 окна подряд (принято=150, выдано=0) — прошу перестроить стрим");
}

TEST(Mixer, DeafenedEmptiesQueuesAndFadesTheLevel) {
  MixerRig rig;
  rig.pass(1000, {rig.voice(1, 1000), rig.voice(2, 1000), rig.voice(3, 1000)});
  const float before = rig.mixer->output_level();
  ASSERT_GT(before, 100.0f);
  rig.prefs->set(&state::VoicePrefs::deafened, true);
  rig.drain();
  rig.pass(1020, {rig.voice(4, 1020)});
  EXPECT_EQ(rig.mixer->stream(audio::stream_key(7, false)).queued, 0u);
  EXPECT_FALSE(rig.mixer->stream(audio::stream_key(7, false)).playing);
  EXPECT_EQ(rig.ring->size(), 0u);
  // One deafened pass takes the level to 0.7 of what it was, so it sinks over several passes
  // rather than dropping to zero.
  EXPECT_FLOAT_EQ(rig.level->load(), before * 0.7f);
  EXPECT_EQ(rig.mixer->stats().decoded, 4u);  // still decoded and timed
}

TEST(Mixer, StatisticsWindowPublishesTheDelayAndLogsTheFirstLine) {
  MixerRig rig(0);
  std::vector<audio::MixReport> mix;
  std::uint32_t seq = 1;
  for (std::uint64_t now = 20; now <= 3'000; now += 20) {
    // One frame out for each frame in keeps the ring steady, so no underrun or stall gives the
    // later window a reason to log.
    rig.drain(kFrameSamples);
    rig.pass(now, {rig.voice(seq++, now)});
    for (const auto& d : rig.reports())
      if (auto* m = std::get_if<audio::MixReport>(&d)) mix.push_back(*m);
  }
  ASSERT_EQ(mix.size(), 1u);
  const auto& r = mix[0];
  EXPECT_TRUE(r.log);
  EXPECT_TRUE(r.telemetry);
  EXPECT_TRUE(r.with_delay);
  EXPECT_EQ(r.stats.received, 150u);
  EXPECT_EQ(r.stream_count, 1u);
  EXPECT_EQ(r.out, 40u);
  // The sum uses the measured fill; the buffer target is shown in the log line but is not part of
  // it.
  EXPECT_EQ(r.total, r.avg + r.out + r.fill + 20);
  EXPECT_EQ(rig.delay.total.load(), r.total);
  EXPECT_NE(rig.delay.published_at.load(), 0u);
  // Steady and quiet: the next window logs nothing.
  for (std::uint64_t now = 3'020; now <= 6'000; now += 20) {
    rig.drain(kFrameSamples);
    rig.pass(now, {rig.voice(seq++, now)});
  }
  // A report may still be posted for the second window, for telemetry, so its log flag is what
  // counts.
  bool logged = false;
  for (const auto& d : rig.reports())
    if (auto* m = std::get_if<audio::MixReport>(&d)) logged = logged || m->log;
  EXPECT_FALSE(logged);
}

TEST(Mixer, StreamsBeyondTheSlotsAreDroppedAndCounted) {
  MixerRig rig;
  rig.mixer->begin_pass(1000);
  for (std::uint64_t user = 1; user <= audio::kMaxStreams + 2; ++user)
    rig.mixer->on_packet(rig.voice(1, 1000, user), 1000);
  EXPECT_EQ(rig.mixer->streams_full_drops(), 2u);
  EXPECT_TRUE(rig.mixer->stream(audio::stream_key(audio::kMaxStreams, false)).exists);
  EXPECT_FALSE(rig.mixer->stream(audio::stream_key(audio::kMaxStreams + 1, false)).exists);
  EXPECT_EQ(rig.outbox->take_packets_without_slot(), 2u);
  // A user's shared sound is a stream of its own.
  MixerRig two;
  two.mixer->begin_pass(1000);
  // Same user and same sequence: were the shared flag not part of the key, the second packet would
  // count as a duplicate.
  two.mixer->on_packet(two.voice(1, 1000, 5, false), 1000);
  two.mixer->on_packet(two.voice(1, 1000, 5, true), 1000);
  EXPECT_EQ(two.mixer->stats().duplicates, 0u);
  EXPECT_TRUE(two.mixer->stream(audio::stream_key(5, true)).exists);
}

TEST(MixReport, LinesReadAsTheLogExpects) {
  audio::MixReport r;
  r.marker = audio::MixMarker::Break;
  r.stats.received = 150;
  r.stats.decoded = 149;
  r.stats.errors = 1;
  r.stats.duplicates = 2;
  r.stats.plc = 3;
  r.stats.late = 1;
  r.stats.holes = 2;
  r.stats.fec = 4;
  r.stats.cuts = 5;
  r.stats.underruns = 6;
  r.stats.output = 148;
  r.stream_count = 2;
  // Sets how many entries of queue_frames are printed, here [3, 0]; the second shows that an empty
  // queue is still listed.
  r.listed = 2;
  r.queue_frames[0] = 3;
  r.queue_frames[1] = 0;
  r.out = 40;
  EXPECT_EQ(audio::format_mix_line(r),
            "[mix] СРЫВ потоков=2 принято=150 декод=149 ошибок=1 дубль=2 plc=3(опоздали 1) fec=4 срезок=5 "
            "underrun=6 выдано=148 очереди(кадры)=[3, 0]");
  // This line splits plc into late and holes, 1 + 2 = 3, where the log line gives only the late
  // part. The duplicate count appears in it only with the delay figures.
  EXPECT_EQ(audio::format_mix_telemetry(r),
            "ТЕЛ-ГОЛОС-СТАТ: СРЫВ очередей=2 underrun=6 ошибок=1 plc=3 (опоздали=1 дыры=2) fec=4 срезок=5 вывод=40мс");
  r.with_delay = true;
  r.marker = audio::MixMarker::Late;
  r.avg = 12;
  r.p95max = 30;
  r.tmax = 60;
  r.fill = 44;
  // 12 + 44 + 40 + 20 = 116, the same sum that the statistics window test checks.
  r.total = 116;
  r.stamped = 1;
  r.timed = 2;
  EXPECT_EQ(audio::format_mix_line(r),
            "[mix] ОПОЗДАНИЯ потоков=2 принято=150 декод=149 ошибок=1 дубль=2 plc=3(опоздали 1) fec=4 срезок=5 "
            "underrun=6 выдано=148 очереди(кадры)=[3, 0] | опоздание=12/30мс(ср/95) буфер_цель=60мс "
            "буфер_факт=44мс вывод=40мс ИТОГО≈116мс (с меткой 1/2)");
  EXPECT_EQ(audio::format_mix_telemetry(r),
            "ТЕЛ-ГОЛОС-СТАТ: ОПОЗДАНИЯ очередей=2 underrun=6 ошибок=1 plc=3 (опоздали=1 дыры=2) fec=4 дубль=2 "
            "срезок=5 сеть=12/30мс буфер=60/44мс вывод=40мс итого=116мс");
}

}  // namespace
