#pragma once
// Texts of the server directory, exactly as the user and the client log see
// them.

#include "clientlog/tags.h"

namespace servers::texts {

inline constexpr char kClientBuild[] = "не удалось создать HTTP-клиент: {}";
inline constexpr char kUnreachable[] = "сайт со списком серверов недоступен: {}";
inline constexpr char kBodyCut[] = "ответ сайта не дочитался: {}";
inline constexpr char kBroken[] = "список серверов испорчен: {}";
inline constexpr char kStatusError[] = "сайт ответил ошибкой HTTP {}";
inline constexpr const char* kLogListDetail = clientlog::tagged<clientlog::tags::kNet, "список серверов: ответ библиотеки: {}">();
inline constexpr const char* kLogListFailed = clientlog::tagged<clientlog::tags::kNet, "список серверов не загрузился: {}">();
inline constexpr const char* kLogListUnreadable = clientlog::tagged<clientlog::tags::kNet, "список серверов не разобран: {}">();

}  // namespace servers::texts
