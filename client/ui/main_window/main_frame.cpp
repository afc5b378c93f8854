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
