#pragma once
// talcli's command line and its secret files.
//
//   talcli --server HOST:PORT --nick NAME [--join CHANNEL] [--say TEXT]
//          [--send-file PATH] [--send-video FILE] [--video-out FILE] [--seconds N] [--appdata DIR]
//          [--admin-pass-file PATH] [--token-file PATH]
//          [--send-wav FILE | --tone HZ] [--voice-active] [--play]
//
// Secrets never come on the command line (every user of the machine can
// read it); they come from files, and only their presence is ever shown.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tl/expected.hpp>

namespace talcli {

inline constexpr std::uint32_t kMaxSeconds = 86'400;
inline constexpr std::size_t kMaxSecretBytes = 4'096;

struct Options {
  std::optional<std::string> server;    // required unless --help
  std::optional<std::string> nickname;  // none: the settings' nickname
  std::optional<std::string> join;      // a channel's name
  std::optional<std::string> say;
  std::optional<std::string> send_file;
  std::optional<std::string> send_video;  // frame file sent at 30 fps once in a channel
  std::optional<std::string> video_out;   // received video frames written there, in the same format
  std::optional<std::uint32_t> seconds;  // none: until stdin ends, "/quit" or a signal
  std::optional<std::string> appdata;    // becomes APPDATA before anything reads it
  std::optional<std::string> admin_pass_file;
  std::optional<std::string> token_file;
  // Voice: a WAV file or a tone as the microphone, once in a channel.
  std::optional<std::string> send_wav;
  std::optional<std::uint32_t> tone_hz;
  bool voice_active = false;  // voice activation decides what is sent; else push-to-talk held while it plays
  bool play = false;          // the channel's voice on the default PulseAudio sink
  bool help = false;
};

// The arguments after the program name. The error is the Russian text for
// the user.
tl::expected<Options, std::string> parse_args(std::span<const std::string> args);

// What parse_args cannot tell from the text alone: a --send-file,
// --send-video or --send-wav that is not a regular file is refused (the
// error is the Russian text).
tl::expected<void, std::string> check_files(const Options& o);

// The first line of a secret file without its line end. Refuses a missing
// or unreadable file, an empty first line and a file larger than
// kMaxSecretBytes. The error text never holds any of the file's content.
tl::expected<std::string, std::string> read_secret_file(const std::string& path);

extern const char* const kUsage;

}  // namespace talcli
