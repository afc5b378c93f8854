// The servers section: the merged row list, the status labels, the 30 s
// refresh and the rows painted as buttons.

#include "ui/channel_list/servers_section.h"

#include <fmt/format.h>

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/channel_list/server_host.h"

namespace ui {

using theme::Palette;

// Turns the snapshot's LAN replies and public server list into one list of rows, paints them and
// reports what to send or connect to. Each frame runs decide, then draw, then apply: decide reads
// the kept rows and refresh time, draw passes the new ones on in its intents, and apply stores
// them. Without that last step the refresh would stay due on each frame, and a server whose probe
// is still out would lose its row.
bool servers_refresh_due(std::optional<std::chrono::steady_clock::time_point> last,
                         std::chrono::steady_clock::time_point now) {
  if (!last) return true;
  // Whole seconds, truncated: 29.9 s is 29 and waits, 30.0 s asks again.
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last).count() > 29;
}

std::string lan_address_text(const state::SocketAddress& a) {
  // An IPv6 address has colons of its own, so brackets set the port apart: ::1 with port 5000
  // gives [::1]:5000.
  if (a.ip.find(':') != std::string::npos) return fmt::format("[{}]:{}", a.ip, a.port);
  return fmt::format("{}:{}", a.ip, a.port);
}

std::vector<ServerRow> rebuild_server_rows(const state::StateSnapshot& s, const std::vector<ServerRow>& old,
                                           const std::string& current_key, const AddressNormalizer& normalize,
                                           std::string_view web_domain) {
  std::vector<ServerRow> rows;
  for (const auto& lan : s.lan_servers) {
    std::string address = lan_address_text(lan.from);
    // The values follow ServerRow's field order: no ping, then the user count, lan true and
    // offline_guess false. A change to that order must be made here too.
    rows.push_back(ServerRow{normalize(address), lan.reply.server_name, address, std::nullopt, lan.reply.user_count,
                             true, false, ServerOnline::Yes});
  }
  for (const auto& listed : s.server_list) {
    const auto& e = listed.entry;
    std::string address = fmt::format("{}:{}", e.host, e.port);
    std::string key = normalize(address);
    // Compares names, not keys, and only with rows already added: a public entry skipped for not
    // answering does not hide a later one of the same name.
    if (std::any_of(rows.begin(), rows.end(), [&](const ServerRow& r) { return r.name == e.name; })) continue;
    const ServerRow* previous = nullptr;
    for (const auto& r : old)
      if (r.key == key && !r.lan) {
        previous = &r;
        break;
      }
    // True only for a known "no"; an empty `reachable` is not equal to false and goes on to the
    // next test.
    if (listed.reachable == false) continue;
    if (!listed.reachable && !(previous && previous->online == ServerOnline::Yes)) continue;
    std::optional<std::uint32_t> ping = listed.probe_ms;
    // Keeps the last latency on show until a new probe brings its own.
    if (!ping && previous) ping = previous->ping;
    // Marked Yes even while reachability is unknown, so the row also survives the next rebuild if
    // the probe is still out then.
    rows.push_back(ServerRow{std::move(key), e.name, std::move(address), ping, 0, false, false, ServerOnline::Yes});
  }
  // Matches by key, so a current server dropped above for its name or for not answering still gets
  // a row. An empty key adds none.
  if (!current_key.empty() &&
      std::none_of(rows.begin(), rows.end(), [&](const ServerRow& r) { return r.key == current_key; })) {
    ServerRow front;
    front.key = current_key;
    bool found = false;
    for (const auto& listed : s.server_list) {
      const auto& e = listed.entry;
      std::string address = fmt::format("{}:{}", e.host, e.port);
      if (normalize(address) != current_key) continue;
      front.name = e.name;
      front.address = std::move(address);
      front.offline_guess = true;
      front.online = !listed.reachable ? ServerOnline::Unknown : *listed.reachable ? ServerOnline::Yes : ServerOnline::No;
      found = true;
      break;
    }
    // Not in the public list: the key is the only text there is, so it serves as the address and
    // its host part as the name, "host:5000" showing as "host". offline_guess stays false.
    if (!found) {
      front.name = server_host_label(current_key, web_domain);
      front.address = current_key;
      front.online = ServerOnline::Unknown;
    }
    rows.insert(rows.begin(), std::move(front));
  }
  return rows;
}

namespace {

// Feeds both the status and the painted body, so the two agree. The user count is passed for LAN
// rows only.
PingLabelView row_ping_label(const ServerRow& r) {
  // The current server listed but not answering is the doubtful "офлайн?".
  return decide_server_ping_label(r.ping, r.offline_guess ? std::optional<bool>(false) : std::nullopt,
                                  r.lan ? std::optional<std::uint32_t>(r.users) : std::nullopt);
}

}  // namespace

ServerStatus server_status(const ServerRow& r) {
  const PingLabelView p = row_ping_label(r);
  return {p.text, p.colour};
}

ServersSectionView decide_servers_section(const state::StateSnapshot& s, const ServersSectionState& st,
                                          const ServersSectionInputs& in) {
  ServersSectionView v;
  v.now = in.now;
  v.refresh = servers_refresh_due(st.servers_refreshed_at, in.now);
  // Without a normaliser addresses are compared as written; calling an empty std::function would
  // throw.
  const AddressNormalizer normalize = in.normalize ? in.normalize : [](std::string_view a) { return std::string(a); };
  // Must use the same normaliser as the row keys, or the current server would match no row and be
  // added a second time.
  const std::string current_key = normalize(in.last_server);
  v.rows = rebuild_server_rows(s, st.server_rows, current_key, normalize, in.web_domain);
  if (v.rows.empty()) {
    if (s.server_list_error)
      v.error_line = std::string(theme::icon::WARNING_CIRCLE.utf8) + "  " + *s.server_list_error;
    return v;
  }
  for (const auto& r : v.rows) {
    ServerRowView rv;
    rv.row = r;
    rv.label = "server#" + r.key;
    rv.current = r.key == current_key;
    rv.status = server_status(r);
    rv.body = decide_server_row_body(r.lan, r.name, rv.current, row_ping_label(r), theme::accent());
    rv.dot = rv.body.dot;
    v.shown.push_back(std::move(rv));
  }
  return v;
}

ServersSectionIntents draw_servers_section(uictx::Context& ctx, const ServersSectionView& v) {
  ServersSectionIntents out;
  out.drawn = true;
  // Comes before the early returns, so a section with nothing to show still asks for servers.
  if (v.refresh) {
    out.commands.emplace_back(net::cmd::RefreshServers{});
    out.commands.emplace_back(net::cmd::DiscoverLan{});
    out.refreshed_at = v.now;
  }
  out.rows = v.rows;
  if (v.draw_nothing()) return out;
  theme::section_header(ctx, "СЕРВЕРЫ");
  if (v.shown.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(Palette::WARN));
    ImGui::PushFont(theme::font(11));
    // `shown` is empty yet draw_nothing() was false, so error_line is set here.
    ImGui::TextWrapped("%s", v.error_line->c_str());
    ImGui::PopFont();
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "servers_error");
    return out;
  }
  for (const auto& r : v.shown) {
    // InvisibleButton asserts on a zero width, and the space left can shrink to nothing in a
    // narrow panel.
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const bool pressed = ImGui::InvisibleButton(r.label.c_str(), ImVec2(width, 26));
    uictx::register_item(ctx, r.label);
    const ImVec2 mn = ImGui::GetItemRectMin(), mx = ImGui::GetItemRectMax();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.row.address.c_str());
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(mn, mx, theme::im(r.current ? Palette::HOVER : Palette::RAISED), 8);
    if (r.current) dl->AddRect(mn, mx, theme::im(theme::accent()), 8, 0, 1);
    server_row_body(ctx, r.body);
    // A click on the current server is ignored, so it starts no new connect.
    if (pressed && !r.current) out.connect_to = r.row.address;
    ImGui::Dummy(ImVec2(1, 2));
  }
  ImGui::Dummy(ImVec2(1, 4));
  return out;
}

// The rows are replaced whole, so pass only intents of a drawn frame: default ones hold no rows
// and would wipe the memory. The time is written only when a refresh was sent.
void apply_servers_section_intents(ServersSectionState& st, const ServersSectionIntents& in) {
  st.server_rows = in.rows;
  if (in.refreshed_at) st.servers_refreshed_at = in.refreshed_at;
}

}  // namespace ui
