// What App does with the main window's intents: the screens' applies in the
// frame's order, the commands, the dialogs' answers (the attachment, the
// poll, the feedback, the confirmed action) and the auto copy.

#include "app/app.h"
#include "state/shared/lossy_utf8.h"
#include "ui/common/memory_keys.h"
#include "ui/main_window/auto_copy.h"
#include "ui/main_window/main_window.h"
#include "uictx/queries.h"

namespace app {

void App::apply_main_window(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowIntents intents) {
  auto& mw = main_window;
  // The header and the channel rows decide from the same emblem map in the
  // same frame: when a row asks for the version too, the header's request goes.
  if (auto v = intents.header.emblem.store_version;
      v && std::find(intents.channel_list.emblem_requested.begin(), intents.channel_list.emblem_requested.end(), *v) !=
               intents.channel_list.emblem_requested.end()) {
    auto& hc = intents.header.commands;
    hc.erase(std::remove(hc.begin(), hc.end(), net::NetCommand(net::cmd::RequestChannelEmblem{v->first})), hc.end());
  }
  apply_header(ctx, intents.header);
  // The header's channel menu acts as the channel list's does.
  if (intents.header.menu_action && !intents.channel_list.menu_action)
    intents.channel_list.menu_action = std::move(intents.header.menu_action);
  // The bar re-decides the on-screen push-to-talk flag every frame; a
  // screen without the bar releases it.
  keys.set_screen_ptt(intents.ptt_held);
  for (auto& c : intents.commands) send(std::move(c));
  apply_voice_bar(intents.voice_bar);
  apply_members_column(ctx, intents.members);
  apply_dm_centre(ctx, intents.dm_centre);
  apply_chat(ctx, intents.chat);
  apply_video_grid(ctx, intents.video_grid);
  if (intents.notice_dismissed) mw.notice.reset();
  if (intents.toggle_narrow_channels) mw.frame.narrow_channels_open = !mw.frame.narrow_channels_open;
  if (intents.toggle_narrow_members) mw.frame.narrow_members_open = !mw.frame.narrow_members_open;
  // At most one narrow panel is open: the one just opened closes the other.
  if (intents.toggle_narrow_channels && mw.frame.narrow_channels_open) mw.frame.narrow_members_open = false;
  if (intents.toggle_narrow_members && mw.frame.narrow_members_open) mw.frame.narrow_channels_open = false;
  if (intents.picker_requested) session.ask_for_picker();
  apply_offline_intents(intents);
  if (intents.clear_auto_away) session.clear_auto_away();
  apply_channel_list(ctx, s, intents.channel_list);
  apply_dialogs(ctx, s, intents);

  if (intents.confirm == ui::ConfirmDecision::Cancelled) mw.pending_confirm.reset();
  if (intents.confirm == ui::ConfirmDecision::Confirmed && mw.pending_confirm) {
    const ui::ConfirmKind kind = std::move(*mw.pending_confirm);
    mw.pending_confirm.reset();
    for (auto& e : ui::confirm_dispatch(kind, s, chanprefs.last_channel())) {
      if (auto* u = std::get_if<ui::confirm_effect::Unsubscribe>(&e))
        chanprefs.unsubscribe(u->name);
      else if (std::holds_alternative<ui::confirm_effect::ClearLastChannel>(e))
        chanprefs.set_last_channel(std::nullopt);
      else if (std::holds_alternative<ui::confirm_effect::MarkPinRequested>(e))
        mw.dialogs.pin_requested_at = std::chrono::steady_clock::now();
      else
        send(std::move(std::get<net::NetCommand>(e)));
    }
  }
}

void App::apply_dialogs(uictx::Context& ctx, const state::StateSnapshot& s, ui::MainWindowIntents& intents) {
  auto& mw = main_window;
  for (auto& c : intents.dialogs.commands) send(std::move(c));
  pictures.fetch(ctx, core_, intents.dialogs.wanted_avatars);
  apply_outgoing(core_, intents.dialogs.outgoing);
  pictures.fetch(ctx, intents.dialogs.wanted_thumbs);
  pictures.fetch(ctx, intents.dialogs.forms.wanted_theme_icons);
  apply_file_actions(ctx, intents.dialogs.files);
  for (const auto& link : intents.dialogs.open_links)
    if (ui::browser_link_allowed(link)) seams.spawn("xdg-open", link);  // one argument, no shell
  apply_channel_forms(intents.dialogs.forms);
  {
    const auto& pick = intents.dialogs.forms.pick_emblem;
    auto picked = files.step_emblem_pick(ctx, pick.has_value(), pick ? pick->channel : std::nullopt);
    if (picked.notice) {
      mw.notice = std::move(*picked.notice);
      mw.notice_until = uictx::input_time(ctx) + 6;
    }
    if (picked.create_form_emblem) channel_list.forms.channel_emblem = std::move(*picked.create_form_emblem);
    channel_list.forms.emblem_busy = picked.busy;
    files.upload_pending_emblem(s);
  }
  if (intents.dialogs.pin_retry) mw.dialogs.pin_requested_at = std::chrono::steady_clock::now();
  if (intents.dialogs.confirm) mw.pending_confirm = std::move(*intents.dialogs.confirm);
  if (intents.dialogs.copied) {
    ImGui::SetClipboardText(intents.dialogs.copied->c_str());
    ui::show_copy_toast(ctx, uictx::input_time(ctx), intents.dialogs.copied_toast);
    ctx.repaint().request_repaint(ctx.viewport());
  }
  apply_proxy_window(ctx, s, intents.dialogs);
  for (auto id : intents.dialogs.closed)
    if (auto c = ui::close_dialog(mw, id)) send(std::move(*c));
  // The feedback dialog: the message goes (dropped with the channel when
  // the core is gone), the window closes, the notice stays 25 s.
  {
    auto& f = intents.dialogs.feedback;
    if (f.send) send(std::move(*f.send));
    if (f.close) mw.dialogs.feedback_open = false;
    if (f.notice) {
      mw.notice = std::move(*f.notice);
      mw.notice_until = uictx::input_time(ctx) + ui::kFeedbackNoticeS;
      ctx.repaint().request_repaint(ctx.viewport());
    }
    if (f.open_folder) seams.spawn("xdg-open", ui::opener_argument(*f.open_folder));  // as ui::open_in_explorer, through the seam
  }
  // The attachment: a send uploads the draft and offers the next queued
  // file; a cancel (button, Escape or the close button) drops the queue too.
  const auto& a = intents.dialogs.attachment;
  if (a.focused) files.focus_draft();
  if (a.send && files.draft() && files.draft()->size <= ui::kUploadLimitBytes) {
    const FileDraft sent = *files.take_draft(ctx);
    const std::string caption(state::trim_unicode_space(mw.dialogs.attachment_caption));
    mw.dialogs.attachment_caption.clear();
    send(net::cmd::UploadFile{sent.path, caption});
  } else if (a.cancel) {
    files.cancel_draft();
    mw.dialogs.attachment_caption.clear();
  }
  if (intents.dialogs.poll_send && mw.dialogs.poll_draft) {
    const ui::PollDraft d = std::move(*mw.dialogs.poll_draft);
    mw.dialogs.poll_draft.reset();
    send(ui::poll_command(d));
  } else if (intents.dialogs.poll_cancel) {
    mw.dialogs.poll_draft.reset();
  }
}

}  // namespace app
