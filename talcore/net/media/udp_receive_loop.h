#pragma once
// The UDP media receive task of a session: waits on the session's UDP
// socket and on the relay channel (media that came over TCP), with neither
// favoured, and hands each input to a MediaReceiver (net/media_rx.h). It
// ends only when the relay channel's last sender is gone; a failed read is
// logged (rate-limited) and reading pauses for 50 ms. Asio header: network
// code only.
//
// Thread contract: runs as one detached task on the runtime's workers. The
// socket is shared with the session, which sends on it; this task is its
// only reader. Every datagram is read into one reused 8,192-byte buffer.

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <memory>

#include "net/base/runtime_names.h"
#include "net/media/media_rx.h"

namespace net {

inline constexpr std::size_t kUdpReceiveBuffer = 8'192;
inline constexpr std::chrono::milliseconds kReadErrorPause{50};

using UdpSocket = asio::ip::udp::socket;

// The session starts one per UDP path it sets up (after each LoginOk):
//   spawn_detached(workers, udp_receive_loop(engine.mixer_tx, video_frames_tx,
//                  socket, std::move(relay_rx), media_keys));
// and keeps the relay channel's Sender; dropping it ends the task.
asio::awaitable<void> udp_receive_loop(Sender<ReceivedVoice> mixer_tx, Sender<ReceivedVideoFrame> video_tx,
                                       std::shared_ptr<UdpSocket> socket, Receiver<Bytes> relay, MediaKeyHandle keys,
                                       MediaRxEnv env = MediaRxEnv::system());

}  // namespace net
