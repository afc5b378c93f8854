/*
 * Keeps the copy toast in UI memory as two entries, a time under a key and a text under one key
 * common to all toasts. A later toast therefore replaces the text of an earlier one, even under
 * another time key.
 */
#include "ui/common/memory_keys.h"

namespace ui {

std::optional<double> chat_switch_at(const uictx::Context& c) { return c.memory().get<double>("chat_switch_at"); }

std::optional<std::string> copy_toast_text(const uictx::Context& c) { return c.memory().get<std::string>("copy_toast_text"); }

void show_copy_toast(uictx::Context& c, double time, std::string_view text) {
  c.memory().write([&](uictx::UiMemory::Writer& w) {
    w.set<double>(uictx::memory_id("autocopy_at"), time);
    w.set<std::string>(uictx::memory_id("copy_toast_text"), std::string(text));
  });
}

void show_default_copy_toast(uictx::Context& c, std::string_view key, double time) {
  c.memory().write([&](uictx::UiMemory::Writer& w) {
    w.set<double>(uictx::memory_id(key), time);
    w.set<std::string>(uictx::memory_id("copy_toast_text"), std::string(kDefaultCopyToastText));
  });
}

// Takes the key the toast was shown under, which is "autocopy_at" after show_copy_toast.
void clear_copy_toast(uictx::Context& c, std::string_view key) {
  c.memory().write([&](uictx::UiMemory::Writer& w) {
    w.remove<double>(uictx::memory_id(key));
    w.remove<std::string>(uictx::memory_id("copy_toast_text"));
  });
}

}  // namespace ui
