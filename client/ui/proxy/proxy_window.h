#pragma once
// The channel-proxy window: the owner edits the channel's proxy and who
// gets it (case C); every member sees what the channel offers, routes this
// PC's traffic through it or not, and reads what the local proxy does
// (case D); without a proxy the owner may set one up (B) and others are
// told there is none (A). Decide is pure; the draw edits only the form and
// returns the requests; what the requests do to the form and which
// commands they send is decided here too (apply_proxy_window_requests), and
// App carries out the route and system proxy ones. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/proxy/local_proxy_section.h"
#include "ui/proxy/proxy_form.h"
#include "uictx/context.h"

namespace ui {

enum class ProxyCase : std::uint8_t { A, B, C, D };

struct ProxyWindowView {
  std::uint32_t channel = 0;  // the window's channel, a room mapped to its parent
  std::string name;           // the channel's name, empty when it is not listed
  bool owns = false;
  ProxyCase shown = ProxyCase::A;
  bool has_entry = false;
  std::string text;  // A: the member's line; B: the owner's invitation
  // C
  std::string password_hint;  // "не менять" while the channel has an entry
  // D
  std::string offer;
  std::optional<std::string> sites_line;
  bool route_on = false;
  bool route_enabled = false;
  std::optional<std::string> route_warning;
  LocalProxySectionView local;
  // C and D
  std::optional<std::string> status;
};

// The window channel's entry: the snapshot's, when it belongs to the channel
// (already mapped from a room to its parent by the caller, resolve_room);
// otherwise the channel has no proxy.
std::optional<state::ChannelProxyState> proxy_entry_of(const state::StateSnapshot& snapshot, std::uint32_t channel);

// The frame's fill before drawing: from the entry when the user owns the
// channel and the form was filled for another channel, or is not being
// edited with host and login both empty. The password is never filled.
void fill_proxy_form(ProxyForm& form, const std::optional<state::ChannelProxyState>& entry, std::uint32_t channel,
                     bool owns);

// `channel` is mapped from a room to its parent; `owns` is may_manage_channel
// of it. `local` is the section's inputs; its `sites` are taken from the entry.
ProxyWindowView decide_channel_proxy_window(const state::StateSnapshot& snapshot, std::uint32_t channel, bool owns,
                                            const ProxyForm& form, LocalProxyInputs local);

// The four grid rows of the owner's form: address, port, login, password
// (masked; "не менять" as its hint while a stored password exists).
void server_address_hint(std::string& address, std::string& port, std::string& login, std::string& password,
                         const std::optional<std::string>& stored_password, uictx::Context& ui);

// Draws the window's content; edits the form; returns the requests.
ProxyWindowRequests channel_proxy_window(uictx::Context& ctx, const ProxyWindowView& view, ProxyForm& form);

// The port as saved: trimmed, one optional leading "+", digits, 1–65535.
std::optional<std::uint16_t> parse_proxy_port(std::string_view text);
// The sites as saved: split at "," and line breaks, trimmed, empty pieces dropped.
std::vector<std::string> split_proxy_sites(std::string_view text);

// A host refusal as the status line shows it: its first character upper-cased
// when that is an ASCII letter.
std::string refusal_for_status(std::string_view refusal);

// What the requests ask of App, in their order: the commands (save, remove),
// then the route and the system proxy switches, then the closing.
struct ProxyRequestEffects {
  std::vector<net::NetCommand> commands;
  std::optional<bool> route;
  std::optional<bool> system_proxy;
  bool close = false;
  friend bool operator==(const ProxyRequestEffects&, const ProxyRequestEffects&) = default;
};

ProxyRequestEffects apply_proxy_window_requests(ProxyForm& form, std::uint32_t channel,
                                                const std::optional<state::ChannelProxyState>& entry,
                                                const ProxyWindowRequests& requests, bool open);

}  // namespace ui
