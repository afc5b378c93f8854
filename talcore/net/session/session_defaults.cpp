// The session's seams as this build wires them: the parts other modules
// provide, adapted to the shapes the session loop calls.

#include "net/dispatch/dispatch.h"
#include "net/base/runtime.h"
#include "net/session/session.h"
#include "net/session/session_transfers.h"
#include "net/media/udp_receive_loop.h"

namespace net {

SessionHooks default_session_hooks() {
  SessionHooks h;
  h.apply_server_msg = [](const messages::ControlMsg& msg, const StateHandle& s, const RepaintHook& hook) {
    return apply_server_msg(msg, s, hook);
  };
  h.start_udp_receive = [](UdpReceiveArgs a) -> UdpTaskAbort {
    MediaRxEnv env = MediaRxEnv::system();
    if (a.log) env.log = a.log;
    spawn_detached(a.executor, udp_receive_loop(a.mixer_tx, a.video_tx, a.socket, std::move(a.tcp_media), a.keys, std::move(env),
                                                    std::move(a.intake)));
    // The task ends when the session drops the relay channel's sender and
    // closes the socket; nothing else to stop.
    return [] {};
  };
  h.transfer = [](SessionContext& c, messages::ControlMsg& msg) { return transfer_step(c, msg); };
  h.upload_pending = [](const SessionContext& c) { return upload_pending(c); };
  h.upload_step = [](SessionContext& c) { return upload_step(c); };
  h.upload_command = [](SessionContext& c, NetCommand command) { return upload_command(c, std::move(command)); };
  return h;
}

SessionHooks with_own_seams(SessionHooks given) {
  SessionHooks own = default_session_hooks();
  const auto fill = [](auto& seam, auto& fallback) {
    if (!seam) seam = std::move(fallback);
  };
  fill(given.apply_server_msg, own.apply_server_msg);
  fill(given.start_udp_receive, own.start_udp_receive);
  fill(given.upload_command, own.upload_command);
  fill(given.transfer, own.transfer);
  fill(given.upload_pending, own.upload_pending);
  fill(given.upload_step, own.upload_step);
  return given;
}

}  // namespace net
