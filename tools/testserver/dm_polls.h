#pragma once
// The test server's direct messages, polls and comment threads: with --dm an account
// per member (its user id + kAccountBase), conversations kept per pair of
// accounts, polls with server counts and each voter's choice, comments per
// message. DmPollBook is the bookkeeping (one mutex); serve_dm_polls
// answers the messages and broadcasts. Called from each connection's thread.
//   DM from=<acc> to=<acc> image=<n bytes> | POLL-CREATE ts=<ts> options=<n> |
//   POLL-VOTE ts=<ts> user=<id> option=<n> <ok|refused> | POLL-CLOSE ts=<ts> | COMMENT msg=<ts>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "hub.h"

namespace testserver {

inline constexpr std::uint64_t kAccountBase = 50'000;
inline std::uint64_t account_of(std::uint64_t user) { return user + kAccountBase; }

class DmPollBook {
 public:
  // Direct messages: the stored line, stamped from a counter of its own.
  messages::DmLine add_dm(std::uint64_t from, std::uint64_t to, std::string body, std::optional<messages::Bytes> image);
  std::vector<messages::DmLine> history(std::uint64_t a, std::uint64_t b);
  // Polls: created with a stamp the caller gives (the poll message's);
  // a vote of 255 takes the voter's vote back; votes past the options, on
  // a closed or unknown poll are refused.
  void create_poll(std::uint32_t channel, std::uint64_t ts, std::string author, std::string question,
                   std::vector<std::string> options);
  bool vote(std::uint32_t channel, std::uint64_t ts, std::uint64_t user, std::uint8_t option);
  bool close(std::uint32_t channel, std::uint64_t ts);
  // The state as `user` sees it (my_vote is the user's own).
  std::optional<messages::PollState> poll_for(std::uint32_t channel, std::uint64_t ts, std::uint64_t user);
  // Comments of one message, in posting order.
  messages::HistLine add_comment(std::uint32_t channel, std::uint64_t msg_ts, std::string nick, std::string body);
  std::vector<messages::HistLine> comments(std::uint32_t channel, std::uint64_t msg_ts);

 private:
  struct Poll {
    std::string author, question;
    std::vector<std::string> options;
    std::map<std::uint64_t, std::uint8_t> votes;  // user -> option
    bool closed = false;
  };
  std::mutex mutex_;
  std::uint64_t next_ts_ = 1'710'000'000'000;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<messages::DmLine>> dms_;  // (low, high) account
  std::map<std::pair<std::uint32_t, std::uint64_t>, Poll> polls_;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::vector<messages::HistLine>> comments_;
};

DmPollBook& dm_poll_book();

// The DmList a member gets after LoginOk: its own account, no partners yet.
tl::expected<void, std::string> send_dm_list(Hub& hub, Member& me);
// Serves the DM, poll and comment messages; none when `msg` is not one of them.
std::optional<tl::expected<void, std::string>> serve_dm_polls(Hub& hub, const std::shared_ptr<Member>& me,
                                                              const messages::ControlMsg& msg);

}  // namespace testserver
