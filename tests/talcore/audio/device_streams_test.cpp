// The device edge on the fake host: resampling, the capture and playback
// callbacks at other rates, channel counts and formats, building streams
// and its failures, and the supervisor's rebuilds with their log lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio/audio_engine.h"
#include "audio/device_streams.h"
#include "audio/playback/mixer.h"
#include "fake/fake_audio_host.h"
#include "support/scratch.h"
#include "eventually.h"

namespace {

using tal_test::eventually;
using tal_test::LogDir;

using namespace std::chrono_literals;
using platform::Direction;
using platform::SampleFormat;
using platform::StreamConfig;
using platform::fake::FakeAudioHost;

// ---- resampling ----

TEST(ResampleLinear, MatchesTheInterpolationRule) {
  // Output i is read at source position i * from / to, and the length is floor(n * to / from).
  // From 48000 to 16000 the step is 3, so nine samples are read at 0, 3 and 6, giving 1, 4, 7. Two
  // samples taken to 8000 would come to floor(2 / 6) = 0, but input that is not empty still gives
  // one sample.
  struct Case {
    const char* what;
    std::vector<std::int16_t> src;
    std::uint32_t from, to;
    std::vector<std::int16_t> want;
  } cases[] = {
      {"same rate copies", {5, -7, 9}, 44100, 44100, {5, -7, 9}},
      {"empty stays empty", {}, 44100, 48000, {}},
      {"one sample gives floor(48000/44100) = 1", {1234}, 44100, 48000, {1234}},
      {"48000 to 16000 keeps every third", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 48000, 16000, {1, 4, 7}},
      // pos 0, .5, 1, 1.5: the half rounds away from zero; past the end the last sample holds.
      {"halves round away from zero", {0, 1}, 48000, 96000, {0, 1, 1, 1}},
      {"negative halves too", {0, -1}, 48000, 96000, {0, -1, -1, -1}},
      {"shorter than one output gives one", {300, 400}, 48000, 8000, {300}},
      // A device that reports no rate would divide by zero: no conversion.
      {"a zero source rate converts nothing", {1, 2}, 0, 48000, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(audio::resample_linear(c.src, c.from, c.to), c.want);
  }
  // The first output equals the first input; the length is floor(441 * 48000 / 44100).
  std::vector<std::int16_t> ramp(441);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i * 10);
  const auto out = audio::resample_linear(ramp, 44100, 48000);
  ASSERT_EQ(out.size(), 480u);
  EXPECT_EQ(out[0], 0);
  // Outputs lie 441 / 480 = 0.91875 of a source sample apart, about 9.2 in value, so the result
  // must not step back. The last one, at position 440.08, is past the final sample and holds its
  // value, which sorted order still permits.
  EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
}

// ---- capture callback ----

struct CaptureRig {
  std::shared_ptr<audio::CaptureRing> ring = std::make_shared<audio::CaptureRing>(audio::kCaptureRingSamples, nullptr);
  std::optional<audio::CaptureState> st;
  // The state gets the same ring the rig keeps, so whatever the callback pushes can be popped by
  // the test.
  CaptureRig(std::size_t channels, std::uint32_t rate) { st.emplace(ring, channels, rate); }
  // The one chunk the callback handed over.
  audio::CaptureChunk take() {
    // Made as long as the largest chunk so pop has room, then cut to the count pop reports. A
    // count of 0 is an empty chunk, which differs from no chunk at all: the latter fails the
    // has_value check.
    audio::CaptureChunk c(audio::kCaptureChunkMaxSamples);
    const auto n = ring->pop(c);
    EXPECT_TRUE(n.has_value());
    c.resize(n.value_or(0));
    // A second chunk left behind would mean that one callback handed over more than one.
    EXPECT_TRUE(ring->empty());
    return c;
  }
};

TEST(CaptureCallback, StereoFloatAt44100BecomesOneChunkAt48000) {
  CaptureRig rig(2, 44100);
  // 882 samples are 441 stereo frames, 10 ms at 44100, which become 480 samples at 48000. Each
  // frame has the same mean, so interpolation between frames cannot change the value and an error
  // in mixing or scaling shows directly.
  std::vector<float> in(882);
  for (std::size_t i = 0; i < in.size(); i += 2) in[i] = 0.5f, in[i + 1] = 0.25f;  // (16384 + 8192) / 2
  audio::on_capture_data(*rig.st, in.data(), in.size());
  const auto chunk = rig.take();
  ASSERT_EQ(chunk.size(), 480u);
  EXPECT_TRUE(std::all_of(chunk.begin(), chunk.end(), [](std::int16_t v) { return v == 12288; }));
}

TEST(CaptureCallback, ConvertsEachFormatAndTruncatesTheMean) {
  {
    CaptureRig rig(2, 48000);
    // Unsigned samples are centred on 32768. The first pair sums to -1, and halving that truncates
    // to 0, where rounding down would give -1.
    const std::uint16_t in[] = {0, 65535, 32768, 32769};  // (-32768 + 32767) / 2 = 0; (0 + 1) / 2 = 0
    audio::on_capture_data(*rig.st, in, 4);
    EXPECT_EQ(rig.take(), (audio::CaptureChunk{0, 0}));
  }
  {
    CaptureRig rig(2, 48000);
    // Floats are scaled by 32768, so 1.0 lands one above the largest 16-bit value and needs the
    // clamp just as -2.0 does.
    const float in[] = {1.0f, 1.0f, -2.0f, -2.0f, -0.0001f, 0.0f};  // clamped to 32767 and -32768; -3.2 truncates to -3, /2 -> -1
    audio::on_capture_data(*rig.st, in, 6);
    EXPECT_EQ(rig.take(), (audio::CaptureChunk{32767, -32768, -1}));
  }
  {
    CaptureRig rig(3, 48000);
    const std::int16_t in[] = {-1, -1, 0, 7, 7, 7, 99};  // -2/3 truncates to 0; the partial frame is ignored
    audio::on_capture_data(*rig.st, in, 7);
    EXPECT_EQ(rig.take(), (audio::CaptureChunk{0, 7}));
  }
}

TEST(CaptureCallback, EdgeInputs) {
  {
    CaptureRig rig(2, 48000);  // fewer samples than channels: an empty chunk
    const std::int16_t in[] = {100};
    audio::on_capture_data(*rig.st, in, 1);
    // The callback must still hand over a chunk here: take() fails when pop finds nothing, even
    // though the chunk it expects has no samples.
    EXPECT_TRUE(rig.take().empty());
  }
  {
    CaptureRig rig(0, 48000);  // no channel count: mono
    const std::int16_t in[] = {100, -200};
    audio::on_capture_data(*rig.st, in, 2);
    EXPECT_EQ(rig.take(), (audio::CaptureChunk{100, -200}));
  }
  {
    CaptureRig rig(1, 48000);  // a hole in the stream is silence
    // With no data pointer the sample count still sets the length, so three zeros keep the
    // timeline as long as the device said it was.
    audio::on_capture_data(*rig.st, static_cast<const std::int16_t*>(nullptr), 3);
    EXPECT_EQ(rig.take(), (audio::CaptureChunk{0, 0, 0}));
  }
  {
    CaptureRig rig(1, 48000);  // the encoder is gone: the chunk is dropped quietly, and counted
    // Closed before the callback runs, so the push is refused. The ring must stay empty and the
    // loss must show up in its dropped count.
    rig.ring->close();
    const std::int16_t in[] = {1};
    audio::on_capture_data(*rig.st, in, 1);
    EXPECT_TRUE(rig.ring->empty());
    EXPECT_EQ(rig.ring->take_dropped(), 1u);
  }
}

// ---- playback callback ----

struct PlaybackRig {
  std::shared_ptr<state::SharedVoicePrefs> prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
  std::shared_ptr<audio::SampleRing> ring = std::make_shared<audio::SampleRing>(20000);
  std::shared_ptr<audio::SampleRing> tones = std::make_shared<audio::SampleRing>(20000);
  // Must stay below the three pointers: members are initialised in the order they are declared,
  // and this one is built from them.
  audio::PlaybackState st;
  PlaybackRig(std::size_t channels, std::uint32_t rate) : st(prefs, ring, tones, channels, rate) {}
};

TEST(PlaybackCallback, PullsCeilOfFramesAt48000AndInterpolates) {
  PlaybackRig rig(1, 44100);
  std::vector<std::int16_t> fill(1000, 100);
  rig.ring->push(fill);
  // Filled with 7, a value absent from the ring, so a frame the callback skipped would be noticed.
  std::vector<std::int16_t> out(441, 7);
  audio::on_playback_data(rig.st, out.data(), out.size());
  // 441 frames at 44100 need 441 * 48000 / 44100 = 480 ring samples. Pulling more would drain the
  // ring too fast, and pulling fewer would leave the last frames without data.
  EXPECT_EQ(rig.ring->size(), 1000u - 480u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 100; }));
}

// Periods longer than the 200 ms work buffer: played piece by piece, every
// frame taken from the ring in order, as much pulled as one long period
// would pull.
TEST(PlaybackCallback, PeriodsLongerThanTheWorkBufferPlayEverySampleInOrder) {
  // The work buffer holds 9600 samples at 48000. At 44100 a full piece is therefore 8820 frames,
  // and the pulls are 9600 + 9600 + 4800 = 24000, the same as ceil(22050 * 48000 / 44100) for the
  // whole period. The 9601 case leaves a last piece of a single frame.
  struct Case {
    std::uint32_t rate;
    std::size_t frames, pulled;
  } cases[] = {
      {48000, 24000, 24000},  // 500 ms: pieces of 9600, 9600, 4800
      {48000, 9601, 9601},    // one sample past the buffer
      {44100, 22050, 24000},  // 500 ms at 44100: 8820 + 8820 + 4410 frames
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    SCOPED_TRACE(c.frames);
    PlaybackRig rig(2, c.rate);
    rig.ring = std::make_shared<audio::SampleRing>(30000);
    // The rig's own ring takes 20000 samples, too few for the 24000 some cases pull. The playback
    // state holds its own pointer to the ring, so it has to be changed here as well, or the
    // callback would go on reading the old one.
    rig.st.playback_ring = rig.ring;
    std::vector<std::int16_t> ramp(30000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i % 30000);
    rig.ring->push(ramp);
    std::vector<std::int16_t> out(c.frames * 2, 7);
    audio::on_playback_data(rig.st, out.data(), out.size());
    EXPECT_EQ(rig.ring->size(), ramp.size() - c.pulled);
    EXPECT_EQ(rig.st.buf.size(), audio::kCallbackScratchSamples) << "the work buffer keeps its size";
    bool rising = true;
    for (std::size_t t = 0; t < c.frames; ++t) {
      EXPECT_EQ(out[2 * t], out[2 * t + 1]);
      // Equal neighbours count as a failure too. At 44100 each output moves 48000 / 44100 = 1.088
      // ring samples, more than one, so rounding cannot make two equal; a repeat or a step back
      // means that a piece was replayed or taken out of order.
      if (t > 0 && out[2 * t] <= out[2 * t - 2]) rising = false;
    }
    EXPECT_TRUE(rising) << "the ramp plays on across the pieces";
    if (c.rate == 48000) {
      // At equal rates there is no interpolation, so frame t must be exactly ring sample t. This
      // also catches a skipped sample, which the rising check alone would let through.
      for (std::size_t t = 0; t < c.frames; ++t) ASSERT_EQ(out[2 * t], static_cast<std::int16_t>(t)) << t;
    }
  }
}

TEST(PlaybackCallback, ADeviceWithoutRateOrChannelsIsTakenAsMono48000) {
  // Zero channels would give no frame count and a zero rate no step. Read as mono at 48000, two
  // output samples are two frames, which take 5 and 6 and leave 7 in the ring.
  PlaybackRig rig(0, 0);
  const std::int16_t ring[] = {5, 6, 7};
  rig.ring->push(ring);
  std::vector<std::int16_t> out(2);
  audio::on_playback_data(rig.st, out.data(), out.size());
  EXPECT_EQ(out, (std::vector<std::int16_t>{5, 6}));
  EXPECT_EQ(rig.ring->size(), 1u);
}

TEST(PlaybackCallback, SilenceInEachFormat) {
  {
    // Nothing is pushed to either ring in these blocks, so the callback runs short at once. It
    // must overwrite the old 5s, since the device would otherwise play whatever its buffer held.
    PlaybackRig rig(2, 48000);
    std::vector<std::int16_t> out(8, 5);
    audio::on_playback_data(rig.st, out.data(), out.size());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto v) { return v == 0; }));
  }
  {
    PlaybackRig rig(2, 48000);
    std::vector<std::uint16_t> out(8, 5);
    audio::on_playback_data(rig.st, out.data(), out.size());
    // Silence in unsigned samples is the midpoint 32768; zero would be the lowest point of the
    // wave.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto v) { return v == 32768; }));
  }
  {
    PlaybackRig rig(2, 48000);
    std::vector<float> out(8, 5.0f);
    audio::on_playback_data(rig.st, out.data(), out.size());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto v) { return v == 0.0f; }));
  }
}

TEST(PlaybackCallback, TonesSaturateVolumeTruncatesEveryChannelGetsTheValue) {
  PlaybackRig rig(2, 48000);
  const std::int16_t ring[] = {32767, 3, -3, 1000};
  const std::int16_t tone[] = {32767, 0, 0};
  rig.ring->push(ring);
  rig.tones->push(tone);
  std::vector<std::int16_t> full(8);
  audio::on_playback_data(rig.st, full.data(), full.size());
  // 32767 + 32767 = 65534 is held at 32767, where plain 16-bit arithmetic would wrap to -2. The
  // tone ring has three samples for four frames, and the missing one counts as silence, so 1000
  // passes unchanged.
  EXPECT_EQ(full, (std::vector<std::int16_t>{32767, 32767, 3, 3, -3, -3, 1000, 1000}));

  // The volume goes through the shared preferences, so the next callback picks it up with the same
  // playback state. The first callback used up the tones, which leaves only the ring's samples to
  // be halved.
  rig.prefs->set(&state::VoicePrefs::master_volume, 0.5f);
  rig.ring->push(ring);
  std::vector<float> half(8);
  audio::on_playback_data(rig.st, half.data(), half.size());
  // 16383.5 -> 16383, 1.5 -> 1, -1.5 -> -1, then times 1/32768.
  EXPECT_EQ(half, (std::vector<float>{16383 / 32768.0f, 16383 / 32768.0f, 1 / 32768.0f, 1 / 32768.0f,
                                      -1 / 32768.0f, -1 / 32768.0f, 500 / 32768.0f, 500 / 32768.0f}));
}

TEST(PlaybackCallback, ClipIsMixedAndAPausedFinishedClipIsDropped) {
  PlaybackRig rig(1, 48000);
  auto samples = std::make_shared<const std::vector<std::int16_t>>(std::vector<std::int16_t>{10, 20, 30});
  rig.prefs->play_voice_clip(1, samples);
  std::vector<std::int16_t> out(2);
  audio::on_playback_data(rig.st, out.data(), out.size());
  EXPECT_EQ(out, (std::vector<std::int16_t>{10, 20}));
  audio::on_playback_data(rig.st, out.data(), out.size());
  // The clip's position carries over between callbacks: the second starts at 30, pads the rest
  // with silence and takes the finished clip out of the preferences.
  EXPECT_EQ(out, (std::vector<std::int16_t>{30, 0}));
  EXPECT_FALSE(rig.prefs->snapshot().voice_clip.has_value());

  state::VoiceClip paused{samples, 2, 3, true};  // paused with its position at the end
  rig.prefs->set(&state::VoicePrefs::voice_clip, std::optional<state::VoiceClip>(paused));
  audio::on_playback_data(rig.st, out.data(), out.size());
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 0}));
  // Position 3 equals the clip's length, so resuming it would play nothing. The callback has to
  // drop it even though a paused clip adds no sound and does not advance.
  EXPECT_FALSE(rig.prefs->snapshot().voice_clip.has_value());
}

// ---- devices and building ----

TEST(FindDevice, ByExactNameElseTheDefault) {
  FakeAudioHost host;
  const StreamConfig c{1, 48000, SampleFormat::I16};
  host.add_device({Direction::Capture, "a", "Микрофон", false}, c);
  host.add_device({Direction::Capture, "b", "Микрофон", false}, c);  // same name: the first wins
  host.add_device({Direction::Capture, "c", "Гарнитура", false}, c);
  host.add_device({Direction::Capture, "d", std::nullopt, false}, c);
  host.set_default(Direction::Capture, "c");
  EXPECT_EQ(audio::find_input_device(&host, std::string("Микрофон"))->id, "a");
  // The lower-case first letter makes this a different name, so the lookup falls back to the
  // default, which is deliberately neither of the two devices with the matching name.
  EXPECT_EQ(audio::find_input_device(&host, std::string("микрофон"))->id, "c");  // byte for byte
  EXPECT_EQ(audio::find_input_device(&host, std::nullopt)->id, "c");
  // Names are matched within one direction only. There is no playback device and no playback
  // default either, so the result is empty and not the microphone.
  EXPECT_FALSE(audio::find_output_device(&host, std::string("Микрофон")).has_value());
  EXPECT_EQ(audio::list_device_names(&host).capture,
            (std::vector<std::string>{"Микрофон", "Микрофон", "Гарнитура"}));  // the unnamed one left out
  host.fail_enumeration(true);
  // Without a device list no name can be matched, but the default is still found, so a failed
  // listing does not leave the user without a microphone.
  EXPECT_EQ(audio::find_input_device(&host, std::string("Микрофон"))->id, "c");
  EXPECT_TRUE(audio::list_device_names(&host).capture.empty());
  // A null host stands for having no sound server and gives empty lists.
  EXPECT_TRUE(audio::list_device_names(nullptr).playback.empty());
}

TEST(BuildStreams, EveryFailureIsLoggedAndLeavesThatStreamOut) {
  LogDir log;
  using Code = platform::PlatformError::Code;
  // The failed flag is set only by the case whose stream was built but would not start; that
  // stream is also still returned. A stream that could not be built leaves a null pointer and the
  // flag clear. Cases that set up only an output expect the missing input device as the
  // microphone's cause.
  struct Case {
    const char* what;
    std::function<void(FakeAudioHost&)> setup;
    bool capture, playback, failed;
    const char* line;  // nullptr: nothing logged
    const char* mic;   // the microphone's cause for the screen; nullptr: it runs
  } cases[] = {
      {"no devices at all", [](FakeAudioHost&) {}, false, false, false, nullptr, "нет устройства ввода"},
      {"no input configuration",
       [](FakeAudioHost& h) {
         h.add_device_without_config({Direction::Capture, "m", "Мик", false}, {Code::AudioDevice, "нет данных"});
         h.set_default(Direction::Capture, "m");
       },
       false, false, false, "[audio] нет конфигурации ввода: нет данных\n", "устройство ввода не подходит"},
      {"I24 input",
       [](FakeAudioHost& h) {
         // The device and its configuration are both found here, so the failure comes from the
         // sample format when the stream is built. The log names the format, while the screen
         // shows the same cause as for a missing configuration.
         h.add_device({Direction::Capture, "m", "Мик", false}, {2, 48000, SampleFormat::I24});
         h.set_default(Direction::Capture, "m");
       },
       false, false, false, "[audio] вход не создан: неподдерживаемый формат ввода: I24\n", "устройство ввода не подходит"},
      {"F64 output",
       [](FakeAudioHost& h) {
         h.add_device({Direction::Playback, "s", "Колонки", false}, {2, 48000, SampleFormat::F64});
         h.set_default(Direction::Playback, "s");
       },
       false, false, false, "[audio] выход не создан: неподдерживаемый формат вывода: F64\n", "нет устройства ввода"},
      {"output build refused",
       [](FakeAudioHost& h) {
         h.add_device({Direction::Playback, "s", "Колонки", false}, {2, 48000, SampleFormat::F32});
         h.set_default(Direction::Playback, "s");
         h.fail_builds(Direction::Playback, platform::PlatformError{Code::AudioStream, "занято"});
       },
       false, false, false, "[audio] выход не создан: занято\n", "нет устройства ввода"},
      {"input will not start",
       [](FakeAudioHost& h) {
         // 16000 Hz unsigned input is accepted when the stream is built, so the only thing left to
         // fail is the start.
         h.add_device({Direction::Capture, "m", "Мик", false}, {1, 16000, SampleFormat::U16});
         h.set_default(Direction::Capture, "m");
         h.fail_play(Direction::Capture, platform::PlatformError{Code::AudioStream, "не стартует"});
       },
       true, false, true, "[audio] стрим не запустился: не стартует\n", "поток ввода не запустился"},
      // The server's own English detail stays in the log; the screen gets
      // the short cause.
      {"input refused by a server gone away",
       [](FakeAudioHost& h) {
         h.add_device({Direction::Capture, "m", "Мик", false}, {1, 48000, SampleFormat::I16});
         h.set_default(Direction::Capture, "m");
         // The error's code picks the text for the screen: AudioServer reports the server as
         // unavailable, while AudioStream in the next case reports a stream that was not created.
         // The log line has the same form in both.
         h.fail_builds(Direction::Capture, platform::PlatformError{Code::AudioServer, "Connection refused"});
       },
       false, false, false, "[audio] вход не создан: Connection refused\n", "звуковой сервер недоступен"},
      {"input refused",
       [](FakeAudioHost& h) {
         h.add_device({Direction::Capture, "m", "Мик", false}, {1, 48000, SampleFormat::I16});
         h.set_default(Direction::Capture, "m");
         h.fail_builds(Direction::Capture, platform::PlatformError{Code::AudioStream, "Access denied"});
       },
       false, false, false, "[audio] вход не создан: Access denied\n", "поток ввода не создан"},
      {"input runs",
       [](FakeAudioHost& h) {
         h.add_device({Direction::Capture, "m", "Мик", false}, {1, 48000, SampleFormat::I16});
         h.set_default(Direction::Capture, "m");
       },
       true, false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases write to one log, so only the text added after this point belongs to the current
    // one.
    const std::string before = log.text();
    FakeAudioHost host;
    c.setup(host);
    auto ring = std::make_shared<audio::CaptureRing>(audio::kCaptureRingSamples, nullptr);
    PlaybackRig p(1, 48000);
    // Each case gets its own failure flag; a shared one would stay set after the start failure and
    // spoil the cases that follow.
    audio::StreamEnds ends{ring, p.ring, p.tones, p.prefs, std::make_shared<std::atomic<bool>>(false)};
    auto pair = audio::build_streams(&host, std::nullopt, std::nullopt, ends);
    EXPECT_EQ(pair.capture != nullptr, c.capture);
    EXPECT_EQ(pair.playback != nullptr, c.playback);
    EXPECT_EQ(ends.stream_failed->load(), c.failed);
    EXPECT_EQ(pair.capture_failure, c.mic ? std::optional<std::string>(c.mic) : std::nullopt);
    const std::string added = log.text().substr(before.size());
    if (c.line) EXPECT_NE(added.find(c.line), std::string::npos) << added;
    else EXPECT_EQ(added, "");
  }
  // No sound server at all: no host.
  auto ring = std::make_shared<audio::CaptureRing>(audio::kCaptureRingSamples, nullptr);
  PlaybackRig p(1, 48000);
  audio::StreamEnds ends{ring, p.ring, p.tones, p.prefs, std::make_shared<std::atomic<bool>>(false)};
  // A null host gives the same cause as a server that refuses the connection.
  EXPECT_EQ(audio::build_streams(nullptr, std::nullopt, std::nullopt, ends).capture_failure,
            std::optional<std::string>("звуковой сервер недоступен"));
}

TEST(DebugName, ShowsAbsenceAndEscapes) {
  EXPECT_EQ(audio::debug_name(std::nullopt), "None");
  EXPECT_EQ(audio::debug_name(std::string("Мик")), "Some(\"Мик\")");
  // Quotes and backslashes get a backslash in front, so a name cannot appear to end early in a log
  // line. Cyrillic letters, as in the line above, are left as they are.
  EXPECT_EQ(audio::debug_name(std::string("a\"b\\c")), "Some(\"a\\\"b\\\\c\")");
}

// ---- supervisor ----

struct SupervisorRig {
  LogDir log;
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::optional<audio::AudioEngine> engine;
  runtime::Sender<audio::Packet> voice_tx, sound_tx;
  runtime::Sender<std::uint8_t> speaking_tx;

  // What the engine told of the microphone, in order.
  std::mutex told_mutex;
  std::vector<std::optional<std::string>> told;
  // The engine's callback may append while a test is reading, so the list is copied under the
  // mutex the callback takes.
  std::vector<std::optional<std::string>> told_copy() {
    std::lock_guard lock(told_mutex);
    return told;
  }

  // The saved input is a device name, not an id. With devices set to false the host stays empty,
  // without defaults in either direction.
  explicit SupervisorRig(bool devices, std::optional<std::string> saved_input = std::nullopt) {
    const StreamConfig c{1, 48000, SampleFormat::I16};
    if (devices) {
      host->add_device({Direction::Capture, "usb", "Микрофон USB", false}, c);
      host->add_device({Direction::Capture, "builtin", "Встроенный", false}, c);
      host->add_device({Direction::Playback, "phones", "Наушники", false}, c);
      host->set_default(Direction::Capture, "usb");
      host->set_default(Direction::Playback, "phones");
    }
    // This flag lives outside the rig and outlasts it. Left set by an earlier test, it would cause
    // a rebuild that the current test does not expect.
    audio::output_stalled().store(false);
    auto [vtx, vrx] = runtime::make_unbounded_channel<audio::Packet>();
    auto [stx, srx] = runtime::make_unbounded_channel<audio::Packet>();
    auto [ktx, krx] = runtime::make_unbounded_channel<std::uint8_t>();
    audio::EngineOptions opt;
    opt.host = host;
    opt.device_check_period = 50ms;  // the program's 2 s, shortened
    opt.rescan_every = 2;
    // The callback keeps a pointer to the rig, so it must not run once the rig's members are gone;
    // the destructor waits for the engine's threads for that reason.
    opt.on_input_failure = [this](const std::optional<std::string>& cause) {
      std::lock_guard lock(told_mutex);
      told.push_back(cause);
    };
    engine = audio::start_engine(vtx, stx, ktx, std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{}),
                                 std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false),
                                 std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<float>>(0.0f),
                                 std::move(saved_input), std::nullopt, std::move(opt));
  }
  ~SupervisorRig() {
    // The thread handle is copied first because the engine that holds it is destroyed on the next
    // line. Waiting here, before the members are destroyed, keeps a late callback from touching
    // the mutex and the list after their end.
    auto threads = engine->threads;
    engine.reset();
    EXPECT_TRUE(threads->wait_all_ended(10s));
  }
};

TEST(DeviceSupervisor, StreamErrorAndStallMakeOneRebuildWithTheErrorReason) {
  SupervisorRig rig(true);
  // The first build has to be done before any fault is raised, so that a count of 2 later means
  // exactly one rebuild.
  ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Playback) == 1; }));
  // Raised just before the stream error so that both are pending together. The expected log line
  // names only the error, which shows that it takes precedence over the stall as the reason.
  audio::output_stalled().store(true);
  ASSERT_TRUE(rig.host->fail_stream(Direction::Capture, "usb", "устройство пропало"));
  ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Capture) == 2; }));
  EXPECT_TRUE(rig.log.has("[audio] ошибка ввода: устройство пропало\n"));
  const std::string line =
      "[audio] перестройка стримов (ошибка стрима): вход Some(\"Микрофон USB\") → Some(\"Микрофон USB\"), "
      "выход Some(\"Наушники\") → Some(\"Наушники\")\n";
  // Waits as well, since the build count can rise before the line reaches the log.
  EXPECT_TRUE(eventually([&] { return rig.log.has(line); })) << rig.log.text();
  // The stall was cleared by the same check: no second rebuild follows.
  std::this_thread::sleep_for(300ms);
  // 300 ms is about six checks at the 50 ms period, enough for a stall that was still pending to
  // cause another rebuild.
  EXPECT_EQ(rig.host->builds(Direction::Capture), 2u);
  EXPECT_EQ(rig.log.count("перестройка стримов"), 1u);
  EXPECT_FALSE(audio::output_stalled().load());
}

TEST(DeviceSupervisor, AStalledOutputAloneRebuildsWithItsReason) {
  SupervisorRig rig(true);
  ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Playback) == 1; }));
  audio::output_stalled().store(true);
  ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Playback) == 2; }));
  // Only the start of the line is matched, as the reason is what differs from the stream error
  // case.
  EXPECT_TRUE(eventually([&] { return rig.log.has("[audio] перестройка стримов (вывод не потребляет буфер)"); }));
}

TEST(DeviceSupervisor, UnpluggedSavedDeviceFallsBackToTheDefault) {
  SupervisorRig rig(true, std::string("Встроенный"));
  ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Playback) == 1; }));
  // The default is the USB microphone, so a live stream on the built-in one proves that the saved
  // name was used.
  EXPECT_EQ(rig.host->live_streams(Direction::Capture), (std::vector<std::string>{"builtin"}));
  EXPECT_EQ(rig.engine->input_names->get(), (std::vector<std::string>{"Микрофон USB", "Встроенный"}));
  rig.host->remove_device("builtin");
  const std::string line =
      "[audio] перестройка стримов (смена устройства): вход Some(\"Встроенный\") → Some(\"Микрофон USB\"), "
      "выход Some(\"Наушники\") → Some(\"Наушники\")\n";
  ASSERT_TRUE(eventually([&] { return rig.log.has(line); })) << rig.log.text();
  // Checked apart from the log line, which tells of the switch but does not prove that the new
  // stream is live and the old one gone.
  EXPECT_TRUE(eventually([&] { return rig.host->live_streams(Direction::Capture) == std::vector<std::string>{"usb"}; }));
  // The settings window's list follows on the next re-scan.
  EXPECT_TRUE(eventually([&] { return rig.engine->input_names->get() == std::vector<std::string>{"Микрофон USB"}; }));
  // The saved name stays; once the device is back it is used again.
  rig.host->add_device({Direction::Capture, "builtin", "Встроенный", false}, {1, 48000, SampleFormat::I16});
  // The USB microphone is still present and still the default, so only the remembered name can
  // bring the stream back to the built-in one.
  EXPECT_TRUE(
      eventually([&] { return rig.host->live_streams(Direction::Capture) == std::vector<std::string>{"builtin"}; }));
}

TEST(DeviceSupervisor, SetDevicesWithNoNamesUsesTheDefaultsAndLogsNothing) {
  SupervisorRig rig(true, std::string("Встроенный"));
  ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Playback) == 1; }));
  // A command without names replaces the saved one, so the input moves from the built-in
  // microphone to the default. It causes a rebuild at the user's request, which unlike the
  // supervisor's own leaves no log line.
  rig.engine->cmd_tx.send(audio::SetDevices{});
  ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Playback) == 2; }));
  EXPECT_EQ(rig.host->live_streams(Direction::Capture), (std::vector<std::string>{"usb"}));
  std::this_thread::sleep_for(200ms);  // several checks: nothing differs, nothing is rebuilt
  // A third build would mean that the checks still compare against the old name and see a
  // difference each time.
  EXPECT_EQ(rig.host->builds(Direction::Playback), 2u);
  EXPECT_EQ(rig.log.count("[audio]"), 0u) << rig.log.text();
}

// The microphone's failure is told once when it first fails, and none once
// a stream runs again; a microphone that runs from the start tells nothing.
TEST(DeviceSupervisor, TellsWhyTheMicrophoneDoesNotRunAndWhenItRunsAgain) {
  using V = std::vector<std::optional<std::string>>;
  {
    SupervisorRig rig(true);
    ASSERT_TRUE(eventually([&] { return rig.host->builds(Direction::Playback) == 1; }));
    std::this_thread::sleep_for(200ms);  // several checks
    // Having a rig of its own, this block ends its engine before the next one starts.
    EXPECT_EQ(rig.told_copy(), V{});
  }
  SupervisorRig rig(false);
  // The empty host fails at the first build, and that failure has to be told without any command
  // or change of devices.
  ASSERT_TRUE(eventually([&] { return rig.told_copy().size() == 1; }));
  EXPECT_EQ(rig.told_copy(), V{std::string("нет устройства ввода")});
  std::this_thread::sleep_for(200ms);  // several checks tell nothing new
  EXPECT_EQ(rig.told_copy().size(), 1u);
  // A microphone plugged in: the next check builds it and tells none.
  rig.host->add_device({Direction::Capture, "usb", "Микрофон USB", false}, {1, 48000, SampleFormat::I16});
  // No name is saved, so the microphone can be found only as the default; until this call a check
  // still sees no input and has nothing new to tell.
  rig.host->set_default(Direction::Capture, "usb");
  ASSERT_TRUE(eventually([&] { return rig.told_copy().size() == 2; })) << rig.log.text();
  EXPECT_EQ(rig.told_copy(), (V{std::string("нет устройства ввода"), std::nullopt}));
  // One that will not start after a change of devices is told again.
  rig.host->fail_play(Direction::Capture, platform::PlatformError{platform::PlatformError::Code::AudioStream, "нет"});
  // The start failure set above does not touch the stream that already runs. The command forces a
  // new one to be built and started, and that one meets the failure.
  rig.engine->cmd_tx.send(audio::SetDevices{});
  ASSERT_TRUE(eventually([&] { return rig.told_copy().size() == 3; })) << rig.log.text();
  EXPECT_EQ(rig.told_copy().back(), std::optional<std::string>("поток ввода не запустился"));
}

TEST(DeviceSupervisor, WithNoDevicesNothingIsEverRebuilt) {
  SupervisorRig rig(false);
  std::this_thread::sleep_for(300ms);  // about six checks
  // No device was found before and none is found now, so a check sees no change to act on.
  // Treating absence as a fault would mean a rebuild and a log line at every check, 20 a second at
  // this period.
  EXPECT_EQ(rig.host->builds(Direction::Capture), 0u);
  EXPECT_EQ(rig.host->builds(Direction::Playback), 0u);
  EXPECT_EQ(rig.log.count("перестройка"), 0u);
}

}  // namespace
