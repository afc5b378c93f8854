/*
 * Picks one of three views by testing in order: a usable PIN wins over a pending request, and
 * NoAnswer is what remains. It keeps no state, so the caller passes in the clock and the request
 * time.
 */
#include "deeplink/pin_window.h"

#include "deeplink/invite_link.h"

namespace deeplink {

PinWindowView decide_pin_window(const std::optional<state::ChannelPinInfo>& snapshot_pin, std::uint32_t channel_id,
                                std::optional<std::chrono::steady_clock::time_point> requested_at,
                                std::chrono::steady_clock::time_point now, std::string_view last_server) {
  PinWindowView v;
  if (snapshot_pin && snapshot_pin->channel_id == channel_id && snapshot_pin->pin.size() == 8) {
    v.state = PinWindowView::State::Shown;
    v.pin = snapshot_pin->pin;
    v.display = pin_display(v.pin);
    v.link = build_pin_link(v.pin, last_server);
    return v;
  }
  if (requested_at) {
    // Truncated to whole seconds: 4.9 s counts as 4 and still shows Requesting, 5.0 s gives
    // NoAnswer.
    const auto whole_s = std::chrono::duration_cast<std::chrono::seconds>(now - *requested_at).count();
    if (whole_s <= 4) {
      v.state = PinWindowView::State::Requesting;
      v.repaint_after_s = 0.5;
      return v;
    }
  }
  v.state = PinWindowView::State::NoAnswer;
  return v;
}

}  // namespace deeplink
