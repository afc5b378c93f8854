// The pure decisions of the connection and event reactions (lifecycle.h).

#include <algorithm>

#include "app/session/lifecycle.h"
#include "servers/servers.h"

namespace app {

namespace {
bool is_connected(const state::StateSnapshot& s) { return s.conn_status.kind() == state::ConnStatus::Kind::Connected; }

const messages::ChannelInfo* by_name(const state::StateSnapshot& s, std::string_view name) {
  for (const auto& c : s.channel_list)
    if (c.name == name) return &c;
  return nullptr;
}
const messages::ChannelInfo* by_id(const state::StateSnapshot& s, std::uint32_t id) {
  for (const auto& c : s.channel_list)
    if (c.id == id) return &c;
  return nullptr;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }
}  // namespace

// Room ids become their parent channel's id in a single step; an id found in no room comes back
// unchanged, even an unknown one, so callers still have to handle by_id returning null. With room
// 12 under channel 5, both 12 and 5 give 5.
std::uint32_t resolve_channel(const state::StateSnapshot& s, std::uint32_t id) {
  for (const auto& r : s.room_list)
    if (r.id == id) return r.parent;
  return id;
}

// Compares the snapshot with the connected state the session kept from the last frame, so at most
// one of lost and came_up is set and a steady connection yields neither. A rejoin is chosen only
// on the rising edge.
EdgeActions decide_connection_edges(const Session& session, const chanprefs::ChannelPrefs& prefs,
                                    const state::StateSnapshot& s) {
  EdgeActions a;
  const bool c = is_connected(s), w = session.was_connected();
  a.lost = w && !c;
  a.came_up = c && !w;
  // A pending invite or a return in progress picks the channel itself, so the remembered one must
  // not compete with it.
  if (!a.came_up || session.pending_invite() || s.desired_label) return a;
  const auto last = prefs.last_channel();
  if (!last) return a;
  const std::optional<std::string> p = prefs.password(*last);
  if (const auto* ch = by_name(s, *last)) {
    // Resolving first makes a room of the remembered channel count as being there already.
    if (s.current_channel && resolve_channel(s, *s.current_channel) == ch->id) return a;
    // The password travels beside the command too, because decide_password_and_join_denial saves
    // it only once the current channel equals this id.
    if (p) a.join_password = std::pair(ch->id, *p);
    a.rejoin = net::cmd::JoinChannel{p, ch->id};
  } else {
    // An unlisted channel has no id to pair a password with, so join_password stays unset here.
    a.rejoin = net::cmd::JoinChannelByName{*last, p};
  }
  return a;
}

SessionActions decide_session_notices(const Session& session, const state::Settings& settings, bool broadcast_paused,
                                      const state::StateSnapshot& s) {
  SessionActions a;
  // A notice that disappears also counts as a change, but leaves stop_for_notice empty.
  if (s.notice != session.last_notice()) {
    a.notice_changed = true;
    if (s.notice) a.stop_for_notice = *s.notice;
  }
  // A notice arriving in this frame stops the broadcast outright, so it must not also be resumed
  // or dropped below.
  const bool paused_after_notice = broadcast_paused && !a.stop_for_notice;
  a.repaint_soon = paused_after_notice;
  // Carried over while disconnected, so a return target seen before the connection fell still
  // counts afterwards.
  a.return_seen = session.return_seen();
  if (!is_connected(s)) return a;
  if (!s.desired_label) {
    // The paused broadcast waits while desired_label is set. Target present last frame, gone now
    // and no notice: Resume. No target last frame, or a notice standing: Drop.
    if (paused_after_notice)
      a.paused = session.return_seen() && !s.notice ? SessionActions::Paused::Resume : SessionActions::Paused::Drop;
  }
  a.return_seen = s.desired_label.has_value();
  if (!session.token_login_tried() && !s.account_email && settings.auth_token) a.token_login = *settings.auth_token;
  return a;
}

// Codes without an entry, 0 among them, give nullopt, and the caller falls back to the profile's
// accent. Only 3 and 4 map to themselves, so a theme code must not be used as an accent index
// directly.
std::optional<std::uint8_t> theme_accent_for(std::uint8_t code) {
  switch (code) {
    case 1: return 6;  // Янтарь
    case 2: return 1;  // Зелёный
    case 3: return 3;  // Синий
    case 4: return 4;  // Фиолет
    case 5: return 2;  // Бирюза
    default: return std::nullopt;
  }
}

// The settings events come first because the accent and the profile upload below read a.profile.
EventActions decide_shared_state_events(const Session& session, const state::Settings& settings,
                                        const EventInputs& in, const state::StateSnapshot& s, const TakenEvents& e) {
  EventActions a;
  // Settings events.
  if (e.voice_active_to_save) {
    a.voice_active = *e.voice_active_to_save;
    a.save_settings = true;
  }
  if (e.token_update.kind != state::TokenUpdate::Kind::Nothing) {
    a.token_changed = true;
    // Any kind but Set leaves auth_token unset while token_changed is true, which is how the
    // caller tells a removal from no update.
    if (e.token_update.kind == state::TokenUpdate::Kind::Set) a.auth_token = e.token_update.token;
    else a.clear_account_email = true;
    a.save_settings = true;
  }
  if (e.profile_update) {
    a.profile = *e.profile_update;
    a.save_settings = true;
  }
  // Accent and theme animation, not while the core is returning the user.
  if (!s.desired_label) {
    // A profile update taken in this frame is not in settings yet, so it wins: settings 2 and
    // update 5 give 5.
    const std::uint8_t accent_idx = a.profile ? a.profile->accent : settings.accent_idx;
    const auto themed = in.theme_accent ? theme_accent_for(s.current_theme) : std::nullopt;
    const std::uint8_t wanted = themed ? *themed : accent_idx;
    if (wanted != in.applied_accent) a.set_accent = wanted;
    // Theme 0 never starts the animation. Otherwise only a listed channel with an emblem holds it
    // back; a channel missing from the list does not.
    auto starts = [&](std::optional<std::uint32_t> channel) {
      if (s.current_theme == 0) return false;
      if (!channel) return true;
      const auto* c = by_id(s, *channel);
      return !(c && c->has_emblem);
    };
    if (s.current_channel) {
      const std::uint32_t id = resolve_channel(s, *s.current_channel);
      const std::pair key(id, s.current_theme);
      // The key uses the resolved channel, so moving between rooms of one channel under the same
      // theme does not restart the animation.
      if (in.header_theme_key != key) {
        a.anim_changed = true;
        a.anim_key = key;
        a.anim_code = s.current_theme;
        a.anim_start = starts(id);
      }
    } else if (in.header_theme_key) {
      // anim_key stays unset here; once the caller stores that as the header's key, this branch no
      // longer fires.
      a.anim_changed = true;
      a.anim_code = s.current_theme;
      a.anim_start = starts(std::nullopt);
    }
  }
  // Channel events.
  a.joined = e.pin_joined;
  a.open_auth_url = e.auth_url;
  if (!in.offer_opened && s.site_login_offer) {
    a.offer_opened = true;
    a.open_offer_url = s.site_login_offer->url;
  }
  a.forget = e.missing_channel;
  if (e.rename_notice && e.rename_notice->old_name != e.rename_notice->new_name) a.rename = e.rename_notice;
  // Account.
  const bool signed_in = s.account_email.has_value();
  if (is_connected(s) && signed_in && !settings.onboarding_done) {
    a.onboarding = true;
    // With an invite waiting, the user already has a channel to go to, so the create form is not
    // asked for.
    a.onboarding_open_create = !session.pending_invite();
  }
  if (signed_in && settings.account_email != s.account_email) a.account_email = *s.account_email;
  if (signed_in && in.profile_pending) {
    const std::string bio = a.profile ? a.profile->bio : settings.bio;
    const std::uint8_t accent = a.profile ? a.profile->accent : settings.accent_idx;
    a.save_profile = net::cmd::SaveProfile{bio, accent};
    a.clear_profile_pending = true;
  }
  if (s.account_error) {
    a.clear_profile_pending = true;
    // Only an error answering a saved-token login may condemn the token; one from a manual login
    // leaves it alone.
    if (session.token_login_pending()) {
      a.clear_token_login_pending = true;
      // Matches word stems in the error text, so "устарел" also catches "устарела"; rewording
      // those messages changes the outcome.
      a.token_invalid = contains(*s.account_error, "устарел") || contains(*s.account_error, "недействит");
    }
  }
  return a;
}

PasswordActions decide_password_and_join_denial(const std::optional<std::pair<std::uint32_t, std::string>>& join_password,
                                                const chanprefs::ChannelPrefs& prefs, const state::StateSnapshot& s,
                                                const std::optional<state::JoinDenied>& denied) {
  PasswordActions a;
  const auto& jp = join_password;
  if (jp && s.current_channel == jp->first) {
    // Preferences are keyed by name, so a channel absent from the list is still confirmed but its
    // password is not saved.
    if (const auto* c = by_id(s, jp->first)) a.save_password = std::pair(c->name, jp->second);
    a.confirmed = true;
  }
  // Only a refusal about the password opens the password dialog: a channel
  // that is gone (after a server restart, say) or closed to the user is
  // refused with its own words, and a dialog asking for a password beside
  // them would send the user after the wrong cause.
  if (denied && (contains(denied->reason, "пароль") || contains(denied->reason, "Пароль"))) {
    const std::uint32_t id = resolve_channel(s, denied->channel_id);
    // The stored password was just refused; kept, it would be sent again by the next automatic
    // rejoin.
    if (const auto* c = by_id(s, id))
      if (prefs.password(c->name)) a.drop_password = c->name;
    a.open_prompt = std::pair(id, denied->reason);
  }
  return a;
}

// Gives the id of the listed channel that has both the pending name and the own account as owner,
// so another owner's channel of the same name never matches. nullopt covers both data not yet
// arrived and no match.
std::optional<std::uint32_t> decide_channel_emblem_upload(
    const std::optional<std::pair<std::string, std::vector<std::uint8_t>>>& pending_emblem, const state::StateSnapshot& s) {
  // The channel's owner is an account number, so the own account decides,
  // not the session's user id.
  const auto& pending = pending_emblem;
  if (!pending || s.channel_list.empty() || !s.own_user || !s.own_account) return std::nullopt;
  for (const auto& c : s.channel_list)
    if (c.name == pending->first && c.owner == s.own_account) return c.id;
  return std::nullopt;
}

std::optional<std::string> decide_remember_current_channel(const state::StateSnapshot& s) {
  if (!is_connected(s) || !s.current_channel) return std::nullopt;
  const std::uint32_t i = resolve_channel(s, *s.current_channel);
  // The list's first channel is never remembered. With channels 1 and 4 listed and room 9 under 4,
  // being in 9 gives the name of 4, while being in 1 gives nothing.
  if (!s.channel_list.empty() && s.channel_list.front().id == i) return std::nullopt;
  if (const auto* c = by_id(s, i)) return c->name;
  return std::nullopt;
}

// Works as a step per frame: connect to the invite's server if needed, wait, then consume the
// invite and join. Until consume is set the invite stays pending.
InviteActions decide_invite(const Session& session, const state::StateSnapshot& s) {
  InviteActions a;
  if (!session.pending_invite()) return a;
  const deeplink::InviteLink& inv = *session.pending_invite();
  using K = state::ConnStatus::Kind;
  const K k = s.conn_status.kind();
  const bool has_server = inv.server && !inv.server->empty();
  if (k != K::Connected) {
    if (k != K::Idle && k != K::Failed) return a;  // connecting or reconnecting: wait
    // The connect for this invite was already made, so a failed server is not dialled again every
    // frame.
    if (session.invite_switching()) return a;
    a.store_server = has_server;
    a.connect = true;
    return a;
  }
  // Connected. The session's own server decides whether this is the
  // invite's server: last_server names the new target as soon as a switch
  // starts, while the session may still be the old one for a frame.
  if (has_server && servers::normalize_addr(*inv.server) != servers::normalize_addr(s.session_server)) {
    if (!session.invite_switching()) {
      a.store_server = true;
      a.connect = true;
    }
    return a;
  }
  // From here the invite is spent whatever follows, including when the user is already in the
  // channel.
  a.consume = true;
  // A PIN takes precedence over the invite's channel name and password.
  if (inv.pin) {
    a.send = net::cmd::JoinByPin{*inv.pin};
    return a;
  }
  if (const auto* c = by_name(s, inv.channel)) {
    if (s.current_channel == c->id) return a;
    if (inv.password) {
      a.join_password = std::pair(c->id, *inv.password);
      a.send = net::cmd::JoinChannel{inv.password, c->id};
    } else if (c->has_password) {
      a.open_prompt = c->id;
    } else {
      a.send = net::cmd::JoinChannel{std::nullopt, c->id};
    }
    return a;
  }
  // With no id to attach it to, the password is stored under the channel's name before the join by
  // name.
  if (inv.password) a.save_password = std::pair(inv.channel, *inv.password);
  a.join_by_name = true;
  return a;
}

}  // namespace app
