/*
 * Holds the voice engine's messages as compile-time strings, several of which the functions in
 * diagnostics.cpp fill with figures from a report. Where a line has a tag, tagged<> takes tag and
 * text as template arguments; the others are plain text or fragments to be set into another line.
 * Those functions hand the text over through fmt::runtime, so the compiler checks neither the
 * number nor the order of the arguments. A placeholder added, removed or moved here needs the same
 * change in the matching call.
 */
#pragma once
// The voice engine's log and telemetry texts, exactly as they are written.
// Placeholders are fmt's.

#include "clientlog/tags.h"

namespace audio::texts {

inline constexpr const char* kPriorityFailed = clientlog::tagged<clientlog::tags::kAudio, "приоритет потока {} поднять не удалось">();
inline constexpr const char* kEncoderFailed = clientlog::tagged<clientlog::tags::kAudio, "не создан Opus-энкодер: {}">();
// The four switches arrive as bools, which fmt prints as true or false. The levels are rounded to
// four decimals, so 0.05 reads 0.0500 and silence reads 0.0000.
inline constexpr const char* kDspLine = clientlog::tagged<clientlog::tags::kDsp, "шумодав={} АРУ={} ВЧ={} эхо={} | уровень до {:.4f} → после {:.4f}">();
inline constexpr const char* kAppTxLine = clientlog::tagged<clientlog::tags::kAppTx, "звук трансляции: отправлено кадров всего {}">();
// The figure is the new depth of the output buffer, not a number of underruns.
inline constexpr const char* kUnderrunLine = clientlog::tagged<clientlog::tags::kMix, "underrun → буфер вывода {} кадров">();
// The zero output is part of the text and not an argument, so the line is true only of windows in
// which nothing was taken.
inline constexpr const char* kOutputStalledLine =
    clientlog::tagged<clientlog::tags::kMix, "вывод не забирает буфер {} окна подряд (принято={}, выдано=0) — прошу перестроить стрим">();
// Takes thirteen values in the order used by format_mix_line. The marker follows the tag with no
// space between, so an empty one gives "[mix] потоков=" and a set one "[mix] СРЫВ потоков=". The
// last value is a finished list that brings its own brackets.
inline constexpr const char* kMixShortLine =
    "[mix]{} потоков={} принято={} декод={} ошибок={} дубль={} plc={}(опоздали {}) fec={} срезок={} underrun={} "
    "выдано={} очереди(кадры)={}";
// Appended to the short line, hence the separator at its start. Its eight values end with a pair
// of counts, stamped out of timed.
inline constexpr const char* kMixLongTail =
    " | опоздание={}/{}мс(ср/95) буфер_цель={}мс буфер_факт={}мс вывод={}мс ИТОГО≈{}мс (с меткой {}/{})";
// Reports the holes, which the "[mix]" line leaves out, but not the received, decoded and output
// counts.
inline constexpr const char* kTelemetryShort =
    "ТЕЛ-ГОЛОС-СТАТ:{} очередей={} underrun={} ошибок={} plc={} (опоздали={} дыры={}) fec={} срезок={} вывод={}мс";
// Not the short form with a tail: the duplicates stand between fec and the cuts, so the two
// argument lists differ in the middle as well as at the end.
inline constexpr const char* kTelemetryLong =
    "ТЕЛ-ГОЛОС-СТАТ:{} очередей={} underrun={} ошибок={} plc={} (опоздали={} дыры={}) fec={} дубль={} срезок={} "
    "сеть={}/{}мс буфер={}/{}мс вывод={}мс итого={}мс";
// Both markers carry their own leading space, because the templates put nothing before the
// placeholder.
inline constexpr const char* kMarkerBreak = " СРЫВ";
inline constexpr const char* kMarkerLate = " ОПОЗДАНИЯ";
// Supervisor's own lines for faults the real-time threads count.
inline constexpr const char* kDiagnosticsLost = clientlog::tagged<clientlog::tags::kAudio, "потеряно диагностических записей: {}">();
inline constexpr const char* kCaptureDropped = clientlog::tagged<clientlog::tags::kAudio, "захват: блоков отброшено (энкодер не успевает) {}">();
// The number the stream restarted on comes before the last one it had reached. A stream at 5000
// that starts again at 3, after two restarts that got no line, prints 3, then 5000, then 3
// restarts.
inline constexpr const char* kStreamRestartLine =
    clientlog::tagged<clientlog::tags::kMix, "поток #{} ({}) начат заново: номер {} далеко позади {} (перезапусков с прошлой строки: {})">();
// These two words fill the brackets of kStreamRestartLine, chosen by the report's shared flag.
inline constexpr const char* kStreamVoice = "голос";
inline constexpr const char* kStreamShared = "звук трансляции";
// Counts packets, not streams: one sender without a slot adds to it with each packet.
inline constexpr const char* kStreamsFull = clientlog::tagged<clientlog::tags::kMix, "нет места для нового потока: пакетов отброшено {}">();

// Devices and their supervisor.
inline constexpr const char* kNoInputConfig = clientlog::tagged<clientlog::tags::kAudio, "нет конфигурации ввода: {}">();
inline constexpr const char* kNoOutputConfig = clientlog::tagged<clientlog::tags::kAudio, "нет конфигурации вывода: {}">();
inline constexpr const char* kInputNotBuilt = clientlog::tagged<clientlog::tags::kAudio, "вход не создан: {}">();
inline constexpr const char* kOutputNotBuilt = clientlog::tagged<clientlog::tags::kAudio, "выход не создан: {}">();
// The two format texts have no tag, unlike the lines around them.
inline constexpr const char* kInputFormat = "неподдерживаемый формат ввода: {}";
inline constexpr const char* kOutputFormat = "неподдерживаемый формат вывода: {}";
inline constexpr const char* kStreamNotStarted = clientlog::tagged<clientlog::tags::kAudio, "стрим не запустился: {}">();
inline constexpr const char* kInputError = clientlog::tagged<clientlog::tags::kAudio, "ошибка ввода: {}">();
inline constexpr const char* kOutputError = clientlog::tagged<clientlog::tags::kAudio, "ошибка вывода: {}">();
// Five placeholders: the reason, then a from and to pair for the input and another for the output.
inline constexpr const char* kRebuildLine = clientlog::tagged<clientlog::tags::kAudio, "перестройка стримов ({}): вход {} → {}, выход {} → {}">();
inline constexpr const char* kReasonStreamError = "ошибка стрима";
inline constexpr const char* kReasonOutputStalled = "вывод не потребляет буфер";
inline constexpr const char* kReasonDeviceChange = "смена устройства";
// Why no microphone stream runs, for the screen: short, with no library
// detail (that goes to the log lines above).
inline constexpr const char* kMicNoDevice = "нет устройства ввода";
inline constexpr const char* kMicUnfit = "устройство ввода не подходит";
inline constexpr const char* kMicNotBuilt = "поток ввода не создан";
inline constexpr const char* kMicNotStarted = "поток ввода не запустился";
// Shared application sound.
inline constexpr const char* kAppLoopFailed = clientlog::tagged<clientlog::tags::kApploop, "звук приложения не пошёл: {}">();
// Camera microphone.
inline constexpr const char* kNoSoundServer = "звуковой сервер недоступен";
inline constexpr const char* kCamMicFailed = clientlog::tagged<clientlog::tags::kCammic, "звук камеры не пошёл: {}">();
inline constexpr const char* kCamMicPlay = clientlog::tagged<clientlog::tags::kCammic, "play(): {}">();
inline constexpr const char* kCamMicNotStarted = "микрофон камеры не запустился: {}";
inline constexpr const char* kCamMicInputError = clientlog::tagged<clientlog::tags::kCammic, "ошибка ввода: {}">();
inline constexpr const char* kCamMicNotFound = "микрофон камеры не найден — звук с камеры не транслируется";
inline constexpr const char* kCamMicFormat = "формат ввода не поддержан: {}";
// The unit words are fixed text, so the rate goes in as plain hertz and the channels as a bare
// count.
inline constexpr const char* kCamMicSource = clientlog::tagged<clientlog::tags::kCammic, "источник «{}» {} Гц {} кан. {}">();
// The brackets belong to this text, unlike those of the queue list in kMixShortLine.
inline constexpr const char* kCamMicDevices = clientlog::tagged<clientlog::tags::kCammic, "устройства ввода: [{}]">();

}  // namespace audio::texts
