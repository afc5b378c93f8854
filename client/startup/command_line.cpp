/*
 * Settles what can be answered from the arguments alone, before any window is opened. Two passes
 * look for the help and version switches, and a third walks the arguments in order and rejects the
 * first unknown switch. An exit code means the caller should stop with it; an empty result lets
 * the start go on. Accepted switches are not carried out here, only let through.
 */
#include "startup/command_line.h"

#include <algorithm>
#include <array>
#include <ostream>

#include <fmt/format.h>

#include "startup/build_info.h"

namespace startup {

namespace {

// Switches that stand alone, and those that take the two arguments after
// them (sign/key_tools.h).
constexpr std::array<std::string_view, 8> kPlainSwitches = {
    "--help", "-h", "--version", "--gen-update-key", "--bench-screen", "--bench-h265", "--updated", "--multi"};
constexpr std::array<std::string_view, 2> kTwoValueSwitches = {"--sign-update", "--verify-update"};
// Passed by the relaunch in crash_report.cpp; were it not accepted below, the new process would
// end with kExitUsage instead of starting.
constexpr std::string_view kAfterGpuLossSwitch = "--after-gpu-loss";

bool is_one_of(std::string_view a, std::span<const std::string_view> set) {
  return std::find(set.begin(), set.end(), a) != set.end();
}

}  // namespace

// The text is a fmt format string: its one {} takes kPackageVersion, and a literal brace would
// have to be doubled.
std::string help_text() {
  return fmt::format(
      "Использование: talvorin [ПАРАМЕТР]… [talvorin://ССЫЛКА]\n"
      "TALVORIN {} — клиент групповой голосовой, видео- и текстовой связи.\n"
      "\n"
      "  talvorin://…              ссылка-приглашение: сервер и канал, куда войти;\n"
      "                            если программа уже запущена, ссылка передаётся ей\n"
      "  --multi                   ещё одна копия рядом с уже запущенной\n"
      "  --updated                 запуск после обновления (тоже рядом с запущенной)\n"
      "  --bench-screen            замерить захват экрана (в журнал) и выйти\n"
      "  --bench-h265              замерить кодеры H.265 этой машины (в журнал) и выйти\n"
      "  --gen-update-key          создать пару ключей для подписи обновлений\n"
      "  --sign-update ФАЙЛ -      подписать файл (ключ со стандартного ввода)\n"
      "  --verify-update ФАЙЛ ПОДПИСЬ  проверить подпись файла\n"
      "  -h, --help                эта справка\n"
      "  --version                 версия и номер сборки\n"
      "\n"
      "Папки (переменная APPDATA, если задана, заменяет их все одной APPDATA/TALVORIN):\n"
      "  настройки и ключи   $XDG_CONFIG_HOME/TALVORIN (~/.config/TALVORIN)\n"
      "  история и загрузки  $XDG_DATA_HOME/TALVORIN (~/.local/share/TALVORIN)\n"
      "  журнал client.log   $XDG_STATE_HOME/TALVORIN (~/.local/state/TALVORIN)\n"
      "  кэши                $XDG_CACHE_HOME/TALVORIN (~/.cache/TALVORIN)\n"
      "\n"
      "Нужны сеанс X11, PulseAudio или PipeWire и OpenGL 3.3. Подробнее: man talvorin.\n",
      kPackageVersion);
}

std::string version_line() { return fmt::format("TALVORIN {} (сборка {})\n", kPackageVersion, BUILD_NUMBER); }

std::optional<int> answer_command_line(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  // subspan(1) on an empty span is undefined, hence the test.
  const auto rest = args.empty() ? args : args.subspan(1);
  for (const std::string& a : rest) {
    if (a == "--help" || a == "-h") {
      out << help_text();
      out.flush();
      return 0;
    }
  }
  // A pass of its own, after the help pass has seen every argument: "--version --help" prints the
  // help.
  for (const std::string& a : rest) {
    if (a == "--version") {
      out << version_line();
      out.flush();
      return 0;
    }
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const std::string_view a = rest[i];
    if (is_one_of(a, kTwoValueSwitches)) {
      // The loop's own ++i adds a third step: with "--sign-update" at 0, the next argument looked
      // at is 3. If the values are missing, i passes the end and the loop stops.
      i += 2;  // their values, "-" included; too few is the key tool's usage error
      continue;
    }
    if (!a.starts_with("-") || is_one_of(a, kPlainSwitches) || a == kAfterGpuLossSwitch) continue;
    err << fmt::format("talvorin: неизвестный параметр «{}» (список параметров: talvorin --help)\n", a);
    err.flush();
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace startup
