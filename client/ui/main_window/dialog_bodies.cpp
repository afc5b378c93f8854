// The dialog bodies: one case per dialog, each handing the owning screen's
// draw its state and collecting what it answered; the PIN, pinned-list and
// poll-creation bodies are drawn here.

#include "ui/main_window/dialog_bodies.h"

#include "imgui.h"
#include <algorithm>

#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/channel_list/channel_forms.h"
#include "ui/chat/poll_card.h"
#include "theme/glyph.h"
#include "ui/members_column/members_column.h"  // the roles editor's rows
#include "ui/pieces/pinned_update.h"
#include "ui/roles/roles.h"

namespace ui {

namespace {
// The new-poll window's body (the chat column's).
void draw_poll_create_dialog(uictx::Context& ctx, MainWindowState& st, DialogHostIntents& out) {
  // Dereferenced without a check: the Poll case of draw_dialog_body calls this only while
  // poll_draft holds a value.
  auto& d = *st.dialogs.poll_draft;
  bool create = false, cancel = false;
  ui::draw_poll_create_dialog(ctx, d, create, cancel);
  // A copy of the fields as typed; the draft stays in the state until close_dialog resets it.
  // Trimming and dropping blank options belong to poll_command.
  if (create) out.poll_send = d;
  if (cancel) out.poll_cancel = true;
}
// The channel-PIN window's body: the PIN with its actions, the request
// spinner, or the failure with "Повторить".
void draw_pin_window(uictx::Context& ctx, const DialogWindow& w, DialogHostIntents& out) {
  ImGui::TextUnformatted(w.channel_name.c_str());
  using S = deeplink::PinWindowView::State;
  // decide_dialog_host fills pin_qr only for Shown, so the QR is drawn in that case alone.
  switch (w.pin.state) {
    case S::Shown: {
      draw_pin_qr(ctx, w.pin_qr);
      ImGui::Dummy(ImVec2(1, 6));
      if (ImGui::Button((glyph(theme::icon::COPY.cp) + "  Пин").c_str())) {
        // Nothing is copied here: the text and its toast leave as intents for the caller to act
        // on.
        out.copied = w.pin.display;
        out.copied_toast = "Пин скопирован";
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Скопировать пин");
      uictx::register_item(ctx, "pin_copy");
      ImGui::SameLine();
      if (ImGui::Button((glyph(theme::icon::LINK.cp) + "  Ссылка").c_str())) {
        out.copied = w.pin.link;
        out.copied_toast = "Ссылка скопирована";
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("Скопировать ссылку с пином");
      uictx::register_item(ctx, "pin_link");
      if (w.may_manage) {
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, theme::im(theme::Palette::DANGER));
        // The click only asks for the change-PIN confirmation; no command is queued. The colour is
        // popped whether or not the button was pressed.
        if (ImGui::Button((glyph(theme::icon::ARROWS_CLOCKWISE.cp) + "  Сменить").c_str())) out.confirm = confirm::ChangePin{w.channel_id};
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Новый пин немедленно; старый перестаёт действовать");
        uictx::register_item(ctx, "pin_change");
      }
      // A sentence: it wraps at the window's edge rather than running past it.
      ImGui::PushTextWrapPos(0);
      ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", std::string(deeplink::kPinHint).c_str());
      ImGui::PopTextWrapPos();
      uictx::register_item(ctx, "pin_hint");
      break;
    }
    case S::Requesting:
      ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", std::string(deeplink::kPinRequesting).c_str());
      uictx::register_item(ctx, "pin_requesting");
      // The host draws only when asked, and the state is decided per frame from the request time
      // and the clock. Without this wake-up in half a second, the spinner could stay until the
      // next input.
      ctx.repaint().request_repaint_after(ctx.viewport(), 0.5);
      break;
    case S::NoAnswer:
      ImGui::PushTextWrapPos(0);
      ImGui::TextColored(theme::im4(theme::Palette::DANGER), "%s", std::string(deeplink::kPinNoAnswer).c_str());
      ImGui::PopTextWrapPos();
      if (ImGui::Button("Повторить")) {
        // Flag and command go together: the flag restarts the request's timing, the command asks
        // the server again.
        out.pin_retry = true;
        out.commands.push_back(net::cmd::RequestChannelPin{w.channel_id, false});
      }
      uictx::register_item(ctx, "pin_retry");
      break;
  }
}

// The pinned-messages window's body: cards, the newest pin on top, in a
// scroll area of at most 340 points.
void draw_pinned_window(uictx::Context& ctx, const DialogWindow& w, DialogHostIntents& out) {
  const float row = ImGui::GetFrameHeightWithSpacing() + 12;
  // With a row of 36, three cards give 108 and ten give 360, cut to 340 and scrolled. The list
  // must not be empty, since ImGui reads a child height of 0 as all the remaining space;
  // decide_dialog_host closes the window in that case.
  const float height = std::min(340.0f, row * static_cast<float>(w.pinned.size()));
  ImGui::BeginChild("pinned_list", ImVec2(0, height), false);
  for (const auto& c : w.pinned) {
    // Every card's child is named "card", so the label, built from the message's timestamp, is
    // what keeps their ImGui ids apart.
    ImGui::PushID(c.label.c_str());
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme::im(theme::Palette::RAISED));
    ImGui::PushStyleColor(ImGuiCol_Border, theme::im(theme::Palette::HOVER));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 6);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::BeginChild("card", ImVec2(0, row - 4), true, ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::TextColored(theme::im4(theme::accent()), "%s %s", glyph(theme::icon::PUSH_PIN.cp).c_str(), c.nick_line.c_str());
    ImGui::SameLine();
    // The row: the unpin cross when allowed, then the snippet on one line.
    PinnedItemView row;
    // From here row is the item's view, hiding the height of the same name that sized the card
    // above.
    row.label = c.label;
    row.snippet = c.snippet;
    row.unpin = c.unpin;
    if (auto cmd = pinned_item_row(ctx, row)) out.commands.push_back(std::move(*cmd));
    // Drops the six characters of "unpin#": "unpin#1700" registers as "pinned:1700". A label
    // shorter than six would make substr throw.
    uictx::register_item(ctx, "pinned:" + c.label.substr(6));
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    ImGui::PopID();
  }
  ImGui::EndChild();
}

}  // namespace

// Draws the body of one window inside the Begin/End pair of draw_dialog_host. That loop passes the
// same out for each window of the frame, so a case adds to shared lists and flags instead of
// replacing them. The state behind parts is edited in place, which keeps drafts and captions from
// frame to frame.
void draw_dialog_body(uictx::Context& ctx, const DialogWindow& w, const MainWindowParts& parts, DialogHostIntents& out) {
  MainWindowState& st = parts.window;
  switch (w.id) {
    case DialogId::Attachment: {
      AttachmentDialogIntents a;
      if (w.attachment)
        draw_attachment_dialog(ctx, *w.attachment, st.dialogs.attachment_caption, a);
      else
        draw_attachment_caption_only(ctx, st.dialogs.attachment_caption, a);
      out.attachment.send |= a.send;
      out.attachment.cancel |= a.cancel;
      out.attachment.focused |= a.focused;
      return;
    }
    case DialogId::Poll:
      if (st.dialogs.poll_draft) draw_poll_create_dialog(ctx, st, out);
      return;
    case DialogId::Comments:
      if (w.comments)
        for (const auto& a : draw_comments_window(ctx, *w.comments, parts.chat, out.commands, out.outgoing))
          want_avatar(out.wanted_avatars, a);
      return;
    case DialogId::ChannelMedia:
      // decide_main_window fills the gallery after decide_dialog_host, and returns before that on
      // the offline and login screens; the body is then blank.
      if (w.gallery) {
        GalleryIntents g = draw_gallery_window(ctx, *w.gallery);
        for (auto& t : g.wanted_thumbs) want_thumb(out.wanted_thumbs, t.file_id, t.bytes);
        apply_gallery(g, st.dialogs.gallery_tab, parts.chat, w.gallery->now, out.commands);
        out.files.insert(out.files.end(), g.files.begin(), g.files.end());
        out.open_links.insert(out.open_links.end(), g.open_links.begin(), g.open_links.end());
      }
      return;
    case DialogId::Pin: draw_pin_window(ctx, w, out); return;
    case DialogId::ChannelProxy:
      if (w.proxy) {
        out.proxy = channel_proxy_window(ctx, *w.proxy, st.dialogs.proxy_form);
        // The requests carry no meaning without their channel, so both are set together; the id is
        // already the parent channel's.
        out.proxy_channel = w.channel_id;
      }
      return;
    case DialogId::Pinned: draw_pinned_window(ctx, w, out); return;
    case DialogId::CreateChannel:
      draw_create_channel_form(ctx, w.current_channel, parts.channel_list.forms, out.forms, w.theme_icons);
      return;
    case DialogId::CreateRoom:
      draw_create_room_form(ctx, w.channel_name, w.channel_id, parts.channel_list.forms, out.forms);
      return;
    case DialogId::EditChannel:
      // For a room, channel_id stays the room's own while theme_code comes from its parent: room
      // 12 under channel 3 is edited as 12 with the theme of 3.
      draw_edit_form(ctx, w.channel_id, w.is_room, w.theme_code, parts.channel_list.forms, out.forms, w.has_emblem, w.theme_icons);
      return;
    case DialogId::ChannelPassword:
      draw_password_prompt(ctx, w.channel_id, st.dialogs.password_prompt_message, parts.channel_list.password_input,
                           out.forms);
      return;
    case DialogId::RolesEditor: {
      RolesEditorIntents r = draw_roles_editor(ctx, parts.members.role_drafts, w.channel_id);
      for (auto& c : r.commands) out.commands.push_back(std::move(c));
      // Joins the same list as the title bar's close button, so the caller handles both alike.
      if (r.close) out.closed.push_back(DialogId::RolesEditor);
      return;
    }
    case DialogId::Feedback: {
      FeedbackIntents f = draw_feedback_dialog(ctx, parts.feedback, w.feedback);
      // Moved only when present, so an empty answer does not wipe one already gathered.
      if (f.send) out.feedback.send = std::move(f.send);
      if (f.notice) out.feedback.notice = std::move(f.notice);
      if (f.open_folder) out.feedback.open_folder = std::move(f.open_folder);
      out.feedback.close |= f.close;
      out.feedback.pick_shot |= f.pick_shot;
      return;
    }
    default:
      // Each current DialogId has its case above; this shows only for an id added without one.
      ImGui::TextDisabled("…");
      return;
  }
}

}  // namespace ui
