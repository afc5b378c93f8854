/*
 * Turns the command line into an Options value, or into one error text that main reports before it
 * ends with the usage code. parse_args works on the strings alone: it fills the options one
 * argument at a time, then checks those that depend on each other. check_files and
 * read_secret_file go to the disk and are called by main afterwards, so a mistyped option is named
 * before a missing file. The first error found ends the work.
 */
#include "options.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace talcli {

// Goes to stdout for --help and to stderr after a wrong command line. The limits in it are plain
// text: the tone range repeats parse_tone, the 60 s repeats kPlanPatience in main.cpp and the exit
// codes repeat driver.h, so they change together.
const char* const kUsage =
    "talcli --server HOST:PORT --nick NAME [--join CHANNEL] [--say TEXT] [--send-file PATH] [--send-video FILE]\n"
    "       [--video-out FILE] [--seconds N] [--appdata DIR] [--admin-pass-file PATH] [--token-file PATH]\n"
    "       [--send-wav FILE | --tone HZ] [--voice-active] [--play]\n"
    "Voice: once in a channel, --send-wav plays a 16-bit PCM WAV (any rate, 1 to 8 channels) once and --tone a\n"
    "  sine of HZ (20 to 20000) without end as the microphone, in real time through the voice engine; push-to-talk\n"
    "  is held while the file plays, or with --voice-active voice activation decides. --play plays the channel's\n"
    "  voice on the default PulseAudio sink. The run then lasts until the file is played (or --seconds).\n"
    "Prints every change of the session state as one JSON line. Lines on stdin:\n"
    "  /join NAME   /send-file PATH   /mute   /deafen   /quit   //TEXT (a text that starts with /)\n"
    "  anything else is said in the current channel.\n"
    "Without --seconds the run ends when stdin ends, once --join is confirmed or refused, the --say\n"
    "text has come back from the server and the --send-file upload is announced (60 s at most); a run\n"
    "  with nothing planned waits for the login.\n"
    "Exit codes: 0 done, 1 never logged in (or refused), 2 usage, 3 join refused or not reached,\n"
    "  4 --say or --send-file not carried out.\n";

namespace {

using Slot = std::optional<std::string> Options::*;

// Ties an option's name to the Options member it fills. parse_args takes the name check, the
// refusal of a second use and the refusal of an empty value from this table, so a further text
// option needs a row here and no branch of its own.
const std::map<std::string, Slot, std::less<>>& text_options() {
  static const std::map<std::string, Slot, std::less<>> m = {
      {"--server", &Options::server},       {"--nick", &Options::nickname},
      {"--join", &Options::join},           {"--say", &Options::say},
      {"--send-file", &Options::send_file}, {"--appdata", &Options::appdata},
      {"--send-video", &Options::send_video}, {"--video-out", &Options::video_out},
      {"--admin-pass-file", &Options::admin_pass_file}, {"--token-file", &Options::token_file},
      {"--send-wav", &Options::send_wav},
  };
  return m;
}

tl::expected<std::uint32_t, std::string> parse_tone(const std::string& s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check makes the whole string count: "440" gives 440, while "440Hz" stops at the H and
  // is refused. An empty string, a sign or a leading blank fails in from_chars itself.
  if (ec != std::errc() || end != s.data() + s.size() || v < 20 || v > 20'000)
    return tl::unexpected(std::string("--tone: нужно целое число герц от 20 до 20000"));
  return v;
}

tl::expected<std::uint32_t, std::string> parse_seconds(const std::string& s) {
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A number too large for 32 bits sets ec instead of wrapping round to a small one, so 4294967297
  // is refused and not taken as 1.
  if (ec != std::errc() || end != s.data() + s.size() || v == 0 || v > kMaxSeconds)
    return tl::unexpected(fmt::format("--seconds: нужно целое число от 1 до {}", kMaxSeconds));
  return v;
}

// The port after the last ':' of HOST:PORT.
tl::expected<void, std::string> check_server(const std::string& server) {
  // The last colon, since an IPv6 host has colons of its own: "[::1]:7000" gives port 7000. A
  // colon at position 0 means that the host is empty.
  const auto colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0) return tl::unexpected(std::string("--server: нужен адрес вида ХОСТ:ПОРТ"));
  const std::string_view port = std::string_view(server).substr(colon + 1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || v < 1 || v > 65'535)
    return tl::unexpected(fmt::format("--server: порт «{}» — нужно целое число от 1 до 65535", port));
  return {};
}

}  // namespace

tl::expected<Options, std::string> parse_args(std::span<const std::string> args) {
  Options o;
  // A bare call is someone asking how to use it, not a run against the
  // settings' last server.
  if (args.empty()) return tl::unexpected(std::string("нет параметров"));
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Parsing goes on after --help, so a wrong option behind it is still an error. With help set
    // the result may lack a server; main returns before it reads one.
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    if (a == "--voice-active" || a == "--play") {
      (a == "--play" ? o.play : o.voice_active) = true;
      continue;
    }
    const bool known = a == "--seconds" || a == "--tone" || text_options().count(a);
    // Tested before the value is looked for, so an unknown option in last place is called unknown
    // and not short of a value.
    if (!known) return tl::unexpected(fmt::format("неизвестный параметр «{}»", a));
    if (i + 1 >= args.size()) return tl::unexpected(fmt::format("{}: не хватает значения", a));
    // Whatever follows is the value, even with a leading dash: "--say --help" says "--help".
    const std::string& value = args[++i];
    if (a == "--seconds") {
      auto s = parse_seconds(value);
      if (!s) return tl::unexpected(s.error());
      o.seconds = *s;
      continue;
    }
    if (a == "--tone") {
      auto t = parse_tone(value);
      if (!t) return tl::unexpected(t.error());
      if (o.tone_hz) return tl::unexpected(std::string("--tone: указан дважды"));
      o.tone_hz = *t;
      continue;
    }
    // at() finds its row here: the name passed the check above, and the two options with number
    // values have already left the turn.
    auto& slot = o.*(text_options().at(a));
    if (slot) return tl::unexpected(fmt::format("{}: указан дважды", a));
    if (value.empty()) return tl::unexpected(fmt::format("{}: пустое значение", a));
    slot = value;
  }
  if (o.server) {
    if (auto ok = check_server(*o.server); !ok) return tl::unexpected(ok.error());
  }
  // Has to wait for the end of the loop, as the two options may come in either order.
  if (o.send_wav && o.tone_hz) return tl::unexpected(std::string("--send-wav и --tone вместе не бывают: микрофон один"));
  if (o.voice_active && !o.send_wav && !o.tone_hz)
    return tl::unexpected(std::string("--voice-active: нужен --send-wav или --tone"));
  // A tool for tests and scripts: the settings' last server would be the
  // service's own host, which a run must never reach by accident. Checked
  // last, so a wrong option is named before a missing one.
  if (!o.server && !o.help) return tl::unexpected(std::string("--server: не указан сервер (нужен адрес вида ХОСТ:ПОРТ)"));
  return o;
}

// With an error code passed in, is_regular_file reports trouble as false instead of throwing, so a
// folder, a missing path and an unreachable one all give the same text.
tl::expected<void, std::string> check_files(const Options& o) {
  std::error_code ec;
  if (o.send_video && !std::filesystem::is_regular_file(*o.send_video, ec))
    return tl::unexpected(fmt::format("--send-video: нет такого файла «{}»", *o.send_video));
  if (o.send_wav && !std::filesystem::is_regular_file(*o.send_wav, ec))
    return tl::unexpected(fmt::format("--send-wav: нет такого файла «{}»", *o.send_wav));
  if (!o.send_file) return {};
  if (!std::filesystem::is_regular_file(*o.send_file, ec))
    return tl::unexpected(fmt::format("--send-file: нет такого файла «{}»", *o.send_file));
  return {};
}

// Gives the file's first line without its line end; blanks are kept as part of the secret. The
// size limit holds for the whole file, not just for that line.
tl::expected<std::string, std::string> read_secret_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return tl::unexpected(fmt::format("не удалось прочитать файл «{}»", path));
  // One byte over the limit is enough to tell a file of exactly kMaxSecretBytes from a larger one
  // without reading the rest. A shorter file sets the stream's fail bit, so gcount, not the stream
  // state, tells how much came.
  std::string content(kMaxSecretBytes + 1, '\0');
  f.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(f.gcount()));
  if (content.size() > kMaxSecretBytes) return tl::unexpected(fmt::format("файл «{}» слишком велик для пароля или токена", path));
  std::string line = content.substr(0, content.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // main takes an empty token to mean that none was given, so an empty line must fail here rather
  // than pass for a missing option.
  if (line.empty()) return tl::unexpected(fmt::format("в файле «{}» пустая первая строка", path));
  return line;
}

}  // namespace talcli
