#pragma once
// The server-message dispatcher: applies one control message from the server
// to the shared State, and the local-history work that goes with it (loading
// a channel's history file, appending a chat line, rewriting the file after a
// deletion). Called by the session on the network thread; the history load
// lands later from the pool for blocking work.
//
// Every handled message is one change: lock, change, revision + 1, unlock,
// one repaint; file work only after the unlock. Unhandled tags (client-sent
// ones, those the session consumes itself) are dropped with no revision step.
//
// The return-to-channel operations and the session-side State operations live
// in channel_return.h and session_state_ops.h, included here so the session
// needs this one header.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/control_msg.h"
#include "net/dispatch/channel_return.h"
#include "net/dispatch/session_state_ops.h"
#include "net/base/state_ops.h"
#include "state/shared/chat_line.h"

namespace net {

// Applies `msg` to the State. True only for LoginRejected and Kicked: the
// server refused or ended the session, which then ends without reconnecting.
bool apply_server_msg(messages::ControlMsg msg, const StateHandle& s, const RepaintHook& hook);

// The rule for the server's "not found" notices, shared by the dispatcher and
// the session: a text of the bytes "Канал «" or "Склад «", a name (possibly
// empty) and "» не найден" gives that name; any other text gives nothing.
// Exact, case-sensitive byte comparison. The view points into `text`.
std::optional<std::string_view> missing_channel_name(std::string_view text);

// Merges a page of server history into the chat lines of the current channel.
// Caller holds the lock and has checked the channel and that `lines` is not
// empty. Lines already shown (same ts, nick and body) are dropped; the rest
// go after (live page) or before (older page) the shown ones, the whole list
// is stable-sorted by ts (0 last), then cut to 2,000: the oldest go for a
// live page, the newest for an older one.
void merge_history_lines(state::State& st, std::vector<messages::HistLine> lines, bool older);

// Reads the channel's local history on the pool for blocking work and hands
// what it found to load_history_lines. Detached: nobody waits for it.
void spawn_history_load(const StateHandle& s, const RepaintHook& hook, std::uint32_t channel_id, std::string server_name,
                        std::string channel_name);

// Puts a channel's loaded history in front of the lines shown (no merging: a
// line in both lists is held twice), cut to the newest 2,000 — only while the
// user is still in `channel_id`. One revision step either way.
void load_history_lines(const StateHandle& s, const RepaintHook& hook, std::vector<state::ChatLine> lines,
                        std::uint32_t channel_id);

// ---- where the file work runs
// The network thread installs its pool for blocking work for as long as its
// runtime lives; tests install their own. The newest live scope wins; an
// empty runner, or none at all, gives each job a detached thread of its own,
// so file work never runs on the caller.
using BlockingRunner = std::function<void(std::function<void()> job)>;

class BlockingRunnerScope {
 public:
  explicit BlockingRunnerScope(BlockingRunner runner);
  // Empties the scope's ordered lane first (run_blocking_in_order): waits
  // for its running job and runs what is queued on this thread, so no
  // history write handed over while the scope lived is lost.
  ~BlockingRunnerScope();
  BlockingRunnerScope(const BlockingRunnerScope&) = delete;
  BlockingRunnerScope& operator=(const BlockingRunnerScope&) = delete;

 private:
  std::uint64_t id_ = 0;
};

// Hands `job` to the installed runner.
void run_blocking_detached(std::function<void()> job);

// Hands `job` to the ordered lane of the installed scope (net::OrderedLane
// over its runner): the history file writes — appends and rewrites — run
// one at a time in the order the session made them, so a deletion never
// overtakes the append of the same line, and the caller never waits for
// the disk. Without a scope, a process-wide lane over detached threads.
// Every lane holds state::kMaxHistoryQueueBytes of queued jobs at most:
// `bytes` is what this job keeps until it runs (0: never dropped); returns
// how many queued jobs were dropped, oldest first, to make room.
std::size_t run_blocking_in_order(std::function<void()> job, std::size_t bytes = 0);
// What the queued history jobs of every lane weigh (tests, diagnostics).
std::size_t pending_history_bytes();

// Brings every history write handed over so far to disk: waits for the one
// running and runs the queued ones on the calling thread, for every live
// scope and the fallback lane. For the program's exit, which ends the
// process without waiting for the network thread.
void flush_history_writes();

}  // namespace net
