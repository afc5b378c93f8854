// text_field: ImGui's resize callback keeps the string the buffer.

#include "ui/common/text_field.h"

namespace ui {

namespace {

int resize(ImGuiInputTextCallbackData* d) {
  if (d->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(d->UserData);
    // Resizing may move the string's storage, so ImGui must be handed the new pointer afterwards.
    s->resize(static_cast<std::size_t>(d->BufTextLen));
    d->Buf = s->data();
  }
  return 0;
}

}  // namespace

bool text_field(const char* id, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
  // The extra byte is the terminator, which std::string stores beyond its capacity; `text` must
  // stay alive during the call.
  return ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, flags | ImGuiInputTextFlags_CallbackResize,
                                  resize, &text);
}

}  // namespace ui
