// apply_picks: the screens' choosers, file reads and decodes, carried out
// by App (the board's shape: the screen asks, App opens and reads off the
// GUI thread, the outcome comes back through the screen's state).

#include "app/pick_steps.h"

#include <utility>

#include "app/app.h"
#include "app/file_picks.h"
#include "state/shared/lossy_utf8.h"
#include "ui/feedback/feedback.h"
#include "ui/main_window/main_window.h"
#include "uictx/queries.h"

namespace app {

namespace {

platform::FileDialog& pick_dialog(App& app, uictx::Context& ctx) {
  return app.files.dialog([repaint = ctx.shared().repaint] { repaint->request_repaint(uictx::kMainViewport); });
}

}  // namespace

void apply_picks(App& app, uictx::Context& ctx, ui::MainWindowIntents& intents) {
  PickOutcome done = app.picks.step(app.files.dialog_if_made());
  if (done.dm_photo) {
    app.send(net::cmd::SendDm{std::string(state::trim_unicode_space(app.dm.dm_draft)), std::move(done.dm_photo->bytes),
                              done.dm_photo->to});
    app.dm.dm_draft.clear();
    ctx.repaint().request_repaint(ctx.viewport());
  }
  if (done.feedback_shot) {
    app.feedback.feedback_screenshot = std::move(done.feedback_shot->bytes);  // a failure takes the earlier one away too
    if (done.feedback_shot->notice) done.notice = std::move(done.feedback_shot->notice);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  if (done.notice) {
    app.main_window.notice = std::move(*done.notice);
    app.main_window.notice_until = uictx::input_time(ctx) + ui::kFeedbackNoticeS;
    ctx.repaint().request_repaint(ctx.viewport());
  }
  if (done.repaint_after) ctx.repaint().request_repaint_after(ctx.viewport(), *done.repaint_after);

  if (auto partner = std::exchange(intents.dm_centre.pick_photo, std::nullopt))
    app.picks.pick_dm_photo(pick_dialog(app, ctx), *partner);
  if (std::exchange(intents.dialogs.feedback.pick_shot, false)) app.picks.pick_feedback_shot(pick_dialog(app, ctx));
  if (auto want = std::exchange(intents.media.photo_decode, std::nullopt))
    app.main_window.media.photo_job = start_photo_job(want->photo_id, std::move(want->bytes), app.seams.photo_decoder);
}

}  // namespace app
