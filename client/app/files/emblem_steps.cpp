// The emblem pick of the channel forms: the chooser and the picture's
// preparation run off the GUI thread; this step only starts and polls.

#include "app/app.h"
#include "app/files/file_steps.h"
#include "uictx/queries.h"

namespace app {

void step_emblem_pick(App& app, uictx::Context& ctx, bool start, std::optional<std::uint32_t> channel) {
  auto& mw = app.main_window;
  if (start) {
    if (!app.files.dialog) {
      // The chooser's worker wakes the GUI thread when the user is done.
      app.files.dialog = platform::make_zenity_file_dialog(
          [repaint = ctx.shared().repaint] { repaint->request_repaint(repaint->current()); });
    }
    if (!app.files.emblem_pick) app.files.emblem_pick = std::make_unique<imagepick::ImagePick>(*app.files.dialog);
    if (app.files.emblem_pick->start()) app.files.emblem_pick_channel = channel;
  }
  if (app.files.emblem_pick) {
    if (auto outcome = app.files.emblem_pick->poll()) {
      if (outcome->notice) {
        mw.notice = *outcome->notice;
        mw.notice_until = uictx::input_time(ctx) + 6;
      } else if (outcome->bytes) {
        if (app.files.emblem_pick_channel)
          app.send(net::cmd::UploadChannelEmblem{std::move(*outcome->bytes), *app.files.emblem_pick_channel});
        else
          app.channel_list.forms.channel_emblem = std::move(*outcome->bytes);
      }
      app.files.emblem_pick_channel.reset();
    }
    // The picture is prepared on a worker: keep frames coming until it is in.
    if (app.files.emblem_pick->busy()) ctx.repaint().request_repaint_after(ctx.viewport(), 0.1);
  }
  app.channel_list.forms.emblem_busy = app.files.emblem_pick && app.files.emblem_pick->busy();
}

void upload_pending_emblem(App& app, const state::StateSnapshot& s) {
  auto& pending = app.channel_list.pending_emblem;
  if (!pending || !s.own_account) return;
  for (const auto& c : s.channel_list) {
    if (c.name != pending->first || c.owner != *s.own_account) continue;
    app.send(net::cmd::UploadChannelEmblem{std::move(pending->second), c.id});
    pending.reset();
    return;
  }
}

}  // namespace app
