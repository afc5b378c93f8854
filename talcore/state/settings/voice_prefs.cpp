#include "state/settings/voice_prefs.h"

#include <algorithm>

namespace state {

VoicePrefs VoicePrefs::from_settings(const Settings& s) {
  VoicePrefs p;
  p.master_volume = s.master_volume;
  p.beep_volume = s.beep_volume;
  p.mic_gain = s.mic_gain;
  p.vox_threshold = s.vox_threshold;
  p.vox_hangover_ms = s.vox_hangover_ms;
  p.jitter_ms = s.jitter_ms;
  p.vox_enabled = s.vox_enabled;
  p.noise_suppression = s.noise_suppression;
  p.agc = s.agc;
  p.high_pass = s.high_pass;
  p.echo_suppression = s.echo_suppression;
  p.notify_sound = s.notify_sound;
  p.notify_dnd_in_call = s.notify_dnd_in_call;
  p.voice_active = s.voice_active;
  return p;
}

std::size_t mix_voice_clip(const VoiceClip& clip, std::span<std::int16_t> out) noexcept {
  if (!clip.samples || clip.paused) return clip.next;
  const auto& samples = *clip.samples;
  std::size_t i = clip.next;
  for (auto& o : out) {
    if (i >= samples.size()) break;
    const int sum = int{o} + int{samples[i++]};
    o = static_cast<std::int16_t>(std::clamp(sum, -32768, 32767));
  }
  return i;
}

void SharedVoicePrefs::set_user_volume(std::uint64_t id, float volume) {
  std::lock_guard lock(mutex_);
  prefs_.user_volumes[id] = volume;
}

void SharedVoicePrefs::set_user_muted(std::uint64_t id, bool muted) {
  std::lock_guard lock(mutex_);
  if (muted) prefs_.muted_users.insert(id);
  else prefs_.muted_users.erase(id);
}

bool SharedVoicePrefs::replace_stream_volumes(const std::map<std::uint64_t, float>& volumes) {
  std::lock_guard lock(mutex_);
  if (prefs_.stream_volumes == volumes) return false;
  prefs_.stream_volumes = volumes;
  return true;
}

void SharedVoicePrefs::play_voice_clip(std::uint64_t message_id,
                                       std::shared_ptr<const std::vector<std::int16_t>> samples) {
  // The clip that a new one replaces is released after the lock, so the
  // playback callback never waits for a large free.
  std::optional<VoiceClip> old;
  {
    std::lock_guard lock(mutex_);
    if (prefs_.voice_clip && prefs_.voice_clip->message_id == message_id) {
      prefs_.voice_clip->paused = !prefs_.voice_clip->paused;
      return;
    }
    old = std::move(prefs_.voice_clip);
    prefs_.voice_clip = VoiceClip{std::move(samples), message_id, 0, false};
  }
}

void SharedVoicePrefs::start_voice_clip(std::uint64_t message_id,
                                        std::shared_ptr<const std::vector<std::int16_t>> samples) {
  std::optional<VoiceClip> old;  // released after the lock, as above
  {
    std::lock_guard lock(mutex_);
    old = std::move(prefs_.voice_clip);
    prefs_.voice_clip = VoiceClip{std::move(samples), message_id, 0, false};
  }
}

SharedVoicePrefs::PlaybackRead SharedVoicePrefs::read_playback() const noexcept {
  std::lock_guard lock(mutex_);
  return {prefs_.master_volume, prefs_.voice_clip};
}

void SharedVoicePrefs::finish_playback(std::uint64_t message_id, std::size_t next) noexcept {
  std::lock_guard lock(mutex_);
  auto& clip = prefs_.voice_clip;
  if (!clip || clip->message_id != message_id) return;  // replaced meanwhile
  clip->next = std::max(clip->next, next);
  const std::size_t size = clip->samples ? clip->samples->size() : 0;
  // Emptying drops a reference only: the callback's own copy from
  // read_playback() still holds the samples until its block ends.
  if (clip->next >= size) clip.reset();
}

std::optional<float> SharedVoicePrefs::try_master_volume() const noexcept {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return prefs_.master_volume;
}

bool SharedVoicePrefs::try_mix_clip(std::span<std::int16_t> out) noexcept {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  auto& clip = prefs_.voice_clip;
  if (!clip) return true;
  clip->next = mix_voice_clip(*clip, out);
  const std::size_t size = clip->samples ? clip->samples->size() : 0;
  // Dropping the clip here releases its samples under the lock; the
  // playback thread pays for that free once per message, not per block.
  if (clip->next >= size) clip.reset();
  return true;
}

}  // namespace state
