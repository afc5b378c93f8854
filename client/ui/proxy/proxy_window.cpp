/*
 * Decides and draws the channel's proxy window, then turns what the user pressed into effects.
 * decide_channel_proxy_window picks one of four cases from the snapshot, ownership and the form;
 * channel_proxy_window draws that case, edits the form in place and returns requests.
 * apply_proxy_window_requests checks them and builds the network commands, leaving their sending,
 * the route and the system proxy to the caller. The ProxyForm outlives a single frame and links
 * the steps: its editing flag moves the owner between the form and the other cases, and its status
 * carries errors into the next view.
 */
#include "ui/proxy/proxy_window.h"

#include <fmt/format.h>

#include <algorithm>

#include "imgui.h"
#include "messages/proxy_addr.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/text_field.h"
#include "ui/common/wrap_field.h"
#include "ui/proxy/proxy_ui_texts.h"

namespace ui {

namespace t = proxy_texts;

namespace {

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// A string_view need not end in a zero byte, so the length is passed with "%.*s". Wrap position 0
// wraps at the right edge of the window.
void label(std::string_view text, theme::Colour c, float size, bool strong = false) {
  ImGui::PushFont(theme::font(size, strong));
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(theme::im4(c), "%.*s", static_cast<int>(text.size()), text.data());
  ImGui::PopTextWrapPos();
  ImGui::PopFont();
}

void space(float h) { ImGui::Dummy(ImVec2(1, h)); }

std::string glyph_label(const theme::icon::Icon& i, std::string_view text) {
  return std::string(i.utf8) + "  " + std::string(text);
}

}  // namespace

// The snapshot carries a single proxy entry; one that belongs to another channel counts as no
// entry here.
std::optional<state::ChannelProxyState> proxy_entry_of(const state::StateSnapshot& s, std::uint32_t channel) {
  if (s.channel_proxy && s.channel_proxy->channel_id == channel) return s.channel_proxy;
  return std::nullopt;
}

// Copies the channel's entry into the owner's form. The password is left alone, so an empty field
// can later mean "keep the stored one".
void fill_proxy_form(ProxyForm& f, const std::optional<state::ChannelProxyState>& entry, std::uint32_t channel,
                     bool owns) {
  if (!owns || !entry) return;
  // Protects typed text from being overwritten on a later call: a form already filled for this
  // channel is kept while it is being edited or has a host or login. For another channel it is
  // filled anew.
  if (f.filled_for == channel && (f.editing || !f.host.empty() || !f.login.empty())) return;
  f.filled_for = channel;
  f.host = entry->cfg.host;
  f.port_text = std::to_string(entry->cfg.port);
  f.login = entry->cfg.login;
  f.sharing = entry->cfg.sharing;
  f.sites_text = join(entry->cfg.apps);
}

// The cases are tried in order: an owner who is editing gets the form (C), a missing entry gives B
// to the owner and A to others, and the rest is D. `local` is taken by value because its site list
// is filled in here from the entry.
ProxyWindowView decide_channel_proxy_window(const state::StateSnapshot& s, std::uint32_t channel, bool owns,
                                            const ProxyForm& form, LocalProxyInputs local) {
  ProxyWindowView v;
  v.channel = channel;
  v.owns = owns;
  // The name stays empty when the channel is not in the list.
  for (const auto& c : s.channel_list)
    if (c.id == channel) v.name = c.name;
  const auto entry = proxy_entry_of(s, channel);
  v.has_entry = entry.has_value();
  v.status = form.status;
  if (owns && form.editing) {
    v.shown = ProxyCase::C;
    // The hint to keep the password makes sense only if an entry already exists.
    if (entry) v.password_hint = std::string(t::kKeepPassword);
    return v;
  }
  if (!entry) {
    v.shown = owns ? ProxyCase::B : ProxyCase::A;
    v.text = std::string(owns ? t::kNoProxyOwner : t::kNoProxyMember);
    return v;
  }
  v.shown = ProxyCase::D;
  const auto& cfg = entry->cfg;
  v.offer = fmt::format(fmt::runtime(t::kOffer), cfg.kind == 1 ? "HTTP CONNECT" : "SOCKS5", cfg.host, cfg.port);
  if (!cfg.apps.empty()) v.sites_line = fmt::format(fmt::runtime(t::kForApps), join(cfg.apps));
  v.route_on = entry->proxy_enabled;
  const bool complete = !cfg.host.empty() && cfg.port != 0;
  // A login without a password means the owner withheld it; a proxy with no login at all needs
  // none and is not lacking.
  const bool lacking = !cfg.login.empty() && cfg.password.empty();
  // A route that is on can be switched off even if the entry has since become unusable; only
  // switching on needs a complete entry. Host set, port 1080, login without password: enabled if
  // already on, disabled if off.
  v.route_enabled = v.route_on || (complete && !lacking);
  if (lacking)
    v.route_warning = std::string(t::kNoPassword);
  else if (!complete)
    v.route_warning = std::string(t::kIncomplete);
  local.sites = cfg.apps;
  v.local = decide_local_proxy_section(local);
  return v;
}

// Draws the four rows of the address form inside a two-column table the caller has already begun;
// the strings are edited in place.
void server_address_hint(std::string& address, std::string& port, std::string& login, std::string& password,
                         const std::optional<std::string>& stored_password, uictx::Context& ui) {
  auto row = [&](std::string_view name, const char* id, std::string& value, float width, const char* hint,
                 ImGuiInputTextFlags flags, const char* item) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(name.data(), name.data() + name.size());
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(width);
    text_field(id, hint, value, flags);
    uictx::register_item(ui, item);
  };
  const std::string sample(t::kSampleHost);
  row(t::kAddress, "##proxy_host", address, 220, sample.c_str(), 0, "proxy_host");
  row(t::kPort, "##proxy_port", port, 80, "", 0, "proxy_port");
  row(t::kLogin, "##proxy_login", login, 220, "", 0, "proxy_login");
  // Only the presence of stored_password matters: it selects the placeholder, and its content is
  // never shown.
  const std::string keep = stored_password ? std::string(t::kKeepPassword) : std::string();
  row(t::kPassword, "##proxy_password", password, 220, keep.c_str(), ImGuiInputTextFlags_Password, "proxy_password");
}

namespace {

void draw_case_c(uictx::Context& ctx, const ProxyWindowView& v, ProxyForm& f, ProxyWindowRequests& out) {
  theme::section_header(ctx, t::kMyProxy);
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 3));  // 8 across, 6 down between cells
  if (ImGui::BeginTable("proxy_form", 2, ImGuiTableFlags_SizingFixedFit)) {
    // An empty string stands for "a password may be stored"; the real one is not passed to the
    // drawing code.
    server_address_hint(f.host, f.port_text, f.login, f.password,
                        v.has_entry ? std::optional<std::string>(std::string()) : std::nullopt, ctx);
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  space(8);
  theme::section_header(ctx, t::kWhoGets);
  // The loop index is both the position in kSharing and the value written to the form.
  for (int i = 0; i < 3; ++i) {
    const std::string l = std::string(t::kSharing[i]);
    if (ImGui::RadioButton(l.c_str(), f.sharing == i)) f.sharing = static_cast<std::uint8_t>(i);
    uictx::register_item(ctx, "proxy_sharing#" + std::to_string(i));
  }
  if (f.sharing == 2) theme::hint(ctx, t::kSharingAllHint);
  space(8);
  theme::section_header(ctx, t::kAppsAndSites);
  const std::string sample(t::kSampleSites);
  // A multi-line field shows no hint of its own: the sample list is drawn
  // over it while it is empty.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  wrapped_text_area(ctx, "##proxy_sites", f.sites_text,
            ImVec2(std::min(370.0f, ImGui::GetContentRegionAvail().x),
                   ImGui::GetTextLineHeight() * 4 + ImGui::GetStyle().FramePadding.y * 2));
  uictx::register_item(ctx, "proxy_sites");
  if (f.sites_text.empty())
    ImGui::GetWindowDrawList()->AddText(
        ImVec2(at.x + ImGui::GetStyle().FramePadding.x, at.y + ImGui::GetStyle().FramePadding.y),
        theme::im(theme::Palette::MUTED), sample.c_str());
  theme::hint(ctx, t::kSitesHint);
  if (v.status) {
    space(4);
    label(*v.status, theme::Palette::DANGER, 11);
    uictx::register_item(ctx, "proxy_status");
  }
  space(8);
  // The button row.
  if (theme::accent_button(ctx, glyph_label(theme::icon::CHECK, t::kSave)).clicked) out.save = true;
  uictx::register_item(ctx, "proxy_save");
  if (v.has_entry) {
    ImGui::SameLine();
    if (ImGui::Button(glyph_label(theme::icon::TRASH, t::kRemove).c_str())) out.remove = true;
    uictx::register_item(ctx, "proxy_remove");
  }
  ImGui::SameLine();
  // Leaving the form sends nothing; clearing the status keeps an old error from appearing in the
  // view shown next.
  if (ImGui::Button(std::string(t::kCancel).c_str())) {
    f.editing = false;
    f.status.reset();
  }
  uictx::register_item(ctx, "proxy_cancel");
}

void draw_case_d(uictx::Context& ctx, const ProxyWindowView& v, ProxyForm& f, ProxyWindowRequests& out) {
  theme::section_header(ctx, t::kState);
  label(v.offer, theme::Palette::TEXT, 13);
  if (v.sites_line) {
    space(4);
    label(*v.sites_line, theme::Palette::MUTED, 11);
  }
  space(8);
  // The route toggle: drawn disabled (and deaf) when it may not be switched on.
  bool on = v.route_on;
  // BeginDisabled and EndDisabled run in either state, since ImGui needs them paired.
  ImGui::BeginDisabled(!v.route_enabled);
  const bool changed = theme::toggle_row(ctx, t::kRoute, on).changed;
  ImGui::EndDisabled();
  uictx::register_item(ctx, "proxy_route");
  if (changed && v.route_enabled) out.route = on;
  if (v.route_warning) label(*v.route_warning, theme::Palette::WARN, 13);
  theme::hint(ctx, t::kPrivacyHint);
  space(8);
  theme::section_header(ctx, t::kLocalProxy);
  // Holds a value only in the frame when the switch was flipped, so an untouched switch makes no
  // request.
  if (auto wanted = draw_local_proxy_section(ctx, v.local)) out.system_proxy = *wanted;
  if (v.status) {
    space(4);
    label(*v.status, theme::Palette::DANGER, 11);
    uictx::register_item(ctx, "proxy_status");
  }
  if (v.owns) {
    theme::divider(ctx);
    theme::section_header(ctx, t::kOwnerSettings);
    // Opening the form clears the status, so a notice from the local proxy does not read as a form
    // error.
    if (theme::menu_item(ctx, theme::icon::SLIDERS_HORIZONTAL.utf8, t::kEdit, false).clicked) {
      f.status.reset();
      f.editing = true;
    }
    uictx::register_item(ctx, "proxy_edit");
  }
}

}  // namespace

ProxyWindowRequests channel_proxy_window(uictx::Context& ctx, const ProxyWindowView& v, ProxyForm& f) {
  ProxyWindowRequests out;
  // Remembered so that a change of case made during this drawing can be noticed at the end; `v`
  // was decided before it and still shows the old case.
  const bool was_editing = f.editing;
  ImGui::PushItemWidth(370);
  ImGui::BeginGroup();
  ImGui::Dummy(ImVec2(370, 0));  // the content is laid out 370 points wide
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 370);
  ImGui::PushFont(theme::font(15, true));
  ImGui::TextUnformatted(v.name.c_str());
  ImGui::PopFont();
  space(6);
  switch (v.shown) {
    case ProxyCase::A: label(v.text, theme::Palette::MUTED, 13); break;
    case ProxyCase::B:
      label(v.text, theme::Palette::MUTED, 13);
      space(6);
      if (theme::menu_item(ctx, theme::icon::GLOBE.utf8, t::kSetUp, false).clicked) {
        f.status.reset();
        f.editing = true;
      }
      uictx::register_item(ctx, "proxy_set_up");
      break;
    case ProxyCase::C: draw_case_c(ctx, v, f, out); break;
    case ProxyCase::D: draw_case_d(ctx, v, f, out); break;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  ImGui::PopItemWidth();
  // The other case shows from the next frame on.
  if (f.editing != was_editing) ctx.repaint().request_repaint(ctx.viewport());
  return out;
}

// Accepts surrounding spaces and one leading plus: " +1080 " gives 1080. Empty text, a sign alone,
// other characters, 0 and anything above 65535 give nothing.
std::optional<std::uint16_t> parse_proxy_port(std::string_view text) {
  std::string_view p = messages::trim_unicode_space(text);
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next step and 655359 after
    // it, well within 32 bits.
    if (value > 65535) return std::nullopt;  // before it could overflow
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Splits at commas and line breaks but not at spaces: "a.example,, b.example" gives two entries,
// since blank pieces are dropped.
std::vector<std::string> split_proxy_sites(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Running to text.size() inclusive treats the end as a separator, so the last piece is added
  // without extra code.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') continue;
    const std::string_view piece = messages::trim_unicode_space(text.substr(start, i - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = i + 1;
  }
  return out;
}

// Raises the first letter only if it is a to z, so a text that starts with a Cyrillic letter is
// left unchanged.
std::string refusal_for_status(std::string_view refusal) {
  std::string why(refusal);
  if (!why.empty() && why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 'a' + 'A');
  return why;
}

// Turns one drawing's requests into commands and passes the two switches through untouched.
ProxyRequestEffects apply_proxy_window_requests(ProxyForm& f, std::uint32_t channel,
                                                const std::optional<state::ChannelProxyState>& entry,
                                                const ProxyWindowRequests& r, bool open) {
  ProxyRequestEffects e;
  if (r.save) {
    // The port is checked before the address, so with both wrong the port's error is shown. On
    // either error no save command is made and the form stays open with its text.
    const auto port = parse_proxy_port(f.port_text);
    if (!port) {
      f.status = std::string(t::kBadPort);
    } else if (auto ok = messages::validate_proxy_addr(f.host); !ok) {
      f.status = refusal_for_status(ok.error().text);
    } else {
      f.status.reset();
      net::cmd::SetChannelProxy c;
      c.channel_id = channel;
      c.enabled = true;
      c.host = std::string(messages::trim_unicode_space(f.host));
      c.login = std::string(messages::trim_unicode_space(f.login));
      // An empty field leaves the command's password unset, which tells "not changed" apart from a
      // new one.
      if (!f.password.empty()) c.password = f.password;
      c.port = *port;
      // The form has no field for the kind, so an existing entry keeps its own and a new one
      // starts with 0, shown as SOCKS5.
      c.kind = entry ? entry->cfg.kind : 0;
      c.sharing = f.sharing;
      c.apps = split_proxy_sites(f.sites_text);
      e.commands.emplace_back(std::move(c));
      // The typed password is dropped once it is in the command; the next edit starts with an
      // empty field.
      f.password.clear();
      f.editing = false;
    }
  }
  if (r.remove) {
    net::cmd::SetChannelProxy c;
    c.channel_id = channel;
    c.enabled = false;
    e.commands.emplace_back(std::move(c));
    // Resets filled_for too, so the form can be filled again if the channel gets a new entry.
    f = ProxyForm{};
  }
  e.route = r.route;
  e.system_proxy = r.system_proxy;
  e.close = !open;
  return e;
}

}  // namespace ui
