#pragma once
// The PIN block of the channel-PIN window: the PIN in large digits, the QR
// code of its join link on a white card, and when the PIN changes. The
// countdown is decided from an injected wall clock; the QR texture is kept
// in the UI memory and made again only when the link changes. GUI thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "uictx/context.h"
#include "uictx/texture.h"

namespace ui {

inline constexpr float kPinQrSide = 210;  // points, plus a 6-point white margin

struct PinQrView {
  std::string display;    // "1234-5678"
  std::string link;       // what the QR code holds
  std::string countdown;  // "Пин обновится через H ч MM мин. Кто уже вошёл — остаётся."
};

// Whole hours and minutes left until `expiry_ms` (0 once passed); seconds dropped.
std::string pin_countdown_text(std::uint64_t expiry_ms, std::uint64_t now_ms);
PinQrView decide_pin_qr(std::string display, std::string_view pin, std::string_view last_server,
                        std::uint64_t expiry_ms, std::uint64_t now_ms);

// The QR picture of `link`, uploaded with nearest sampling as "pin_qr";
// empty without a texture manager.
uictx::TextureHandle pin_qr_texture(uictx::Context& ctx, std::string_view link);

void draw_pin_qr(uictx::Context& ctx, const PinQrView& view);

}  // namespace ui
