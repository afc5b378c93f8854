// decide_main_frame and the chat centre's bookkeeping.

#include "ui/main_window/main_frame.h"

#include "ui/main_window/main_window.h"  // the screens' states the frame reads

#include <algorithm>
#include <string_view>

namespace ui {

namespace {
bool blank(std::string_view t) { return t.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }
}  // namespace

MainFrame decide_main_frame(const state::StateSnapshot& s, const MainWindowPartsRead& parts, const MainFrameInputs& in) {
  const MainWindowState& st = parts.window;
  using K = state::ConnStatus::Kind;
  MainFrame f;
  // A notice whose deadline equals the input time is still shown.
  f.notice_expired = st.notice && in.now > st.notice_until;
  f.notice_present = st.notice && !f.notice_expired;
  const bool update_offered = s.update.kind() != state::UpdateStatus::Kind::None;
  if (s.conn_status.kind() != K::Connected) {
    f.screen = MainScreen::Offline;
    f.update_row = update_offered;
    f.compact = s.conn_status.kind() == K::Failed || in.picker_requested;
    return f;
  }
  if (!s.account_email) {
    f.screen = MainScreen::Login;
    const bool recent = in.token_login_elapsed &&
                        std::chrono::duration_cast<std::chrono::seconds>(*in.token_login_elapsed).count() < kTokenLoginSeconds;
    f.token_login_running = in.token_saved && !s.account_error && recent;
    return f;
  }
  f.screen = MainScreen::Main;
  f.returning = s.desired_label.has_value();
  f.banner_count = int(update_offered) + int(f.notice_present) + int(f.returning);
  f.banner_stack = f.banner_count > 0;
  f.narrow = in.width < kNarrowBelow;
  f.channels_panel = !f.narrow || st.frame.narrow_channels_open;
  f.members_column = !f.narrow || st.frame.narrow_members_open;
  f.centre = parts.dm.open_dm ? MainCentre::DirectMessage : parts.dm.dm_list_open ? MainCentre::DirectList : MainCentre::Chat;
  return f;
}

SidePanelFit fit_side_panels(float available, float left, float right) {
  const bool has_left = left > 0, has_right = right > 0;
  float l = has_left ? std::clamp(left, kChannelsMinWidth, kChannelsMaxWidth) : 0;
  float r = has_right ? std::clamp(right, kMembersMinWidth, kMembersMaxWidth) : 0;
  const float budget = std::max(0.0f, available - kChatMinWidth);
  SidePanelFit fit;
  if (l + r <= budget) {
    // Room for both: each keeps its range, its maximum no more than what
    // leaves the chat its least width beside the other.
    // (Each maximum is at least the panel's width, since both fit.)
    if (has_left) fit.left = {kChannelsMinWidth, std::min(kChannelsMaxWidth, budget - r)};
    if (has_right) fit.right = {kMembersMinWidth, std::min(kMembersMaxWidth, budget - l)};
    return fit;
  }
  // First toward the minimums, in proportion to the width above them.
  float over = l + r - budget;
  const float slack_l = has_left ? l - kChannelsMinWidth : 0, slack_r = has_right ? r - kMembersMinWidth : 0;
  if (slack_l + slack_r > 0) {
    const float take = std::min(over, slack_l + slack_r);
    l -= take * slack_l / (slack_l + slack_r);
    r -= take * slack_r / (slack_l + slack_r);
    over -= take;
  }
  // Then evenly below them, down to the floor.
  const int shown = int(has_left) + int(has_right);
  if (over > 0 && shown > 0) {
    const float each = over / float(shown);
    if (has_left) l = std::max(kSidePanelFloor, l - each);
    if (has_right) r = std::max(kSidePanelFloor, r - each);
  }
  if (has_left) fit.left = {l, l};
  if (has_right) fit.right = {r, r};
  return fit;
}

bool switch_chat_channel(ChatState& fr, ComposerFields& composer, std::optional<std::uint32_t> current) {
  if (fr.shown_chat_channel == current) return false;
  auto& text = composer.composer_text;
  if (fr.shown_chat_channel) {
    if (blank(text))
      fr.channel_drafts.erase(*fr.shown_chat_channel);
    else
      fr.channel_drafts[*fr.shown_chat_channel] = text;  // untrimmed, spaces kept
  }
  text.clear();
  if (current) {
    if (auto it = fr.channel_drafts.find(*current); it != fr.channel_drafts.end()) {
      text = std::move(it->second);
      fr.channel_drafts.erase(it);
    }
  }
  composer.edit_target.reset();
  composer.reply_target.reset();
  fr.shown_chat_channel = current;
  return true;
}

void note_seen_mark(ChatState& chat, const state::StateSnapshot& s) {
  if (!s.current_channel) return;
  auto it = s.channel_activity.find(*s.current_channel);
  if (it == s.channel_activity.end()) return;
  auto& mark = chat.seen_marks[*s.current_channel];
  mark = std::max(mark, it->second);
}

}  // namespace ui
