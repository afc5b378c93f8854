// The feedback dialog's draw: the kind row, the editor, the screenshot row,
// the log switch and folder button, and the send row.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "fmt/format.h"
#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/chat/chat_draw.h"
#include "ui/feedback/feedback.h"
#include "uictx/item_registry.h"

namespace ui {

namespace {

constexpr theme::Colour kGreen = theme::rgb(59, 240, 140);
constexpr theme::Colour kSendText = theme::rgb(17, 19, 24);

// The text goes through "%s", so a percent sign in it is printed and not read as a format. With
// wrap on, position 0 breaks lines at the right edge of the window's content, and the second test
// pops exactly what the first one pushed.
void small_label(const char* text, theme::Colour c, bool wrap = false) {
  chat_draw::FontScope f(13);
  if (wrap) ImGui::PushTextWrapPos(0);
  ImGui::TextColored(theme::im4(c), "%s", text);
  if (wrap) ImGui::PopTextWrapPos();
}

void small_hint(const char* text) {
  chat_draw::FontScope f(11);
  ImGui::TextColored(theme::im4(theme::Palette::MUTED), "%s", text);
}

// Counts the code points after every edit: what passes 2,000 is taken
// back from just before the cursor (what was typed or pasted last), so a
// text typed over a selection is counted as it ends up.
int count_filter(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  std::size_t excess = code_points(text);
  if (excess <= kFeedbackMaxChars) return 0;
  excess -= kFeedbackMaxChars;
  // Walks back from the cursor by bytes, but only a byte that does not continue a sequence lowers
  // the excess, so the cut falls on the start of a character. A paste that brings the text to
  // 2,003 code points, with the cursor after it, loses its last three.
  int end = data->CursorPos, start = end;
  while (start > 0 && excess > 0) {
    --start;
    if ((static_cast<unsigned char>(data->Buf[start]) & 0xC0) != 0x80) --excess;
  }
  data->DeleteChars(start, end - start);
  if (excess > 0) {  // the cursor stood too early: the end goes
    // With 2,003 code points and the cursor after the first, the walk above removes one and leaves
    // two too many. The view is taken anew because DeleteChars has shortened BufTextLen. The scan
    // stops at the first byte of code point 2,001, and everything from there on is deleted.
    std::size_t keep = 0, at = 0, seen = 0;
    const std::string_view rest(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    for (; at < rest.size(); ++at)
      if ((static_cast<unsigned char>(rest[at]) & 0xC0) != 0x80 && seen++ == kFeedbackMaxChars) break;
    keep = at;
    data->DeleteChars(static_cast<int>(keep), data->BufTextLen - static_cast<int>(keep));
  }
  return 0;
}

// The width is given because a Selectable of width 0 takes the rest of the row and would leave no
// room for a second button beside it. The text is measured in the font it is drawn with and
// without the part after "##", which serves only as the ID.
bool kind_button(uictx::Context& ctx, const std::string& text, bool selected, theme::Colour colour, const char* label) {
  chat_draw::FontScope f(15);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(colour));
  const ImVec2 ts = ImGui::CalcTextSize(text.c_str(), nullptr, true);
  const bool clicked = ImGui::Selectable(text.c_str(), selected, 0, ImVec2(ts.x + 4, 0));
  ImGui::PopStyleColor();
  uictx::register_item(ctx, label);
  return clicked;
}

}  // namespace

// Each click sets a fixed value instead of flipping the flag, so clicking the kind already chosen
// changes nothing. The clicked button was drawn with the old value and shows its selection in the
// next frame.
void draw_feedback_kind_row(uictx::Context& ctx, FeedbackState& st) {
  small_label("Тип:", theme::Palette::MUTED);
  ImGui::SameLine();
  if (kind_button(ctx, fmt::format("{}  Пожелание##feedback_wish", theme::icon::LIGHTBULB.utf8), !st.feedback_is_bug,
                  theme::Palette::TEXT, "feedback_wish"))
    st.feedback_is_bug = false;
  ImGui::SameLine();
  if (kind_button(ctx, fmt::format("{}  Баг##feedback_bug", theme::icon::BUG.utf8), st.feedback_is_bug,
                  st.feedback_is_bug ? theme::Palette::DANGER : theme::Palette::TEXT, "feedback_bug"))
    st.feedback_is_bug = true;
}

// The screenshot row: the button asks App for a chosen file (pick_shot),
// whose outcome App puts into the state; while one is under way a click
// asks for nothing.
void attach_feedback_screenshot(uictx::Context& ctx, FeedbackState& st, const FeedbackInputs& in, FeedbackIntents& out) {
  {
    chat_draw::FontScope f(15);
    // The button must stand first in the condition: with shot_busy in front, && would skip the
    // call and the button would vanish from the row while a picture is being prepared.
    if (ImGui::Button(fmt::format("{}  Прикрепить скрин##feedback_shot", theme::icon::IMAGE.utf8).c_str()) && !in.shot_busy)
      out.pick_shot = true;
    uictx::register_item(ctx, "feedback_attach_shot");
  }
  ImGui::SameLine();
  if (!st.feedback_screenshot) {
    small_hint("не обязательно · ужмётся автоматически");
  } else {
    small_label(fmt::format("{} скрин приложен", theme::icon::CHECK.utf8).c_str(), kGreen);
    uictx::register_item(ctx, "feedback_shot_attached");
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::DANGER));
    // The reset comes after the branch was chosen, so this frame still ends as the attached row
    // and the hint returns in the next one.
    if (ImGui::Button(fmt::format("{}##feedback_shot_clear", theme::icon::X.utf8).c_str())) st.feedback_screenshot.reset();
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "feedback_shot_clear");
  }

}

void send_feedback(uictx::Context& ctx, FeedbackState& st, bool attach_log, const FeedbackInputs& in, FeedbackIntents& out) {
  // Read once, before a send empties the text, so the greying of the button and the click test
  // below rest on the same answer.
  const bool enabled = feedback_send_enabled(st.feedback_text);
  const theme::Colour a = theme::accent();
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleColor(ImGuiCol_Button, theme::im4(a));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme::im4(theme::lighten(a)));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme::im4(a));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(kSendText));
  bool clicked;
  {
    chat_draw::FontScope f(15, true);
    const std::string text = fmt::format("{}  Отправить##feedback_send", theme::icon::PAPER_PLANE_TILT.utf8);
    const ImVec2 ts = ImGui::CalcTextSize(text.c_str(), nullptr, true);
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // The size is a minimum of 150 by 32 that grows with the label: a text 120 wide with padding 8
    // needs 136 and gets 150, one 140 wide gets 156.
    clicked = ImGui::Button(text.c_str(), ImVec2(std::max(150.0f, ts.x + 2 * pad.x), std::max(32.0f, ts.y + 2 * pad.y)));
  }
  ImGui::PopStyleColor(4);
  ImGui::EndDisabled();
  uictx::register_item(ctx, "feedback_send");
  if (clicked && enabled) {
    // The command has to be built first, since after_feedback_sent empties the text and the
    // screenshot it is made from.
    out.send = feedback_command(st, attach_log, in.log_path);
    after_feedback_sent(st, in.now);
    out.notice = kFeedbackThanks;
    out.close = true;
  }
  // A click in this frame has just set the time, so the mark appears at once. The repaint is asked
  // for at the moment the mark runs out: 1.2 s after the send that is 1.8 s ahead. Without it the
  // mark could stay on screen until something else caused a frame.
  if (st.feedback_sent_at && in.now - *st.feedback_sent_at < kFeedbackSentShownS) {
    ImGui::SameLine();
    small_label(fmt::format("{} отправлено!", theme::icon::CHECK_CIRCLE.utf8).c_str(), kGreen);
    uictx::register_item(ctx, "feedback_sent");
    ctx.repaint().request_repaint_after(ctx.viewport(), kFeedbackSentShownS - (in.now - *st.feedback_sent_at));
  }
}

FeedbackIntents draw_feedback_dialog(uictx::Context& ctx, FeedbackState& st, const FeedbackInputs& in) {
  FeedbackIntents out;
  small_label("Напиши разработчику: что улучшить или какой баг поймал.", theme::Palette::MUTED, true);
  ImGui::Dummy(ImVec2(1, 6));
  draw_feedback_kind_row(ctx, st);
  ImGui::Dummy(ImVec2(1, 6));
  small_label("Описание:", theme::Palette::MUTED);

  // The editor: a fixed buffer of 4 × 2,000 + 1 bytes and a filter that
  // counts code points, so neither bytes nor characters pass the limit.
  {
    std::vector<char> buffer(kFeedbackEditorBytes, '\0');
    // The buffer is filled from the state anew each frame. Leaving out the last byte keeps a
    // terminating zero even when the text fills the other 8,000 bytes.
    const std::size_t n = std::min(st.feedback_text.size(), kFeedbackEditorBytes - 1);
    std::memcpy(buffer.data(), st.feedback_text.data(), n);
    const float rows = 5 * ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().FramePadding.y;
    if (st.feedback_text.empty()) {
      // The hint over the empty editor (ImGui 1.86's multi-line field has none).
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const ImVec2 pad = ImGui::GetStyle().FramePadding;
      ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + pad.x, at.y + pad.y), theme::im(theme::Palette::MUTED),
                                          "Опиши подробно: что делал, что ожидал, что пошло не так…");
    }
    // The hint is drawn before the editor and so lies under it; an opaque frame would cover it,
    // hence the transparent one while the text is empty. Otherwise the usual colour is pushed
    // unchanged, so that the pop below always has its match.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, st.feedback_text.empty() ? IM_COL32(0, 0, 0, 0) : ImGui::GetColorU32(ImGuiCol_FrameBg));
    if (ImGui::InputTextMultiline("##feedback_text", buffer.data(), buffer.size(), ImVec2(-1, rows),
                                  ImGuiInputTextFlags_CallbackEdit, count_filter))
      st.feedback_text.assign(buffer.data());
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "feedback_text");
  }
  ImGui::Dummy(ImVec2(1, 6));
  attach_feedback_screenshot(ctx, st, in, out);
  ImGui::Dummy(ImVec2(1, 6));

  auto& mem = ctx.memory();
  // Only a change made by the user is stored. Until then nothing is remembered and the switch
  // follows the kind chosen above: picking the bug turns it on in the same frame, going back to
  // the wish turns it off.
  bool attach_log = feedback_log_switch(mem.get<bool>(kFeedbackAttachLogKey), st.feedback_is_bug);
  if (theme::toggle_row(ctx, "Приложить технический лог", attach_log).changed) mem.set<bool>(kFeedbackAttachLogKey, attach_log);
  uictx::register_item(ctx, "feedback_attach_log");
  theme::hint(ctx, "Хвост client.log уедет вместе с текстом.");
  {
    chat_draw::FontScope f(15);
    // A log path without a folder part, such as a bare file name, gives "." and so the current
    // directory instead of an empty string.
    if (ImGui::Button(fmt::format("{}  Открыть папку лога##feedback_log_folder", theme::icon::FOLDER_OPEN.utf8).c_str()))
      out.open_folder = in.log_path.has_parent_path() ? in.log_path.parent_path().string() : std::string(".");
    uictx::register_item(ctx, "feedback_log_folder");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", in.log_path.string().c_str());
  }
  ImGui::Dummy(ImVec2(1, 12));
  // Drawn last, so a send takes in the edits made above in this same frame: the kind, the text,
  // the screenshot and the log switch.
  send_feedback(ctx, st, attach_log, in, out);
  return out;
}

}  // namespace ui
