// The attachment window's body.

#include "ui/chat/attachment_dialog.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/widgets.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/file_card.h"
#include "ui/common/helpers.h"
#include "uictx/item_registry.h"
#include "uictx/spinner.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

// Turns a file draft into a view, then draws the attachment window from it. The decide step reads
// the draft once, cuts the name and compares the size with the upload limit; the draw step shows
// the result and reports the user's answers through AttachmentDialogIntents. Nothing is sent or
// closed here, and flags are only raised, so the caller starts each frame with a fresh set. The
// caption belongs to the caller and goes through a local buffer and back on each draw. A path with
// no last component, such as one ending in a slash, gets the name "файл".
std::string file_display_name(const std::string& path) {
  const std::filesystem::path p(path);
  std::string name = p.filename().string();
  return name.empty() ? std::string("файл") : name;
}

AttachmentDialogView decide_attachment_dialog(const FileDraft& d) {
  AttachmentDialogView v;
  {
    // State and texture are read under one lock so that they match; the text work below runs after
    // it is released.
    std::lock_guard lock(d.preview->mutex);
    v.preview = d.preview->state;
    if (v.preview == DraftPreview::State::Ready) v.texture = d.preview->texture;
  }
  v.name = truncate_chars(file_display_name(d.path), 40);
  v.size_text = file_size_text(d.size);
  v.too_large = d.size > kUploadLimitBytes;
  v.take_focus = !d.focused;
  return v;
}

std::size_t caption_keep_bytes(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    // Tested at a lead byte before it is counted, so the cut never splits a character: for
    // "Привет" and 2, the third letter starts at byte 4 and 4 is returned.
    if (chars == max_chars) return i;
    ++chars;
  }
  return text.size();
}

namespace {

// Runs inside the field on each edit. The buffer size bounds only bytes, and 1200 Latin letters
// would fit it, so the character limit is kept here; DeleteChars also keeps ImGui's length and
// cursor right.
int cut_caption(ImGuiInputTextCallbackData* data) {
  const std::size_t keep = caption_keep_bytes(std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen)));
  if (keep < static_cast<std::size_t>(data->BufTextLen))
    data->DeleteChars(static_cast<int>(keep), data->BufTextLen - static_cast<int>(keep));
  return 0;
}

}  // namespace

void attachment_send_buttons(uictx::Context& ctx, bool too_large, AttachmentDialogIntents& out) {
  // Begin and End must pair, so both test the same unchanged parameter.
  if (too_large) ImGui::BeginDisabled();
  if (ImGui::Button("Отправить")) out.send = true;
  if (too_large) ImGui::EndDisabled();
  uictx::register_item(ctx, "attachment_send");
  ImGui::SameLine();
  if (ImGui::Button("Отмена")) out.cancel = true;
  uictx::register_item(ctx, "attachment_cancel");
}

void draw_attachment_dialog(uictx::Context& ctx, const AttachmentDialogView& v, std::string& caption,
                            AttachmentDialogIntents& out) {
  ImGui::Dummy(ImVec2(340, 0));
  switch (v.preview) {
    case DraftPreview::State::Loading: {
      uictx::spinner(ctx, 7, theme::Palette::MUTED);
      ImGui::SameLine(0, 6);
      FontScope f(13);
      chat_draw::text("превью…", theme::Palette::MUTED);
      uictx::register_item(ctx, "attachment_preview_loading");
      // Keeps the spinner turning while no input arrives.
      ctx.repaint().request_repaint_after(ctx.viewport(), 0.1);
      break;
    }
    case DraftPreview::State::Ready:
      if (v.texture) {
        const float w = static_cast<float>(v.texture->width), h = static_cast<float>(v.texture->height);
        // Only height is limited and small pictures are not enlarged: 600 × 440 gives k = 0.5 and
        // 300 × 220. The floor of 1 below keeps a very thin picture visible.
        const float k = h > 220 ? 220 / h : 1.0f;
        const ImVec2 size(std::max(1.0f, w * k), std::max(1.0f, h * k));
        const float avail = ImGui::GetContentRegionAvail().x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - size.x) / 2));
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(size);
        ImGui::GetWindowDrawList()->AddImageRounded(v.texture->imgui_id(), at, ImVec2(at.x + size.x, at.y + size.y),
                                                    ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 6);
        uictx::register_item(ctx, "attachment_preview");
        ImGui::Dummy(ImVec2(1, 4));
      }
      break;
    case DraftPreview::State::Unavailable: break;
  }
  {
    FontScope f(17);
    chat_draw::text(glyph(theme::icon::FILE.cp), theme::accent());
  }
  ImGui::SameLine(0, 6);
  chat_draw::text(v.name, theme::Palette::TEXT);
  uictx::register_item(ctx, "attachment_name");
  ImGui::SameLine(0, 6);
  {
    FontScope f(11);
    chat_draw::text(v.size_text, theme::Palette::MUTED);
  }
  if (v.too_large) {
    FontScope f(13);
    chat_draw::text(kTooLargeText, theme::Palette::DANGER);
    uictx::register_item(ctx, "attachment_too_large");
  }
  ImGui::Dummy(ImVec2(1, 6));
  // Four bytes is the longest UTF-8 character, plus one for the closing zero, which the copy below
  // leaves in place.
  std::vector<char> buf(kCaptionMaxChars * 4 + 1, 0);
  std::copy_n(caption.begin(), std::min(caption.size(), buf.size() - 1), buf.begin());
  if (v.take_focus) {
    ImGui::SetKeyboardFocusHere();
    // Reported so that the caller can mark the draft focused; until then each frame would take the
    // focus again.
    out.focused = true;
  }
  ImGui::SetNextItemWidth(-1);
  const bool enter = ImGui::InputTextWithHint("##attachment_caption", "Подпись… (можно оставить пустой)", buf.data(),
                                              buf.size(),
                                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                              cut_caption);
  caption.assign(buf.data());
  uictx::register_item(ctx, "attachment_caption");
  // Enter does not pass through the disabled button, so the size limit is tested again here.
  if (enter && !v.too_large) out.send = true;
  ImGui::Dummy(ImVec2(1, 8));
  attachment_send_buttons(ctx, v.too_large, out);
}

void draw_attachment_caption_only(uictx::Context& ctx, std::string& caption, AttachmentDialogIntents& out) {
  char buf[512];
  const auto n = caption.copy(buf, sizeof buf - 1);
  // std::string::copy writes no closing zero, and one byte was kept free for it.
  buf[n] = 0;
  if (ImGui::InputText("Подпись", buf, sizeof buf)) caption = buf;
  uictx::register_item(ctx, "attachment_caption");
  if (ImGui::Button("Отправить")) out.send = true;
  uictx::register_item(ctx, "attachment_send");
  ImGui::SameLine();
  if (ImGui::Button("Отмена")) out.cancel = true;
  uictx::register_item(ctx, "attachment_cancel");
}

}  // namespace ui
