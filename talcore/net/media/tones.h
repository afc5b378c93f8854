#pragma once
// What makes the client audible to its user: the mute and deafen toggles
// with their confirmation tone, and the notification tones the server's
// messages call for (somebody entering or leaving the user's channel, a
// private or direct message, a mention "@nick" in the channel chat). Both
// only ask the voice engine for a tone; it synthesises and plays it.
//
// Thread contract: called from the network runtime (connection loop or
// session task). Each takes one lock at a time and releases it before the
// tone request and the repaint hook.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "audio/audio_engine.h"
#include "messages/control_msg.h"
#include "net/base/runtime_names.h"
#include "state/shared/state_cell.h"
#include "state/settings/voice_prefs.h"

namespace net {

// Tone ids as the voice engine plays them.
inline constexpr std::uint8_t kToneJoinOrOff = 0;    // 880 Hz, 120 ms: somebody came; a switch turned off
inline constexpr std::uint8_t kToneLeaveOrOn = 1;    // 440 Hz, 120 ms: somebody left; a switch turned on
inline constexpr std::uint8_t kToneMessage = 2;      // 1320 Hz, 90 ms: private, direct message, mention

// Flips the muted (which = true) or the deafened flag of `prefs`, requests
// tone 1 when it is now on and 0 when off, and mirrors it into State. Sends
// nothing to the server (a connected session also sends SetMuted itself).
void toggle_mute_or_deafen(bool which, const std::shared_ptr<state::SharedVoicePrefs>& prefs,
                           const Sender<audio::AudioCmd>& audio_cmd, const state::StateHandle& state,
                           const state::RepaintHook& hook);

// Called for every decoded server message just before the dispatcher, so
// State still holds the user list from before a UserListUpdate.
// `user_list_seen` belongs to the session (false at its start); the first
// list of a channel never sounds. `tones_suppressed`: deafened, or
// notify_sound off, or notify_dnd_in_call while voice_active.
void play_event_tones(const messages::ControlMsg& msg, const state::StateHandle& state,
                      const Sender<audio::AudioCmd>& audio_cmd, std::optional<std::uint64_t> own_user_id,
                      std::string_view nickname, bool& user_list_seen,
                      const std::shared_ptr<std::atomic<bool>>& speaking_resend, bool tones_suppressed);

// True when `body` holds a word "@<nickname>" (trailing characters that are
// neither letters nor digits ignored; ASCII letters compared without case,
// everything else exactly). An empty nickname is never mentioned.
bool mentions_nickname(std::string_view body, std::string_view nickname);

}  // namespace net
