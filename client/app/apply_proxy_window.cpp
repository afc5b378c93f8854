// The channel-proxy window's steps: its form filled from the channel's
// entry, the local proxy section's inputs, and what its requests and the
// globe ask of the local proxy, with what the part left shown in the
// window's status line and the notice.

#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "linkcard/link_card.h"
#include "ui/main_window/dialog_host.h"
#include "ui/common/helpers.h"

namespace app {

namespace {
constexpr double kProxyNoticeSeconds = 25;
}  // namespace

void App::open_channel_proxy_panel(std::uint32_t channel) {
  auto& d = main_window.dialogs;
  d.proxy_window_channel = channel;
  d.proxy_form = ui::ProxyForm{};
  d.proxy_form.port_text = "1080";
  d.proxy_form.filled_for = channel;
  d.proxy_form.sharing = 1;
  send(net::cmd::RequestChannelProxy{channel});
}

std::optional<std::string> App::show_local_proxy(const LocalProxy::Applied& applied, std::optional<double> notice_now) {
  main_window.dialogs.proxy_form.status = applied.status;
  if (applied.retry_cards) linkcard::retry_failed(pictures.link_cards);
  if (applied.status && notice_now) {
    main_window.notice = *applied.status;
    main_window.notice_until = *notice_now + kProxyNoticeSeconds;
  }
  return applied.status;
}

void App::set_proxy_route(const state::StateSnapshot& s, std::optional<std::uint32_t> channel, bool on,
                          std::optional<double> notice_now) {
  if (auto applied = local_proxy.set_route(s, channel, on)) show_local_proxy(*applied, notice_now);
}

void App::set_system_proxy_wanted(bool on) {
  if (auto refused = local_proxy.set_system_proxy_wanted(on)) main_window.dialogs.proxy_form.status = std::move(*refused);
}

void App::request_channel_pin(std::uint32_t channel) {
  main_window.dialogs.pin_window_channel = channel;
  main_window.dialogs.pin_requested_at = std::chrono::steady_clock::now();
  send(net::cmd::RequestChannelPin{channel, false});
}

void App::apply_proxy_window(uictx::Context& ctx, const state::StateSnapshot& s, ui::DialogHostIntents& dialogs) {
  if (!dialogs.proxy) return;
  // What the requests change (the status line, the form's case, the
  // listener's section) shows in the next frame, which nothing else asks for.
  if (*dialogs.proxy != ui::ProxyWindowRequests{}) ctx.repaint().request_repaint(ctx.viewport());
  const bool closed =
      std::find(dialogs.closed.begin(), dialogs.closed.end(), ui::DialogId::ChannelProxy) != dialogs.closed.end();
  const std::uint32_t channel = dialogs.proxy_channel;
  auto effects = ui::apply_proxy_window_requests(main_window.dialogs.proxy_form, channel,
                                                 ui::proxy_entry_of(s, channel), *dialogs.proxy, !closed);
  for (auto& c : effects.commands) send(std::move(c));
  if (effects.route) set_proxy_route(s, channel, *effects.route);
  if (effects.system_proxy) set_system_proxy_wanted(*effects.system_proxy);
  // The closing itself is the dialog host's (the closed list below).
}

}  // namespace app
