#pragma once
// The decisions of the connection and event reactions of the per-frame
// update: each reads the frame's snapshot, the events taken out of State,
// the session (session.h) and the few values it names, and says what to
// do. Nothing here writes anything; the session's reactions (session_reactions.cpp)
// carry the actions out after the State lock is released. GUI thread; pure.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/session/session.h"
#include "chanprefs/channel_prefs.h"
#include "net/commands/net_command.h"
#include "state/settings/settings.h"
#include "state/shared/snapshot.h"

namespace app {

// ---------------------------------------------------------------- connection edges

struct EdgeActions {
  bool lost = false;     // pause the broadcast, reset the per-connection UI state
  bool came_up = false;  // crash report, caches, avatar, the rejoin below
  std::optional<std::pair<std::uint32_t, std::string>> join_password;  // stored before the rejoin
  std::optional<net::NetCommand> rejoin;  // JoinChannel or JoinChannelByName
};
// The rejoin on a rising edge asks the channel preferences for the last
// channel and its saved password.
EdgeActions decide_connection_edges(const Session& session, const chanprefs::ChannelPrefs& prefs,
                                    const state::StateSnapshot& s);

// ---------------------------------------------------------------- notice, resume, token login

struct SessionActions {
  bool notice_changed = false;                 // copy the snapshot's notice into last_notice
  std::optional<std::string> stop_for_notice;  // drop the paused broadcast, stop, show this 25 s
  bool repaint_soon = false;                   // a paused broadcast waits: repaint in 200 ms
  enum class Paused : std::uint8_t { Keep, Resume, Drop } paused = Paused::Keep;
  bool return_seen = false;                    // the session's return_seen from now (connected only)
  std::optional<std::string> token_login;      // send LoginWithToken with this token
};
// `broadcast_paused`: a broadcast a lost connection paused waits.
SessionActions decide_session_notices(const Session& session, const state::Settings& settings, bool broadcast_paused,
                                      const state::StateSnapshot& s);

// ---------------------------------------------------------------- shared-state events

// The one-shot values taken out of State for this frame.
struct TakenEvents {
  std::optional<bool> voice_active_to_save;
  state::TokenUpdate token_update;
  std::optional<state::ProfileUpdate> profile_update;
  std::optional<state::PinJoinedInfo> pin_joined;
  std::optional<std::string> auth_url;
  std::optional<std::string> missing_channel;
  std::optional<state::RenameNotice> rename_notice;
};

struct EventActions {
  bool save_settings = false;
  // The settings as they are to be (applied as a whole when save_settings).
  std::optional<bool> voice_active;
  bool token_changed = false;
  std::optional<std::string> auth_token;
  bool clear_account_email = false;
  std::optional<state::ProfileUpdate> profile;
  // Accent and theme animation.
  std::optional<std::uint8_t> set_accent;
  bool anim_changed = false;
  std::optional<std::pair<std::uint32_t, std::uint8_t>> anim_key;
  std::uint8_t anim_code = 0;
  bool anim_start = false;
  // Channel preferences and dialogs.
  std::optional<state::PinJoinedInfo> joined;
  std::optional<std::string> open_auth_url;   // the provider's sign-in page (checked, link_guard.h)
  std::optional<std::string> open_offer_url;  // the site-login offer's page (checked)
  bool offer_opened = false;
  std::optional<std::string> forget;
  std::optional<state::RenameNotice> rename;
  // Account.
  bool onboarding = false;              // set onboarding_done (saved)
  bool onboarding_open_create = false;  // and open the create-channel form
  std::optional<std::string> account_email;  // store (saved), empty the login password
  std::optional<net::NetCommand> save_profile;
  bool clear_profile_pending = false;
  bool clear_token_login_pending = false;
  bool token_invalid = false;  // auth_token and account_email to none (saved)
};
// `in`: what the reaction reads of the screens (session.h).
EventActions decide_shared_state_events(const Session& session, const state::Settings& settings,
                                        const EventInputs& in, const state::StateSnapshot& s, const TakenEvents& e);

// The accent index that a theme code gives (1..5), none for any other code.
std::optional<std::uint8_t> theme_accent_for(std::uint8_t theme_code);

// ---------------------------------------------------------------- join passwords

struct PasswordActions {
  std::optional<std::pair<std::string, std::string>> save_password;  // (channel name, password)
  bool confirmed = false;  // clear join_password, close the prompt, empty the input
  std::optional<std::string> drop_password;  // the saved password of this name was wrong
  std::optional<std::pair<std::uint32_t, std::string>> open_prompt;  // (resolved id, server text)
};
// `join_password`: the (channel, password) a join was sent with.
PasswordActions decide_password_and_join_denial(const std::optional<std::pair<std::uint32_t, std::string>>& join_password,
                                                const chanprefs::ChannelPrefs& prefs, const state::StateSnapshot& s,
                                                const std::optional<state::JoinDenied>& denied);

// ---------------------------------------------------------------- emblem, remembered channel

// The channel id the pending emblem goes to, none while it waits.
std::optional<std::uint32_t> decide_channel_emblem_upload(
    const std::optional<std::pair<std::string, std::vector<std::uint8_t>>>& pending_emblem, const state::StateSnapshot& s);
// The name to remember as last channel (and subscribe), none to leave it.
std::optional<std::string> decide_remember_current_channel(const state::StateSnapshot& s);

// ---------------------------------------------------------------- invite hand-over

struct InviteActions {
  bool store_server = false;  // last_server := the invite's server before the connect
  bool connect = false;       // Session::connect, then invite_switching := true
  bool consume = false;       // the invite is done: taken out, invite_switching cleared
  std::optional<std::pair<std::uint32_t, std::string>> join_password;
  std::optional<std::pair<std::string, std::string>> save_password;  // before JoinChannelByName
  std::optional<std::uint32_t> open_prompt;
  bool join_by_name = false;  // JoinChannelByName with the name and its saved password
  std::optional<net::NetCommand> send;
};
InviteActions decide_invite(const Session& session, const state::StateSnapshot& s);

// A room id -> its parent channel; any other id unchanged.
std::uint32_t resolve_channel(const state::StateSnapshot& s, std::uint32_t id);

}  // namespace app
