#pragma once
// Key names of the settings (ptt_key, mute_key, deafen_key) and the key codes
// the global hook watches. Codes are Windows virtual-key codes on every
// platform: the platform backends translate their own key symbols into them,
// so settings and the hook agree everywhere. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace hotkey {

inline constexpr std::uint32_t kVkF1 = 0x70;
inline constexpr std::uint32_t kVkF10 = 0x79;
inline constexpr std::uint32_t kVkF11 = 0x7A;

// "A"-"Z", "0"-"9", "Num0"-"Num9" (the digit codes), "F1"-"F24" (the number
// may have leading zeros and one leading "+"), and Backspace, Tab, Enter,
// Escape, Space, PageUp, PageDown, End, Home, ArrowLeft, ArrowUp,
// ArrowRight, ArrowDown, Insert, Delete. Anything else: none. "F" alone is
// the letter key F (0x46), not a function key.
std::optional<std::uint32_t> vk_from_name(std::string_view name);

}  // namespace hotkey
