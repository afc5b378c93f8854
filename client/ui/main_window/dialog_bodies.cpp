// Least forms of the dialog bodies; each owning screen replaces its case.

#include "ui/main_window/dialog_bodies.h"

#include "imgui.h"
#include "theme/widgets.h"

namespace ui {

namespace {
// The attachment window's body (the chat column's): caption and the two answers.
void draw_attachment_dialog(uictx::Context& ctx, MainWindowState& st, DialogHostIntents& out) {
  char buf[512];
  const auto n = st.dialogs.attachment_caption.copy(buf, sizeof buf - 1);
  buf[n] = 0;
  if (ImGui::InputText("Подпись", buf, sizeof buf)) st.dialogs.attachment_caption = buf;
  uictx::register_item(ctx, "attachment_caption");
  if (ImGui::Button("Отправить")) out.attachment.send = true;
  uictx::register_item(ctx, "attachment_send");
  ImGui::SameLine();
  if (ImGui::Button("Отмена")) out.attachment.cancel = true;
  uictx::register_item(ctx, "attachment_cancel");
}
// The new-poll window's body (the chat column's).
void draw_poll_create_dialog(uictx::Context& ctx, MainWindowState& st, DialogHostIntents& out) {
  auto& d = *st.dialogs.poll_draft;
  ImGui::TextWrapped("%s", d.question.c_str());
  for (const auto& o : d.options) ImGui::BulletText("%s", o.c_str());
  if (ImGui::Button("Создать")) out.poll_send = d;
  uictx::register_item(ctx, "poll_send");
  ImGui::SameLine();
  if (ImGui::Button("Отмена")) out.poll_cancel = true;
  uictx::register_item(ctx, "poll_cancel");
}
}  // namespace

void draw_dialog_body(uictx::Context& ctx, const DialogWindow& w, MainWindowState& st, DialogHostIntents& out) {
  switch (w.id) {
    case DialogId::Attachment: draw_attachment_dialog(ctx, st, out); return;
    case DialogId::Poll:
      if (st.dialogs.poll_draft) draw_poll_create_dialog(ctx, st, out);
      return;
    case DialogId::Pin:
    case DialogId::CreateRoom:
      ImGui::TextWrapped("%s", w.channel_name.c_str());
      if (w.id == DialogId::Pin && w.may_manage) ImGui::TextUnformatted("Можно сменить ПИН");
      return;
    default:
      ImGui::TextDisabled("…");
      return;
  }
}

}  // namespace ui
