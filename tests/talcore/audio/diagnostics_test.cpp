// What the supervisor writes from the real-time threads' records.

#include <gtest/gtest.h>

#include <filesystem>

#include "audio/base/diagnostics.h"
#include "clientlog/recent_lines.h"
#include "support/scratch.h"

namespace {

TEST(Diagnostics, SupervisorWritesLogLinesAndTelemetry) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  std::filesystem::create_directories(dir.path() / "TALVORIN");
  // Empties lines left by earlier tests in the process, so the count of one below is this test's
  // own.
  clientlog::take_recent();

  audio::DiagnosticsOutbox box;
  box.post(audio::DspReport{true, true, false, true, 0.01, 0.005});
  audio::MixReport quiet;  // neither log nor telemetry: nothing at all
  box.post(quiet);
  audio::MixReport r;
  r.log = true;
  r.telemetry = true;
  r.out = 40;
  box.post(r);
  // The outbox keeps a count here, not a record per packet, so two calls end as one line saying 2.
  box.count_packet_without_slot();
  box.count_packet_without_slot();
  audio::write_diagnostics(box);

  const std::string log = tal_test::read_file(dir.path() / "TALVORIN" / "client.log");
  EXPECT_NE(log.find("[dsp] шумодав=true АРУ=true ВЧ=false эхо=true | уровень до 0.0100 → после 0.0050\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[mix] потоков=0 принято=0"), std::string::npos);
  EXPECT_NE(log.find("[mix] нет места для нового потока: пакетов отброшено 2\n"), std::string::npos);
  // One line each for the DSP report, the mix report and the drop count. The quiet report adds
  // none, and the telemetry text goes to the recent lines instead of the log.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
  const auto recent = clientlog::take_recent();
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent[0], "ТЕЛ-ГОЛОС-СТАТ: очередей=0 underrun=0 ошибок=0 plc=0 (опоздали=0 дыры=0) fec=0 срезок=0 вывод=40мс");
}

TEST(Diagnostics, SupervisorWritesTheStreamRestartLine) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  std::filesystem::create_directories(dir.path() / "TALVORIN");
  audio::DiagnosticsOutbox box;
  box.post(audio::StreamRestartReport{42, true, 3, 1200, 4});
  audio::write_diagnostics(box);
  const std::string log = tal_test::read_file(dir.path() / "TALVORIN" / "client.log");
  // Cuts off whatever stands before the line's tag and compares up to the end of the log, so a
  // second line after it would fail too. With no tag found, the whole log is compared.
  EXPECT_EQ(log.substr(log.find("[mix]") == std::string::npos ? 0 : log.find("[mix]")),
            "[mix] поток #42 (звук трансляции) начат заново: номер 3 далеко позади 1200 (перезапусков с прошлой строки: 4)\n")
      << log;
}

TEST(Diagnostics, FullOutboxCountsWhatItDropped) {
  tal_test::ScratchDir dir;
  tal_test::EnvOverride appdata("APPDATA", dir.path().string());
  std::filesystem::create_directories(dir.path() / "TALVORIN");
  audio::DiagnosticsOutbox box;
  // Frame numbers 0 to kSlots + 2 are posted and the last three find no free slot. The outbox
  // refuses new records instead of overwriting old ones, which is why report 0 is still first.
  for (std::size_t i = 0; i < audio::DiagnosticsOutbox::kSlots + 3; ++i) box.post(audio::AppTxReport{i});
  audio::Diagnostic d;
  ASSERT_TRUE(box.take(d));
  EXPECT_EQ(std::get<audio::AppTxReport>(d).frames, 0u);  // oldest first
  audio::write_diagnostics(box);
  const std::string log = tal_test::read_file(dir.path() / "TALVORIN" / "client.log");
  EXPECT_NE(log.find("[audio] потеряно диагностических записей: 3\n"), std::string::npos) << log;
  EXPECT_FALSE(box.take(d));
}

}  // namespace
