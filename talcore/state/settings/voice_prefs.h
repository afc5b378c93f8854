#pragma once
// VoicePrefs: the live voice settings and voice state, built once from
// Settings at start and then shared behind one mutex (SharedVoicePrefs) by
// the application object, the session and the voice engine's threads. Nothing
// here is saved.
//
// Thread contract of SharedVoicePrefs: every method holds the one mutex only
// to copy or change fields and takes no other lock under it. The map writes
// and copies and snapshot() allocate, so they are for the UI, network and
// mixer threads; read_playback() and finish_playback() are the playback
// callback's pair and do not allocate.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "state/settings/settings.h"

namespace state {

// One voice message being played in the chat.
struct VoiceClip {
  std::shared_ptr<const std::vector<std::int16_t>> samples;  // decoded, read-only
  std::uint64_t message_id = 0;
  std::size_t next = 0;  // index of the next sample to play
  bool paused = false;
};

struct VoicePrefs {
  // From Settings (same names).
  float master_volume = 1.0f;
  float beep_volume = 0.25f;
  float mic_gain = 1.0f;
  float vox_threshold = 0.03f;
  std::uint32_t vox_hangover_ms = 800;
  std::uint32_t jitter_ms = 60;
  bool vox_enabled = false;
  bool noise_suppression = true;
  bool agc = true;
  bool high_pass = true;
  bool echo_suppression = true;
  bool notify_sound = true;
  bool notify_dnd_in_call = false;
  bool voice_active = false;
  // Fixed at every start.
  bool muted = false;
  bool deafened = false;
  bool video_active = true;
  std::uint32_t playback_frames = 2;
  std::map<std::uint64_t, float> user_volumes;    // participant id -> volume
  std::set<std::uint64_t> muted_users;            // muted for this user only
  std::map<std::uint64_t, float> stream_volumes;  // sender id -> shared-sound volume
  std::optional<VoiceClip> voice_clip;
  std::uint64_t spoke_off_air_ms = 0;  // wall clock, ms since 1970; 0: never

  static VoicePrefs from_settings(const Settings& settings);
};

// The readers' rules, as pure functions of one copy of the block.
inline bool sending_allowed(bool voice_active, bool muted) { return voice_active && !muted; }
inline bool notification_tones_allowed(bool deafened, bool notify_sound, bool notify_dnd_in_call, bool voice_active) {
  if (deafened || !notify_sound) return false;
  return !(notify_dnd_in_call && voice_active);
}
// Frames of 20 ms in the mixer's playback buffer: never fewer than 2.
inline std::uint32_t playback_buffer_frames(std::uint32_t playback_frames) {
  return playback_frames < 2 ? 2 : playback_frames;
}
// Frames of 20 ms the voice gate stays open after speech: at least 1.
inline std::uint32_t vox_hangover_frames(std::uint32_t vox_hangover_ms) {
  return vox_hangover_ms / 20 == 0 ? 1 : vox_hangover_ms / 20;
}

// Adds the clip's samples from `clip.next` onward to `out` with saturation
// (nothing while paused) and returns the new index. Real-time safe.
std::size_t mix_voice_clip(const VoiceClip& clip, std::span<std::int16_t> out) noexcept;

class SharedVoicePrefs {
 public:
  explicit SharedVoicePrefs(VoicePrefs initial) : prefs_(std::move(initial)) {}
  SharedVoicePrefs(const SharedVoicePrefs&) = delete;
  SharedVoicePrefs& operator=(const SharedVoicePrefs&) = delete;

  template <class T>
  T get(T VoicePrefs::*member) const {
    std::lock_guard lock(mutex_);
    return prefs_.*member;
  }
  template <class T, class U>
  void set(T VoicePrefs::*member, U&& value) {
    std::lock_guard lock(mutex_);
    prefs_.*member = std::forward<U>(value);
  }
  // Flips a flag and returns its new value (the hotkey toggles).
  bool toggle(bool VoicePrefs::*member) {
    std::lock_guard lock(mutex_);
    prefs_.*member = !(prefs_.*member);
    return prefs_.*member;
  }
  VoicePrefs snapshot() const {
    std::lock_guard lock(mutex_);
    return prefs_;
  }
  // Runs `read` on the block under the one lock and returns its result, so
  // a reader copies several members at once. The voice engine's real-time
  // threads use it to copy into storage of their own without allocating;
  // `read` must be short and take no other lock.
  template <class F>
  auto read(F&& read) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(read)(static_cast<const VoicePrefs&>(prefs_));
  }
  // Runs `change` on the block under the one lock (a store the settings
  // window makes in the frame a control moved).
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(mutex_);
    std::forward<F>(change)(prefs_);
  }

  // Per-participant controls of the participant menu.
  void set_user_volume(std::uint64_t id, float volume);
  void set_user_muted(std::uint64_t id, bool muted);
  // The application object's per-frame update: replaces the map only when
  // it differs, and says whether it did.
  bool replace_stream_volumes(const std::map<std::uint64_t, float>& volumes);

  // Chat playback: a new message starts afresh (index 0, not paused) and
  // replaces any clip; the message already present flips its pause.
  void play_voice_clip(std::uint64_t message_id, std::shared_ptr<const std::vector<std::int16_t>> samples);
  // A finished download: the clip replaces whatever is there (the same
  // message too) and starts at index 0, not paused.
  void start_voice_clip(std::uint64_t message_id, std::shared_ptr<const std::vector<std::int16_t>> samples);

  struct PlaybackRead {
    float master_volume;
    std::optional<VoiceClip> clip;
  };
  // Playback callback, start of a block.
  PlaybackRead read_playback() const noexcept;
  // Playback callback, end of a block: stores the advanced index when the
  // clip is still the one that was read, and empties the member once the
  // index has reached the end (paused or not).
  void finish_playback(std::uint64_t message_id, std::size_t next) noexcept;
  // The device playback callback's never-waiting pair: nullopt / false when
  // the lock is busy. try_mix_clip adds the clip to `out` (unless paused),
  // advances it, and drops it once it has reached its end, paused or not.
  std::optional<float> try_master_volume() const noexcept;
  bool try_mix_clip(std::span<std::int16_t> out) noexcept;

 private:
  mutable std::mutex mutex_;
  VoicePrefs prefs_;
};

}  // namespace state
