#pragma once
// The banner stack above the chat and the update notice: which notice has
// the first place, the "ещё N" hint for the rest, and the update line's text
// and tone. Pure; GUI thread.

#include <cstdint>
#include <string>

#include "state/shared/snapshot.h"
#include "ui/main_window/main_frame.h"
#include "ui/voice_bar/voice_controls.h"

namespace ui {

// ChannelReturn: the client is bringing the user back into a channel.
enum class TopBanner : unsigned char { None, ChannelReturn, Notice, Update };
enum class UpdateTone : unsigned char { Accent, Light, Danger };

struct UpdateNoticeView {
  bool shown = false;
  std::string text;
  UpdateTone tone = UpdateTone::Accent;
  bool install_button = false;  // "Обновить и перезапустить", sends InstallUpdate
};

struct BannerStackView {
  TopBanner top = TopBanner::None;
  std::string more_hint;  // "ещё {count - 1}" when two or more notices are present, else empty
  std::string notice_text;
  UpdateNoticeView update;
  ChannelReturnNoticeView channel_return;  // the main window's decide fills it (the paused broadcast is App's)
};

inline constexpr const char* kMoreNoticesTooltip = "Есть и другие сообщения — покажем, как только разберёмся с этим";
inline constexpr const char* kNoticeHideTooltip = "Скрыть";

// done ÷ total × 100, fraction dropped; 0 when total is 0; not capped at 100.
std::uint64_t update_percent(std::uint64_t done, std::uint64_t total);
UpdateNoticeView decide_update_notice(const state::UpdateStatus& update);
BannerStackView decide_banner_stack(const state::StateSnapshot& snapshot, const MainWindowState& state, const MainFrame& frame);

}  // namespace ui
