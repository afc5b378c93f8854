#pragma once
// Update failure texts, stored in State and shown unchanged.

#include <string_view>

namespace net::texts {

inline constexpr std::string_view kUpdateIntegrity = "целостность обновления нарушена";
inline constexpr std::string_view kUpdateSignature = "подпись обновления неверна — отклонено";
inline constexpr std::string_view kUpdateSizeMismatch = "размер обновления не совпал";
inline constexpr std::string_view kUpdateTooLarge = "обновление неправдоподобно велико — отклонено";
inline constexpr std::string_view kUpdateNotServed = "сервер не раздаёт обновление";

}  // namespace net::texts
