#pragma once
// The confirmation dialog's answer and what a confirmed ConfirmKind does, in
// order: commands for the core and the channel-preference changes App makes
// between them. Pure; GUI thread.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "net/commands/net_command.h"
#include "state/shared/snapshot.h"
#include "ui/confirm/confirm.h"

namespace ui {

inline constexpr const char* kConfirmDialogId = "confirm_danger";
inline constexpr int kConfirmDimAlpha = 100;  // the black backdrop's alpha

enum class ConfirmDecision : unsigned char { None, Confirmed, Cancelled };

namespace confirm_effect {
struct Unsubscribe {
  std::string name;
  friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;
};
struct ClearLastChannel {
  friend bool operator==(const ClearLastChannel&, const ClearLastChannel&) = default;
};
struct MarkPinRequested {  // App::pin_requested_at := now, before the request goes out
  friend bool operator==(const MarkPinRequested&, const MarkPinRequested&) = default;
};
}  // namespace confirm_effect
using ConfirmEffect = std::variant<confirm_effect::Unsubscribe, confirm_effect::ClearLastChannel,
                                   confirm_effect::MarkPinRequested, net::NetCommand>;

// The effects of confirming `kind`; `last_channel` is the remembered last
// channel of the current server's preferences.
std::vector<ConfirmEffect> confirm_dispatch(const ConfirmKind& kind, const state::StateSnapshot& snapshot,
                                            const std::optional<std::string>& last_channel);

}  // namespace ui
