/*
 * Names the strings the engine's threads write as constants, so wording lives apart from the code
 * that fills it. Some are whole lines with a bracketed tag, others are fragments meant for another
 * line's {} or its end. The supervisor formats its lines through fmt::runtime, so a placeholder
 * without an argument shows up only when the line is written, as a thrown fmt::format_error;
 * change a text and its call together.
 */
#pragma once
// The voice engine's log and telemetry texts, exactly as they are written.
// Placeholders are fmt's.

namespace audio::texts {

inline constexpr const char* kPriorityFailed = "[audio] приоритет потока {} поднять не удалось";
inline constexpr const char* kEncoderFailed = "[audio] не создан Opus-энкодер: {}";
inline constexpr const char* kDspLine = "[dsp] шумодав={} АРУ={} ВЧ={} эхо={} | уровень до {:.4f} → после {:.4f}";
inline constexpr const char* kAppTxLine = "[app-tx] звук трансляции: отправлено кадров всего {}";
inline constexpr const char* kUnderrunLine = "[mix] underrun → буфер вывода {} кадров";
// Takes two arguments, the windows in a row and the accepted count; the zero after выдано is fixed
// text.
inline constexpr const char* kOutputStalledLine =
    "[mix] вывод не забирает буфер {} окна подряд (принято={}, выдано=0) — прошу перестроить стрим";
// Takes 13 arguments. The first {} touches the bracket, so a non-empty value must bring its own
// leading space, as kMarkerBreak does.
inline constexpr const char* kMixShortLine =
    "[mix]{} потоков={} принято={} декод={} ошибок={} дубль={} plc={}(опоздали {}) fec={} срезок={} underrun={} "
    "выдано={} очереди(кадры)={}";
// Begins with its own separator, so it can be appended directly to a finished line.
inline constexpr const char* kMixLongTail =
    " | опоздание={}/{}мс(ср/95) буфер_цель={}мс буфер_факт={}мс вывод={}мс ИТОГО≈{}мс (с меткой {}/{})";
inline constexpr const char* kTelemetryShort =
    "ТЕЛ-ГОЛОС-СТАТ:{} очередей={} underrun={} ошибок={} plc={} (опоздали={} дыры={}) fec={} срезок={} вывод={}мс";
// Not the short form plus a tail: дубль comes ninth, before срезок, so the argument lists part
// there (10 against 16).
inline constexpr const char* kTelemetryLong =
    "ТЕЛ-ГОЛОС-СТАТ:{} очередей={} underrun={} ошибок={} plc={} (опоздали={} дыры={}) fec={} дубль={} срезок={} "
    "сеть={}/{}мс буфер={}/{}мс вывод={}мс итого={}мс";
inline constexpr const char* kMarkerBreak = " СРЫВ";
inline constexpr const char* kMarkerLate = " ОПОЗДАНИЯ";
// Supervisor's own lines for faults the real-time threads count.
inline constexpr const char* kDiagnosticsLost = "[audio] потеряно диагностических записей: {}";
// Written only for a non-zero take_dropped, so 0 never appears here.
inline constexpr const char* kCaptureDropped = "[audio] захват: блоков отброшено (энкодер не успевает) {}";
inline constexpr const char* kStreamRestartLine =
    "[mix] поток #{} ({}) начат заново: номер {} далеко позади {} (перезапусков с прошлой строки: {})";
inline constexpr const char* kStreamVoice = "голос";
inline constexpr const char* kStreamShared = "звук трансляции";
inline constexpr const char* kStreamsFull = "[mix] нет места для нового потока: пакетов отброшено {}";

// Devices and their supervisor.
inline constexpr const char* kNoInputConfig = "[audio] нет конфигурации ввода: {}";
inline constexpr const char* kNoOutputConfig = "[audio] нет конфигурации вывода: {}";
inline constexpr const char* kInputNotBuilt = "[audio] вход не создан: {}";
inline constexpr const char* kOutputNotBuilt = "[audio] выход не создан: {}";
inline constexpr const char* kInputFormat = "неподдерживаемый формат ввода: {}";
inline constexpr const char* kOutputFormat = "неподдерживаемый формат вывода: {}";
inline constexpr const char* kStreamNotStarted = "[audio] стрим не запустился: {}";
inline constexpr const char* kInputError = "[audio] ошибка ввода: {}";
inline constexpr const char* kOutputError = "[audio] ошибка вывода: {}";
// Argument order is reason, old input, new input, old output, new output. Only the periodic check
// writes it; a SetDevices rebuild does not.
inline constexpr const char* kRebuildLine = "[audio] перестройка стримов ({}): вход {} → {}, выход {} → {}";
// Tested first. Both flags are cleared before the choice, so an error together with a stall gives
// one rebuild, logged under this reason.
inline constexpr const char* kReasonStreamError = "ошибка стрима";
inline constexpr const char* kReasonOutputStalled = "вывод не потребляет буфер";
// Compares resolved names, so a device appearing or vanishing counts as well as one name replacing
// another.
inline constexpr const char* kReasonDeviceChange = "смена устройства";
// Why no microphone stream runs, for the screen: short, with no library
// detail (that goes to the log lines above).
inline constexpr const char* kMicNoDevice = "нет устройства ввода";
inline constexpr const char* kMicUnfit = "устройство ввода не подходит";
inline constexpr const char* kMicNotBuilt = "поток ввода не создан";
inline constexpr const char* kMicNotStarted = "поток ввода не запустился";
// Shared application sound.
inline constexpr const char* kAppLoopFailed = "[apploop] звук приложения не пошёл: {}";
// Camera microphone.
inline constexpr const char* kNoSoundServer = "звуковой сервер недоступен";
inline constexpr const char* kCamMicFailed = "[cammic] звук камеры не пошёл: {}";
inline constexpr const char* kCamMicPlay = "[cammic] play(): {}";
inline constexpr const char* kCamMicNotStarted = "микрофон камеры не запустился: {}";
inline constexpr const char* kCamMicInputError = "[cammic] ошибка ввода: {}";
inline constexpr const char* kCamMicNotFound = "микрофон камеры не найден — звук с камеры не транслируется";
inline constexpr const char* kCamMicFormat = "формат ввода не поддержан: {}";
inline constexpr const char* kCamMicSource = "[cammic] источник «{}» {} Гц {} кан. {}";
inline constexpr const char* kCamMicDevices = "[cammic] устройства ввода: [{}]";

}  // namespace audio::texts
