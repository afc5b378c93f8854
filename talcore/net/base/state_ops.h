#pragma once
// The network side's changes of State. Each is one change through
// update_state(): lock, change, revision + 1 (also when nothing changed;
// nothing compares old and new first), unlock, then the repaint hook once.
// Callers log and decide; these only store. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/shared/state_cell.h"

namespace net {

using state::RepaintHook;
using state::StateHandle;

template <class F>
void update_state(const StateHandle& s, const RepaintHook& hook, F&& change) {
  s->change(hook, [&](state::State& st) { change(st); });
}

// ---- connection ----------------------------------------------------------
void set_conn_status(const StateHandle& s, const RepaintHook& hook, state::ConnStatus status);
// Replaces the failover notice (none: forgotten).
void set_failover_notice(const StateHandle& s, const RepaintHook& hook, std::optional<state::FailoverNotice> notice);
// Clears the session part of State after a session.
void reset_session_state(const StateHandle& s, const RepaintHook& hook);
void set_session_server(const StateHandle& s, const RepaintHook& hook, std::string_view address);
// Forgets the channel to return to after a reconnect; with none remembered
// it changes nothing and does not repaint.
void clear_desired_channel(const StateHandle& s, const RepaintHook& hook);

// ---- update status -------------------------------------------------------
inline constexpr std::uint32_t kOwnAppVersion = 186;
inline constexpr std::uint64_t kMaxUpdateBytes = 134'217'728;  // 128 MiB, still accepted

void start_update_progress(const StateHandle& s, const RepaintHook& hook, std::uint64_t total);
void set_update_progress(const StateHandle& s, const RepaintHook& hook, std::uint64_t done, std::uint64_t total);
void reset_update_progress(const StateHandle& s, const RepaintHook& hook);
// Stored only while the status is none or Available; a running download or
// a failure text stays. The revision moves either way.
void set_update_offer(const StateHandle& s, const RepaintHook& hook, std::uint32_t version, std::string url, std::string signature,
                      std::uint64_t size);
void set_update_status(const StateHandle& s, const RepaintHook& hook, state::UpdateStatus status);
void fail_update_integrity(const StateHandle& s, const RepaintHook& hook);
void fail_update_signature(const StateHandle& s, const RepaintHook& hook);
void fail_update_size_mismatch(const StateHandle& s, const RepaintHook& hook);
void fail_update_too_large(const StateHandle& s, const RepaintHook& hook);
void fail_update_not_served(const StateHandle& s, const RepaintHook& hook);
// The stored web-site offer (URL, size); no revision step.
std::optional<std::pair<std::string, std::uint64_t>> update_offer(const StateHandle& s);

// ---- server directory ----------------------------------------------------
void set_server_list(const StateHandle& s, const RepaintHook& hook, const std::vector<state::ServerEntry>& list);
void set_server_list_result(const StateHandle& s, const RepaintHook& hook, std::string error);
// Lands only on the row at `index` that still has this host and port.
void set_server_ping(const StateHandle& s, const RepaintHook& hook, std::size_t index, std::string_view host, std::uint16_t port,
                     std::optional<std::uint32_t> best_ms);
void set_lan_servers(const StateHandle& s, const RepaintHook& hook, std::vector<state::LanServer> servers);

}  // namespace net
