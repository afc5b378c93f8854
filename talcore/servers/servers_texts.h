#pragma once
// Texts of the server directory, exactly as the user and the client log see
// them.

namespace servers::texts {

inline constexpr char kClientBuild[] = "не удалось создать HTTP-клиент: {}";
inline constexpr char kUnreachable[] = "сайт со списком серверов недоступен: {}";
inline constexpr char kBodyCut[] = "ответ сайта не дочитался: {}";
inline constexpr char kBroken[] = "список серверов испорчен: {}";
inline constexpr char kStatusError[] = "сайт ответил ошибкой HTTP {}";
inline constexpr char kLogListDetail[] = "[net] список серверов: ответ библиотеки: {}";
inline constexpr char kLogListFailed[] = "[net] список серверов не загрузился: {}";
inline constexpr char kLogListUnreadable[] = "[net] список серверов не разобран: {}";

}  // namespace servers::texts
