/*
 * Turns the local proxy's port, counters and settings into an ordered list of lines, then draws
 * that list. Raw settings become a SystemProxyView and the channel's entries are sorted into three
 * groups before decide_local_proxy_section picks the texts. ProxyDiagCaches spares the drawing
 * code from reading the settings and the log on each frame, and find_last_refusal searches the
 * tail it loads. Drawing changes no setting itself: a flip of the switch is only returned to the
 * caller, and the switch shows the new state once the inputs report it as applied.
 */
#include "ui/proxy/local_proxy_section.h"

#include <fstream>

#include <fmt/format.h>

#include "imgui.h"
#include "messages/proxy_addr.h"
#include "proxy_listener/pac_script.h"
#include "state/shared/lossy_utf8.h"
#include "sysproxy/leftovers.h"
#include "sysproxy/sysproxy.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/helpers.h"
#include "ui/common/memory_keys.h"
#include "ui/proxy/proxy_ui_texts.h"
#include "uictx/queries.h"

#include "clientlog/tags.h"

namespace ui {

namespace t = proxy_texts;

namespace {

constexpr theme::Colour kKhaki = theme::Palette::WARN;

// Only A to Z change; other bytes, those of UTF-8 letters included, pass through as they are.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string join_sites(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace

SystemProxyView system_proxy_view_of(const sysproxy::ProxySnapshot& s) {
  return SystemProxyView{s.auto_config_url, s.proxy_server, s.proxy_enable,
                         sysproxy::parse_own_pac_url(s.auto_config_url).has_value()};
}

// Trims and lower-cases an entry, then lets normalize_domain decide whether it can be a domain.
// What it refuses is kept in its lower-cased form under programs; what it accepts is stored in the
// normalised form. Duplicates are kept.
ClassifiedSites classify_proxy_sites(const std::vector<std::string>& sites) {
  static constexpr std::string_view kAndroidHeads[] = {"com.", "ru.", "org.", "net.", "io.", "app."};
  ClassifiedSites out;
  for (const auto& raw : sites) {
    const std::string e = lower_ascii(messages::trim_unicode_space(raw));
    const auto d = proxy_listener::normalize_domain(e);
    if (!d) {  // a program name, a word without a dot, or anything but a domain's characters
      out.programs.push_back(e);
      continue;
    }
    bool android = false;
    if (d->find('.') != std::string::npos)
      for (auto head : kAndroidHeads) android |= d->rfind(head, 0) == 0;
    (android ? out.android : out.domains).push_back(*d);
  }
  return out;
}

// Walks the lines from the end backwards, so the first match is the newest one. `end` stands on
// the newline that closes the current line, or at the end of the text.
std::optional<std::string> find_last_refusal(std::string_view tail) {
  std::size_t end = tail.size();
  while (true) {
    // The search starts at end - 1 to step over the newline already used; with end at 0 that would
    // wrap round, hence the check.
    const std::size_t nl = end == 0 ? std::string_view::npos : tail.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = tail.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("[proxy]") != std::string_view::npos && line.find("не открылся") != std::string_view::npos) {
      const std::size_t tag = line.find(clientlog::tagged<clientlog::tags::kProxy, "">());
      // Eight is the length of "[proxy] ". A line without the tagged form is kept whole, with
      // whatever precedes the message.
      if (tag != std::string_view::npos) line = line.substr(tag + 8);
      return truncate_chars(messages::trim_unicode_space(line), 150);
    }
    if (nl == std::string_view::npos) return std::nullopt;
    end = nl;
  }
}

ProxyDiagCaches::ProxyDiagCaches(Clock clock, std::function<sysproxy::ProxySnapshot()> read_settings,
                                 std::function<std::filesystem::path()> log_path)
    : clock_(std::move(clock)), read_settings_(std::move(read_settings)), log_path_(std::move(log_path)) {}

ProxyDiagCaches::ProxyDiagCaches()
    : ProxyDiagCaches([] { return std::chrono::steady_clock::now(); }, [] { return sysproxy::read_settings(); },
                      [] { return client_log_path(); }) {}

// Dropping the cached view under the same lock makes the next call use the new reader instead of
// answering from the old one.
void ProxyDiagCaches::set_settings_reader(std::function<sysproxy::ProxySnapshot()> read) {
  std::lock_guard lock(view_mutex_);
  read_settings_ = std::move(read);
  view_.reset();
}

SystemProxyView ProxyDiagCaches::system_proxy_view() {
  // The lock is held during the read as well, so threads that arrive together wait and share one
  // result. The reader must not call back into system_proxy_view or set_settings_reader, which
  // take the same mutex.
  std::lock_guard lock(view_mutex_);
  const auto now = clock_();
  // The cast drops the fraction: at 999 ms the count is 0 and the view is reused, at 1000 ms it is
  // read again.
  if (view_ && std::chrono::duration_cast<std::chrono::seconds>(now - view_->first).count() == 0) return view_->second;
  view_.emplace(now, system_proxy_view_of(read_settings_()));
  return view_->second;
}

std::optional<std::string> ProxyDiagCaches::last_proxy_refusal() {
  std::lock_guard lock(refusal_mutex_);
  const auto now = clock_();
  // Whole seconds again, so a result lives just under two: 1999 ms counts as 1 and is fresh, 2000
  // ms is not.
  if (refusal_ && std::chrono::duration_cast<std::chrono::seconds>(now - refusal_->first).count() <= 1)
    return refusal_->second;
  std::optional<std::string> found;
  // Binary mode keeps file offsets equal to byte counts, which the seek arithmetic below relies
  // on.
  std::ifstream f(log_path_(), std::ios::binary);
  if (f) {
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    if (size >= 0) {
      // A log of 100000 bytes is read from offset 34464; one of 65536 bytes or less is read from
      // its start.
      const std::streamoff from = size > static_cast<std::streamoff>(kRefusalTailBytes)
                                      ? size - static_cast<std::streamoff>(kRefusalTailBytes)
                                      : 0;
      f.seekg(from);
      std::string bytes(static_cast<std::size_t>(size - from), '\0');
      f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      // Cuts the buffer to what was really read, so a short read leaves no zero bytes at the end.
      bytes.resize(static_cast<std::size_t>(f.gcount()));
      // The tail can begin in the middle of a multi-byte character, so the bytes are made valid
      // UTF-8 before the search.
      found = find_last_refusal(state::to_valid_utf8(bytes));
    }
  }
  // A miss is cached too, so an absent log or one without a refusal is not opened again on the
  // next frame.
  refusal_.emplace(now, found);
  return found;
}

// The first matching rule wins, so the order matters. A script nobody fetched is reported first
// while the system proxy is applied, even if connections were opened. After that, 3 opened with 3
// failed means the upstream refuses, while 3 opened with 2 failed gives no conclusion.
std::optional<std::string> proxy_conclusion(const proxy_listener::StatsCounters& s, bool sysproxy_applied) {
  if (s.pac_served == 0 && sysproxy_applied) return std::string(t::kNobodyCame);
  if (s.opened > 0 && s.failed >= s.opened) return std::string(t::kUpstreamRefuses);
  if (s.opened > 0) return std::nullopt;
  if (s.pac_served > 0) return std::string(t::kScriptNoConnections);
  return std::string(t::kNoConnections);
}

LocalProxySectionView decide_local_proxy_section(const LocalProxyInputs& in) {
  using K = SectionLine::Kind;
  LocalProxySectionView v;
  auto add = [&](K kind, std::string text, theme::Colour c = theme::Palette::MUTED, float size = 11) {
    v.lines.push_back(SectionLine{kind, std::move(text), c, size});
  };
  // Without a listener the address stays empty and there are just these two lines; neither the
  // counters nor the switch appear.
  if (!in.port) {
    add(K::Label, std::string(t::kNotRunning));
    add(K::Hint, std::string(t::kNotRunningHint));
    return v;
  }
  v.address = fmt::format(fmt::runtime(t::kAddressText), *in.port);
  v.system_on = in.sysproxy_applied;
  const auto& s = in.stats;
  add(K::AddressRow, v.address, theme::Palette::TEXT, 13);
  // Integer division: 1535 bytes show as 1 and anything below 1024 as 0.
  add(K::Label, fmt::format(fmt::runtime(t::kCounters), s.opened, s.failed, s.bytes_up / 1024, s.bytes_down / 1024));
  add(K::Label, fmt::format(fmt::runtime(t::kPacServed), s.pac_served));
  if (auto c = proxy_conclusion(s, in.sysproxy_applied)) add(K::Label, *c, kKhaki);
  if (in.refusal) add(K::Label, fmt::format(fmt::runtime(t::kLastRefusal), *in.refusal), theme::Palette::DANGER);
  add(K::SystemToggle, std::string(t::kSystemToggle), theme::Palette::TEXT);
  add(K::Hint, std::string(t::kSystemHint));
  if (!in.desktop_settings) add(K::Label, std::string(t::kNoDesktopSettings), kKhaki);
  const SystemProxyView& sp = in.system;
  // A server address left in the settings does not count unless it is also enabled.
  const bool foreign_manual = sp.proxy_enable == 1 && !sp.proxy_server.empty();
  const bool foreign = (!sp.pac_is_ours && !sp.auto_config_url.empty()) || foreign_manual;
  // The warning is about what switching on would replace, so it goes away once our own setting is
  // applied.
  if (foreign && !in.sysproxy_applied) add(K::Warning, std::string(t::kForeignWarning));
  add(K::Space, {});
  add(K::Header, std::string(t::kWhatGoesHere));
  add(K::Label, std::string(t::kOnlyWhatIsSent));
  if (sp.pac_is_ours)
    add(K::Label, std::string(t::kOurScript));
  else if (!sp.auto_config_url.empty())
    add(K::Label, fmt::format(fmt::runtime(t::kForeignScript), truncate_chars(sp.auto_config_url, 60)));
  else
    add(K::Label, std::string(t::kNotSet));
  if (foreign_manual) add(K::Label, fmt::format(fmt::runtime(t::kForeignServer), truncate_chars(sp.proxy_server, 48)), kKhaki);
  add(K::Label, std::string(t::kBypassers), kKhaki);
  const ClassifiedSites c = classify_proxy_sites(in.sites);
  // Program names alone do not narrow anything: a list holding only those gets the text for
  // wrapping all traffic. Android names do count as a restriction, so they are listed together
  // with the domains.
  if (!c.domains.empty() || !c.android.empty()) {
    std::vector<std::string> wrapped = c.domains;
    wrapped.insert(wrapped.end(), c.android.begin(), c.android.end());
    add(K::Label, fmt::format(fmt::runtime(t::kWrapOnly), join_sites(wrapped)));
  } else {
    add(K::Label, std::string(t::kWrapAll));
  }
  if (!c.android.empty()) add(K::Label, fmt::format(fmt::runtime(t::kAndroidNames), join_sites(c.android)), kKhaki);
  if (!c.programs.empty()) add(K::Label, fmt::format(fmt::runtime(t::kProgramNames), join_sites(c.programs)));
  const auto own = proxy_listener::service_own_domains();
  add(K::Label, fmt::format(fmt::runtime(t::kAlwaysDirect), join_sites({own.second, own.first})));
  add(K::Label, std::string(t::kNamesGo));
  add(K::Label, std::string(t::kUdp));
  return v;
}

void draw_proxy_address_row(uictx::Context& ctx, const std::string& address) {
  ImGui::PushFont(theme::font(13, true));
  ImGui::TextUnformatted(address.c_str());
  ImGui::PopFont();
  ImGui::SameLine();
  const std::string label = std::string(theme::icon::COPY.utf8) + "  " + std::string(t::kCopy);
  if (ImGui::Button(label.c_str())) {
    ImGui::SetClipboardText(address.c_str());
    show_copy_toast(ctx, uictx::input_time(ctx), t::kCopied);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  uictx::register_item(ctx, "proxy_copy_address");
}

std::optional<bool> draw_local_proxy_section(uictx::Context& ctx, const LocalProxySectionView& view) {
  using K = SectionLine::Kind;
  std::optional<bool> wanted;
  for (const auto& l : view.lines) {
    switch (l.kind) {
      case K::Label:
        ImGui::PushFont(theme::font(l.size));
        ImGui::PushTextWrapPos(0);
        // Texts can hold URLs and log lines, so they go in as an argument and not as the format.
        ImGui::TextColored(theme::im4(l.colour), "%s", l.text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopFont();
        break;
      case K::Hint: theme::hint(ctx, l.text); break;
      case K::Warning: theme::warning_label(ctx, l.text); break;
      case K::Header: theme::section_header(ctx, l.text); break;
      case K::Space: ImGui::Dummy(ImVec2(1, 6)); break;
      case K::AddressRow: draw_proxy_address_row(ctx, view.address); break;
      case K::SystemToggle: {
        // The toggle edits a copy; the view keeps the applied state, and only a change made in
        // this frame is returned.
        bool on = view.system_on;
        if (theme::toggle_row(ctx, l.text, on).changed) wanted = on;
        uictx::register_item(ctx, "proxy_system_toggle");
        break;
      }
    }
  }
  return wanted;
}

}  // namespace ui
