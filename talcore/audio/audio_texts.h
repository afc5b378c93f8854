#pragma once
// The voice engine's log and telemetry texts, exactly as they are written.
// Placeholders are fmt's.

namespace audio::texts {

inline constexpr const char* kPriorityFailed = "[audio] приоритет потока {} поднять не удалось";
inline constexpr const char* kEncoderFailed = "[audio] не создан Opus-энкодер: {}";
inline constexpr const char* kDspLine = "[dsp] шумодав={} АРУ={} ВЧ={} эхо={} | уровень до {:.4f} → после {:.4f}";
inline constexpr const char* kAppTxLine = "[app-tx] звук трансляции: отправлено кадров всего {}";
inline constexpr const char* kUnderrunLine = "[mix] underrun → буфер вывода {} кадров";
inline constexpr const char* kOutputStalledLine =
    "[mix] вывод не забирает буфер {} окна подряд (принято={}, выдано=0) — прошу перестроить стрим";
inline constexpr const char* kMixShortLine =
    "[mix]{} потоков={} принято={} декод={} ошибок={} дубль={} plc={}(опоздали {}) fec={} срезок={} underrun={} "
    "выдано={} очереди(кадры)={}";
inline constexpr const char* kMixLongTail =
    " | опоздание={}/{}мс(ср/95) буфер_цель={}мс буфер_факт={}мс вывод={}мс ИТОГО≈{}мс (с меткой {}/{})";
inline constexpr const char* kTelemetryShort =
    "ТЕЛ-ГОЛОС-СТАТ:{} очередей={} underrun={} ошибок={} plc={} (опоздали={} дыры={}) fec={} срезок={} вывод={}мс";
inline constexpr const char* kTelemetryLong =
    "ТЕЛ-ГОЛОС-СТАТ:{} очередей={} underrun={} ошибок={} plc={} (опоздали={} дыры={}) fec={} дубль={} срезок={} "
    "сеть={}/{}мс буфер={}/{}мс вывод={}мс итого={}мс";
inline constexpr const char* kMarkerBreak = " СРЫВ";
inline constexpr const char* kMarkerLate = " ОПОЗДАНИЯ";
// Supervisor's own lines for faults the real-time threads count.
inline constexpr const char* kDiagnosticsLost = "[audio] потеряно диагностических записей: {}";
inline constexpr const char* kStreamsFull = "[mix] нет места для нового потока: пакетов отброшено {}";

}  // namespace audio::texts
