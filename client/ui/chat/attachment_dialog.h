#pragma once
// The attachment window's body: the draft's preview, name, size, the
// too-large line, the caption field and "Отправить" / "Отмена". Decide is
// pure; draw on the GUI thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ui/chat/file_draft.h"
#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui {

inline constexpr std::size_t kCaptionMaxChars = 300;
inline constexpr const char* kTooLargeText = "Больше 100 МБ — сервер такой файл не примет";

struct AttachmentDialogView {
  DraftPreview::State preview = DraftPreview::State::Unavailable;
  uictx::TextureHandle texture;
  std::string name;       // cut to 40 characters
  std::string size_text;
  bool too_large = false;
  bool take_focus = false;  // the first frame of this draft
};
AttachmentDialogView decide_attachment_dialog(const FileDraft& draft);

// Bytes of `text` that hold its first `max_chars` UTF-8 characters.
std::size_t caption_keep_bytes(std::string_view text, std::size_t max_chars = kCaptionMaxChars);

struct AttachmentDialogIntents {
  bool send = false, cancel = false, focused = false;
};
// The button row: "Отправить" (disabled when too large), "Отмена".
void attachment_send_buttons(uictx::Context& ctx, bool too_large, AttachmentDialogIntents& out);
void draw_attachment_dialog(uictx::Context& ctx, const AttachmentDialogView& view, std::string& caption,
                            AttachmentDialogIntents& out);
// The window while no draft view is given: the caption field and the two
// answers.
void draw_attachment_caption_only(uictx::Context& ctx, std::string& caption, AttachmentDialogIntents& out);

}  // namespace ui
