// The built gateprobe on WAV files written here: every bad command line is
// a usage error (2), every file it cannot use is named with what is wrong
// with it (1), and a good pair is measured (0). The WAV header is the
// canonical 44-byte RIFF form; each case changes one field of it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/scratch.h"

namespace {

using namespace std::chrono_literals;

// The defaults are the form of the good pair. A case that changes a later member repeats those
// before it, as {1, 2, 48'000, 16} does for stereo, because positional initialisation cannot skip
// one.
struct WavForm {
  std::uint16_t format = 1;  // PCM
  std::uint16_t channels = 1;
  std::uint32_t rate = 48'000;
  std::uint16_t bits = 16;
};

// WAV numbers are little-endian, and shifting writes them so whatever the host's own order: 48'000
// is 0xBB80 and becomes 80 BB, or 80 BB 00 00 through put32.
void put16(std::string& b, std::uint16_t v) {
  b += static_cast<char>(v & 0xff);
  b += static_cast<char>(v >> 8);
}
void put32(std::string& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
}

// `samples` of a 440 Hz sine at a quarter of full scale; `data_len`
// overrides the data chunk's stated length (a cut file).
std::string wav(std::size_t samples, WavForm f = {}, std::optional<std::uint32_t> data_len = {}) {
  std::string pcm;
  // The sound is made as 16-bit mono at 48 kHz whatever `f` says, so a stereo or 44.1 kHz case
  // differs in its header alone. Samples pass through int16_t first, because converting a negative
  // double straight to an unsigned type is undefined.
  for (std::size_t i = 0; i < samples; ++i)
    put16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * double(i) / 48000))));
  std::string b = "RIFF";
  // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the data
  // chunk's header make 36, plus the samples.
  put32(b, static_cast<std::uint32_t>(36 + pcm.size()));
  b += "WAVEfmt ";
  put32(b, 16);
  put16(b, f.format);
  put16(b, f.channels);
  put32(b, f.rate);
  // Bytes per second and, next, bytes per frame are derived from the other fields: 48'000 × 1 × 16
  // / 8 = 96'000 and 1 × 16 / 8 = 2. A changed field thus leaves the header consistent with
  // itself.
  put32(b, f.rate * f.channels * f.bits / 8);
  put16(b, static_cast<std::uint16_t>(f.channels * f.bits / 8));
  put16(b, f.bits);
  b += "data";
  put32(b, data_len.value_or(static_cast<std::uint32_t>(pcm.size())));
  return b + pcm;
}

TEST(Gateprobe, RefusesBadCommandLinesAndUnusableFiles) {
  tal_test::ScratchDir dir;
  const auto file = [&](const char* name, const std::string& bytes) {
    tal_test::write_file(dir.path() / name, bytes);
    return (dir.path() / name).string();
  };
  const std::string speech = file("speech.wav", wav(24'000));       // 0.5 s
  // The speech needs 2 × 24'000 + 4 × 48'000 = 240'000 samples of noise, and this file has
  // 240'100. It must stay above that, or the final good run would be refused.
  const std::string noise = file("noise.wav", wav(5 * 48'000 + 100));  // covers 2 × 0.5 s + 4 s
  const std::string missing = (dir.path() / "нет.wav").string();
  const std::string stereo = file("stereo.wav", wav(24'000, {1, 2, 48'000, 16}));
  const std::string rate44 = file("rate44.wav", wav(24'000, {1, 1, 44'100, 16}));
  const std::string bits8 = file("bits8.wav", wav(24'000, {1, 1, 48'000, 8}));
  const std::string float_wav = file("float.wav", wav(24'000, {3, 1, 48'000, 16}));
  const std::string text = file("text.wav", "not a wav at all, just some text");
  // The header states 96'000 bytes of data, but 24'000 samples of 2 bytes give 48'000.
  const std::string cut = file("cut.wav", wav(24'000, {}, 96'000));
  std::string no_data_bytes = wav(0);
  // 12 bytes of RIFF and WAVE plus 24 of fmt make 36, so the cut takes off the data chunk's header
  // as well.
  no_data_bytes.resize(36);  // RIFF, WAVE and fmt only
  const std::string no_data = file("nodata.wav", no_data_bytes);
  // A 20 ms frame at 48 kHz is 960 samples, so 500 do not fill one.
  const std::string tiny = file("tiny.wav", wav(500));
  const std::string short_noise = file("short.wav", wav(48'000));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err_has;
  };
  const std::vector<Case> cases = {
      {"no arguments", {}, 2, "gateprobe: needs two files, got 0"},
      {"one file", {speech}, 2, "gateprobe: needs two files, got 1"},
      {"three files", {speech, noise, noise}, 2, "gateprobe: needs two files, got 3"},
      {"unknown option", {"--fast", speech, noise}, 2, "gateprobe: unknown option '--fast'"},
      {"speech missing", {missing, noise}, 1, "gateprobe: speech " + missing + ": cannot open: No such file or directory"},
      {"noise missing", {speech, missing}, 1, "gateprobe: noise " + missing + ": cannot open"},
      {"not a WAV", {text, noise}, 1, text + ": not a WAV file (no RIFF/WAVE header)"},
      {"stereo", {stereo, noise}, 1, stereo + ": 2 channel(s), 48000 Hz, 16 bit; needs mono, 48000 Hz, 16 bit"},
      {"44.1 kHz noise", {speech, rate44}, 1, "gateprobe: noise " + rate44 + ": 1 channel(s), 44100 Hz, 16 bit"},
      {"8 bit", {bits8, noise}, 1, "1 channel(s), 48000 Hz, 8 bit"},
      {"not PCM", {float_wav, noise}, 1, float_wav + ": not PCM (format 3)"},
      {"data cut short", {cut, noise}, 1, cut + ": the data chunk is cut short"},
      {"no data chunk", {no_data, noise}, 1, no_data + ": no data chunk"},
      {"a folder", {dir.path().string(), noise}, 1, "gateprobe: speech " + dir.path().string() + ": cannot read"},
      {"speech under a frame", {tiny, noise}, 1, "the speech has 500 samples, less than one 20 ms frame (960)"},
      {"noise too short", {speech, short_noise}, 1,
       "the noise has 48000 samples (1.00 s); it must cover the speech twice plus 4 s: 240000 (5.00 s)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{GATEPROBE_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = tal_test::run_command(argv, dir.path(), {}, 60s);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // The expected text is searched for as a part of stderr, so a row may give just the piece that
    // tells its case apart.
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "a refused run measures nothing";
  }

  // Help is asked for, not a mistake; a good pair is measured.
  const auto help = tal_test::run_command({GATEPROBE_BIN, "--help"}, dir.path(), {}, 60s);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("usage: gateprobe SPEECH.wav NOISE.wav"), std::string::npos) << help.out;
  const auto ok = tal_test::run_command({GATEPROBE_BIN, speech, noise}, dir.path(), {}, 120s);
  EXPECT_EQ(ok.status, 0) << ok.err;
  for (const char* part : {"speech 1 ", "noise (+1.5 s) ", "speech 2 "}) EXPECT_NE(ok.out.find(part), std::string::npos) << ok.out;
}

}  // namespace
