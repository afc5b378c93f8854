#pragma once
// What the channel-PIN window shows in one frame, decided from the frame's
// snapshot (the drawing comes with the main window). GUI thread; pure.
//
//   state       condition                                         shown
//   Shown       snapshot PIN for this channel, 8 characters       PIN, QR, actions
//   Requesting  no such PIN, a request at most 4 whole s old      spinner; repaint in 0.5 s
//   NoAnswer    no such PIN, no request or an older one           danger text, "Повторить"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/shared/state.h"

namespace deeplink {

struct PinWindowView {
  enum class State : std::uint8_t { Shown, Requesting, NoAnswer };
  State state = State::NoAnswer;
  std::string pin;      // Shown: the 8 digits
  std::string display;  // Shown: "1234-5678", what "Пин" copies
  std::string link;     // Shown: the PIN link, what "Ссылка" copies and the QR code holds
  std::optional<double> repaint_after_s;  // Requesting: 0.5
};

inline constexpr std::string_view kPinNoAnswer = "Сервер не ответил. Возможно, нет прав на пин канала или пропала связь.";
inline constexpr std::string_view kPinRequesting = "Запрашиваю пин…";
inline constexpr std::string_view kPinHint = "Продиктуй пин тимейту в игре или покажи QR — вход без пароля.";

PinWindowView decide_pin_window(const std::optional<state::ChannelPinInfo>& snapshot_pin, std::uint32_t channel_id,
                                std::optional<std::chrono::steady_clock::time_point> requested_at,
                                std::chrono::steady_clock::time_point now, std::string_view last_server);

}  // namespace deeplink
