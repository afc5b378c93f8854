// The bookkeeping of the test server's direct messages, polls and comments.

#include "dm_polls.h"

#include <algorithm>

namespace testserver {

namespace {
// The key of a conversation is the same whichever side asks: (50002, 50001) and (50001, 50002)
// both give (50001, 50002).
std::pair<std::uint64_t, std::uint64_t> pair_of(std::uint64_t a, std::uint64_t b) { return {std::min(a, b), std::max(a, b)}; }
}  // namespace

// The line keeps its sender, since the ordered key no longer tells who wrote it. The stamp is
// raised before use, so the first one is 1710000000001; add_comment draws from the same counter,
// so a direct message and a comment never share a stamp.
messages::DmLine DmPollBook::add_dm(std::uint64_t from, std::uint64_t to, std::string body,
                                    std::optional<messages::Bytes> image) {
  std::lock_guard lock(mutex_);
  messages::DmLine l{from, std::move(body), ++next_ts_, std::move(image)};
  dms_[pair_of(from, to)].push_back(l);
  return l;
}

// Returns a copy, so the caller can send it without the lock while new lines are added. An unknown
// pair gives an empty list and creates no entry.
std::vector<messages::DmLine> DmPollBook::history(std::uint64_t a, std::uint64_t b) {
  std::lock_guard lock(mutex_);
  auto it = dms_.find(pair_of(a, b));
  return it == dms_.end() ? std::vector<messages::DmLine>{} : it->second;
}

// A poll already stored under this channel and stamp is replaced, its votes and closed state
// included.
void DmPollBook::create_poll(std::uint32_t channel, std::uint64_t ts, std::string author, std::string question,
                             std::vector<std::string> options) {
  std::lock_guard lock(mutex_);
  polls_[{channel, ts}] = Poll{std::move(author), std::move(question), std::move(options), {}, false};
}

bool DmPollBook::vote(std::uint32_t channel, std::uint64_t ts, std::uint64_t user, std::uint8_t option) {
  std::lock_guard lock(mutex_);
  auto it = polls_.find({channel, ts});
  // Checked before the take-back below, so a closed poll keeps its votes unchanged.
  if (it == polls_.end() || it->second.closed) return false;
  // Has to come before the range check, which would refuse 255 for a short option list. Taking
  // back a vote that was never given also returns true.
  if (option == 255) {
    it->second.votes.erase(user);
    return true;
  }
  // Options count from 0: with three of them 0 to 2 pass and 3 is refused. poll_for indexes its
  // counts by the stored value and relies on this.
  if (option >= it->second.options.size()) return false;
  // Voting again overwrites, so a user has one vote per poll.
  it->second.votes[user] = option;
  return true;
}

// Closing twice is harmless and returns true both times; the votes stay for poll_for to count.
bool DmPollBook::close(std::uint32_t channel, std::uint64_t ts) {
  std::lock_guard lock(mutex_);
  auto it = polls_.find({channel, ts});
  if (it == polls_.end()) return false;
  it->second.closed = true;
  return true;
}

std::optional<messages::PollState> DmPollBook::poll_for(std::uint32_t channel, std::uint64_t ts, std::uint64_t user) {
  std::lock_guard lock(mutex_);
  auto it = polls_.find({channel, ts});
  if (it == polls_.end()) return std::nullopt;
  const Poll& p = it->second;
  messages::PollState s;
  s.channel_id = channel;
  s.poll_ts = ts;
  s.question = p.question;
  s.options = p.options;
  // Sized by the options, so those without votes show 0. With three options and the votes 7→2,
  // 9→2, 11→0 the counts become 1, 0, 2, and user 9 gets my_vote 2; a user who did not vote has
  // my_vote left as it was constructed.
  s.counts.assign(p.options.size(), 0);
  for (auto [voter, option] : p.votes) {
    ++s.counts[option];
    if (voter == user) s.my_vote = option;
  }
  s.author = p.author;
  s.closed = p.closed;
  return s;
}

messages::HistLine DmPollBook::add_comment(std::uint32_t channel, std::uint64_t msg_ts, std::string nick,
                                           std::string body) {
  std::lock_guard lock(mutex_);
  messages::HistLine l{std::move(nick), std::move(body), ++next_ts_, std::nullopt};
  comments_[{channel, msg_ts}].push_back(l);
  return l;
}

std::vector<messages::HistLine> DmPollBook::comments(std::uint32_t channel, std::uint64_t msg_ts) {
  std::lock_guard lock(mutex_);
  auto it = comments_.find({channel, msg_ts});
  return it == comments_.end() ? std::vector<messages::HistLine>{} : it->second;
}

// The book is built on the first call, and C++ makes that safe when several connection threads
// arrive at once.
DmPollBook& dm_poll_book() {
  static DmPollBook book;
  return book;
}

}  // namespace testserver
