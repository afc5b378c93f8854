#pragma once
// Russian texts and log lines of the hotkeys, one place for all of them.

#include "clientlog/tags.h"

namespace hotkey::texts {

inline constexpr const char* kKeyTaken = "«{}» уже занята другой функцией";
inline constexpr const char* kKeyUnsupported = "клавиша «{}» не поддерживается";
// A key the system gives no name (Pause, Caps Lock, a media key).
inline constexpr const char* kKeyUnnamed = "эта клавиша не поддерживается — выберите другую";
inline constexpr const char* kHookFailed = clientlog::tagged<clientlog::tags::kHotkey, "не удалось установить low-level хук клавиатуры">();

}  // namespace hotkey::texts
