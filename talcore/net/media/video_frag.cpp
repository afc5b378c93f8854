/*
 * Cuts encoded video frames into sealed packets for sending, and puts received pieces back
 * together into frames in sequence order. On the receiving side push_fragment files each piece
 * under its frame number, joins a frame once its last piece is in, and then has deliver_ready hand
 * frames on from the front of pending. The member last holds the newest number delivered or given
 * up, and decides which pieces come too late and which frame is next. VideoQueueBudget limits the
 * bytes of frames on their way to the decoder through tickets that travel with them.
 */
#include "net/media/video_frag.h"

#include <fmt/format.h>

#include "crypto/media.h"
#include "messages/codec.h"

namespace net {

// ------------------------------------------------------------------ sending

VideoSendBatch build_video_packets(const QueuedVideoFrame& frame, std::uint64_t own_user_id, const crypto::Bytes32& media_key,
                                   std::uint8_t peer_loss, bool via_tcp, MonoTime now) {
  VideoSendBatch batch;
  batch.next_send_at = now;
  batch.next = 0;
  batch.via_tcp = via_tcp;
  if (frame.key) {
    batch.burst = 3;
    batch.paced_bursts = 40;
  } else {
    // More loss means smaller bursts: 6 packets at a loss of 0 or 1, 4 from 2 to 5, and 3 from 6
    // up.
    batch.burst = peer_loss < 2 ? 6 : peer_loss < 6 ? 4 : 3;
    batch.paced_bursts = 24;
  }

  // Rounds up, so one byte beyond a full piece costs another piece, and an empty frame gives 0 and
  // is refused below.
  const std::size_t n = (frame.data.size() + kVideoPieceBytes - 1) / kVideoPieceBytes;
  // frag_count is a u16 on the wire and receivers refuse more than 8,192
  // pieces: such a frame could never complete anywhere, so none of it goes.
  if (n == 0 || n > kMaxVideoFragments) return batch;

  messages::VideoPacket base;
  base.user_id = own_user_id;
  base.channel_id = frame.channel_id;
  base.kind = static_cast<messages::VideoKind>(frame.kind);
  base.codec = static_cast<messages::VideoCodec>(frame.codec);
  base.key = frame.key;
  base.rot = frame.rot;
  base.frame_seq = frame.frame_seq;
  base.frag_count = static_cast<std::uint16_t>(n);
  // Only key frames are doubled, and not over TCP, which resends lost data itself.
  const bool twice = peer_loss >= 3 && !via_tcp && frame.key;
  batch.packets.reserve(twice ? 2 * n : n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t off = i * kVideoPieceBytes;
    // Every piece but the last is full; the last takes what remains.
    const std::size_t len = std::min(kVideoPieceBytes, frame.data.size() - off);
    auto sealed = crypto::seal_video(media_key, static_cast<std::uint32_t>(own_user_id), frame.frame_seq,
                                     static_cast<std::uint16_t>(i), crypto::ByteView(frame.data.data() + off, len));
    if (!sealed) continue;
    messages::VideoPacket pkt = base;
    pkt.frag_index = static_cast<std::uint16_t>(i);
    pkt.data = std::move(*sealed);
    auto bytes = messages::encode_media_packet(messages::MediaPacket(std::in_place_index<2>, std::move(pkt)));
    if (bytes) batch.packets.push_back(std::move(*bytes));
  }
  // Counted before the doubling, so it stands for distinct pieces. The second copies follow the
  // whole first set, as in 0,1,2,0,1,2, so a short run of losses is less likely to take both
  // copies of a piece.
  batch.fragments = batch.packets.size();
  if (twice) {
    for (std::size_t i = 0; i < batch.fragments; ++i) batch.packets.push_back(batch.packets[i]);
  }
  return batch;
}

// ---------------------------------------------------------------- receiving

std::string describe_given_up(std::uint32_t frame_seq, const PendingFrame& frame) {
  // Gathers the missing pieces into runs of neighbours: with 2, 3, 4 and 7 missing the text shows
  // "2-4,7". At most four runs are written, and a fifth adds the ellipsis.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < frame.slots.size(); ++i) {
    if (frame.slots[i]) continue;
    if (!runs.empty() && runs.back().second + 1 == i) {
      runs.back().second = i;
    } else {
      runs.emplace_back(i, i);
    }
  }
  std::string holes;
  for (std::size_t r = 0; r < runs.size() && r < 4; ++r) {
    if (r) holes += ',';
    holes += runs[r].first == runs[r].second ? fmt::format("{}", runs[r].first)
                                             : fmt::format("{}-{}", runs[r].first, runs[r].second);
  }
  return fmt::format("кадр#{} {}/{} {} дыры[{}]{}", frame_seq, frame.received, frame.count, frame.key ? "КЛЮЧ" : "дельта",
                     holes, runs.size() >= 5 ? "…" : "");
}

// ---------------------------------------------------------------- budgets

VideoQueueBudget::VideoQueueBudget(std::size_t budget_bytes)
    : used_(std::make_shared<std::atomic<std::size_t>>(0)), budget_(budget_bytes) {}

std::shared_ptr<const void> VideoQueueBudget::admit(std::size_t bytes) const {
  std::size_t have = used_->load();
  // A failed exchange reloads have, so the limit is checked afresh against what other threads
  // took. With a budget of 100 and 70 used, 30 more are admitted and 31 are not.
  do {
    if (have + bytes > budget_) return nullptr;
  } while (!used_->compare_exchange_weak(have, have + bytes));
  // Gives its bytes back when the last holder lets go. It shares the counter, so it may outlive
  // the budget object, and it can't be copied, so the bytes go back just once.
  struct VideoBudgetTicket {
    VideoBudgetTicket(std::shared_ptr<std::atomic<std::size_t>> u, std::size_t n) : used(std::move(u)), bytes(n) {}
    VideoBudgetTicket(const VideoBudgetTicket&) = delete;
    VideoBudgetTicket& operator=(const VideoBudgetTicket&) = delete;
    ~VideoBudgetTicket() { used->fetch_sub(bytes); }
    std::shared_ptr<std::atomic<std::size_t>> used;
    std::size_t bytes;
  };
  return std::make_shared<const VideoBudgetTicket>(used_, bytes);
}

std::size_t VideoQueueBudget::used() const { return used_->load(); }

namespace {

using VideoFragSlot = std::optional<std::vector<std::uint8_t>>;

}  // namespace

std::size_t VideoReassembler::held_bytes() const {
  std::size_t total = 0;
  for (const auto& [seq, f] : pending) total += f.bytes;
  return total;
}

bool VideoReassembler::shed_oldest(VideoRxStats& stats) {
  if (pending.empty()) return false;
  auto first = pending.begin();
  // Only the first unfinished frame is described until the note is cleared. An assembled frame has
  // no slots left to describe.
  if (!stats.incomplete_note && !first->second.assembled) stats.incomplete_note = describe_given_up(first->first, first->second);
  // Moving last on makes later pieces of this frame count as late, so they can't open it again.
  last = first->first;
  pending.erase(first);
  ++stats.dropped;
  return true;
}

bool VideoReassembler::push_fragment(VideoFragment f, const Sender<ReceivedVideoFrame>& decode_queue, VideoRxStats& stats,
                                     const MonotonicClock& clock, const VideoQueueBudget* budget) {
  const MonoTime now = clock.now();
  last_seen = now;
  // A sender's pieces are at most kVideoPieceBytes each (the datagram
  // limit), so a frame of frag_count pieces holds at most that many times
  // it: a longer fragment is a lie about the frame's size.
  if (f.data.empty() || f.data.size() > kVideoPieceBytes) return false;

  // Sequence check (wrapping): up to 255 frames behind `last` is late,
  // further behind is a sender that started counting again.
  if (last) {
    // The unsigned difference wraps: with last at 10, frame 8 gives 2 and is late, while frame 11
    // gives 0xFFFFFFFF, which is above the half range and so ahead.
    const std::uint32_t d = *last - f.frame_seq;
    if (d >= kRestartBehind && d <= 0x8000'0000u) {
      pending.clear();
      last.reset();
    } else if (d < kRestartBehind) {
      if (!pending.contains(f.frame_seq)) return false;
    }
  }

  auto [it, created] = pending.try_emplace(f.frame_seq);
  PendingFrame& pf = it->second;
  if (created) {
    pf.count = f.frag_count;
    pf.slots.resize(f.frag_count);
    // The slot array is charged at once, so a frame that announces many pieces weighs something
    // before they arrive.
    pf.bytes = pf.slots.capacity() * sizeof(VideoFragSlot);
    pf.created = pf.updated = now;
    pf.kind = f.kind;
    pf.key = f.key;
    pf.codec = f.codec;
    pf.rot = f.rot;
  }
  // The first piece to arrive sets the frame's terms; a later one that contradicts them is
  // refused.
  if (f.frag_count != pf.count || f.codec != pf.codec || f.key != pf.key) return false;

  // A repeated or out-of-range piece changes nothing and doesn't renew updated, but the delivery
  // pass below still runs and the call returns true.
  if (f.frag_index < pf.slots.size() && !pf.slots[f.frag_index]) {
    pf.bytes += f.data.capacity();
    pf.slots[f.frag_index] = std::move(f.data);
    ++pf.received;
    pf.updated = now;
    if (pf.received == pf.count) {
      std::size_t total = 0;
      for (const auto& s : pf.slots) total += s->size();
      std::vector<std::uint8_t> whole;
      whole.reserve(total);
      for (const auto& s : pf.slots) whole.insert(whole.end(), s->begin(), s->end());
      pf.assembled = std::move(whole);
      // The pieces now live in the joined buffer, so the slots are freed and the charge becomes
      // that buffer's capacity.
      pf.slots.clear();
      pf.slots.shrink_to_fit();
      pf.bytes = pf.assembled->capacity();
    }
  }

  const MonoTime start = clock.now();
  deliver_ready(f.user_id, decode_queue, stats, start, budget);
  const MonoDuration spent = clock.now() - start;
  if (spent > MonoDuration::zero())
    stats.assembly_time_ns += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count());
  return true;
}

void VideoReassembler::deliver_ready(std::uint64_t user_id, const Sender<ReceivedVideoFrame>& decode_queue, VideoRxStats& stats,
                                     MonoTime now, const VideoQueueBudget* budget) {
  // Only the front frame is looked at: one that is neither ready nor given up holds back all
  // behind it.
  while (!pending.empty()) {
    auto first = pending.begin();
    const std::uint32_t seq = first->first;
    PendingFrame& f = first->second;
    const std::size_t len = pending.size();
    const MonoDuration created_age = now - f.created;
    const bool recent = now - f.updated <= kRecent;

    if (f.assembled) {
      // With last at 7, frame 8 goes at once, while frame 9 waits for 8 until it is older than
      // kGap or kPushOut frames are pending, itself included.
      const bool go = len >= kPushOut || !last || seq == *last + 1 || created_age > kGap;
      if (!go) return;
      ReceivedVideoFrame out;
      out.data = std::move(*f.assembled);
      out.user_id = user_id;
      out.frame_seq = seq;
      out.kind = f.kind;
      out.key = f.key;
      out.codec = f.codec;
      out.rot = f.rot;
      // f refers into the erased entry, so everything needed from it has been moved or copied to
      // out first.
      pending.erase(first);
      // Full (in frames or in bytes) or gone: dropped, still counted.
      if (budget) out.budget_ticket = budget->admit(out.data.size());
      if (!budget || out.budget_ticket) (void)decode_queue.try_send(std::move(out));
      last = seq;
      ++stats.frames;
      continue;
    }
    // An unfinished frame is kept while pieces still come in, it is within kGiveUp and the queue
    // is short; failing any of these it goes.
    const bool give_up = !recent || len >= kPushOut || created_age > kGiveUp;
    if (!give_up) return;
    if (!stats.incomplete_note) stats.incomplete_note = describe_given_up(seq, f);
    pending.erase(first);
    // With the gap closed, an assembled frame with the next number can leave in the same pass.
    last = seq;
    ++stats.dropped;
  }
}

}  // namespace net
