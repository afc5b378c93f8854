// The session's hooks as this build wires them: the parts other modules
// provide, adapted to the shapes the session loop calls.

#include "net/channel_return.h"
#include "net/command_step.h"
#include "net/dispatch.h"
#include "net/runtime.h"
#include "net/session.h"
#include "net/session_state_ops.h"
#include "net/session_transfers.h"
#include "net/tones.h"
#include "net/udp_receive_loop.h"
#include "net/video_frag.h"

namespace net {

// The lambdas capture nothing, so the hooks keep no state between calls and work only on their
// arguments.
SessionHooks default_session_hooks() {
  SessionHooks h;
  h.apply_server_msg = [](const messages::ControlMsg& msg, const StateHandle& s, const RepaintHook& hook) {
    return apply_server_msg(msg, s, hook);
  };
  h.play_event_tones = [](ToneStep& t) {
    play_event_tones(t.msg, t.state, t.audio.cmd_tx, t.user_id, t.nickname, t.first_list_seen, t.speaking_resend, t.tones_suppressed);
  };
  h.rejoin_target = [](const state::State& st) {
    // Returned as constructed when the state names no channel to go back to.
    ReturnTarget out;
    auto t = net::rejoin_target(st);
    if (!t) return out;
    if (auto* id = std::get_if<RejoinById>(&t->target)) {
      out.kind = ReturnTarget::Kind::ById;
      out.channel_id = id->id;
      out.password = id->password;
    } else {
      // RejoinByName is the only other alternative handled here; std::get would throw for a third
      // one.
      auto& name = std::get<RejoinByName>(t->target);
      out.kind = ReturnTarget::Kind::ByName;
      out.name = name.name;
      out.password = name.password;
    }
    return out;
  };
  h.remember_desired_channel = [](const StateHandle& s, const RepaintHook& hook, std::uint32_t id, const std::optional<std::string>& pw) {
    return remember_desired_channel(s, hook, id, pw);
  };
  h.check_desired_room = [](const StateHandle& s, const RepaintHook& hook,
                            std::uint32_t parent) -> std::optional<std::pair<std::string, std::string>> {
    std::optional<VanishedRoom> gone;
    // The vanished room comes back through `gone`, which stays empty when there is nothing to tell
    // the user; otherwise the pair holds the room's name first, then the channel's.
    forget_vanished_room(s, hook, parent, gone);
    if (!gone) return std::nullopt;
    return std::pair{std::move(gone->room_name), std::move(gone->channel_name)};
  };
  h.abandon_channel_return = [](const StateHandle& s, const RepaintHook& hook, state::SharedVoicePrefs& prefs, std::string_view reason) {
    return abandon_channel_return(s, hook, prefs, reason);
  };
  h.missing_channel_in_notice = [](std::string_view text) -> std::optional<std::string> {
    // The name is copied into its own string, so the result does not depend on how long `text`
    // lives.
    if (auto name = missing_channel_name(text)) return std::string(*name);
    return std::nullopt;
  };
  h.recent_max_loss = [](const state::State& st) { return recent_wanted_loss(st); };
  h.start_udp_receive = [](UdpReceiveArgs a) -> UdpTaskAbort {
    MediaRxEnv env = MediaRxEnv::system();
    // The caller's log replaces the one from system() only when it is set.
    if (a.log) env.log = a.log;
    spawn_detached(a.executor, udp_receive_loop(a.mixer_tx, a.video_tx, a.socket, std::move(a.tcp_media), a.keys, std::move(env)));
    // The task ends when the session drops the relay channel's sender and
    // closes the socket; nothing else to stop.
    return [] {};
  };
  h.build_video_packets = [](const QueuedVideoFrame& f, std::uint64_t user_id, const crypto::Bytes32& key, std::uint8_t loss, bool over_tcp,
                             MonoTime now) { return build_video_packets(f, user_id, key, loss, over_tcp, now); };
  h.command = [](SessionContext& c, NetCommand cmd) { return command_step(c, std::move(cmd)); };
  // The awaitable does not run until it is awaited and keeps a reference to `msg`, so the caller
  // must keep the message and the context alive until it completes.
  h.transfer = [](SessionContext& c, messages::ControlMsg& msg) { return transfer_step(c, msg); };
  h.upload_pending = [](const SessionContext& c) { return upload_pending(c); };
  h.upload_step = [](SessionContext& c) { return upload_step(c); };
  // The lambda's own parameter is gone before the coroutine first runs. Moving the command into
  // upload_command's by-value parameter stores it in the coroutine frame, where it survives the
  // wait for the preparation.
  h.upload_command = [](SessionContext& c, NetCommand command) { return upload_command(c, std::move(command)); };
  return h;
}

}  // namespace net
