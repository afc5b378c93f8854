#pragma once
// Texts of the web-site update download: the status texts of its size
// checks and its client log lines, exactly as written.

#include <string_view>

namespace servers::texts {

inline constexpr std::string_view kUpdateDeclaredTooLarge = "размер обновления неправдоподобно велик";
inline constexpr std::string_view kUpdateBodyTooLarge = "обновление превышает допустимый размер";

inline constexpr std::string_view kLogDownloadFailed = "[update] скачивание с {} сорвалось: {}";
inline constexpr std::string_view kLogSizeMismatch = "[update] размер не совпал: скачано {} из {} байт";
inline constexpr std::string_view kLogBadSignature = "[update] подпись с сайта не сошлась — отклонено ({})";
inline constexpr std::string_view kLogApplying = "[update] применяю сборку с сайта, {} байт";
inline constexpr std::string_view kLogInstallFailed = "[update] установка не удалась: {}";

}  // namespace servers::texts
