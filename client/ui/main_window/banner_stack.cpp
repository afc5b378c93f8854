// decide_banner_stack and the update line.

#include "ui/main_window/banner_stack.h"

#include "theme/icons.h"
#include "theme/glyph.h"

namespace ui {

std::uint64_t update_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // Dividing as doubles first avoids the overflow that done × 100 could cause in integers. 2 of 3
  // gives 66, and 300 of 200 gives 150.
  const double p = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  return p <= 0 ? 0 : static_cast<std::uint64_t>(p);
}

UpdateNoticeView decide_update_notice(const state::UpdateStatus& u) {
  using K = state::UpdateStatus::Kind;
  UpdateNoticeView v;
  switch (u.kind()) {
    case K::None:
      return v;
    case K::Progress:
      v.text = "Скачивание обновления… " + std::to_string(update_percent(u.done(), u.total())) + "%";
      v.tone = UpdateTone::Accent;
      break;
    case K::Available:
      v.text = glyph(theme::icon::DOWNLOAD_SIMPLE.cp) + " Доступно обновление до v" + std::to_string(u.version());
      v.tone = UpdateTone::Light;
      v.install_button = true;
      break;
    case K::Message:
      v.text = glyph(theme::icon::X_CIRCLE.cp) + " Обновление не удалось: " + u.text();
      v.tone = UpdateTone::Danger;
      break;
  }
  // Reached by every kind that set a text; None has returned earlier with shown still false, which
  // is what keeps the update out of the first place.
  v.shown = true;
  return v;
}

BannerStackView decide_banner_stack(const state::StateSnapshot& s, const MainWindowState& st, const MainFrame& f) {
  BannerStackView v;
  v.update = decide_update_notice(s.update);
  // notice_present must imply that st.notice holds a value, since it is dereferenced without a
  // test.
  if (f.notice_present) v.notice_text = *st.notice;
  v.top = f.returning ? TopBanner::ChannelReturn : f.notice_present ? TopBanner::Notice : v.update.shown ? TopBanner::Update : TopBanner::None;
  // The count includes the notice already on screen, so three present give "ещё 2".
  if (f.banner_count >= 2) v.more_hint = "ещё " + std::to_string(f.banner_count - 1);
  return v;
}

}  // namespace ui
