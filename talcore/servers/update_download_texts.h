#pragma once
// Texts of the web-site update download: the status texts of its size
// checks and its client log lines, exactly as written.

#include <string_view>

#include "clientlog/tags.h"

namespace servers::texts {

inline constexpr std::string_view kUpdateDeclaredTooLarge = "размер обновления неправдоподобно велик";
inline constexpr std::string_view kUpdateBodyTooLarge = "обновление превышает допустимый размер";

inline constexpr std::string_view kLogDownloadFailed = clientlog::tagged<clientlog::tags::kUpdate, "скачивание с {} сорвалось: {}">();
inline constexpr std::string_view kLogSizeMismatch = clientlog::tagged<clientlog::tags::kUpdate, "размер не совпал: скачано {} из {} байт">();
inline constexpr std::string_view kLogBadSignature = clientlog::tagged<clientlog::tags::kUpdate, "подпись с сайта не сошлась — отклонено ({})">();
inline constexpr std::string_view kLogApplying = clientlog::tagged<clientlog::tags::kUpdate, "применяю сборку с сайта, {} байт">();
inline constexpr std::string_view kLogInstallFailed = clientlog::tagged<clientlog::tags::kUpdate, "установка не удалась: {}">();

}  // namespace servers::texts
