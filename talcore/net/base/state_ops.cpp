/*
 * Turns events of the network side into edits of the shared State, each made under one lock and
 * followed by one repaint. Fields that belong together change in the same lambda, so a reader sees
 * the old group or the new one and no mix. The update functions all write st.update, where
 * progress, offer and failure text replace one another. The offer's URL, size and signature are
 * separate fields that a mere status change leaves alone.
 */
#include "net/base/state_ops.h"

#include "net/base/update_texts.h"

namespace net {

using state::State;
using state::UpdateStatus;

void set_failover_notice(const StateHandle& s, const RepaintHook& hook, std::optional<state::FailoverNotice> notice) {
  update_state(s, hook, [&](State& st) { st.failover = std::move(notice); });
}

void set_conn_status(const StateHandle& s, const RepaintHook& hook, state::ConnStatus status) {
  update_state(s, hook, [&](State& st) { st.conn_status = std::move(status); });
}

void reset_session_state(const StateHandle& s, const RepaintHook& hook) {
  update_state(s, hook, [](State& st) { st.reset_after_disconnect(); });
}

void set_session_server(const StateHandle& s, const RepaintHook& hook, std::string_view address) {
  update_state(s, hook, [&](State& st) { st.session_server.assign(address); });
}

void clear_desired_channel(const StateHandle& s, const RepaintHook& hook) {
  // Nothing remembered: nothing to show, so no revision step and no repaint.
  if (!s->read([](const State& st) { return st.desired.has_value(); })) return;
  // The test above and this reset are two separate lock holds. If another thread cleared the wish
  // in between, resetting the empty optional is harmless and costs one extra revision.
  update_state(s, hook, [](State& st) { st.desired.reset(); });
}

void start_update_progress(const StateHandle& s, const RepaintHook& hook, std::uint64_t total) {
  update_state(s, hook, [&](State& st) { st.update = UpdateStatus::progress(0, total); });
}

void set_update_progress(const StateHandle& s, const RepaintHook& hook, std::uint64_t done, std::uint64_t total) {
  update_state(s, hook, [&](State& st) { st.update = UpdateStatus::progress(done, total); });
}

// Writes a progress of 0 of 0 rather than no status; plan_command() uses it while the server has
// not yet told the size.
void reset_update_progress(const StateHandle& s, const RepaintHook& hook) {
  update_state(s, hook, [](State& st) { st.update = UpdateStatus::progress(0, 0); });
}

void set_update_offer(const StateHandle& s, const RepaintHook& hook, std::uint32_t version, std::string url, std::string signature,
                      std::uint64_t size) {
  update_state(s, hook, [&](State& st) {
    auto k = st.update.kind();
    // Tested inside the change, under the same lock as the store, so no download can start between
    // the two. Returning here keeps the old URL, size and signature as well as the status.
    if (k != UpdateStatus::Kind::None && k != UpdateStatus::Kind::Available) return;
    st.update = UpdateStatus::available(version);
    st.update_url = std::move(url);
    st.update_size = size;
    // An empty signature is stored as no value; this also removes the one of an earlier offer,
    // which must not be paired with the new URL.
    if (signature.empty()) {
      st.update_signature.reset();
    } else {
      st.update_signature = std::move(signature);
    }
  });
}

void set_update_status(const StateHandle& s, const RepaintHook& hook, UpdateStatus status) {
  update_state(s, hook, [&](State& st) { st.update = std::move(status); });
}

namespace {
void fail_with(const StateHandle& s, const RepaintHook& hook, std::string_view text) {
  set_update_status(s, hook, UpdateStatus::message(std::string(text)));
}
}  // namespace

void fail_update_integrity(const StateHandle& s, const RepaintHook& hook) { fail_with(s, hook, texts::kUpdateIntegrity); }
void fail_update_signature(const StateHandle& s, const RepaintHook& hook) { fail_with(s, hook, texts::kUpdateSignature); }
void fail_update_size_mismatch(const StateHandle& s, const RepaintHook& hook) { fail_with(s, hook, texts::kUpdateSizeMismatch); }
void fail_update_too_large(const StateHandle& s, const RepaintHook& hook) { fail_with(s, hook, texts::kUpdateTooLarge); }
void fail_update_not_served(const StateHandle& s, const RepaintHook& hook) { fail_with(s, hook, texts::kUpdateNotServed); }

// The URL alone decides whether there is an offer; the status is not consulted, so an offer can
// still be handed out after a failure text. The pair is a copy and stays valid when State changes.
std::optional<std::pair<std::string, std::uint64_t>> update_offer(const StateHandle& s) {
  return s->read([](const State& st) -> std::optional<std::pair<std::string, std::uint64_t>> {
    if (st.update_url.empty()) return std::nullopt;
    return std::pair{st.update_url, st.update_size};
  });
}

void set_server_list(const StateHandle& s, const RepaintHook& hook, const std::vector<state::ServerEntry>& list) {
  update_state(s, hook, [&](State& st) {
    st.server_list.clear();
    st.server_list.reserve(list.size());
    // Rows start unprobed, with both results empty; set_server_ping() fills them in later by
    // index.
    for (const auto& e : list) st.server_list.push_back(state::ListedServer{e, std::nullopt, std::nullopt});
    st.server_list_error.reset();
  });
}

void set_server_list_result(const StateHandle& s, const RepaintHook& hook, std::string error) {
  // The rows already listed stay beside the error; the next set_server_list() clears it.
  update_state(s, hook, [&](State& st) { st.server_list_error = std::move(error); });
}

void set_server_ping(const StateHandle& s, const RepaintHook& hook, std::size_t index, std::string_view host, std::uint16_t port,
                     std::optional<std::uint32_t> best_ms) {
  update_state(s, hook, [&](State& st) {
    // A newer list may be shorter than the one the probe was started for.
    if (index >= st.server_list.size()) return;
    auto& row = st.server_list[index];
    // The list may have been replaced since the probe started.
    if (row.entry.host != host || row.entry.port != port) return;
    row.probe_ms = best_ms;
    // 35 ms gives probe_ms 35 and reachable true; no answer gives an empty probe_ms and reachable
    // false, which still differs from a row not probed yet.
    row.reachable = best_ms.has_value();
  });
}

void set_lan_servers(const StateHandle& s, const RepaintHook& hook, std::vector<state::LanServer> servers) {
  update_state(s, hook, [&](State& st) { st.lan_servers = std::move(servers); });
}

}  // namespace net
