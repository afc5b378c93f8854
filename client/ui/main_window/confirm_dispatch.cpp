/*
 * Translates one confirmed question into a list of effects that the caller carries out from front
 * to back. Nothing is executed here: commands and local preference changes share the list so that
 * their order is kept. A kind that matches no branch gives an empty list.
 */
#include "ui/main_window/confirm_dispatch.h"

namespace ui {

std::vector<ConfirmEffect> confirm_dispatch(const ConfirmKind& kind, const state::StateSnapshot& s,
                                            const std::optional<std::string>& last_channel) {
  std::vector<ConfirmEffect> out;
  auto cmd = [&](net::NetCommand c) { out.emplace_back(std::move(c)); };
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, confirm::DeleteChannel>) {
          cmd(net::cmd::DeleteChannel{k.channel_id});
        } else if constexpr (std::is_same_v<T, confirm::DeleteRoom>) {
          cmd(net::cmd::DeleteRoom{k.room_id});
        } else if constexpr (std::is_same_v<T, confirm::LeaveChannel>) {
          out.emplace_back(confirm_effect::Unsubscribe{k.name});
          // The remembered channel is cleared only if it is the one being left; another name
          // stays.
          if (last_channel && *last_channel == k.name) out.emplace_back(confirm_effect::ClearLastChannel{});
          cmd(net::cmd::LeaveChannel{k.channel_id});
          // Someone who was inside the channel moves to the first one listed, queued after the
          // leave. With an empty list there is nowhere to go and only the leave is sent.
          if (k.in_channel && !s.channel_list.empty()) cmd(net::cmd::JoinChannel{std::nullopt, s.channel_list.front().id});
        } else if constexpr (std::is_same_v<T, confirm::Kick>) {
          cmd(net::cmd::KickUser{k.user_id});
        } else if constexpr (std::is_same_v<T, confirm::Ban>) {
          cmd(net::cmd::BanUser{k.user_id});
        } else if constexpr (std::is_same_v<T, confirm::ChangePin>) {
          out.emplace_back(confirm_effect::MarkPinRequested{});
          cmd(net::cmd::RequestChannelPin{k.channel_id, true});
        } else if constexpr (std::is_same_v<T, confirm::DeleteFile>) {
          cmd(net::cmd::DeleteFile{k.file_id});
        }
      },
      kind);
  return out;
}

}  // namespace ui
