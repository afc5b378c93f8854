// The session's connect, its settings file, the links it opens and its
// small per-frame steps (the reactions that return what screens show:
// session_reactions.cpp).

#include "app/session/session.h"

#include <cstdio>

#include "app/decoder_report_slot.h"
#include "app/link_guard.h"
#include "app/seams.h"
#include "app/session/crash_upload.h"
#include "app/session/data_folder.h"
#include "app/session/lifecycle.h"
#include "app/tick.h"
#include "appdata/data_dir.h"
#include "clientlog/client_log.h"
#include "servers/server_address.h"
#include "servers/servers.h"
#include "servers/web_origin.h"
#include "ui/offline/offline_screen.h"
#include "video/vdec.h"

#include "clientlog/tags.h"

namespace app {

namespace {

bool session_connected(const state::StateSnapshot& s) {
  return s.conn_status.kind() == state::ConnStatus::Kind::Connected;
}

// "https://host[:port]/…" → "host[:port]".
std::string authority_of(std::string_view https_url) {
  https_url.remove_prefix(std::min<std::size_t>(https_url.size(), 8));
  return std::string(https_url.substr(0, https_url.find_first_of("/?#")));
}

}  // namespace

Session::Session(const CoreLink& core, const Seams& seams, state::Settings& settings, chanprefs::ChannelPrefs& chanprefs)
    : core_(core),
      seams_(seams),
      settings_(settings),
      chanprefs_(chanprefs),
      crash_file_(crash_report_path().value_or(std::filesystem::path())),
      oauth_host_(oauth_host_setting()) {}

// ---------------------------------------------------------------- connect and settings

void Session::save_settings() const {
  if (!unconfirmed_previous_server_) {
    state::Settings::save(settings_);
    return;
  }
  state::Settings kept = settings_;
  kept.last_server = *unconfirmed_previous_server_;
  state::Settings::save(kept);
}

bool Session::connect_typed(std::string typed) {
  auto checked = servers::check_server_address(typed);
  if (!checked) {
    // The typed text itself is not logged: it may hold anything.
    clientlog::append_line(clientlog::tagged<clientlog::tags::kApp, "адрес сервера не принят: ">() + checked.error());
    address_draft_ = std::move(typed);
    address_error_ = "Адрес не принят: " + checked.error();
    return false;
  }
  settings_.last_server = std::move(*checked);
  return connect();
}

bool Session::connect(bool confirmed) {
  auto checked = servers::check_server_address(settings_.last_server);
  if (!checked) {
    clientlog::append_line(clientlog::tagged<clientlog::tags::kApp, "адрес сервера не принят: ">() + checked.error());
    address_error_ = "Адрес не принят: " + checked.error();
    return false;
  }
  address_draft_.reset();
  address_error_.reset();
  if (confirmed) unconfirmed_previous_server_.reset();
  const std::string server = std::move(*checked);
  std::string nick = settings_.nickname;
  const auto first = nick.find_first_not_of(" \t\r\n\f\v");
  const auto last = nick.find_last_not_of(" \t\r\n\f\v");
  nick = first == std::string::npos ? std::string() : nick.substr(first, last - first + 1);
  if (nick.empty()) {
    nick = "Без имени";
    settings_.nickname = nick;  // a blank name is stored as the placeholder too
  }
  settings_.last_server = server;
  save_settings();
  picker_requested_ = false;
  core_.send(net::cmd::Connect{server, nick, std::nullopt});
  return true;
}

// ---------------------------------------------------------------- links

bool Session::open_link(const std::string& url, std::string_view allowed_host) const {
  const LinkCheck check = check_link(url, allowed_host);
  if (!check.open) {
    clientlog::append_line(refused_link_line(check));
    return false;
  }
  if (!seams_.launch || !seams_.launch("xdg-open", url)) {
    clientlog::append_line(clientlog::tagged<clientlog::tags::kUi, "ссылку открыть нечем: xdg-open не запустился">());
    return false;
  }
  return true;
}

bool Session::open_https(const std::string& url) const {
  // Every address these screens open is on one of two hosts: the offer and
  // download pages on the web origin (the offer comes from the server), the
  // developer's site from the build.
  const std::string dev_host = authority_of(ui::developer_url());
  if (check_link(url, dev_host).open) return open_link(url, dev_host);
  return open_link(url, authority_of(servers::web_origin()));
}

// ---------------------------------------------------------------- what the screens ask

void Session::edit_address(std::string text) {
  address_draft_ = std::move(text);
  address_error_.reset();  // the hint answers the text it was about
}

void Session::receive_invite(deeplink::InviteLink invite) {
  pending_invite_ = std::move(invite);
  invite_switching_ = false;
}

void Session::token_login_sent(std::chrono::steady_clock::time_point at) {
  token_login_tried_ = true;
  token_login_pending_ = true;
  token_login_at_ = at;
}

const ui::ServiceDomain& Session::service_domain() {
  if (service_domain_.unicode.empty())
    service_domain_ = ui::make_service_domain(ui::service_domain_unicode(),
                                              servers::normalize_addr(ui::service_domain_unicode()));
  return service_domain_;
}

// ---------------------------------------------------------------- the small steps

void Session::follow_scope(const state::StateSnapshot& s) {
  // The preferences' own scope moves, so every later change lands in the
  // session server's entry, not the start-up server's.
  chanprefs_.follow_scope(s.session_server, settings_.last_server,
                          [](std::string_view a) { return servers::normalize_addr(a); });
}

SessionShows Session::check_data_folder() {
  SessionShows shows;
  if (data_folder_checked_) return shows;
  data_folder_checked_ = true;
  const std::filesystem::path folder = state::data_dir();
  const auto why = data_folder_problem(folder);
  if (!why) return shows;
  const std::string text = data_folder_notice(folder, *why);
  std::fprintf(stderr, "%s\n", text.c_str());  // the client log itself lives in that folder
  clientlog::append_line(clientlog::tagged<clientlog::tags::kApp, "">() + text);
  shows.notice = SessionShows::Notice{text, kDataFolderNoticeS};
  return shows;
}

void Session::first_frame(const state::StateSnapshot& s) {
  if (auto_connect_done_) return;
  auto_connect_done_ = true;
  if (!pending_invite_ && s.conn_status.kind() == state::ConnStatus::Kind::Idle) connect();
}

void Session::request_members(const state::StateSnapshot& s) {
  if (!session_connected(s)) return;
  const MembersRequested now{s.current_channel.has_value(), s.current_channel ? resolve_channel(s, *s.current_channel) : 0};
  if (now.in && members_requested_.in && members_requested_.channel_id == now.channel_id) return;
  if (!now.in && !members_requested_.in) return;
  if (now.in) core_.send(net::cmd::RequestChannelMembers{now.channel_id});
  members_requested_ = now;
}

bool Session::own_user_changed(const state::StateSnapshot& s) {
  if (!s.own_user) {
    seen_user_.reset();
    return false;
  }
  if (seen_user_ == s.own_user) return false;
  seen_user_ = s.own_user;
  return true;
}

void Session::update_check(double now) {
  if (now - update_check_at_ <= kUpdateCheckEveryS) return;
  update_check_at_ = now;
  core_.send(net::cmd::CheckUpdate{});
}

void Session::send_decoder_reports() const {
  // Waiting diagnostic reports of the decoder go to the server as
  // feedback of kind 1, without a picture.
  if (auto text = DecoderReportSlot::process().take()) core_.send(net::cmd::Feedback{std::move(*text), std::nullopt, 1});
  if (auto text = video::vdec::take_diag_report()) core_.send(net::cmd::Feedback{std::move(*text), std::nullopt, 1});
}

void Session::remember_current_channel(const state::StateSnapshot& s) {
  const auto name = decide_remember_current_channel(s);
  // Only when the user came into another channel: in the frame of a leave
  // the snapshot still shows the channel being left.
  const std::optional<std::uint32_t> now =
      s.current_channel ? std::optional(resolve_channel(s, *s.current_channel)) : std::nullopt;
  if (now == remembered_channel_) return;
  remembered_channel_ = now;
  if (!name) return;
  chanprefs_.set_last_channel(*name);
  chanprefs_.subscribe(*name);
}

void Session::input_and_away(const state::StateSnapshot& s, bool had_input, double now) {
  if (had_input) input_seen(now);
  if (s.own_status == kStatusBusy) return;
  if (s.own_status == kStatusOnline && !auto_away_ && now - last_input_at_ > kAwayAfterS) {
    go_away();
  } else if (auto_away_ && had_input) {
    auto_away_ = false;
    core_.send(net::cmd::SetStatus{kStatusOnline});
  }
}

void Session::go_away() {
  auto_away_ = true;
  core_.send(net::cmd::SetStatus{kStatusAway});
}

}  // namespace app
