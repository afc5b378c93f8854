/*
 * Takes one media input at a time from bytes to its consumer: handle_input decodes it,
 * open_payload decrypts it in place, and the result goes to the mixer or through a per-sender
 * reassembler to the video queue. Keys are copied afresh for each payload, so a change made by the
 * session takes effect at the next one. video_pending_bytes_ must follow each change in what the
 * reassemblers hold, because shedding relies on it. Statistics windows and the removal of idle
 * senders are driven by incoming packets, not by a timer.
 */
#include "net/media/media_rx.h"

#include <algorithm>
#include <fmt/format.h>
#include <openssl/crypto.h>

#include "clientlog/tags.h"
#include "crypto/media.h"
#include "messages/codec.h"

namespace net {

namespace {


// Zero and negative durations give 0; cast to unsigned, a negative count would become a huge
// number in the statistics sum.
std::uint64_t ns(MonoDuration d) {
  return d > MonoDuration::zero() ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) : 0;
}

// With no earlier line one is due at once; otherwise a gap of exactly `every` seconds is enough.
bool line_due(const std::optional<MonoTime>& last, MonoTime now, std::chrono::seconds every) {
  return !last || runtime::whole_seconds(now - *last) >= every.count();
}

const char* flag(bool v) { return v ? "true" : "false"; }

}  // namespace

// stats_ is built from the member env_, since the parameter has been moved from by then. This
// needs env_ to stay declared before stats_ in the class.
MediaReceiver::MediaReceiver(Sender<ReceivedVoice> mixer_tx, Sender<ReceivedVideoFrame> video_tx, MediaKeyHandle keys,
                             MediaRxEnv env, std::size_t pending_budget, std::size_t queue_budget)
    : mixer_tx_(std::move(mixer_tx)),
      video_tx_(std::move(video_tx)),
      keys_(std::move(keys)),
      env_(std::move(env)),
      stats_(env_, env_.mono->now()),
      video_pending_budget_(pending_budget),
      video_budget_(queue_budget) {}

const VideoReassembler* MediaReceiver::reassembler(std::uint64_t user_id) const {
  auto it = video_.find(user_id);
  return it == video_.end() ? nullptr : &it->second;
}

void MediaReceiver::handle_input(std::span<const std::uint8_t> input, std::uint32_t waited_ms) {
  // Modulo 2^32 the result is right even across a wrap: now 5 and a wait of 10 give 4,294,967,291,
  // which is 10 before 5. Now 10 and a wait of 10 would give the reserved 0, so 10 is returned
  // instead.
  const auto arrived_ms = [&] {
    const std::uint32_t now = env_.recv_ms();
    const std::uint32_t at = now - waited_ms;  // the clock wraps; 0 means "none"
    return at != 0 ? at : now;
  };
  auto decoded = messages::decode_media(input);
  // Input that does not decode is dropped without a line, yet still reaches the window check.
  if (decoded) {
    // The cases are positions in the decoded variant, so a change in the order of its alternatives
    // has to be followed here.
    switch (decoded->index()) {
      case 1:
        on_voice(std::get<1>(*decoded), arrived_ms());
        break;
      case 2:
        if (!on_video(std::get<2>(*decoded))) return;
        break;
      case 3:
        on_app_audio(std::get<3>(*decoded), arrived_ms());
        break;
      default:
        break;  // hellos are the server's business
    }
  }
  window_check();
}

void MediaReceiver::on_voice(messages::VoicePacket& p, std::uint32_t recv_ms) {
  if (open_payload(p.user_id, crypto::voice_nonce(p.user_id, p.seq), p.opus)) {
    ++voice_opened_;
    // Never waits: a mixer that is behind loses the packet (counted by the channel).
    (void)mixer_tx_.try_send(ReceivedVoice{std::move(p.opus), p.user_id, p.seq, p.send_ms, recv_ms, false});
    return;
  }
  // Both voice counters run over the receiver's whole life and all senders; the line reports these
  // totals, not the figures since the previous line.
  ++voice_unopened_;
  const MonoTime now = env_.mono->now();
  // One time stamp serves all senders, so a second sender that fails within the 30 seconds is
  // counted but not named.
  if (!line_due(last_undecryptable_line_, now, kUndecryptableLineEvery)) return;
  const MediaKeySlots flags = keys_->copy();  // the flags as they stand now, for the line
  std::string line = fmt::format(clientlog::tagged<clientlog::tags::kVoiceRx, "НЕ РАСШИФРОВАН голос от #{}: подошло={} мимо={} ключ_канала={} прежний={} эксклюзив={}">(),
                                 p.user_id, voice_opened_, voice_unopened_, flag(flags.slots[0].present),
                                 flag(flags.slots[1].present), flag(flags.slots[2].present));
  if (env_.log) env_.log(line);
  if (env_.push_recent) env_.push_recent(fmt::format("ТЕЛ-ГОЛОС-КЛЮЧ: {}", line));
  last_undecryptable_line_ = now;
}

void MediaReceiver::on_app_audio(messages::VoicePacket& p, std::uint32_t recv_ms) {
  // A shared-sound packet that no key opens is dropped with neither a count nor a line.
  if (!open_payload(p.user_id, crypto::app_audio_nonce(static_cast<std::uint32_t>(p.user_id), p.seq), p.opus)) return;
  ++app_audio_opened_;
  // The counter covers all senders together, so lines come at 100, 200 and so on, each naming
  // whoever sent that packet.
  if (app_audio_opened_ % kAppAudioLineEvery == 0 && env_.log)
    env_.log(fmt::format(clientlog::tagged<clientlog::tags::kAppRx, "звук трансляции от #{}: принято кадров {}">(), p.user_id, app_audio_opened_));
  (void)mixer_tx_.try_send(ReceivedVoice{std::move(p.opus), p.user_id, p.seq, p.send_ms, recv_ms, true});
}

bool MediaReceiver::on_video(messages::VideoPacket& p) {
  const MonoTime arrived = env_.mono->now();
  // Recorded before decryption, so packets that fail to open still count as arrivals.
  stats_.on_arrival(arrived);

  // A fresh reading, so that the measured time covers the decryption alone.
  const MonoTime t0 = env_.mono->now();
  const bool opened =
      open_payload(p.user_id, crypto::video_nonce(static_cast<std::uint32_t>(p.user_id), p.frame_seq, p.frag_index), p.data);
  stats_.decrypt_time_ns += ns(env_.mono->now() - t0);
  if (!opened) {
    ++stats_.decrypt_errors;
    return false;
  }
  // Checked before video_ is touched, so a packet with an impossible count neither creates a
  // reassembler nor pushes another sender out.
  if (p.frag_count == 0 || p.frag_count > kMaxVideoFragments) return false;

  auto it = video_.find(p.user_id);
  if (it == video_.end()) {
    if (video_.size() >= kMaxVideoSenders) {
      auto quiet = std::min_element(video_.begin(), video_.end(),
                                    [](const auto& a, const auto& b) { return a.second.last_seen < b.second.last_seen; });
      // The evicted sender's bytes leave the total while its entry still exists; after the erase
      // they could no longer be asked for.
      video_pending_bytes_ -= quiet->second.held_bytes();
      video_.erase(quiet);
    }
    it = video_.try_emplace(p.user_id, env_.mono->now()).first;
  }
  VideoFragment f{std::move(p.data), p.user_id, p.frame_seq, p.frag_index, p.frag_count,
                  static_cast<std::uint8_t>(p.kind), p.key, static_cast<std::uint8_t>(p.codec), p.rot};
  // The total is adjusted by the difference, as a fragment may add bytes or complete a frame that
  // leaves. With a total of 1,000, a sender going from 300 to 100 gives 1,000 - 300 + 100 = 800.
  const std::size_t before = it->second.held_bytes();
  const bool filed = it->second.push_fragment(std::move(f), video_tx_, stats_, *env_.mono, &video_budget_);
  video_pending_bytes_ = video_pending_bytes_ - before + it->second.held_bytes();
  // Runs even when the fragment was refused. `filed` keeps the earlier answer, whatever is shed
  // here.
  shed_video_over_budget();
  return filed;
}

void MediaReceiver::shed_video_over_budget() {
  // The sender holding most gives up its oldest frame, until all fit: a
  // flood of frames that never complete cannot crowd out the others long.
  while (video_pending_bytes_ > video_pending_budget_) {
    auto biggest = video_.end();
    std::size_t most = 0;
    for (auto it = video_.begin(); it != video_.end(); ++it) {
      const std::size_t held = it->second.held_bytes();
      if (held > most) {
        most = held;
        biggest = it;
      }
    }
    // No sender holds anything, so the total itself is off; setting it to 0 makes it true again
    // and ends the loop.
    if (biggest == video_.end()) {
      video_pending_bytes_ = 0;
      return;
    }
    biggest->second.shed_oldest(stats_);
    video_pending_bytes_ = video_pending_bytes_ - most + biggest->second.held_bytes();
  }
}

bool MediaReceiver::open_payload(std::uint64_t sender, const crypto::AeadNonce& nonce, Bytes& payload) {
  auto known = sender_slot_.find(sender);
  std::uint8_t remembered = known != sender_slot_.end() ? known->second : last_opened_slot_;
  MediaKeySlots keys = keys_->copy();
  // The remembered slot goes first (a channel's senders seal under one
  // key), the other present slots follow in slot order. Only the cost
  // depends on the order: a payload verifies under its own key alone.
  const crypto::Bytes32* order[3];
  // Maps a position in `order` back to its slot. With slot 1 remembered and all three present the
  // order is 1, 0, 2, so a match at position 1 means slot 0.
  std::uint8_t slot_of[3];
  std::size_t n = 0;
  // Keeps the index inside the array before it is used.
  if (remembered >= keys.slots.size()) remembered = 0;
  if (keys.slots[remembered].present) {
    order[n] = &keys.slots[remembered].key;
    slot_of[n++] = remembered;
  }
  for (std::uint8_t i = 0; i < keys.slots.size(); ++i) {
    if (i == remembered || !keys.slots[i].present) continue;
    order[n] = &keys.slots[i].key;
    slot_of[n++] = i;
  }
  // In place: the decoded packet's own buffer becomes the payload handed on.
  const auto index = opener_.open(std::span(order, n), nonce, {}, payload, payload);
  // Wipes the stack copy of the keys on success and failure alike, with a call that the optimizer
  // does not drop. The pointers in `order` lead to zeroed memory from here on, so just the index
  // is used below.
  OPENSSL_cleanse(&keys, sizeof keys);
  if (!index) return false;
  last_opened_slot_ = slot_of[*index];
  if (known != sender_slot_.end()) {
    known->second = last_opened_slot_;
  } else {
    // Forgetting all slots loses no packets: the next one from each sender starts at
    // last_opened_slot_ and may cost extra key checks.
    if (sender_slot_.size() >= kMaxRememberedSlots) sender_slot_.clear();
    sender_slot_.emplace(sender, last_opened_slot_);
  }
  return true;
}

void MediaReceiver::window_check() {
  const MonoTime now = env_.mono->now();
  if (!stats_.window_due(now)) return;
  // Bytes are subtracted inside the predicate, while the reassembler about to go can still report
  // them. Idle senders are looked for just when a window is due, so one may linger until then.
  std::erase_if(video_, [&](const auto& kv) {
    if (!kv.second.idle(now)) return false;
    video_pending_bytes_ -= kv.second.held_bytes();
    return true;
  });
  stats_.close_window(now);
}

void MediaReceiver::read_failed(std::string_view error_text) {
  // Failures are counted even when no line is due. If one is logged and six more follow within 5
  // s, the next failure after that reports 7.
  ++read_errors_;
  const MonoTime now = env_.mono->now();
  if (!line_due(last_error_line_, now, kReadErrorLineEvery)) return;
  if (env_.log) env_.log(fmt::format(clientlog::tagged<clientlog::tags::kMediaRx, "ошибка приёма UDP: {} (подряд {})">(), error_text, read_errors_));
  read_errors_ = 0;
  last_error_line_ = now;
}

}  // namespace net
