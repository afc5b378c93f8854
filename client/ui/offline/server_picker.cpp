// The server picker: decide and draw.

#include "ui/offline/server_picker.h"

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/text_field.h"
#include "ui/common/numbers.h"

#ifndef TAL_SERVICE_DOMAIN
// Fallback for builds that do not set the domain themselves. It holds the bare host in its Unicode
// form, with no port, because it replaces only the host part of a shown address.
#define TAL_SERVICE_DOMAIN "talvorin.example"
#endif

namespace ui {

std::string_view service_domain_unicode() { return TAL_SERVICE_DOMAIN; }

ServiceDomain make_service_domain(std::string_view unicode, std::string_view normalized) {
  ServiceDomain d;
  d.unicode = std::string(unicode);
  // normalize_addr adds ":7001" to a host without a port: the host is what precedes it.
  std::string ascii(normalized);
  // Cutting at the last colon turns "host:7001" into "host"; a text without a colon is kept whole,
  // and an empty one gives an empty ascii form.
  if (const auto colon = ascii.rfind(':'); colon != std::string::npos) ascii.resize(colon);
  d.ascii = std::move(ascii);
  return d;
}

std::string picker_address_display(std::string_view address, const ServiceDomain& domain) {
  // Any text starts with an empty prefix, so without the empty check an unset ascii form would put
  // the Unicode domain in front of whatever address is stored.
  if (domain.ascii.empty() || !address.starts_with(domain.ascii)) return std::string(address);
  // What follows the prefix, such as ":7001", is carried over unchanged.
  return domain.unicode + std::string(address.substr(domain.ascii.size()));
}

std::string host_port_text(std::string_view host, std::uint16_t port) {
  // A host that already opens with a bracket is left alone, so "::1" and "[::1]" with port 7001
  // both give "[::1]:7001". Without brackets the port could not be told from the address's last
  // group.
  const bool v6 = host.find(':') != std::string_view::npos && !host.starts_with('[');
  std::string out = v6 ? "[" + std::string(host) + "]" : std::string(host);
  return out + ":" + std::to_string(port);
}

// Builds the whole view afresh from the snapshot, with rows in the snapshot's order. address_error
// stays unset in the result.
ServerPickerView decide_server_picker(const state::StateSnapshot& s, std::string_view last_server,
                                      const ServiceDomain& domain) {
  ServerPickerView v;
  v.address = picker_address_display(last_server, domain);
  if (s.server_list_error) v.list_error = std::string(theme::icon::WARNING_CIRCLE.utf8) + "  " + *s.server_list_error;
  // Loading is inferred, not reported: no error and no entries yet. An error therefore rules out
  // the loading note, while rows already in the snapshot are still listed beneath the error.
  v.list_loading = !s.server_list_error && s.server_list.empty();
  for (std::size_t i = 0; i < s.server_list.size(); ++i) {
    const auto& e = s.server_list[i];
    PublicServerRow r;
    // The index keeps two entries with the same name apart, both as registered items and as ImGui
    // IDs. It names a position in the list, not a lasting server identity.
    r.item = "public#" + std::to_string(i);
    r.name = e.entry.name;
    r.region = e.entry.region;
    r.address = host_port_text(e.entry.host, e.entry.port);
    r.tooltip = r.address;
    r.ping = decide_ping_label(e.probe_ms, e.reachable);
    v.public_rows.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < s.lan_servers.size(); ++i) {
    const auto& l = s.lan_servers[i];
    LanServerRow r;
    r.item = "lan#" + std::to_string(i);
    r.address = host_port_text(l.from.ip, l.from.port);
    r.label = std::string(theme::icon::CIRCLE.utf8) + "  " + l.reply.server_name + "   ·   " +
              count_text(l.reply.user_count) + " игроков   ·   " + r.address;
    v.lan_rows.push_back(std::move(r));
  }
  return v;
}

namespace {

// A grey note, wrapped at the column's edge.
void muted(const std::string& text, float size = 0) {
  // Size 0 keeps the current font, so the pop below must test the same condition or the font stack
  // goes out of balance.
  if (size > 0) ImGui::PushFont(theme::font(size));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", text.c_str());
  ImGui::PopTextWrapPos();
  if (size > 0) ImGui::PopFont();
}

}  // namespace

// The result holds at least the name, even an empty one, so the card can read lines[0] unchecked.
std::vector<std::string> public_server_name_lines(const PublicServerRow& r) {
  std::vector<std::string> lines{r.name};
  if (!r.region.empty()) lines.push_back(r.region);
  return lines;
}

bool public_server_card(uictx::Context& ctx, const PublicServerRow& r) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::PushID(r.item.c_str());
  ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(theme::Palette::RAISED));
  // The text after "##" is not displayed, so the button is a blank background; the pushed row ID
  // is what makes "##card" unique per row.
  const bool clicked = ImGui::Button("##card", ImVec2(w, kPublicCardHeight));
  ImGui::PopStyleColor();
  // Registration and the hover test both refer to the last submitted item, so they must stay ahead
  // of any other widget.
  uictx::register_item(ctx, r.item);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.tooltip.c_str());
  const ImVec2 after = ImGui::GetCursorScreenPos();
  // The content, inset from both sides: dot, name lines, ping.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x0 = at.x + kPublicCardInset, x1 = at.x + w - kPublicCardInset;
  const float fs = ImGui::GetFontSize();
  const float cy = at.y + kPublicCardHeight / 2;
  dl->AddCircleFilled(ImVec2(x0 + 4, cy), 4, ImGui::GetColorU32(theme::im4(theme::accent())));
  const auto lines = public_server_name_lines(r);
  ImFont* strong = theme::font(theme::text_size(theme::TextStyle::Body), true);
  // A lone name is centred on the card. With a region and a 14 point font, the name starts 3
  // points down and the region at 3 + 14 + 1 = 18, which leaves room for its 11 points within the
  // height of 34.
  const float name_y = lines.size() == 1 ? cy - fs * 0.5f : at.y + 3;
  dl->AddText(strong, fs, ImVec2(x0 + 16, name_y), ImGui::GetColorU32(theme::im4(theme::Palette::TEXT)), lines[0].c_str());
  if (lines.size() > 1)
    dl->AddText(theme::font(11), 11, ImVec2(x0 + 16, name_y + fs + 1), ImGui::GetColorU32(theme::im4(theme::Palette::MUTED)),
                lines[1].c_str());
  // A ping size of 0 means the current font size.
  const float psize = r.ping.size > 0 ? r.ping.size : fs;
  ImFont* pf = theme::font(psize, r.ping.strong);
  // The width is measured with the font and size used for drawing, so the ping's right edge lands
  // on x1: with x1 at 390 and a text 40 wide, it starts at 350.
  const float pw = pf->CalcTextSizeA(psize, 1e9f, 0, r.ping.text.c_str()).x;
  dl->AddText(pf, psize, ImVec2(x1 - pw, cy - psize * 0.5f), ImGui::GetColorU32(theme::im4(r.ping.colour)), r.ping.text.c_str());
  ImGui::SetCursorScreenPos(after);
  ImGui::PopID();
  return clicked;
}

// Draws one frame and returns what the user asked for; it stores, sends and connects nothing
// itself, so the caller must act on the intents.
ServerPickerIntents draw_server_picker(uictx::Context& ctx, const ServerPickerView& v) {
  ServerPickerIntents out;
  theme::section_header(ctx, "Адрес сервера");
  // The field edits a local copy that is gone after this frame. The caller has to keep
  // address_edit and pass it back through the view.
  std::string address = v.address;
  ImGui::SetNextItemWidth(-1);
  if (text_field("##server_address", kPickerHint, address)) out.address_edit = address;
  uictx::register_item(ctx, "server_address");
  if (v.address_error) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::PushFont(theme::font(13, false));
    ImGui::TextColored(theme::im4(theme::Palette::DANGER), "%s", v.address_error->c_str());
    ImGui::PopFont();
    ImGui::PopTextWrapPos();
    uictx::register_item(ctx, "address_error");
  }
  ImGui::Dummy(ImVec2(1, 12));
  // Here connect is set without choose, which tells the caller to use the address already in the
  // field.
  if (theme::accent_button(ctx, "Подключиться").clicked) out.connect = true;
  uictx::register_item(ctx, "connect");
  ImGui::SameLine();
  ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Button), true));
  const std::string settings = std::string(theme::icon::GEAR.utf8) + " Настройки";
  if (ImGui::Button(settings.c_str(), ImVec2(0, 36))) out.open_settings = true;
  ImGui::PopFont();
  uictx::register_item(ctx, "settings");
  ImGui::Dummy(ImVec2(1, 16));

  theme::section_header(ctx, "Публичные серверы");
  ImGui::SameLine();
  {
    ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Button), true));
    const char* icon = theme::icon::ARROW_CLOCKWISE.utf8.data();
    // Measured after the font push, since the button is drawn in that font; the padding counts
    // once for each side.
    const float bw = ImGui::CalcTextSize(icon).x + ImGui::GetStyle().FramePadding.x * 2;
    // Right-aligns the button: with the content edge at 400 and a width of 30 it starts at 370. In
    // a narrow column the maximum keeps it after the header instead of sliding back over it.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - bw));
    if (ImGui::Button(icon)) out.commands.push_back(net::cmd::RefreshServers{});
    ImGui::PopFont();
    uictx::register_item(ctx, "refresh_servers");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Обновить список и пинг");
  }
  if (v.list_error) {
    // The list service's reason may be long: it wraps at the column's edge.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::PushFont(theme::font(13));
    ImGui::TextColored(theme::im4(theme::Palette::WARN), "%s", v.list_error->c_str());
    ImGui::PopFont();
    ImGui::PopTextWrapPos();
    uictx::register_item(ctx, "servers_error");
  }
  if (v.list_loading) {
    muted("список загружается…");
    uictx::register_item(ctx, "servers_loading");
  }
  // The loop goes on after a click, so the remaining cards are still drawn and registered in that
  // frame.
  for (const auto& r : v.public_rows)
    if (public_server_card(ctx, r)) {
      // The address travels with the connect request, and the caller must store it before
      // connecting, or the previous server would be used.
      out.choose = r.address;
      out.connect = true;
    }

  ImGui::Dummy(ImVec2(1, 16));
  theme::section_header(ctx, "Серверы в локальной сети");
  if (v.lan_rows.empty()) {
    muted("серверы не найдены — нажми «Обновить»");
    uictx::register_item(ctx, "lan_empty");
  }
  for (const auto& r : v.lan_rows) {
    ImGui::PushID(r.item.c_str());
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::TEXT));
    // Left-aligned and vertically centred, so the labels of the full-width rows line up.
    ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0, 0.5f));
    if (ImGui::Button(r.label.c_str(), ImVec2(-1, 30))) {
      out.choose = r.address;
      out.connect = true;
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    uictx::register_item(ctx, r.item);
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(1, 6));
  ImGui::PushFont(theme::font(theme::text_size(theme::TextStyle::Button), true));
  // The note for an empty list quotes this button's word, so the two texts have to change
  // together.
  const std::string scan = std::string(theme::icon::ARROW_CLOCKWISE.utf8) + " Обновить";
  if (ImGui::Button(scan.c_str())) out.commands.push_back(net::cmd::DiscoverLan{});
  ImGui::PopFont();
  uictx::register_item(ctx, "scan_lan");
  return out;
}

}  // namespace ui
