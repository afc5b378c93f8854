#pragma once
// The receiving side of a session's media, without the socket: one input at
// a time (a datagram or the bytes of a media message relayed over TCP) is
// decoded, opened with the session's media keys and routed — voice and
// shared sound to the mixer, video fragments through reassembly to the
// decode queue. net::udp_receive_loop (net/udp_receive_loop.h) feeds it;
// tests drive it directly in virtual time.
//
// A payload opens under any of the slots whose flag is set: the channel key,
// the channel key before it, then the session key. Each key's tag is checked
// first, starting with the slot that opened the sender's previous input (for
// a sender not heard from yet, the slot of the previous input of anyone) and
// going on in slot order; only the key that verifies decrypts, once, in
// place in the decoded packet's buffer, which is then handed on. The session
// key's flag is the channel's `exclusive` switch, so before any
// ChannelMediaKey and in non-exclusive channels nothing sealed with the
// session key opens.
//
// Thread contract: a MediaReceiver belongs to one task. It shares only the
// MediaKeyState (copied out under its lock once per packet) and the two
// output channels, which never wait.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/channel.h"
#include "audio/playback/mixer.h"
#include "crypto/media_opener.h"
#include "messages/media.h"
#include "net/base/runtime_names.h"
#include "net/media/media_keys.h"
#include "net/commands/net_command.h"
#include "net/media/video_frag.h"
#include "net/media/video_rx_stats.h"
#include "state/shared/state.h"

namespace net {

using Bytes = std::vector<std::uint8_t>;

// What the mixer gets for each opened voice or shared-sound packet.
using ReceivedVoice = audio::ReceivedVoicePacket;

class MediaReceiver {
 public:
  // Rate limits of the log lines (whole seconds since the previous line).
  static constexpr std::chrono::seconds kReadErrorLineEvery{5};
  static constexpr std::chrono::seconds kUndecryptableLineEvery{30};
  static constexpr std::uint64_t kAppAudioLineEvery = 100;  // packets
  // Senders whose video is put together at once; the user id is the
  // packet's own claim, so past this the one heard from longest ago goes.
  static constexpr std::size_t kMaxVideoSenders = 64;

  // Video being put together stays within pending_budget bytes (all
  // senders together); frames handed to the decoder within queue_budget.
  MediaReceiver(Sender<ReceivedVoice> mixer_tx, Sender<ReceivedVideoFrame> video_tx, MediaKeyHandle keys,
                MediaRxEnv env, std::size_t pending_budget = state::kMaxVideoPendingBytes,
                std::size_t queue_budget = state::kMaxVideoQueueBytes);
  MediaReceiver(const MediaReceiver&) = delete;
  MediaReceiver& operator=(const MediaReceiver&) = delete;

  // One datagram or relayed byte list: decoded, opened, routed, then the
  // statistics window is checked (except after a video fragment that no key
  // opened, that claims an impossible count or that its frame refused).
  // `waited_ms`: how long it lay in the socket before this read (the
  // kernel's arrival time): the receipt time handed on is its arrival.
  void handle_input(std::span<const std::uint8_t> input, std::uint32_t waited_ms = 0);
  // A failed socket read: counted, and logged at most once per 5 s.
  void read_failed(std::string_view error_text);

  // ---- observers (tests, diagnostics)
  std::uint64_t voice_opened() const { return voice_opened_; }
  std::uint64_t voice_unopened() const { return voice_unopened_; }
  std::uint64_t app_audio_opened() const { return app_audio_opened_; }
  const VideoRxStats& stats() const { return stats_; }
  std::size_t reassemblers() const { return video_.size(); }
  const VideoReassembler* reassembler(std::uint64_t user_id) const;
  std::size_t video_pending_bytes() const { return video_pending_bytes_; }
  const VideoQueueBudget& video_queue_budget() const { return video_budget_; }
  // Senders whose slot is remembered (voice, shared sound and video alike).
  std::size_t remembered_senders() const { return sender_slot_.size(); }
  // At most this many senders' slots are remembered; past it the memory
  // starts over.
  static constexpr std::size_t kMaxRememberedSlots = 256;

 private:
  void on_voice(messages::VoicePacket& p, std::uint32_t recv_ms);
  void on_app_audio(messages::VoicePacket& p, std::uint32_t recv_ms);
  // False: go straight back to waiting (no window check).
  bool on_video(messages::VideoPacket& p);
  // Gives up the oldest frames of the biggest senders while the video being
  // put together is over its budget.
  void shed_video_over_budget();
  // Opens `payload` in place under the first present slot whose tag
  // verifies, trying the sender's remembered slot first and remembering the
  // slot that opened; false (payload untouched, nothing remembered) when
  // none does.
  bool open_payload(std::uint64_t sender, const crypto::AeadNonce& nonce, Bytes& payload);
  void window_check();

  Sender<ReceivedVoice> mixer_tx_;
  Sender<ReceivedVideoFrame> video_tx_;
  MediaKeyHandle keys_;
  MediaRxEnv env_;
  crypto::MediaOpener opener_;
  std::uint8_t last_opened_slot_ = 0;  // checked first for a sender not remembered
  // Per sender, the slot that opened its last input of any kind (a sender
  // seals its voice, shared sound and video under one key): while a key
  // change reaches the senders one by one, senders under different keys
  // take turns and one slot for all would be wrong for every other packet.
  // Only senders whose input opened are entered; bounded by a clear.
  std::unordered_map<std::uint64_t, std::uint8_t> sender_slot_;
  VideoRxStats stats_;
  std::unordered_map<std::uint64_t, VideoReassembler> video_;
  std::size_t video_pending_budget_;
  std::size_t video_pending_bytes_ = 0;  // sum of the reassemblers' held_bytes()
  VideoQueueBudget video_budget_;

  std::uint64_t read_errors_ = 0;  // since the last error line
  std::optional<MonoTime> last_error_line_;
  std::uint64_t voice_opened_ = 0;
  std::uint64_t voice_unopened_ = 0;
  std::optional<MonoTime> last_undecryptable_line_;
  std::uint64_t app_audio_opened_ = 0;
};

}  // namespace net
