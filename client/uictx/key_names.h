#pragma once
// The names a key press carries (KeyEvent::name): the toolkit's 117 key
// names in the toolkit's key numbering, 0 to 116. The hotkey capture stores
// a binding under one of them. Pure; any thread.

#include <array>
#include <string_view>

namespace uictx {

inline constexpr std::size_t kKeyNameCount = 117;
inline constexpr std::array<std::string_view, kKeyNameCount> kKeyNames = {
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp", "Escape", "Tab", "Backspace", "Enter", "Space", "Insert",
    "Delete", "Home", "End", "PageUp", "PageDown", "Copy", "Cut", "Paste", "Colon", "Comma", "Backslash", "Slash",
    "Pipe", "Questionmark", "Exclamationmark", "OpenBracket", "CloseBracket", "OpenCurlyBracket",
    "CloseCurlyBracket", "Backtick", "Minus", "Period", "Plus", "Equals", "Semicolon", "Quote", "Num0", "Num1",
    "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J",
    "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "F1", "F2", "F3", "F4", "F5",
    "F6", "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21",
    "F22", "F23", "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31", "F32", "F33", "F34", "F35", "BrowserBack",
    "ShiftLeft", "ShiftRight", "ControlLeft", "ControlRight", "AltLeft", "AltRight", "SuperLeft", "SuperRight",
    "IntlBackslash"};

// Whether `name` is one of them.
constexpr bool is_key_name(std::string_view name) {
  for (std::string_view n : kKeyNames)
    if (n == name) return true;
  return false;
}

}  // namespace uictx
