#pragma once
// X key symbols (X11/keysymdef.h values) to Windows virtual-key codes, for
// the X11 keyboard hook. Letters map from either case, keypad digits to the
// numpad codes (0x60-0x69), as Windows reports them. Pure.

#include <cstdint>
#include <optional>

namespace platform::linux_backend {

std::optional<std::uint32_t> vk_from_keysym(std::uint32_t keysym);

}  // namespace platform::linux_backend
