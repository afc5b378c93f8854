// wiredump: decodes hex lines of control messages or media datagrams into JSON
// lines, or encodes JSON lines back into hex. One line out per line in,
// flushed at once, so the tool can sit in a pipe next to a capture or a log.

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "wiredump/wire_json.h"

namespace {

constexpr std::string_view kHelp = R"(usage: wiredump [--encode] [--media]

Reads standard input line by line and writes exactly one line per input line
to standard output, flushed after each.

  (default)   each line is the hex of one encoded control message; the output
              is its JSON form
  --media     the lines are media datagrams instead (the current form, else
              the older form converted, as the client's decoder does)
  --encode    the reverse: each line is the JSON form, the output is the hex
              of the encoded message (or an error line)
  --help      this text

Hex: one string per line, no spaces; either letter case is read, lower case is
written. An empty line is the empty input.

JSON form of a message:
  {"tag": N, "name": "<variant>", "fields": <content>}
  integers as integers, bools as true/false, text as strings, byte vectors and
  fixed byte arrays as hex strings, absent options as null, records as objects
  (fields in wire order, the system's own names), sequences and tuples as
  arrays, enumeration values by variant name (a variant with content nested
  as {"<name>": <content>}).
  Variants without content have "fields": {} (on --encode "fields" may then be
  left out). MediaOverTcp and ClientUpdateSignature carry one unnamed byte
  vector: their "fields" is that vector's hex string, e.g.
  {"tag": 38, "name": "MediaOverTcp", "fields": "00fb2c01"}.
  ReactionCount is a tuple: [emoji, count, mine].
  On --encode either "tag" or "name" may be given alone; when both are
  given they must agree.

Error lines:
  {"error": "<displayed decoder error>", "error_kind": "<fault>"}  refused input;
      the fault is one of: input ended early, budget exceeded, integer marker
      too wide, variant index out of range, option byte not 0 or 1, bool byte
      not 0 or 1, invalid UTF-8
  {"error": "not hex"}                                  the line is not hex
  {"error": "<path>: <problem>"}                        --encode: the JSON does
      not describe a message (unknown name, missing or unknown field, wrong
      JSON type, integer out of range for its field, bad hex, duplicate key)

Exit status: 0 at the end of input, 1 when the output cannot be written
(silently when its reader has gone, as in `wiredump | head -1`), 2 on a bad
command line.
)";

int usage_error(std::string_view arg) {
  std::fprintf(stderr, "wiredump: unknown argument '%.*s' (see --help)\n", static_cast<int>(arg.size()),
               arg.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool encode = false;
  auto stream = wirejson::Stream::Control;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--encode") {
      encode = true;
    } else if (arg == "--media") {
      stream = wirejson::Stream::Media;
    } else if (arg == "--help" || arg == "-h") {
      std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
      return 0;
    } else {
      return usage_error(arg);
    }
  }

  // A reader that has gone (`| head`) shows as EPIPE on the next write
  // instead of a signal that kills the process mid-line.
  ::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // captures saved on Windows
    std::string out = encode ? wirejson::encode_line(line, stream) : wirejson::decode_line(line, stream);
    out.push_back('\n');
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
      // Nobody reads any more: nothing to tell, the pipe's far end chose to stop.
      if (errno != EPIPE) std::fprintf(stderr, "wiredump: cannot write the output: %s\n", std::strerror(errno));
      return 1;
    }
  }
  return 0;
}
