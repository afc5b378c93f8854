#pragma once
// The session, the application object's part that follows the connection
// and the sign-in: the edges of the connection from frame to frame, the
// saved-token login, the invite being carried out, the channel last
// remembered, the members request, the away status, the periodic update
// check, the connect itself, the links it opens and the crash report's file
// (the channel's local proxy is a part of its own, local_proxy/local_proxy.h).
//
// It is built from the core link, the seams, and the settings and channel
// preferences App owns (held by reference: App writes them too). Its
// reactions ask session/lifecycle.h's decisions, change what is its own
// (its fields, the settings, the channel preferences, the commands it
// sends), and return what the screens and the other parts should show or
// do as a SessionShows value, which App routes (apply_session.cpp); nothing
// here knows a screen's state. GUI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core_link.h"
#include "chanprefs/channel_prefs.h"
#include "deeplink/invite_link.h"
#include "state/settings/settings.h"
#include "state/shared/snapshot.h"
#include "ui/offline/server_picker.h"

namespace app {

struct Seams;  // seams.h: the session opens links through its launcher

inline constexpr std::uint8_t kStatusOnline = 0, kStatusAway = 1, kStatusBusy = 2;

// How long the session's own notices stand.
inline constexpr double kSessionNoticeS = 25.0;
inline constexpr double kDataFolderNoticeS = 60.0;  // a data folder that cannot be used
// A broadcast that a lost connection paused waits for the connection: the
// frame is asked again this soon.
inline constexpr double kPausedRepaintS = 0.200;

// The members request of the current channel: (in a channel, resolved id).
struct MembersRequested {
  bool in = false;
  std::uint32_t channel_id = 0;
  friend bool operator==(const MembersRequested&, const MembersRequested&) = default;
};

// What one of the session's reactions leaves for the screens and the other
// parts; App carries it out in this order (apply_session.cpp). Empty: nothing.
struct SessionShows {
  // The application's notice and how long it stands (s from the frame's input time).
  struct Notice {
    std::string text;
    double seconds = kSessionNoticeS;
    friend bool operator==(const Notice&, const Notice&) = default;
  };
  std::optional<Notice> notice;

  // The own broadcast: paused as the connection went (kept to resume),
  // stopped for good, resumed from the paused one, or the paused one let go.
  enum class BroadcastMove : std::uint8_t { Keep, Pause, Stop, Resume, DropPaused };
  BroadcastMove broadcast = BroadcastMove::Keep;

  // The connection went: the dialogs, the password prompt and the join
  // password, and the targets that name the old connection's channels,
  // messages and people close.
  bool close_connection_dialogs = false;
  // A connection came up: the caches of the old server's ids empty, the
  // avatars are asked again, the overlay tiles repaint.
  bool new_connection = false;
  // The saved profile photo to upload again: (bytes, its path).
  std::optional<std::pair<std::vector<std::uint8_t>, std::string>> avatar;

  // The channel list's join password (channel, password): cleared, then set.
  bool clear_join_password = false;
  std::optional<std::pair<std::uint32_t, std::string>> join_password;
  // The password prompt: closed (its input emptied), or opened for a
  // resolved channel with the server's text (its input emptied).
  bool close_password_prompt = false;
  struct Prompt {
    std::uint32_t channel = 0;
    std::optional<std::string> message;
    friend bool operator==(const Prompt&, const Prompt&) = default;
  };
  std::optional<Prompt> open_password_prompt;

  // The accent to apply, and the header's theme icon animation.
  std::optional<std::uint8_t> accent;
  bool theme_animation_changed = false;
  std::optional<std::pair<std::uint32_t, std::uint8_t>> theme_key;
  std::optional<std::uint8_t> theme_animation;  // the sheet to play from this frame; none: stopped
  // A PIN join went through: the create-channel form closes, the PIN field empties.
  bool channel_joined = false;
  // The first sign-in: the create-channel form opens (the PIN field empties).
  bool open_create_channel = false;
  // The login screen: the site-login offer's page was opened; the profile was sent.
  bool offer_opened = false;
  bool profile_sent = false;

  // The main window out of the tray or taskbar to the front, and a frame.
  bool raise_window = false;
  std::optional<double> repaint_after;  // s
};

// What the events' reaction reads of the screens beside the session: the
// accent applied and the interface preference for themed accents, the
// header's theme animation key, and the login screen's two flags.
struct EventInputs {
  std::uint8_t applied_accent = 0;
  bool theme_accent = true;
  std::optional<std::pair<std::uint32_t, std::uint8_t>> header_theme_key;
  bool offer_opened = false;
  bool profile_pending = false;
};

class Session {
 public:
  // The crash file and the provider's host are fixed here, so the reader
  // and the crash handlers agree for the whole run.
  Session(const CoreLink& core, const Seams& seams, state::Settings& settings, chanprefs::ChannelPrefs& chanprefs);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ------------------------------------------------ connect and settings
  // Connects to the setting last_server with the nickname (trimmed; empty
  // becomes "Без имени"), saving the settings first. `confirmed` false: the
  // server came from a link, and the file keeps the earlier last_server
  // until a connection to it comes up; a connect the user asked for is
  // confirmed. false, and nothing saved or sent, when last_server does not
  // pass the one address check (servers::check_server_address): the reason
  // is then address_error().
  bool connect(bool confirmed = true);
  // "Подключиться" in the picker: the typed address is checked first; only
  // an accepted one becomes last_server and is dialled, a refused one stays
  // as the draft with its reason.
  bool connect_typed(std::string typed);
  // Writes the settings; while a link's server is unconfirmed the file
  // keeps the earlier last_server.
  void save_settings() const;

  // ------------------------------------------------ links
  // Opens `url` in the browser only when it is an https page of exactly
  // `allowed_host` (app::check_link); anything else is logged and dropped.
  bool open_link(const std::string& url, std::string_view allowed_host) const;
  // The offline and login screens' opener: an https page of the service's
  // web origin or of the developer's website, through open_link.
  bool open_https(const std::string& url) const;

  // ------------------------------------------------ what the screens ask
  void ask_for_picker() { picker_requested_ = true; }  // "Сменить сервер…", "Отключиться"
  // The picker's field: the typed text stays a draft, and a reason about
  // the text before it goes.
  void edit_address(std::string text);
  void choose_address(std::string listed) { address_draft_ = std::move(listed); }
  // An invite (a link's, the chat's, the command line's) replaces an earlier one.
  void receive_invite(deeplink::InviteLink invite);
  void clear_auto_away() { auto_away_ = false; }
  void clear_token_login_pending() { token_login_pending_ = false; }
  // No connect on the first frame (demos, and tests that connect themselves).
  void skip_auto_connect() { auto_connect_done_ = true; }
  // What sending the saved-token login records; the send itself is the
  // notices' reaction.
  void token_login_sent(std::chrono::steady_clock::time_point at);
  // The update check last asked for at `at` (input time, s).
  void update_checked(double at) { update_check_at_ = at; }
  // Input seen at `at` (input time, s): the idle timer counts from here.
  void input_seen(double at) { last_input_at_ = at; }
  // The frame a connection came up in, as the rising edge records it; the
  // received video lets go of the old streams two frames later.
  void mark_connected_frame(std::uint64_t frame) { connected_frame_ = frame; }
  void old_streams_released() { connected_frame_.reset(); }

  // ------------------------------------------------ the frame's steps, in update's order
  // The channel preferences' scope follows the session server.
  void follow_scope(const state::StateSnapshot& s);
  // Once: the data folder looked at; a folder that cannot be used is said.
  SessionShows check_data_folder();
  // Once: the connect of the first frame, unless an invite will make one.
  void first_frame(const state::StateSnapshot& s);
  // The members of the current channel asked for when it changed.
  void request_members(const state::StateSnapshot& s);
  // true when the own user changed: the pictures asked by the old ids go.
  bool own_user_changed(const state::StateSnapshot& s);
  // The connection's edges against the last frame (then this frame is the
  // last one); `frame_no` is App's frame count, `now` the input time.
  SessionShows connection_edges(const state::StateSnapshot& s, std::uint64_t frame_no, double now);
  // The connection's notice, the paused broadcast, the saved-token login.
  // `broadcast_paused`: a broadcast a lost connection paused waits.
  SessionShows notices(const state::StateSnapshot& s, bool broadcast_paused);
  // The one-shot events the core left in State, taken out under one lock.
  SessionShows shared_state_events(const state::StateSnapshot& s, const EventInputs& in);
  // The join_request file a second copy left, taken into the pending invite.
  SessionShows join_request_intake();
  // The intake, then the pending invite carried out.
  SessionShows invite_handover(const state::StateSnapshot& s);
  // CheckUpdate every kUpdateCheckEveryS.
  void update_check(double now);
  // The decode thread's waiting reports go to the server as feedback.
  void send_decoder_reports() const;
  // A join's password confirmed or refused; `join_password` is the channel
  // list's (channel, password) a join was sent with.
  SessionShows password_and_join_denial(const state::StateSnapshot& s,
                                        const std::optional<std::pair<std::uint32_t, std::string>>& join_password);
  // The channel came into is remembered (and subscribed) while connected.
  void remember_current_channel(const state::StateSnapshot& s);
  // While connected: input keeps the user here, idleness sets away, input
  // after an automatic away sets online again.
  void input_and_away(const state::StateSnapshot& s, bool had_input, double now);
  // Between frames: the idle timer's away.
  void go_away();

  // ------------------------------------------------ what it holds, read
  bool auto_connect_done() const { return auto_connect_done_; }
  bool picker_requested() const { return picker_requested_; }
  const std::optional<std::string>& address_draft() const { return address_draft_; }
  const std::optional<std::string>& address_error() const { return address_error_; }
  bool was_connected() const { return was_connected_; }
  const std::optional<std::uint64_t>& connected_frame() const { return connected_frame_; }
  bool return_seen() const { return return_seen_; }
  const std::optional<std::string>& last_notice() const { return last_notice_; }
  bool token_login_tried() const { return token_login_tried_; }
  bool token_login_pending() const { return token_login_pending_; }
  const std::optional<std::chrono::steady_clock::time_point>& token_login_at() const { return token_login_at_; }
  const std::optional<deeplink::InviteLink>& pending_invite() const { return pending_invite_; }
  bool invite_switching() const { return invite_switching_; }
  const std::optional<std::string>& unconfirmed_previous_server() const { return unconfirmed_previous_server_; }
  const std::optional<std::uint32_t>& remembered_channel() const { return remembered_channel_; }
  const MembersRequested& members_requested() const { return members_requested_; }
  const std::optional<std::uint64_t>& seen_user() const { return seen_user_; }
  double last_input_at() const { return last_input_at_; }
  bool auto_away() const { return auto_away_; }
  double update_check_at() const { return update_check_at_; }
  const std::filesystem::path& crash_file() const { return crash_file_; }
  const std::string& oauth_host() const { return oauth_host_; }
  // The service's domain in both forms (the ASCII one from normalize_addr,
  // made on first use).
  const ui::ServiceDomain& service_domain();

 private:
  // The per-connection session state that refers to the old connection.
  void forget_connection();

  const CoreLink& core_;
  const Seams& seams_;
  state::Settings& settings_;
  chanprefs::ChannelPrefs& chanprefs_;

  // ------------------------------------------------ the connection, frame to frame
  bool auto_connect_done_ = false;  // the first frame's connect was decided
  // The user asked to choose another server (the offline screen's compact
  // form); connect() clears it.
  bool picker_requested_ = false;
  // The picker's address field while it differs from last_server: what is
  // typed stays here, out of the settings, until it passes the address
  // check at "Подключиться"; a refused one keeps its Russian reason beside it.
  std::optional<std::string> address_draft_;
  std::optional<std::string> address_error_;
  bool was_connected_ = false;                    // the last frame was connected
  std::optional<std::uint64_t> connected_frame_;  // frame_no of the frame the connection came up
  bool return_seen_ = false;                      // the return target was present last frame
  std::optional<std::string> last_notice_;        // the channel-gone text seen last

  // ------------------------------------------------ the saved-token login
  bool token_login_tried_ = false;    // a token login was sent on this connection
  bool token_login_pending_ = false;  // a failed manual login must not erase the saved token
  // When the saved-token login was last sent (the login screen shows it as
  // running for 8 s).
  std::optional<std::chrono::steady_clock::time_point> token_login_at_;

  // ------------------------------------------------ invite and channel
  std::optional<deeplink::InviteLink> pending_invite_;  // an invite waiting to be carried out
  bool invite_switching_ = false;                       // its server is being connected to
  // While an invite's server has not answered yet: the last_server the
  // settings file keeps until a connection to the new one came up (a link
  // that leads nowhere must not replace the user's server for good).
  std::optional<std::string> unconfirmed_previous_server_;
  std::optional<std::uint32_t> remembered_channel_;  // the resolved channel last looked at for remembering
  MembersRequested members_requested_;               // the members asked for last
  std::optional<std::uint64_t> seen_user_;           // the own user id the pictures were asked for

  // ------------------------------------------------ away and the update check
  double last_input_at_ = 0;  // input time of the last frame with input
  bool auto_away_ = false;    // the away status was set by the idle timer
  double update_check_at_ = 0;

  // ------------------------------------------------ the build and the process
  // Where crash.txt lives (the application-data folder).
  std::filesystem::path crash_file_;
  bool data_folder_checked_ = false;  // the first frame looked at the data folder
  // The host whose https pages may carry the provider's sign-in (the build's setting).
  std::string oauth_host_;
  ui::ServiceDomain service_domain_;
};

}  // namespace app
