/*
 * Carries out one user command inside a running session. plan_command() runs without suspending:
 * it makes the local changes, starts background tasks and collects the messages to write in a
 * CommandPlan. command_step() then acts on that plan: an end of the session comes first, then the
 * handover of an upload, then the messages in order. Each message carries a policy that says
 * whether a failed write ends the session. Local changes are made before the first write and are
 * not undone when a message is refused or lost.
 */
#include "net/command_step.h"

#include <fmt/format.h>

#include <type_traits>

#include "crypto/blob.h"
#include "messages/codec.h"
#include "net/frame_io.h"

#include "net/net_texts.h"
#include "net/services.h"
#include "net/session_context.h"
#include "net/session_state_ops.h"
#include "net/tones.h"
#include "net/video_rx_stats.h"

namespace net {

namespace {

using Plan = CommandPlan;

// A failed write of such a message makes command_step() return lost_connection(), which ends the
// session.
void lose(Plan& p, messages::ControlMsg m) { p.out.push_back({std::move(m), WritePolicy::Lose}); }
// A failed write of such a message is passed over and the step goes on. Used for typing notices
// and for requests that only ask for data, so a broken stream is reported by a later Lose message
// at the latest in this step's terms.
void ignore(Plan& p, messages::ControlMsg m) { p.out.push_back({std::move(m), WritePolicy::Ignore}); }

// The channel the user is in (a room id when in a room), read and released.
std::optional<std::uint32_t> current_channel(SessionContext& c) {
  return c.parts.state->read([](const state::State& st) { return st.current_channel; });
}

// Leaving or deleting the channel the user wants to be in: forget that
// wish first, so that no return brings them back.
void forget_if_desired(SessionContext& c, std::uint32_t channel_id) {
  // Only a match clears the wish: leaving channel 5 while channel 7 is desired keeps 7.
  const bool desired = c.parts.state->read([&](const state::State& st) { return st.is_desired_channel(channel_id); });
  if (desired) clear_desired_channel(c.parts.state, c.parts.repaint);
}

// For the toggles, `on` is the new value of the flag, so switching mute on plays kToneLeaveOrOn
// and switching it off plays kToneJoinOrOff.
void tone(SessionContext& c, bool on) {
  // An engine that is gone has nothing to play the tone on.
  (void)c.parts.audio.cmd_tx.send(audio::AudioCmd{audio::Tone{on ? kToneLeaveOrOn : kToneJoinOrOff}});
}

std::uint64_t wall_now(const SessionContext& c) {
  // The session's own hook takes precedence over the service clock. The age of the measured loss
  // is judged by this time.
  if (c.hooks.wall_ms) return c.hooks.wall_ms();
  return wall_ms(*c.services.clocks.wall);
}

// Channel-scoped commands: nothing at all without a current channel.
template <class F>
void in_current(SessionContext& c, Plan& p, F&& make) {
  // `make` runs only when there is a channel, and before this call returns. Its lambda may
  // therefore capture by reference and move strings out of the command. Without a channel the
  // command ends quietly, with no message and no log line.
  if (auto ch = current_channel(c)) lose(p, make(*ch));
}

// Why the message cannot go out whole, if it cannot: the codec refuses it,
// or its sealed frame is longer than any reader accepts (the server would
// drop the connection on it).
std::optional<std::string> refusal(const messages::ControlMsg& msg) {
  // A trial encoding: the bytes are dropped afterwards and only the error or the size is used.
  auto enc = messages::encode_control_msg(msg);
  if (!enc) return enc.error().display();
  const std::size_t frame = crypto::sealed_blob_size(enc->size());
  // Two limits apply: the plain encoding against MAX_FRAME and the sealed frame, which is what
  // travels, against MAX_FRAME_LEN. The text names the sealed length in both cases.
  if (enc->size() > messages::MAX_FRAME || frame > MAX_FRAME_LEN) return fmt::format(fmt::runtime(texts::kFrameTooLong), frame);
  // plan_command() casts the status number to the enum without a test, so its range is enforced
  // here: 0, 1 and 2 pass, 3 yields the refusal text.
  if (auto* st = msg.get_if<messages::SetStatus>(); st && static_cast<std::uint32_t>(st->status) > 2)
    return fmt::format(fmt::runtime(texts::kUnknownStatus), static_cast<std::uint32_t>(st->status));
  return std::nullopt;
}

}  // namespace

// Cuts a picture into numbered pieces of at most kAvatarPieceBytes, the final one marked `last`.
// The count is the size divided by the piece size, rounded up: with pieces of P bytes, 2P + 1
// bytes give 3P / P = 3 pieces of P, P and 1 bytes. Empty data still gives one empty piece, so
// that the receiver sees an end.
std::optional<std::vector<messages::AvatarChunk>> avatar_pieces(const std::vector<std::uint8_t>& data, messages::AvatarKind kind) {
  const std::size_t n = data.empty() ? 1 : (data.size() + kAvatarPieceBytes - 1) / kAvatarPieceBytes;
  // Exactly 65,536 pieces still pass, since they are numbered 0 to 65,535, the full range of the
  // 16-bit seq.
  if (n > 65'536) return std::nullopt;  // seq would wrap and the server would join the wrong pieces
  std::vector<messages::AvatarChunk> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    messages::AvatarChunk piece;
    piece.kind = kind;
    piece.seq = static_cast<std::uint16_t>(i);
    // n is at least 1, so exactly one piece carries the mark.
    piece.last = i + 1 == n;
    const std::size_t from = i * kAvatarPieceBytes;
    // Cuts the final piece to what is left; for empty data both bounds are 0 and the piece stays
    // empty.
    const std::size_t to = std::min(data.size(), from + kAvatarPieceBytes);
    piece.data.assign(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
    out.push_back(std::move(piece));
  }
  return out;
}

// Takes the command by reference and moves strings out of it, so the caller must treat it as used
// up afterwards. The upload rows are the exception: they leave it whole for the upload hook. State
// changes and launched tasks take effect in here, before anything is written.
CommandPlan plan_command(SessionContext& c, NetCommand& command) {
  namespace m = messages;
  Plan p;
  const StateHandle& s = c.parts.state;
  const RepaintHook& hook = c.parts.repaint;
  state::SharedVoicePrefs& prefs = *c.parts.voice_prefs;

  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        // 0, 1
        if constexpr (std::is_same_v<T, cmd::Connect>) {
          // With `end` set, command_step() returns at once, so this row and the next queue no
          // messages.
          p.end = SessionEnd::switch_to(std::move(x.address), std::move(x.nickname), std::move(x.admin_pass));
        } else if constexpr (std::is_same_v<T, cmd::Disconnect>) {
          p.end = SessionEnd::stop();
          // 2, 3
        } else if constexpr (std::is_same_v<T, cmd::DiscoverLan>) {
          // The launched task is detached: the session goes on with its next command and does not
          // wait for the result, which the task stores in State.
          spawn_lan_discovery(c.services, s, hook);
        } else if constexpr (std::is_same_v<T, cmd::RefreshServers>) {
          spawn_server_list_fetch(c.services, s, hook);
          // 4 .. 9
        } else if constexpr (std::is_same_v<T, cmd::SendText>) {
          lose(p, m::TextMessage{std::move(x.body), std::nullopt});
        } else if constexpr (std::is_same_v<T, cmd::SendPrivate>) {
          lose(p, m::PrivateMessage{x.to, std::move(x.body)});
        } else if constexpr (std::is_same_v<T, cmd::JoinChannel>) {
          // The expected join is recorded before the message is built, because the next line moves
          // the password away; here it must still be copied. The record holds the channel id, the
          // name and the password, with what is not known left empty.
          c.pending_join = PendingJoin{x.channel_id, std::nullopt, x.password};
          lose(p, m::JoinChannel{x.channel_id, std::move(x.password)});
        } else if constexpr (std::is_same_v<T, cmd::JoinChannelByName>) {
          // Joining by name leaves the id empty. The name and password are copied here for the
          // same reason as above, before the message takes them.
          c.pending_join = PendingJoin{std::nullopt, x.name, x.password};
          lose(p, m::JoinChannelByName{std::move(x.name), std::move(x.password)});
        } else if constexpr (std::is_same_v<T, cmd::JoinByPin>) {
          // A PIN tells neither id nor name, so the record is empty. Storing it still matters: it
          // replaces the record of an earlier join, whose password must not be taken for this one.
          c.pending_join = PendingJoin{};
          lose(p, m::JoinByPin{std::move(x.pin)});
        } else if constexpr (std::is_same_v<T, cmd::RequestChannelPin>) {
          lose(p, m::RequestChannelPin{x.channel_id, x.rotate});
          // 10 .. 15
        } else if constexpr (std::is_same_v<T, cmd::SetChannelProxy>) {
          // The switch is passed apart from the values, so proxy_cfg_for_request() decides what
          // the message carries when the proxy is turned off.
          auto cfg = proxy_cfg_for_request(
              x.enabled, ProxyRequestValues{x.kind, std::move(x.host), x.port, std::move(x.login), std::move(x.password), x.sharing, std::move(x.apps)});
          lose(p, m::SetChannelProxy{x.channel_id, std::move(cfg)});
        } else if constexpr (std::is_same_v<T, cmd::RequestChannelProxy>) {
          lose(p, m::RequestChannelProxy{x.channel_id});
        } else if constexpr (std::is_same_v<T, cmd::SetChannelProxyFlag>) {
          // Changes State only; no message goes to the server.
          set_channel_proxy_flag(s, hook, x.channel_id, x.flag);
        } else if constexpr (std::is_same_v<T, cmd::RequestYandexAuthUrl>) {
          lose(p, m::RequestYandexAuthUrl{});
        } else if constexpr (std::is_same_v<T, cmd::BeginSiteLogin>) {
          // The bound form needs the device key; a build without one asks
          // the plain way rather than not at all.
          if (c.fed_nonce && c.hooks.device_key) {
            // Only the public half of the device key goes out. Both the nonce and the key must be
            // present; if either is missing, the plain form below is sent.
            lose(p, m::BeginSiteLoginV2{c.hooks.device_key->public_key_hex()});
          } else {
            lose(p, m::BeginSiteLogin{});
          }
        } else if constexpr (std::is_same_v<T, cmd::Typing>) {
          ignore(p, m::TypingNotice{});
          // 16 .. 21
        } else if constexpr (std::is_same_v<T, cmd::LeaveChannel>) {
          forget_if_desired(c, x.channel_id);
          lose(p, m::LeaveChannel{x.channel_id});
        } else if constexpr (std::is_same_v<T, cmd::RequestChannelMembers>) {
          ignore(p, m::RequestChannelMembers{x.channel_id});
        } else if constexpr (std::is_same_v<T, cmd::SendDm>) {
          lose(p, m::SendDm{x.to, std::move(x.body), std::move(x.image)});
        } else if constexpr (std::is_same_v<T, cmd::RequestDmList>) {
          ignore(p, m::RequestDmList{});
        } else if constexpr (std::is_same_v<T, cmd::RequestDmHistory>) {
          ignore(p, m::RequestDmHistory{x.peer});
        } else if constexpr (std::is_same_v<T, cmd::MarkDmRead>) {
          // Marked as read locally first, so the display does not wait for the server.
          mark_dm_read(s, hook, x.peer);
          lose(p, m::DmRead{x.peer});
          // 22 .. 32: the current channel's chat
        } else if constexpr (std::is_same_v<T, cmd::React>) {
          in_current(c, p, [&](std::uint32_t ch) { return m::React{ch, x.msg_ts, std::move(x.emoji), x.on}; });
        } else if constexpr (std::is_same_v<T, cmd::PollCreate>) {
          in_current(c, p, [&](std::uint32_t ch) { return m::PollCreate{ch, std::move(x.question), std::move(x.options)}; });
        } else if constexpr (std::is_same_v<T, cmd::PollVote>) {
          in_current(c, p, [&](std::uint32_t ch) { return m::PollVote{ch, x.poll_ts, x.option}; });
        } else if constexpr (std::is_same_v<T, cmd::PollClose>) {
          in_current(c, p, [&](std::uint32_t ch) { return m::PollClose{ch, x.poll_ts}; });
        } else if constexpr (std::is_same_v<T, cmd::PinMessage>) {
          in_current(c, p, [&](std::uint32_t ch) { return m::PinMessage{ch, x.msg_ts, x.on}; });
        } else if constexpr (std::is_same_v<T, cmd::EditMessage>) {
          in_current(c, p, [&](std::uint32_t ch) { return m::EditMessage{ch, x.msg_ts, std::move(x.body)}; });
        } else if constexpr (std::is_same_v<T, cmd::DeleteMessage>) {
          in_current(c, p, [&](std::uint32_t ch) { return m::DeleteMessage{ch, x.msg_ts}; });
        } else if constexpr (std::is_same_v<T, cmd::Comment>) {
          in_current(c, p, [&](std::uint32_t ch) { return m::Comment{ch, x.msg_ts, std::move(x.body)}; });
        } else if constexpr (std::is_same_v<T, cmd::RequestComments>) {
          open_comments(s, hook, x.msg_ts);  // the thread opens even outside a channel
          in_current(c, p, [&](std::uint32_t ch) { return m::RequestComments{ch, x.msg_ts}; });
        } else if constexpr (std::is_same_v<T, cmd::CloseComments>) {
          close_comments(s, hook);
        } else if constexpr (std::is_same_v<T, cmd::RequestChatHistoryBefore>) {
          struct Ask {
            std::uint32_t ch;
            std::uint64_t before;
          };
          // Channel and oldest timestamp are taken in one read, so they belong together; with two
          // reads a channel change in between could pair the new channel with a line of the old
          // one. No current channel, or no line with a timestamp, means no request.
          auto ask = s->read([](const state::State& st) -> std::optional<Ask> {
            if (!st.current_channel) return std::nullopt;
            auto ts = oldest_line_ts(*st.lines);
            if (!ts) return std::nullopt;
            return Ask{*st.current_channel, *ts};
          });
          if (ask) lose(p, m::RequestChatHistoryBefore{ask->ch, ask->before});
          // 33 .. 36
        } else if constexpr (std::is_same_v<T, cmd::CreateChannel>) {
          // Creating a channel also records an expected join, by name, since the channel has no id
          // yet. As with the joins, the copies must come before the moves.
          c.pending_join = PendingJoin{std::nullopt, x.name, x.password};
          lose(p, m::CreateChannelV2{std::move(x.name), std::move(x.password), x.theme});
        } else if constexpr (std::is_same_v<T, cmd::SetChannelTheme>) {
          lose(p, m::SetChannelTheme{x.channel_id, x.theme});
        } else if constexpr (std::is_same_v<T, cmd::DeleteChannel>) {
          forget_if_desired(c, x.channel_id);
          lose(p, m::DeleteChannel{x.channel_id});
        } else if constexpr (std::is_same_v<T, cmd::RenameChannel>) {
          lose(p, m::RenameChannel{x.channel_id, std::move(x.new_name)});
          // 37 .. 42: own voice and status
        } else if constexpr (std::is_same_v<T, cmd::SetMuted>) {
          // The same value goes to the shared preferences, to State for display and to the server.
          // Unlike ToggleMute, this sets a given value and plays no tone.
          prefs.set(&state::VoicePrefs::muted, x.muted);
          set_muted(s, hook, x.muted);
          lose(p, m::SetMuted{x.muted});
        } else if constexpr (std::is_same_v<T, cmd::SetVoiceActive>) {
          prefs.set(&state::VoicePrefs::voice_active, x.active);
          set_voice_active(s, hook, x.active);
          lose(p, m::SetVoiceActive{x.active});
        } else if constexpr (std::is_same_v<T, cmd::SendReply>) {
          lose(p, m::TextMessage{std::move(x.body), std::move(x.reply)});
        } else if constexpr (std::is_same_v<T, cmd::ToggleMute>) {
          // One toggle() result feeds the tone, State and the message, so the three agree even if
          // another thread changes the flag meanwhile. From unmuted, v is true: the "on" tone
          // plays, State shows muted and SetMuted{true} is queued.
          const bool v = prefs.toggle(&state::VoicePrefs::muted);
          tone(c, v);
          set_muted(s, hook, v);
          lose(p, m::SetMuted{v});
        } else if constexpr (std::is_same_v<T, cmd::ToggleDeafen>) {
          // Deafening stays local: the preference and State change, but no message tells the
          // server.
          const bool v = prefs.toggle(&state::VoicePrefs::deafened);
          tone(c, v);
          set_deafened(s, hook, v);
        } else if constexpr (std::is_same_v<T, cmd::SetStatus>) {
          // The cast accepts any number; refusal() drops the command before the write if it is
          // above 2.
          lose(p, m::SetStatus{static_cast<m::UserStatus>(x.status)});
          // 43 .. 49: pictures, files, updates
        } else if constexpr (std::is_same_v<T, cmd::UploadAvatar>) {
          // All pieces are queued in seq order under Lose, so a failed write of any one ends the
          // session. If the picture needs too many pieces, nothing is queued and only a log line
          // remains.
          if (auto pieces = avatar_pieces(x.data, x.kind)) {
            for (auto& piece : *pieces) lose(p, std::move(piece));
          } else {
            c.log(texts::kLogAvatarTooLarge);
          }
        } else if constexpr (std::is_same_v<T, cmd::RequestAvatar>) {
          lose(p, m::RequestAvatar{x.user});
        } else if constexpr (std::is_same_v<T, cmd::UploadFile> || std::is_same_v<T, cmd::UploadMap>) {
          // Only marks the plan. The command must not be moved from here, because command_step()
          // hands it whole to the upload hook.
          p.to_upload = true;
        } else if constexpr (std::is_same_v<T, cmd::DeleteFile>) {
          lose(p, m::DeleteFile{x.file_id});
        } else if constexpr (std::is_same_v<T, cmd::DownloadFile>) {
          // The entry is made before the request is written, so it is in place when the first data
          // arrives. Asking again for the same file replaces the entry: it starts empty, with the
          // new save path.
          c.pending_downloads[x.file_id] = PendingDownload{{}, std::move(x.save_path)};
          begin_download(s, hook, x.file_id);
          lose(p, m::RequestFile{x.file_id});
        } else if constexpr (std::is_same_v<T, cmd::CheckUpdate>) {
          spawn_version_check(c.services, s, hook);
        } else if constexpr (std::is_same_v<T, cmd::InstallUpdate>) {
          // Two ways to update: a stored web-site offer is installed through the background
          // launcher and needs no message; without one, the server is asked to send the update
          // over this connection.
          if (update_offer(s)) {
            serve_install_update(c.services, s, hook, c.parts.installer);
          } else {
            reset_update_progress(s, hook);
            lose(p, m::RequestClientUpdate{});
            // Only a wish in the plan: command_step() sets the session's flag after the request
            // has been written.
            p.update_receiving_after = true;
          }
          // 50 .. 60: moderation, video, squad
        } else if constexpr (std::is_same_v<T, cmd::KickUser>) {
          lose(p, m::KickUser{x.user});
        } else if constexpr (std::is_same_v<T, cmd::BanUser>) {
          lose(p, m::BanUser{x.user});
        } else if constexpr (std::is_same_v<T, cmd::SetServerMute>) {
          lose(p, m::SetServerMute{x.user, x.muted});
        } else if constexpr (std::is_same_v<T, cmd::VideoQualityRequest>) {
          // Our own measured loss counts while it is fresh: the sender must
          // not pick a quality that this link cannot carry.
          const std::uint8_t measured = RxLossRecord::process().read(wall_now(c));
          // The larger of the two losses is reported: a requested 3 with a measured 12 sends 12,
          // and a measured 2 leaves the 3.
          ignore(p, m::VideoQualityRequest{x.target, x.level, x.codecs, x.max_dim, std::max(x.loss, measured)});
        } else if constexpr (std::is_same_v<T, cmd::HoldStart>) {
          lose(p, m::HoldStart{x.down});
        } else if constexpr (std::is_same_v<T, cmd::VoteCommander>) {
          lose(p, m::VoteCommander{x.candidate});
        } else if constexpr (std::is_same_v<T, cmd::PickRole>) {
          lose(p, m::PickRole{std::move(x.role), x.freq});
        } else if constexpr (std::is_same_v<T, cmd::AssignRole>) {
          lose(p, m::AssignRole{x.user, std::move(x.role), x.freq});
        } else if constexpr (std::is_same_v<T, cmd::SetActiveFreq>) {
          lose(p, m::SetActiveFreq{x.freq});
        } else if constexpr (std::is_same_v<T, cmd::SetChannelRoles>) {
          lose(p, m::SetChannelRoles{x.channel_id, std::move(x.roles)});
        } else if constexpr (std::is_same_v<T, cmd::RequestChannelRoles>) {
          ignore(p, m::RequestChannelRoles{x.channel_id});
          // 61 .. 66: the board
        } else if constexpr (std::is_same_v<T, cmd::ToggleBoard>) {
          // A local display switch; the server is not told.
          toggle_panel_flag(s, hook);
        } else if constexpr (std::is_same_v<T, cmd::RequestWarehouseMaps>) {
          ignore(p, m::RequestWarehouseMaps{x.channel_id});
        } else if constexpr (std::is_same_v<T, cmd::UnpinMap>) {
          lose(p, m::UnpinMap{x.channel_id, x.file_id});
        } else if constexpr (std::is_same_v<T, cmd::RenameMap>) {
          lose(p, m::RenameMap{x.channel_id, x.file_id, std::move(x.new_name)});
        } else if constexpr (std::is_same_v<T, cmd::DownloadMap>) {
          // DownloadMap sends the same RequestFile as DownloadFile, so the table that holds the
          // file id is what tells the two apart. Assigning an empty value also discards data left
          // from an earlier request for this map.
          c.pending_map_downloads[x.file_id] = {};
          lose(p, m::RequestFile{x.file_id});
          // 67 .. 72: account
        } else if constexpr (std::is_same_v<T, cmd::AuthRegister>) {
          lose(p, m::AuthRegister{std::move(x.email), std::move(x.password)});
        } else if constexpr (std::is_same_v<T, cmd::AuthLogin>) {
          lose(p, m::AuthLogin{std::move(x.email), std::move(x.password)});
        } else if constexpr (std::is_same_v<T, cmd::LoginWithToken>) {
          // The session serves the token itself before this step (it owns
          // the nonce and the timer); nothing is left to do here.
        } else if constexpr (std::is_same_v<T, cmd::Logout>) {
          lose(p, m::AuthLogout{});
        } else if constexpr (std::is_same_v<T, cmd::SaveProfile>) {
          lose(p, m::SaveProfile{std::move(x.bio), x.accent_idx});
        } else if constexpr (std::is_same_v<T, cmd::Feedback>) {
          lose(p, m::Feedback{x.kind, std::move(x.text), std::move(x.image)});
          // 73 .. 81: emblems, rooms, video, voice text
        } else if constexpr (std::is_same_v<T, cmd::UploadChannelEmblem>) {
          lose(p, m::UploadChannelEmblem{x.channel_id, std::move(x.image)});
        } else if constexpr (std::is_same_v<T, cmd::RemoveChannelEmblem>) {
          lose(p, m::RemoveChannelEmblem{x.channel_id});
        } else if constexpr (std::is_same_v<T, cmd::RequestChannelEmblem>) {
          ignore(p, m::RequestChannelEmblem{x.channel_id});
        } else if constexpr (std::is_same_v<T, cmd::CreateRoom>) {
          lose(p, m::CreateRoom{x.parent, std::move(x.name), x.voice, x.temp, x.ttl_min});
        } else if constexpr (std::is_same_v<T, cmd::DeleteRoom>) {
          lose(p, m::DeleteRoom{x.room});
        } else if constexpr (std::is_same_v<T, cmd::SetRoomLife>) {
          lose(p, m::SetRoomLife{x.room, x.temp, x.ttl_min});
        } else if constexpr (std::is_same_v<T, cmd::SetVideoActive>) {
          // Stored in the shared preferences and sent, but unlike mute and voice activity it is
          // not written to State here.
          prefs.set(&state::VoicePrefs::video_active, x.active);
          lose(p, m::SetVideoActive{x.active});
        } else if constexpr (std::is_same_v<T, cmd::SetRoomVoice>) {
          lose(p, m::SetRoomVoice{x.room, x.voice});
        } else if constexpr (std::is_same_v<T, cmd::TranscribeVoice>) {
          lose(p, m::TranscribeVoice{x.file_id});
        } else {
          // The condition depends on T, so it fails only when a command type reaches this branch.
          // A new NetCommand alternative therefore does not compile until it gets a row above.
          static_assert(sizeof(T) == 0, "a NetCommand variant without a row");
        }
      },
      command);
  return p;
}

// Runs one command to its end. An empty result means the session goes on; a value says how it
// ends. The command is taken by value so that it lives in the coroutine frame across the waits,
// while the context is a reference and must outlive the step.
asio::awaitable<std::optional<SessionEnd>> command_step(SessionContext& c, NetCommand command) {
  CommandPlan plan = plan_command(c, command);
  if (plan.end) co_return std::move(plan.end);
  if (plan.to_upload) {
    // The hook decides the result of the step. Without a hook the upload is dropped and the
    // session goes on.
    if (c.hooks.upload_command) co_return co_await c.hooks.upload_command(c, std::move(command));
    co_return std::nullopt;
  }
  // One write is awaited before the next begins, which keeps avatar pieces in their order.
  for (const OutgoingMsg& o : plan.out) {
    // A message the codec refuses (over the size limit, a value outside its
    // range) never reaches the stream, so the connection is still sound:
    // the command is dropped instead of the session.
    if (auto why = refusal(o.msg)) {
      // Messages earlier in the plan have already gone out; this one and those after it are
      // dropped. The log names the message by its index in the variant, together with the reason.
      c.log(fmt::format(fmt::runtime(texts::kLogCommandNotEncodable), o.msg.index(), *why));
      co_return std::nullopt;
    }
    auto sent = co_await c.send(o.msg);
    // Under Ignore, a failed write falls through to the next message of the plan.
    if (!sent && o.policy == WritePolicy::Lose) co_return lost_connection(sent.error());
  }
  // Reached only when no message was refused and no Lose write failed, so for InstallUpdate the
  // request has been written by now. Setting the flag earlier would leave it on after a refused
  // request.
  if (plan.update_receiving_after) c.update_receiving = true;
  co_return std::nullopt;
}

}  // namespace net
