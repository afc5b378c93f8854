// The session's connection and event reactions of the per-frame update:
// each takes what it needs out of State under one short lock, asks its
// decision (lifecycle.h), changes what is the session's own, and returns
// what the screens and the other parts should show.

#include <fstream>
#include <iterator>

#include "app/link_guard.h"
#include "app/session/crash_upload.h"
#include "app/session/lifecycle.h"
#include "app/session/session.h"
#include "clientlog/client_log.h"
#include "deeplink/join_request.h"
#include "servers/server_address.h"

#include "clientlog/tags.h"

namespace app {

namespace {

std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool connected_in(const state::StateSnapshot& s) { return s.conn_status.kind() == state::ConnStatus::Kind::Connected; }

}  // namespace

void Session::forget_connection() {
  token_login_tried_ = false;
  // The next connected frame's members step asks again.
  members_requested_ = MembersRequested{};
}

SessionShows Session::connection_edges(const state::StateSnapshot& s, std::uint64_t frame_no, double now) {
  SessionShows shows;
  const EdgeActions a = decide_connection_edges(*this, chanprefs_, s);
  was_connected_ = connected_in(s);
  if (a.lost) {
    shows.broadcast = SessionShows::BroadcastMove::Pause;
    shows.close_connection_dialogs = true;
    forget_connection();
  }
  if (a.came_up) {
    if (unconfirmed_previous_server_) {
      // A link's server answered: it is the user's server from now on.
      unconfirmed_previous_server_.reset();
      save_settings();
    }
    crash_report_upload(crash_file_, core_);
    shows.new_connection = true;
    connected_frame_ = frame_no;
    // members_requested_ stays: the members step of this frame already
    // asked the new connection.
    remembered_channel_.reset();
    last_input_at_ = now;
    auto_away_ = false;
    if (settings_.avatar_path)
      if (auto bytes = read_whole_file(*settings_.avatar_path)) shows.avatar = std::pair(std::move(*bytes), *settings_.avatar_path);
    if (a.join_password) shows.join_password = a.join_password;
    if (a.rejoin) core_.send(*a.rejoin);
  }
  return shows;
}

SessionShows Session::notices(const state::StateSnapshot& s, bool broadcast_paused) {
  SessionShows shows;
  const SessionActions a = decide_session_notices(*this, settings_, broadcast_paused, s);
  if (a.notice_changed) last_notice_ = s.notice;
  if (a.stop_for_notice) {
    shows.broadcast = SessionShows::BroadcastMove::Stop;
    shows.notice = SessionShows::Notice{*a.stop_for_notice, kSessionNoticeS};
  }
  if (a.repaint_soon) shows.repaint_after = kPausedRepaintS;
  if (a.paused == SessionActions::Paused::Resume) shows.broadcast = SessionShows::BroadcastMove::Resume;
  if (a.paused == SessionActions::Paused::Drop) shows.broadcast = SessionShows::BroadcastMove::DropPaused;
  return_seen_ = a.return_seen;
  if (a.token_login) {
    token_login_sent(std::chrono::steady_clock::now());
    core_.send(net::cmd::LoginWithToken{*a.token_login});
  }
  return shows;
}

SessionShows Session::shared_state_events(const state::StateSnapshot& s, const EventInputs& in) {
  TakenEvents e = core_.state->change_quietly([](state::State& st) {
    TakenEvents t;
    t.voice_active_to_save = std::exchange(st.voice_active_to_save, std::nullopt);
    t.token_update = std::exchange(st.token_update, state::TokenUpdate{});
    t.profile_update = std::exchange(st.profile_update, std::nullopt);
    t.pin_joined = std::exchange(st.pin_joined, std::nullopt);
    t.auth_url = std::exchange(st.auth_url, std::nullopt);
    t.missing_channel = std::exchange(st.missing_channel, std::nullopt);
    t.rename_notice = std::exchange(st.rename_notice, std::nullopt);
    return t;
  });
  const EventActions a = decide_shared_state_events(*this, settings_, in, s, e);
  SessionShows shows;
  auto& set = settings_;
  bool save = a.save_settings;
  if (a.voice_active) set.voice_active = *a.voice_active;
  if (a.token_changed) {
    set.auth_token = a.auth_token;
    if (a.clear_account_email) set.account_email.reset();
  }
  if (a.profile) {
    set.bio = a.profile->bio;
    set.accent_idx = a.profile->accent;
  }
  shows.accent = a.set_accent;
  if (a.anim_changed) {
    shows.theme_animation_changed = true;
    shows.theme_key = a.anim_key;
    if (a.anim_start) shows.theme_animation = a.anim_code;
  }
  if (a.joined) {
    chanprefs_.channel_joined(a.joined->name, a.joined->password);
    shows.channel_joined = true;
  }
  if (a.open_auth_url) (void)open_link(*a.open_auth_url, oauth_host_);
  shows.offer_opened = a.offer_opened;
  if (a.open_offer_url) (void)open_link(*a.open_offer_url, web_origin_host());
  if (a.forget) chanprefs_.channel_forgotten(*a.forget);
  if (a.rename) chanprefs_.channel_renamed(a.rename->old_name, a.rename->new_name);
  if (a.onboarding) {
    set.onboarding_done = true;
    save = true;
    shows.open_create_channel = a.onboarding_open_create;
  }
  if (a.account_email) {
    set.account_email = *a.account_email;
    save = true;
  }
  if (a.save_profile) core_.send(*a.save_profile);
  shows.profile_sent = a.clear_profile_pending;
  if (a.clear_token_login_pending) token_login_pending_ = false;
  if (a.token_invalid) {
    set.auth_token.reset();
    set.account_email.reset();
    save = true;
  }
  if (save) save_settings();
  return shows;
}

SessionShows Session::join_request_intake() {
  // A link that a second instance left for this one replaces an earlier
  // invite, and the window comes out of the tray or taskbar to the front.
  SessionShows shows;
  auto invite = deeplink::take_join_request();
  if (!invite) return shows;
  receive_invite(std::move(*invite));
  shows.raise_window = true;
  return shows;
}

SessionShows Session::invite_handover(const state::StateSnapshot& s) {
  SessionShows shows = join_request_intake();
  // A link's server is outside input: it goes through the same check as a
  // typed address before anything dials or saves it. A refused link is
  // dropped, last_server stays as it was, and the log says why (the reason
  // only: the refused text itself may hold anything).
  if (pending_invite_ && pending_invite_->server && !pending_invite_->server->empty()) {
    auto checked = servers::check_server_address(*pending_invite_->server);
    if (!checked) {
      clientlog::append_line(clientlog::tagged<clientlog::tags::kApp, "приглашение отклонено: ">() + checked.error());
      shows.notice = SessionShows::Notice{"Приглашение отклонено: " + checked.error(), kSessionNoticeS};
      pending_invite_.reset();
      invite_switching_ = false;
      return shows;
    }
    *pending_invite_->server = std::move(*checked);
  }
  const InviteActions a = decide_invite(*this, s);
  if (a.connect) {
    bool confirmed = true;
    if (a.store_server) {
      // The file keeps the user's server until the link's one answers.
      if (!unconfirmed_previous_server_) unconfirmed_previous_server_ = settings_.last_server;
      settings_.last_server = *pending_invite_->server;
      confirmed = false;
    }
    connect(confirmed);
    invite_switching_ = true;
    return shows;
  }
  if (!a.consume) return shows;
  deeplink::InviteLink taken = std::move(*pending_invite_);
  pending_invite_.reset();
  invite_switching_ = false;
  if (a.join_password) shows.join_password = a.join_password;
  if (a.open_prompt) shows.open_password_prompt = SessionShows::Prompt{*a.open_prompt, std::nullopt};
  if (a.send) core_.send(*a.send);
  if (a.join_by_name) {
    if (a.save_password) chanprefs_.set_password(a.save_password->first, a.save_password->second);
    core_.send(net::cmd::JoinChannelByName{taken.channel, chanprefs_.password(taken.channel)});
  }
  return shows;
}

SessionShows Session::password_and_join_denial(const state::StateSnapshot& s,
                                               const std::optional<std::pair<std::uint32_t, std::string>>& join_password) {
  SessionShows shows;
  const auto denied = core_.state->take(&state::State::join_denied);
  const PasswordActions a = decide_password_and_join_denial(join_password, chanprefs_, s, denied);
  if (a.save_password) chanprefs_.set_password(a.save_password->first, a.save_password->second);
  if (a.confirmed) {
    shows.clear_join_password = true;
    shows.close_password_prompt = true;
  }
  if (a.drop_password) {
    chanprefs_.scope_entry().passwords.erase(*a.drop_password);
    (void)chanprefs_.save();
  }
  if (a.open_prompt) {
    shows.clear_join_password = true;
    shows.open_password_prompt = SessionShows::Prompt{a.open_prompt->first, a.open_prompt->second};
  }
  return shows;
}

}  // namespace app
