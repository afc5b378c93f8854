#pragma once
// The UI-memory keys many screens share (the copy toast, the chat switch)
// and the small operations on them that must write two keys at once (one
// write lock) or apply a default. GUI thread.

#include <optional>
#include <string>
#include <string_view>

#include "uictx/context.h"

namespace ui {

inline constexpr double kCopyToastS = 3.5;
inline constexpr std::string_view kDefaultCopyToastText = "Текст скопирован";

std::optional<double> chat_switch_at(const uictx::Context& c);
std::optional<std::string> copy_toast_text(const uictx::Context& c);
// "autocopy_at" := time and "copy_toast_text" := text, in one write.
void show_copy_toast(uictx::Context& c, double time, std::string_view text);
// key := time and "copy_toast_text" := "Текст скопирован", in one write.
void show_default_copy_toast(uictx::Context& c, std::string_view key, double time);
// Removes the f64 under key and the toast text; missing entries are ignored.
void clear_copy_toast(uictx::Context& c, std::string_view key);

}  // namespace ui
