#pragma once
// The servers section of the narrow channel panel: one row per LAN server,
// per answering public server and for the server the client is set to,
// with its status (players, latency, a doubt), and the refresh the section
// asks for every 30 s while it is shown. decide is pure (the normaliser and
// the clock come in); draw paints and reports. GUI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "theme/palette.h"
#include "ui/pieces/server_row_body.h"
#include "uictx/context.h"

namespace ui {

enum class ServerOnline : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

struct ServerRow {
  std::string key;      // the address normalised; rows and the current server match on it
  std::string name;
  std::string address;  // written into last_server on a click; the tooltip
  std::optional<std::uint32_t> ping;
  std::uint32_t users = 0;  // LAN rows
  bool lan = false;
  bool offline_guess = false;  // the current server, listed but not answering
  ServerOnline online = ServerOnline::Unknown;
  friend bool operator==(const ServerRow&, const ServerRow&) = default;
};

// What the section keeps across frames: the last rows (for the state of a
// public server whose probe is not back yet) and the last refresh.
struct ServersSectionState {
  std::vector<ServerRow> server_rows;
  std::optional<std::chrono::steady_clock::time_point> servers_refreshed_at;
};

using AddressNormalizer = std::function<std::string(std::string_view)>;

struct ServersSectionInputs {
  std::string last_server;
  std::chrono::steady_clock::time_point now{};  // the steady clock, set by tests
  AddressNormalizer normalize;                  // servers::normalize_addr
  std::string web_domain;                       // the own web host, ASCII form
};

// Never asked yet, or whole seconds since the last refresh above 29.
bool servers_refresh_due(std::optional<std::chrono::steady_clock::time_point> last,
                         std::chrono::steady_clock::time_point now);

// "[v6]:port" or "v4:port".
std::string lan_address_text(const state::SocketAddress& a);

// The merged rows: LAN first, then the public servers (a name already shown
// hides later ones; unknown reachability keeps a row only when it answered
// before), then the current server in front when no row is it.
std::vector<ServerRow> rebuild_server_rows(const state::StateSnapshot& snapshot, const std::vector<ServerRow>& old,
                                           const std::string& current_key, const AddressNormalizer& normalize,
                                           std::string_view web_domain);

struct ServerStatus {
  std::string text;
  theme::Colour colour = theme::Palette::MUTED;
};
// "LAN · n", "офлайн?", "n мс" (green below 60, khaki below 150, red), or
// empty: the short ping label (decide_server_ping_label) of the row.
ServerStatus server_status(const ServerRow& row);

struct ServerRowView {
  ServerRow row;
  std::string label;  // "server#<key>"
  bool current = false;
  ServerStatus status;
  theme::Colour dot = theme::Palette::ONLINE;  // ONLINE for LAN, the accent otherwise
  ServerRowBodyView body;  // dot, name and status as the row body paints them
};

struct ServersSectionView {
  bool refresh = false;  // send RefreshServers then DiscoverLan, note the time
  std::chrono::steady_clock::time_point now{};
  std::vector<ServerRow> rows;  // App keeps them for the next rebuild
  std::vector<ServerRowView> shown;
  std::optional<std::string> error_line;  // no rows: the list's error, else nothing at all
  bool draw_nothing() const { return shown.empty() && !error_line; }
};

ServersSectionView decide_servers_section(const state::StateSnapshot& snapshot, const ServersSectionState& state,
                                          const ServersSectionInputs& in);

struct ServersSectionIntents {
  bool drawn = false;  // the section ran this frame (its rows and time are to be kept)
  std::vector<net::NetCommand> commands;  // RefreshServers, DiscoverLan
  std::optional<std::chrono::steady_clock::time_point> refreshed_at;
  std::vector<ServerRow> rows;
  std::optional<std::string> connect_to;  // last_server := it, then App::connect
};

ServersSectionIntents draw_servers_section(uictx::Context& ctx, const ServersSectionView& view);

// Keeps the rows and the refresh time (the connect is App's).
void apply_servers_section_intents(ServersSectionState& state, const ServersSectionIntents& intents);

}  // namespace ui
