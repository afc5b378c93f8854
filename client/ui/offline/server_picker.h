#pragma once
// The server picker of the offline screen: the address field (shown with
// the service's own domain in its Unicode form), the public list with its
// pings and the servers found on the local network. Pure decide, thin draw
// that registers its items; it keeps nothing between frames. GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/pieces/ping_label.h"
#include "uictx/context.h"

namespace ui {

// The service's domain in both forms: `unicode` is the build setting,
// `ascii` what servers::normalize_addr stores for it (IDNA, "xn--").
struct ServiceDomain {
  std::string unicode;
  std::string ascii;
};
// The build setting TAL_SERVICE_DOMAIN (Unicode form).
std::string_view service_domain_unicode();
// The two forms from `unicode` and what servers::normalize_addr made of it
// ("host:7001"; App computes it once, since screens do not link the
// network side).
ServiceDomain make_service_domain(std::string_view unicode, std::string_view normalized);

// The address field's text: when `address` begins, byte for byte, with the
// domain's ASCII form, that prefix becomes the Unicode form; else unchanged.
std::string picker_address_display(std::string_view address, const ServiceDomain& domain);
// "host:port"; a host holding ':' (an IPv6 literal) goes in square brackets.
std::string host_port_text(std::string_view host, std::uint16_t port);

struct PublicServerRow {
  std::string item;     // "public#<index>"
  std::string name, region;
  std::string tooltip;  // the address
  std::string address;  // what a click stores in last_server
  PingLabelView ping;
};

struct LanServerRow {
  std::string item;     // "lan#<index>"
  std::string label;    // "{circle}  name   ·   N игроков   ·   addr"
  std::string address;  // what a click stores in last_server
};

struct ServerPickerView {
  std::string address;                     // the field's text (display fix applied)
  std::optional<std::string> address_error;  // under the field: why "Подключиться" refused it
  std::optional<std::string> list_error;   // the warning line (icon, two spaces, error)
  bool list_loading = false;               // "список загружается…"
  std::vector<PublicServerRow> public_rows;
  std::vector<LanServerRow> lan_rows;      // empty: "серверы не найдены — нажми «Обновить»"
};

struct ServerPickerIntents {
  std::optional<std::string> address_edit;  // the field's new text
  std::optional<std::string> choose;        // a listed server clicked: store, then connect
  bool connect = false;                     // "Подключиться" (or a listed server)
  bool open_settings = false;               // "Настройки"
  std::vector<net::NetCommand> commands;    // RefreshServers / DiscoverLan
};

inline constexpr const char* kPickerHint = "IP:порт (например 192.168.1.10:7001)";

ServerPickerView decide_server_picker(const state::StateSnapshot& snapshot, std::string_view last_server,
                                      const ServiceDomain& domain);
// Items: "server_address", "address_error", "connect", "settings", "refresh_servers",
// "public#<i>", "lan#<i>", "scan_lan".
ServerPickerIntents draw_server_picker(uictx::Context& ctx, const ServerPickerView& view);

// The public entry's name lines: the name, then the region when it has one.
std::vector<std::string> public_server_name_lines(const PublicServerRow& row);

// One card of the public list: a button of the whole width and 34 points on
// RAISED, its hover text the address, its content (accent dot, name lines,
// the ping on the right) drawn over it 10 points in from each side. The
// item is the row's; true when clicked this frame.
inline constexpr float kPublicCardHeight = 34, kPublicCardInset = 10;
bool public_server_card(uictx::Context& ctx, const PublicServerRow& row);

}  // namespace ui
