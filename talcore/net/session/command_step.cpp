#include "net/session/command_step.h"

#include <fmt/format.h>

#include "crypto/blob.h"
#include "messages/codec.h"
#include "net/connection/frame_io.h"
#include "net/connection/net_texts.h"
#include "net/session/outgoing_lines.h"
#include "net/base/services.h"
#include "net/session/session_context.h"
#include "net/dispatch/session_state_ops.h"
#include "net/media/tones.h"
#include "net/media/video_rx_stats.h"

namespace net {

namespace {

namespace m = messages;
using Plan = CommandPlan;

// The channel the user is in (a room id when in a room), read and released.
std::optional<std::uint32_t> current_channel(SessionContext& c) {
  return c.parts.state->read([](const state::State& st) { return st.current_channel; });
}

// Leaving or deleting the channel the user wants to be in: forget that
// wish first, so that no return brings them back.
void forget_if_desired(SessionContext& c, std::uint32_t channel_id) {
  const bool desired = c.parts.state->read([&](const state::State& st) { return st.is_desired_channel(channel_id); });
  if (desired) clear_desired_channel(c.parts.state, c.parts.repaint);
}

void tone(SessionContext& c, bool on) {
  // An engine that is gone has nothing to play the tone on; one that is
  // behind loses it (tones.cpp says why).
  (void)c.parts.audio.cmd_tx.try_send(audio::AudioCmd{audio::Tone{on ? kToneLeaveOrOn : kToneJoinOrOff}});
}

std::uint64_t wall_now(const SessionContext& c) { return wall_ms(*c.services.clocks.wall); }

// The message encoded once, for the check and the write alike; or why it
// cannot go out whole: the codec refuses it, or its sealed frame is longer
// than any reader accepts (the server would drop the connection on it).
tl::expected<messages::Bytes, std::string> encode_for_sending(const messages::ControlMsg& msg) {
  auto enc = messages::encode_control_msg(msg);
  if (!enc) return tl::unexpected(enc.error().display());
  const std::size_t frame = crypto::sealed_blob_size(enc->size());
  if (enc->size() > messages::MAX_FRAME || frame > MAX_FRAME_LEN) return tl::unexpected(fmt::format(fmt::runtime(texts::kFrameTooLong), frame));
  if (auto* st = msg.get_if<messages::SetStatus>(); st && static_cast<std::uint32_t>(st->status) > 2)
    return tl::unexpected(fmt::format(fmt::runtime(texts::kUnknownStatus), static_cast<std::uint32_t>(st->status)));
  return std::move(*enc);
}

// One command's plan: each variant is planned by its own plan() overload,
// which makes the command's local changes and queues its messages with
// their write policy. A variant without an overload does not compile.
class Planner {
 public:
  explicit Planner(SessionContext& ctx) : c(ctx), s(ctx.parts.state), hook(ctx.parts.repaint), prefs(*ctx.parts.voice_prefs) {}

  Plan take() { return std::move(p); }

  // ---- ending the session
  void plan(cmd::Connect& x) { p.end = SessionEnd::switch_to(std::move(x.address), std::move(x.nickname), std::move(x.admin_pass)); }
  void plan(cmd::Disconnect&) { p.end = SessionEnd::stop(); }
  // ---- tasks that need no server
  void plan(cmd::DiscoverLan&) { spawn_lan_discovery(c.services, s, hook); }
  void plan(cmd::RefreshServers&) { spawn_server_list_fetch(c.services, s, hook); }
  // ---- messages and joins
  void plan(cmd::SendText& x) { lose(m::TextMessage{std::move(x.body), std::nullopt}); }
  void plan(cmd::SendPrivate& x) { lose(m::PrivateMessage{x.to, std::move(x.body)}); }
  void plan(cmd::JoinChannel& x) {
    c.pending_join = PendingJoin{x.channel_id, std::nullopt, x.password};
    lose(m::JoinChannel{x.channel_id, std::move(x.password)});
  }
  void plan(cmd::JoinChannelByName& x) {
    c.pending_join = PendingJoin{std::nullopt, x.name, x.password};
    lose(m::JoinChannelByName{std::move(x.name), std::move(x.password)});
  }
  void plan(cmd::JoinByPin& x) {
    c.pending_join = PendingJoin{};
    lose(m::JoinByPin{std::move(x.pin)});
  }
  void plan(cmd::RequestChannelPin& x) { lose(m::RequestChannelPin{x.channel_id, x.rotate}); }
  // ---- channel proxy, site login, typing
  void plan(cmd::SetChannelProxy& x) {
    auto cfg = proxy_cfg_for_request(
        x.enabled, ProxyRequestValues{x.kind, std::move(x.host), x.port, std::move(x.login), std::move(x.password), x.sharing, std::move(x.apps)});
    lose(m::SetChannelProxy{x.channel_id, std::move(cfg)});
  }
  void plan(cmd::RequestChannelProxy& x) { lose(m::RequestChannelProxy{x.channel_id}); }
  void plan(cmd::SetChannelProxyFlag& x) { set_channel_proxy_flag(s, hook, x.channel_id, x.flag); }
  void plan(cmd::RequestYandexAuthUrl&) { lose(m::RequestYandexAuthUrl{}); }
  void plan(cmd::BeginSiteLogin&) {
    // The bound form needs the device key; a build without one asks
    // the plain way rather than not at all.
    if (c.fed_nonce && c.options.device_key) {
      lose(m::BeginSiteLoginV2{c.options.device_key->public_key_hex()});
    } else {
      lose(m::BeginSiteLogin{});
    }
  }
  void plan(cmd::Typing&) { ignore(m::TypingNotice{}); }
  // ---- leaving, members, direct messages
  void plan(cmd::LeaveChannel& x) {
    forget_if_desired(c, x.channel_id);
    lose(m::LeaveChannel{x.channel_id});
  }
  void plan(cmd::RequestChannelMembers& x) { ignore(m::RequestChannelMembers{x.channel_id}); }
  void plan(cmd::SendDm& x) { lose(m::SendDm{x.to, std::move(x.body), std::move(x.image)}); }
  void plan(cmd::RequestDmList&) { ignore(m::RequestDmList{}); }
  void plan(cmd::RequestDmHistory& x) { ignore(m::RequestDmHistory{x.peer}); }
  void plan(cmd::MarkDmRead& x) {
    mark_dm_read(s, hook, x.peer);
    lose(m::DmRead{x.peer});
  }
  // ---- the current channel's chat (nothing without a current channel)
  void plan(cmd::React& x) { in_current([&](std::uint32_t ch) { return m::React{ch, x.msg_ts, std::move(x.emoji), x.on}; }); }
  void plan(cmd::PollCreate& x) {
    in_current([&](std::uint32_t ch) { return m::PollCreate{ch, std::move(x.question), std::move(x.options)}; });
  }
  void plan(cmd::PollVote& x) { in_current([&](std::uint32_t ch) { return m::PollVote{ch, x.poll_ts, x.option}; }); }
  void plan(cmd::PollClose& x) { in_current([&](std::uint32_t ch) { return m::PollClose{ch, x.poll_ts}; }); }
  void plan(cmd::PinMessage& x) { in_current([&](std::uint32_t ch) { return m::PinMessage{ch, x.msg_ts, x.on}; }); }
  void plan(cmd::EditMessage& x) { in_current([&](std::uint32_t ch) { return m::EditMessage{ch, x.msg_ts, std::move(x.body)}; }); }
  void plan(cmd::DeleteMessage& x) { in_current([&](std::uint32_t ch) { return m::DeleteMessage{ch, x.msg_ts}; }); }
  void plan(cmd::Comment& x) { in_current([&](std::uint32_t ch) { return m::Comment{ch, x.msg_ts, std::move(x.body)}; }); }
  void plan(cmd::RequestComments& x) {
    open_comments(s, hook, x.msg_ts);  // the thread opens even outside a channel
    in_current([&](std::uint32_t ch) { return m::RequestComments{ch, x.msg_ts}; });
  }
  void plan(cmd::CloseComments&) { close_comments(s, hook); }
  void plan(cmd::RequestChatHistoryBefore&) {
    struct Ask {
      std::uint32_t ch;
      std::uint64_t before;
    };
    auto ask = s->read([](const state::State& st) -> std::optional<Ask> {
      if (!st.current_channel) return std::nullopt;
      auto ts = oldest_line_ts(*st.lines);
      if (!ts) return std::nullopt;
      return Ask{*st.current_channel, *ts};
    });
    if (ask) lose(m::RequestChatHistoryBefore{ask->ch, ask->before});
  }
  // ---- channels
  void plan(cmd::CreateChannel& x) {
    c.pending_join = PendingJoin{std::nullopt, x.name, x.password};
    lose(m::CreateChannelV2{std::move(x.name), std::move(x.password), x.theme});
  }
  void plan(cmd::SetChannelTheme& x) { lose(m::SetChannelTheme{x.channel_id, x.theme}); }
  void plan(cmd::DeleteChannel& x) {
    forget_if_desired(c, x.channel_id);
    lose(m::DeleteChannel{x.channel_id});
  }
  void plan(cmd::RenameChannel& x) { lose(m::RenameChannel{x.channel_id, std::move(x.new_name)}); }
  // ---- own voice and status
  void plan(cmd::SetMuted& x) {
    prefs.set(&state::VoicePrefs::muted, x.muted);
    set_muted(s, hook, x.muted);
    lose(m::SetMuted{x.muted});
  }
  void plan(cmd::SetVoiceActive& x) {
    prefs.set(&state::VoicePrefs::voice_active, x.active);
    set_voice_active(s, hook, x.active);
    lose(m::SetVoiceActive{x.active});
  }
  void plan(cmd::SendReply& x) { lose(m::TextMessage{std::move(x.body), std::move(x.reply)}); }
  void plan(cmd::ToggleMute&) {
    const bool v = prefs.toggle(&state::VoicePrefs::muted);
    tone(c, v);
    set_muted(s, hook, v);
    lose(m::SetMuted{v});
  }
  void plan(cmd::ToggleDeafen&) {
    const bool v = prefs.toggle(&state::VoicePrefs::deafened);
    tone(c, v);
    set_deafened(s, hook, v);
  }
  void plan(cmd::SetStatus& x) { lose(m::SetStatus{static_cast<m::UserStatus>(x.status)}); }
  // ---- pictures, files, updates
  void plan(cmd::UploadAvatar& x) {
    if (auto pieces = avatar_pieces(x.data, x.kind)) {
      for (auto& piece : *pieces) lose(std::move(piece));
    } else {
      c.log(texts::kLogAvatarTooLarge);
    }
  }
  void plan(cmd::RequestAvatar& x) { lose(m::RequestAvatar{x.user}); }
  void plan(cmd::UploadFile&) { p.to_upload = true; }
  void plan(cmd::UploadMap&) { p.to_upload = true; }
  void plan(cmd::DeleteFile& x) { lose(m::DeleteFile{x.file_id}); }
  void plan(cmd::DownloadFile& x) {
    c.pending_downloads[x.file_id] = PendingDownload{{}, std::move(x.save_path), x.to_cache};
    begin_download(s, hook, x.file_id);
    lose(m::RequestFile{x.file_id});
  }
  void plan(cmd::CheckUpdate&) { spawn_version_check(c.services, s, hook); }
  void plan(cmd::InstallUpdate&) {
    if (update_offer(s)) {
      serve_install_update(c.services, s, hook, c.parts.installer);
    } else {
      reset_update_progress(s, hook);
      lose(m::RequestClientUpdate{});
      p.update_receiving_after = true;
    }
  }
  // ---- moderation, video, squad
  void plan(cmd::KickUser& x) { lose(m::KickUser{x.user}); }
  void plan(cmd::BanUser& x) { lose(m::BanUser{x.user}); }
  void plan(cmd::SetServerMute& x) { lose(m::SetServerMute{x.user, x.muted}); }
  void plan(cmd::VideoQualityRequest& x) {
    // Our own measured loss counts while it is fresh: the sender must
    // not pick a quality that this link cannot carry.
    const std::uint8_t measured = RxLossRecord::process().read(wall_now(c));
    ignore(m::VideoQualityRequest{x.target, x.level, x.codecs, x.max_dim, std::max(x.loss, measured)});
  }
  void plan(cmd::HoldStart& x) { lose(m::HoldStart{x.down}); }
  void plan(cmd::VoteCommander& x) { lose(m::VoteCommander{x.candidate}); }
  void plan(cmd::PickRole& x) { lose(m::PickRole{std::move(x.role), x.freq}); }
  void plan(cmd::AssignRole& x) { lose(m::AssignRole{x.user, std::move(x.role), x.freq}); }
  void plan(cmd::SetActiveFreq& x) { lose(m::SetActiveFreq{x.freq}); }
  void plan(cmd::SetChannelRoles& x) { lose(m::SetChannelRoles{x.channel_id, std::move(x.roles)}); }
  void plan(cmd::RequestChannelRoles& x) { ignore(m::RequestChannelRoles{x.channel_id}); }
  // ---- the board
  void plan(cmd::ToggleBoard&) { toggle_panel_flag(s, hook); }
  void plan(cmd::RequestWarehouseMaps& x) { ignore(m::RequestWarehouseMaps{x.channel_id}); }
  void plan(cmd::UnpinMap& x) { lose(m::UnpinMap{x.channel_id, x.file_id}); }
  void plan(cmd::RenameMap& x) { lose(m::RenameMap{x.channel_id, x.file_id, std::move(x.new_name)}); }
  void plan(cmd::DownloadMap& x) {
    c.pending_map_downloads[x.file_id] = {};
    lose(m::RequestFile{x.file_id});
  }
  // ---- account
  void plan(cmd::AuthRegister& x) { lose(m::AuthRegister{std::move(x.email), std::move(x.password)}); }
  void plan(cmd::AuthLogin& x) { lose(m::AuthLogin{std::move(x.email), std::move(x.password)}); }
  void plan(cmd::LoginWithToken&) {
    // The session serves the token itself before this step (it owns
    // the nonce and the timer); nothing is left to do here.
  }
  void plan(cmd::Logout&) { lose(m::AuthLogout{}); }
  void plan(cmd::SaveProfile& x) { lose(m::SaveProfile{std::move(x.bio), x.accent_idx}); }
  void plan(cmd::Feedback& x) { lose(m::Feedback{x.kind, std::move(x.text), std::move(x.image)}); }
  // ---- emblems, rooms, video, voice text
  void plan(cmd::UploadChannelEmblem& x) { lose(m::UploadChannelEmblem{x.channel_id, std::move(x.image)}); }
  void plan(cmd::RemoveChannelEmblem& x) { lose(m::RemoveChannelEmblem{x.channel_id}); }
  void plan(cmd::RequestChannelEmblem& x) { ignore(m::RequestChannelEmblem{x.channel_id}); }
  void plan(cmd::CreateRoom& x) { lose(m::CreateRoom{x.parent, std::move(x.name), x.voice, x.temp, x.ttl_min}); }
  void plan(cmd::DeleteRoom& x) { lose(m::DeleteRoom{x.room}); }
  void plan(cmd::SetRoomLife& x) { lose(m::SetRoomLife{x.room, x.temp, x.ttl_min}); }
  void plan(cmd::SetVideoActive& x) {
    prefs.set(&state::VoicePrefs::video_active, x.active);
    lose(m::SetVideoActive{x.active});
  }
  void plan(cmd::SetRoomVoice& x) { lose(m::SetRoomVoice{x.room, x.voice}); }
  void plan(cmd::TranscribeVoice& x) { lose(m::TranscribeVoice{x.file_id}); }

 private:
  void lose(messages::ControlMsg msg) { p.out.push_back({std::move(msg), WritePolicy::Lose}); }
  void ignore(messages::ControlMsg msg) { p.out.push_back({std::move(msg), WritePolicy::Ignore}); }
  // Channel-scoped commands: nothing at all without a current channel.
  template <class F>
  void in_current(F&& make) {
    if (auto ch = current_channel(c)) lose(make(*ch));
  }

  SessionContext& c;
  const StateHandle& s;
  const RepaintHook& hook;
  state::SharedVoicePrefs& prefs;
  Plan p;
};

}  // namespace

std::optional<std::vector<messages::AvatarChunk>> avatar_pieces(const std::vector<std::uint8_t>& data, messages::AvatarKind kind) {
  const std::size_t n = data.empty() ? 1 : (data.size() + kAvatarPieceBytes - 1) / kAvatarPieceBytes;
  if (n > 65'536) return std::nullopt;  // seq would wrap and the server would join the wrong pieces
  std::vector<messages::AvatarChunk> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    messages::AvatarChunk piece;
    piece.kind = kind;
    piece.seq = static_cast<std::uint16_t>(i);
    piece.last = i + 1 == n;
    const std::size_t from = i * kAvatarPieceBytes;
    const std::size_t to = std::min(data.size(), from + kAvatarPieceBytes);
    piece.data.assign(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
    out.push_back(std::move(piece));
  }
  return out;
}

CommandPlan plan_command(SessionContext& c, NetCommand& command) {
  // Before the write: a line whose write fails, or whose echo never comes,
  // is still held when the session ends.
  hold_pending(c.parts.state, c.parts.repaint, command);
  Planner planner(c);
  std::visit([&](auto& x) { planner.plan(x); }, command);
  return planner.take();
}

asio::awaitable<std::optional<SessionEnd>> command_step(SessionContext& c, NetCommand command) {
  CommandPlan plan = plan_command(c, command);
  if (plan.end) co_return std::move(plan.end);
  if (plan.to_upload) {
    co_return co_await c.hooks.upload_command(c, std::move(command));
  }
  for (const OutgoingMsg& o : plan.out) {
    // A message the codec refuses (over the size limit, a value outside its
    // range) never reaches the stream, so the connection is still sound:
    // the command is dropped instead of the session.
    auto encoded = encode_for_sending(o.msg);
    if (!encoded) {
      c.log(fmt::format(fmt::runtime(texts::kLogCommandNotEncodable), o.msg.index(), encoded.error()));
      co_return std::nullopt;
    }
    auto sent = co_await c.send_encoded(*encoded);
    if (!sent && o.policy == WritePolicy::Lose) co_return lost_connection(sent.error());
  }
  if (plan.update_receiving_after) c.update_receiving = true;
  co_return std::nullopt;
}

}  // namespace net
