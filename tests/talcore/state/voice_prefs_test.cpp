/*
 * Checks how the voice preferences are filled from the saved settings, the small rules that the
 * audio code applies to them, and the shared block that several threads use at once. The clip
 * tests follow one cycle: a clip is installed, read_playback hands it out, mix_voice_clip adds it
 * to an output buffer and returns the new position, and finish_playback stores that position under
 * the same message id. A position that reaches the clip's size empties the slot.
 */
#include "state/settings/voice_prefs.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using state::SharedVoicePrefs;
using state::VoicePrefs;

state::Settings base_settings() {
  state::Settings s;  // the struct's own defaults; no environment needed
  s.nickname = "n";
  return s;
}

TEST(VoicePrefs, FromDefaultSettingsStartsOffAirWithEmptyState) {
  VoicePrefs p = VoicePrefs::from_settings(base_settings());
  EXPECT_FALSE(p.voice_active);
  EXPECT_FALSE(p.muted);
  EXPECT_FALSE(p.deafened);
  EXPECT_TRUE(p.video_active);
  EXPECT_EQ(p.playback_frames, 2u);
  EXPECT_TRUE(p.user_volumes.empty());
  EXPECT_TRUE(p.muted_users.empty());
  EXPECT_TRUE(p.stream_volumes.empty());
  EXPECT_FALSE(p.voice_clip.has_value());
  EXPECT_EQ(p.spoke_off_air_ms, 0u);
}

TEST(VoicePrefs, CopiesTheFourteenSettingsAndNothingElse) {
  state::Settings s = base_settings();
  s.master_volume = 0.5f;
  s.beep_volume = 0.1f;
  s.mic_gain = 2.0f;
  s.vox_threshold = 0.2f;
  s.vox_hangover_ms = 300;
  s.jitter_ms = 90;
  s.vox_enabled = true;
  s.noise_suppression = false;
  s.agc = false;
  s.high_pass = false;
  s.echo_suppression = false;
  s.notify_sound = false;
  s.notify_dnd_in_call = true;
  s.voice_active = true;
  VoicePrefs p = VoicePrefs::from_settings(s);
  // Exact float comparison works here because each value is copied unchanged from the same
  // literal, with no arithmetic in between.
  EXPECT_EQ(p.master_volume, 0.5f);
  EXPECT_EQ(p.beep_volume, 0.1f);
  EXPECT_EQ(p.mic_gain, 2.0f);
  EXPECT_EQ(p.vox_threshold, 0.2f);
  EXPECT_EQ(p.vox_hangover_ms, 300u);
  EXPECT_EQ(p.jitter_ms, 90u);
  EXPECT_TRUE(p.vox_enabled);
  EXPECT_FALSE(p.noise_suppression);
  EXPECT_FALSE(p.agc);
  EXPECT_FALSE(p.high_pass);
  EXPECT_FALSE(p.echo_suppression);
  EXPECT_FALSE(p.notify_sound);
  EXPECT_TRUE(p.notify_dnd_in_call);
  EXPECT_TRUE(p.voice_active);
  EXPECT_FALSE(p.muted);
  EXPECT_TRUE(p.video_active);

  // A later change of the settings does not reach the live block.
  SharedVoicePrefs shared(p);
  s.master_volume = 0.9f;
  EXPECT_EQ(shared.get(&VoicePrefs::master_volume), 0.5f);
  shared.set(&VoicePrefs::master_volume, 0.9f);  // only a direct write does
  EXPECT_EQ(shared.get(&VoicePrefs::master_volume), 0.9f);
}

TEST(VoicePrefs, ReaderRules) {
  for (std::uint32_t f : {0u, 1u, 2u, 5u}) {
    SCOPED_TRACE(f);
    // Two is the floor: 0 and 1 are both raised to 2, while 2 and 5 pass through unchanged.
    EXPECT_EQ(state::playback_buffer_frames(f), f < 2 ? 2u : f);
  }
  // 800 ms gives 40 frames, so one frame covers 20 ms. 10 ms and 0 ms still give one frame, never
  // zero.
  EXPECT_EQ(state::vox_hangover_frames(800), 40u);
  EXPECT_EQ(state::vox_hangover_frames(10), 1u);
  EXPECT_EQ(state::vox_hangover_frames(0), 1u);
  EXPECT_TRUE(state::sending_allowed(true, false));
  // A true second argument vetoes sending even when the first one allows it.
  EXPECT_FALSE(state::sending_allowed(true, true));
  EXPECT_FALSE(state::sending_allowed(false, false));
  struct Tone {
    bool deafened, sound, dnd, on_air, allowed;
  } tones[] = {
      {false, true, false, true, true},  {false, true, true, true, false}, {false, true, true, false, true},
      {true, true, false, false, false}, {false, false, false, false, false},
  };
  // Do-not-disturb silences tones only while on air: row two is refused, but row three, off air,
  // is allowed. Row four shows deafened winning over enabled sound.
  for (const auto& t : tones) {
    SCOPED_TRACE(testing::Message() << t.deafened << t.sound << t.dnd << t.on_air);
    EXPECT_EQ(state::notification_tones_allowed(t.deafened, t.sound, t.dnd, t.on_air), t.allowed);
  }
}

std::shared_ptr<const std::vector<std::int16_t>> clip_of(std::vector<std::int16_t> v) {
  return std::make_shared<const std::vector<std::int16_t>>(std::move(v));
}

TEST(VoicePrefsClip, PlaysWithSaturationAdvancesAndEmptiesAtTheEnd) {
  SharedVoicePrefs shared(VoicePrefs{});
  shared.play_voice_clip(7, clip_of({30000, -30000, 100, 5, 6}));
  std::vector<std::int16_t> out = {10000, -10000, 1};
  auto read = shared.read_playback();
  ASSERT_TRUE(read.clip);
  std::size_t next = state::mix_voice_clip(*read.clip, out);
  // 30000 + 10000 would be 40000 and is clamped to 32767, the negative pair is clamped to -32768,
  // and 100 + 1 fits as 101.
  EXPECT_EQ(out, (std::vector<std::int16_t>{32767, -32768, 101}));
  EXPECT_EQ(next, 3u);
  shared.finish_playback(7, next);
  EXPECT_EQ(shared.get(&VoicePrefs::voice_clip)->next, 3u);

  std::vector<std::int16_t> tail(4, 0);
  // Playback resumes at position 3, so only 5 and 6 are left for four slots and the last two keep
  // their zeros. The position then equals the size of 5, which makes finish_playback drop the
  // clip.
  read = shared.read_playback();
  next = state::mix_voice_clip(*read.clip, tail);
  EXPECT_EQ(tail, (std::vector<std::int16_t>{5, 6, 0, 0}));
  shared.finish_playback(7, next);
  EXPECT_FALSE(shared.get(&VoicePrefs::voice_clip).has_value());
}

TEST(VoicePrefsClip, SameMessageFlipsPauseAnotherReplaces) {
  SharedVoicePrefs shared(VoicePrefs{});
  shared.play_voice_clip(1, clip_of({1, 2, 3}));
  shared.play_voice_clip(1, clip_of({9}));  // same message: pause, keep the clip
  auto clip = shared.get(&VoicePrefs::voice_clip);
  ASSERT_TRUE(clip);
  EXPECT_TRUE(clip->paused);
  EXPECT_EQ(clip->samples->size(), 3u);
  std::vector<std::int16_t> out(2, 0);
  EXPECT_EQ(state::mix_voice_clip(*clip, out), 0u);  // paused: nothing added
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 0}));

  shared.play_voice_clip(2, clip_of({4}));
  // The local clip is a copy taken while message 1 was loaded, so it has to be fetched again to
  // see message 2.
  clip = shared.get(&VoicePrefs::voice_clip);
  EXPECT_EQ(clip->message_id, 2u);
  EXPECT_FALSE(clip->paused);
  EXPECT_EQ(clip->next, 0u);
  // A block that read message 1 and finishes late changes nothing.
  shared.finish_playback(1, 3);
  EXPECT_EQ(shared.get(&VoicePrefs::voice_clip)->message_id, 2u);
}

TEST(VoicePrefsClip, StartReplacesEvenTheSameMessageAndPlaysFromTheStart) {
  SharedVoicePrefs shared(VoicePrefs{});
  shared.play_voice_clip(1, clip_of({1, 2, 3}));
  shared.finish_playback(1, 2);
  shared.play_voice_clip(1, clip_of({}));  // paused at 2
  // play_voice_clip with id 1 would only flip the pause here. start_voice_clip must install the
  // four new samples, unpaused and from position 0.
  shared.start_voice_clip(1, clip_of({7, 8, 9, 10}));
  auto clip = shared.get(&VoicePrefs::voice_clip);
  ASSERT_TRUE(clip);
  EXPECT_FALSE(clip->paused);
  EXPECT_EQ(clip->next, 0u);
  EXPECT_EQ(clip->samples->size(), 4u);
  shared.start_voice_clip(2, clip_of({5}));
  EXPECT_EQ(shared.get(&VoicePrefs::voice_clip)->message_id, 2u);
}

TEST(VoicePrefsClip, PausedClipAtItsEndIsEmptied) {
  SharedVoicePrefs shared(VoicePrefs{});
  shared.play_voice_clip(3, clip_of({1, 2}));
  // Position 2 equals the size of the two-sample clip, so it counts as finished.
  shared.finish_playback(3, 2);
  EXPECT_FALSE(shared.get(&VoicePrefs::voice_clip));
  shared.play_voice_clip(4, clip_of({}));
  shared.play_voice_clip(4, clip_of({}));  // paused, and already at its end
  // An empty clip has size 0, so position 0 is already its end, and being paused does not keep it
  // in the slot.
  shared.finish_playback(4, 0);
  EXPECT_FALSE(shared.get(&VoicePrefs::voice_clip));
}

TEST(SharedVoicePrefs, MapsAndTogglesUnderTheLock) {
  SharedVoicePrefs shared(VoicePrefs{});
  // toggle returns the value after the flip, so the first call gives true and the second false.
  EXPECT_TRUE(shared.toggle(&VoicePrefs::muted));
  EXPECT_FALSE(shared.toggle(&VoicePrefs::muted));
  shared.set_user_volume(5, 0.5f);
  shared.set_user_muted(5, true);
  shared.set_user_muted(6, true);
  // Unmuting removes the id from the set, which leaves only 5.
  shared.set_user_muted(6, false);
  EXPECT_EQ(shared.get(&VoicePrefs::user_volumes), (std::map<std::uint64_t, float>{{5, 0.5f}}));
  EXPECT_EQ(shared.get(&VoicePrefs::muted_users), (std::set<std::uint64_t>{5}));
  EXPECT_TRUE(shared.replace_stream_volumes({{9, 1.0f}}));
  // The return value tells whether the map changed, so storing an equal map again gives false.
  EXPECT_FALSE(shared.replace_stream_volumes({{9, 1.0f}}));

  // Writers and the playback pair from several threads: the block stays
  // consistent (run under the sanitizers).
  std::thread a([&] {
    for (int i = 0; i < 2000; ++i) shared.toggle(&VoicePrefs::deafened);
  });
  std::thread b([&] {
    for (int i = 0; i < 2000; ++i) {
      auto r = shared.read_playback();
      // Reading and finishing are separate calls, so the main thread may install another clip
      // between them. Passing the id that was read lets a late finish be ignored instead of moving
      // the new clip's position.
      if (r.clip) shared.finish_playback(r.clip->message_id, r.clip->next + 1);
    }
  });
  // Each id is new, so each call replaces the clip rather than toggling its pause.
  for (int i = 0; i < 200; ++i) shared.play_voice_clip(static_cast<std::uint64_t>(i), clip_of({1, 2, 3, 4}));
  a.join();
  b.join();
  // A single lost update among the 2000 flips would leave this true.
  EXPECT_FALSE(shared.get(&VoicePrefs::deafened));  // an even number of flips
}

}  // namespace
