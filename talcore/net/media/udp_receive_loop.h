#pragma once
// The UDP media receive task of a session: waits on the session's UDP
// socket and on the relay channel (media that came over TCP), with neither
// favoured, and hands each input to a MediaReceiver (net/media_rx.h), which
// opens it and hands it to the mixer or the video queue in this same
// thread. A socket found readable is read in bursts (recvmmsg, up to
// kUdpReadBurst datagrams a call) until a call comes back short, so a burst
// that waited costs one wake-up and a few calls. Given the mixer's pace
// (audio/playback/intake.h) and holding it, the task reads at the
// playback's drains while the mixer plays (a packet waits for its next
// pass anyway): a drain wakes this thread, which reads all that came, hands
// it on, and then lets the mixer's pass run; four voices cost 50 wake-ups a
// second instead of 200. It reads each datagram as it lands while the
// mixer wants each at once (idle, or waiting for a late frame), while video
// is being put together, and while no drain came for kDrainSilence. Each
// datagram is handed on with the kernel's arrival time. It ends only when the
// relay channel's last sender is gone; a failed read is logged
// (rate-limited) and reading pauses for 50 ms. Asio header: network code
// only.
//
// Thread contract: runs as one detached task on a context run by one
// thread (the runtime's media context). It reads a copy of the socket's
// descriptor of its own, registered with that context's reactor only while
// it waits for the socket: the reactor's wake-up for a datagram is then the
// only one, and a datagram that lands between a short read and the next
// readiness wait is still reported to that wait (the reactor looks again
// only when the thread is back in it). The session's socket object, which
// it sends on from its own thread, should sit where no thread waits for it
// (NetServices::parked); this task is the socket's only reader, and its
// copy keeps the socket open until the task ends. Datagrams are read into
// kUdpReadBurst reused buffers of 8,192 bytes.

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <atomic>
#include <cstdint>
#include <memory>

#include "net/base/runtime_names.h"
#include "audio/playback/intake.h"
#include "net/media/media_rx.h"

namespace net {

inline constexpr std::size_t kUdpReceiveBuffer = 8'192;
// Datagrams taken per read call. A full call is followed by another after
// the select's next turn (the relay gets its turn between).
inline constexpr std::size_t kUdpReadBurst = 16;
inline constexpr std::chrono::milliseconds kReadErrorPause{50};
// With the mixer's pace (audio/playback/intake.h): read calls at most per
// drain (the rest the next turn), and the drains' silence after which each
// datagram is read as it lands again.
inline constexpr std::size_t kBurstsPerDrain = 8;
inline constexpr std::chrono::milliseconds kDrainSilence{50};

using UdpSocket = asio::ip::udp::socket;

// What the task has done, for tests and diagnostics: the waits for the
// socket's readiness that ended (its wake-ups by the socket) and those for
// the mixer's drains, the read calls that took at least one datagram, and
// the datagrams taken.
struct UdpReceiveCounts {
  std::atomic<std::uint64_t> socket_wakes{0};
  std::atomic<std::uint64_t> drain_wakes{0};  // the intake's descriptor rang
  std::atomic<std::uint64_t> reads{0};
  std::atomic<std::uint64_t> datagrams{0};
};

// The session starts one per UDP path it sets up (after each LoginOk):
//   spawn_detached(media, udp_receive_loop(engine.mixer_tx, video_frames_tx,
//                  socket, std::move(relay_rx), media_keys));
// and keeps the relay channel's Sender; dropping it ends the task.
asio::awaitable<void> udp_receive_loop(Sender<ReceivedVoice> mixer_tx, Sender<ReceivedVideoFrame> video_tx,
                                       std::shared_ptr<UdpSocket> socket, Receiver<Bytes> relay, MediaKeyHandle keys,
                                       MediaRxEnv env = MediaRxEnv::system(),
                                       std::shared_ptr<audio::MixerIntake> intake = nullptr,
                                       std::shared_ptr<UdpReceiveCounts> counts = nullptr);

}  // namespace net
