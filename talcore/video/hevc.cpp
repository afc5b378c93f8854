// Encoder choice with its blacklist, live bit rate, decoder creation and
// the decode call, and the "--bench-h265" run.

#include "video/hevc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "clientlog/client_log.h"
#include "clientlog/tags.h"
#include "runtime/process_wide.h"

namespace video::hevc {

namespace {

// Encoder and decoder creation and the benchmark all log through this; an empty sink falls back to
// the client log.
void emit(const LogSink& log, std::string_view line) {
  if (log)
    log(line);
  else
    clientlog::append_line(line);
}

// ENCODER_BLACKLIST: names of encoders that failed to start, for the
// whole process; never cleared (but by a test's reset of the registry).
struct Blacklist {
  std::mutex mutex;
  std::set<std::string> names;
};
// One registry serves the whole process, so a failure seen by one encoder's owner spares all the
// others the same attempt.
Blacklist& encoder_blacklist() { return runtime::process_wide<Blacklist>(); }

}  // namespace

std::string error_text(const Error& e) { return fmt::format("0x{:08X} {}", e.code, e.text); }

std::string_view codec_name(Codec c) { return c == Codec::Hevc ? "Hevc" : "H264"; }

bool encoder_blacklisted(const std::string& name) {
  auto& b = encoder_blacklist();
  std::lock_guard lock(b.mutex);
  return b.names.contains(name);
}

// The look-up and the insertion take the lock separately, so two threads may try and fail the same
// encoder at once. The set makes the second insertion harmless.
void blacklist_encoder(const std::string& name) {
  auto& b = encoder_blacklist();
  std::lock_guard lock(b.mutex);
  b.names.insert(name);
}

// ---------------------------------------------------------------- encoder

tl::expected<std::vector<EncodedPacket>, Error> Encoder::encode(std::span<const std::uint8_t> nv12, bool force_key) {
  auto r = impl_->encode(nv12, force_key);
  if (r) ++frame_index_;  // unchanged when the picture was refused
  return r;
}

// Leaves frame_index unchanged, as no new picture goes in.
tl::expected<std::vector<EncodedPacket>, Error> Encoder::drain() { return impl_->drain(); }

// Candidates are tried in the platform's order and the first that starts wins. The blacklist is
// keyed by name alone, so a failure at one size or bit rate also excludes that encoder for the
// others.
tl::expected<Encoder, Error> create_encoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                                            Codec codec, const EncoderFactory& factory, const LogSink& log) {
  const platform::EncoderConfig cfg{width, height, fps, bitrate, codec};
  // Holds only failures from this call. Names skipped as blacklisted leave it empty, so when all
  // of them are skipped the general error at the end is returned.
  std::optional<Error> last;
  for (const std::string& name : platform::encoder_candidates(codec)) {
    if (encoder_blacklisted(name)) continue;
    auto made = factory ? factory(name, cfg) : platform::make_video_encoder(name, cfg);
    if (made) {
      emit(log, fmt::format(clientlog::tagged<clientlog::tags::kHevc, "выбран энкодер: «{}»">(), name));
      return Encoder(std::move(*made), fps);
    }
    // A size the caller should never ask for (odd, 0, above 8192) is
    // refused before the encoder is touched: that says nothing about the
    // encoder, and blacklisting it would leave the process without one.
    if (made.error().code == platform::kCodecInvalidArg) return tl::unexpected(made.error());
    emit(log, fmt::format(clientlog::tagged<clientlog::tags::kHevc, "«{}» не завёлся: 0x{:08X} — в чёрный список">(), name, made.error().code));
    blacklist_encoder(name);
    last = made.error();
  }
  // A failure whose code is 0 would read like success to a caller that looks at the code, so it is
  // replaced by the general error.
  if (last && last->code != 0) return tl::unexpected(*last);
  return tl::unexpected(Error{platform::kCodecFail, "нет энкодера для кодека"});
}

// Only the bit rate is changed. The result is the encoder's own answer, and on false the caller
// has to keep or replace the encoder itself.
bool set_codec_value(Encoder& encoder, std::uint32_t bitrate) { return encoder.impl().set_bitrate(bitrate); }

// ---------------------------------------------------------------- decoder

tl::expected<void, Error> Decoder::drain_output(std::vector<DecodedPicture>& out) {
  for (;;) {
    auto r = impl_->receive();
    if (!r) return tl::unexpected(r.error());
    // An empty result means no further picture is ready now, which is the normal end. On an error,
    // pictures appended before it stay in `out`.
    if (!*r) return {};
    // The size follows each picture, so a change of size within the stream shows in width() and
    // height() after the drain.
    width_ = (*r)->width;
    height_ = (*r)->height;
    out.push_back(std::move(**r));
  }
}

tl::expected<void, Error> Decoder::finish(std::vector<DecodedPicture>& out) {
  // An empty span marks the end of the stream, after which the decoder gives up the pictures it
  // still holds back.
  auto s = impl_->send({});
  if (!s) return tl::unexpected(s.error());
  return drain_output(out);
}

// The list of names serves the log and the check for an empty list. The decoder itself is picked
// by make_video_decoder or by the given factory, which also bypasses that check and is logged as
// one candidate.
tl::expected<Decoder, Error> create_decoder(std::uint32_t width, std::uint32_t height, std::uint32_t fps, Codec codec,
                                            const DecoderFactory& factory, const LogSink& log) {
  const auto names = platform::software_decoders(codec);
  emit(log, fmt::format(clientlog::tagged<clientlog::tags::kHevc, "декодеров под кодек (sync): {}">(), factory ? std::size_t(1) : names.size()));
  if (!factory && names.empty()) return tl::unexpected(Error{platform::kCodecFail, "нет декодера для кодека"});
  auto made = factory ? factory(codec) : platform::make_video_decoder(codec);
  // The name is needed for both outcomes. A failed creation has no decoder to ask, so the first
  // listed name stands in, or "?" when a factory failed and the list is empty.
  const std::string name = made ? (*made)->name() : (names.empty() ? std::string("?") : names.front());
  if (!made) {
    emit(log, fmt::format(clientlog::tagged<clientlog::tags::kHevc, "декодер «{}» не завёлся: 0x{:08X}">(), name, made.error().code));
    return tl::unexpected(made.error());
  }
  // libavcodec has one switch for this (AV_CODEC_FLAG_LOW_DELAY); there
  // is no second, codec-settings way as on Windows.
  emit(log, clientlog::tagged<clientlog::tags::kHevc, "декодер low-latency: attr=true api=false">());
  emit(log, fmt::format(clientlog::tagged<clientlog::tags::kHevc, "выбран декодер: «{}»">(), name));
  return Decoder(std::move(*made), codec, width, height, fps);
}

tl::expected<std::vector<DecodedPicture>, Error> decode_sample(Decoder& d, std::span<const std::uint8_t> bytes) {
  std::vector<DecodedPicture> out;
  // Counted before sending, so a sample that fails still takes a number, unlike Encoder's
  // frame_index, which counts only accepted pictures.
  ++d.sample_index_;
  // A decoder full of finished pictures refuses input until some are taken out, so each refusal is
  // followed by a drain and another try with the same bytes. The 16th refusal ends the call, which
  // bounds the loop if draining does not help.
  for (int submissions = 1;; ++submissions) {
    auto s = d.impl_->send(bytes);
    if (!s) return tl::unexpected(s.error());
    if (*s == platform::SendStatus::Accepted) break;
    if (submissions >= 16) return tl::unexpected(Error{platform::kCodecNotAccepting, "декодер не принимает вход"});
    if (auto r = d.drain_output(out); !r) return tl::unexpected(r.error());
  }
  // Drains once more after acceptance, so pictures this frame made ready are returned now and not
  // with the next frame. The list may be empty while the decoder is holding pictures back.
  if (auto r = d.drain_output(out); !r) return tl::unexpected(r.error());
  return out;
}

// ---------------------------------------------------------------- bench

std::vector<std::uint8_t> bench_picture(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  // NV12 takes one byte per pixel for luma and half as much for interleaved chroma: 1280x720 gives
  // 921,600 + 460,800 = 1,382,400 bytes. Width and height are expected to be even.
  std::vector<std::uint8_t> p(std::size_t(w) * h * 3 / 2, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) p[std::size_t(y) * w + x] = static_cast<std::uint8_t>(((x + 4 * n) ^ (2 * y)) & 0xFF);
  const std::size_t base = std::size_t(w) * h;
  for (std::uint32_t r = 0; r < h / 2; ++r)
    for (std::uint32_t c = 0; c < w / 2; ++c) {
      // Each chroma row holds w / 2 pairs, Cb then Cr, and is w bytes long like a luma row. Values
      // stay within 112 to 143: n = 20 and c = 15 give 35 mod 32 + 112 = 115.
      p[base + std::size_t(r) * w + 2 * c] = static_cast<std::uint8_t>((n + c) % 32 + 112);
      p[base + std::size_t(r) * w + 2 * c + 1] = static_cast<std::uint8_t>((n + r) % 32 + 112);
    }
  return p;
}

// Compares the common length of the two planes and gives 0 when there is nothing to compare. 65025
// is 255 squared, the peak of an 8-bit sample: an error of 5 in every sample gives an MSE of 25
// and about 34.2 dB.
double luma_psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (n == 0) return 0.0;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  const double mse = sum / double(n);
  // Identical planes have an MSE of 0, which would divide by zero below, so near-equal ones get a
  // fixed value.
  if (mse <= 0.01) return 99.0;
  return 10.0 * std::log10(65025.0 / mse);
}

namespace {

struct BenchCodec {
  const char* label;
  Codec codec;
};
constexpr BenchCodec kBenchCodecs[] = {{"H.264", Codec::H264}, {"HEVC", Codec::Hevc}};
struct BenchSize {
  std::uint32_t w, h, bitrate, frames;
};
// Frame counts fall as the size grows: one 7680x4320 picture takes 49,766,400 bytes, so 60 of them
// already make nearly 3 GB of input.
constexpr BenchSize kBenchSizes[] = {
    {1280, 720, 4'000'000, 300}, {1920, 1080, 8'000'000, 300}, {3840, 2160, 25'000'000, 120}, {7680, 4320, 50'000'000, 60}};

// Encodes one size with one codec and logs a single result line, or an error line at the first
// failure, so the remaining rows still run.
void bench_row(const BenchCodec& c, const BenchSize& s, const LogSink& log) {
  auto fail = [&](const Error& e) { emit(log, fmt::format(clientlog::tagged<clientlog::tags::kBenchH265, "{} {}x{}: ОШИБКА {}">(), c.label, s.w, s.h, error_text(e))); };
  auto enc = create_encoder(s.w, s.h, 30, s.bitrate, c.codec, {}, log);
  if (!enc) return fail(enc.error());
  std::vector<EncodedPacket> kept;
  std::chrono::steady_clock::duration total{};
  for (std::uint32_t n = 0; n < s.frames; ++n) {
    auto pic = bench_picture(s.w, s.h, n);  // outside the measured time
    const auto t0 = std::chrono::steady_clock::now();
    auto r = enc->encode(pic);
    total += std::chrono::steady_clock::now() - t0;
    if (!r) return fail(r.error());
    for (auto& p : *r) kept.push_back(std::move(p));
  }
  const auto t0 = std::chrono::steady_clock::now();
  // The encoder may hold pictures back, so the time and packets of the drain belong to the totals;
  // otherwise the speed would look too high and the bit rate too low.
  auto r = enc->drain();
  total += std::chrono::steady_clock::now() - t0;
  if (!r) return fail(r.error());
  for (auto& p : *r) kept.push_back(std::move(p));
  std::uint64_t key_bytes = 0, key_count = 0, delta_bytes = 0, delta_count = 0;
  for (const auto& p : kept) {
    (p.key ? key_bytes : delta_bytes) += p.data.size();
    ++(p.key ? key_count : delta_count);
  }
  // The lower bound keeps the division below finite even if the clock shows no elapsed time.
  const double seconds = std::max(std::chrono::duration<double>(total).count(), 0.000001);
  const double rate = s.frames / seconds;
  // The bit rate refers to playing time at 30 fps, not to the time spent encoding: 300 frames last
  // 10 s, so 10,000,000 bytes come out as 8 Mbit/s.
  const double mbit = double(key_bytes + delta_bytes) * 8.0 / (double(s.frames) / 30.0) / 1'000'000.0;
  // The averages print 0 when there are no packets of that kind, which avoids dividing by a zero
  // count.
  emit(log, fmt::format(clientlog::tagged<clientlog::tags::kBenchH265, "{} {}x{}@{} таргет {} Мбит/с: {} кадров за {:.0f}мс = {:.0f} fps энкода; факт битрейт {:.2f} Мбит/с; "
                        "keyframe≈{}КБ ({} шт), delta≈{}КБ ({} шт)">(),
                        c.label, s.w, s.h, 30, s.bitrate / 1'000'000, s.frames, seconds * 1000.0, rate, mbit,
                        key_count ? key_bytes / key_count / 1024 : 0, key_count, delta_count ? delta_bytes / delta_count / 1024 : 0,
                        delta_count));
}

// Encodes 60 pictures completely, then decodes all packets and compares the luma with the
// originals. Any error on the way ends the run for this codec with one log line.
void bench_roundtrip(const BenchCodec& c, const LogSink& log) {
  auto fail = [&](const Error& e) { emit(log, fmt::format(clientlog::tagged<clientlog::tags::kBenchH265, "roundtrip {}: ОШИБКА {}">(), c.label, error_text(e))); };
  constexpr std::uint32_t w = 1280, h = 720;
  constexpr std::size_t kY = std::size_t(w) * h;
  auto enc = create_encoder(w, h, 30, 4'000'000, c.codec, {}, log);
  if (!enc) return fail(enc.error());
  std::vector<std::vector<std::uint8_t>> kept_y;
  std::vector<EncodedPacket> packets;
  for (std::uint32_t n = 0; n < 60; ++n) {
    auto pic = bench_picture(w, h, n);
    // Only the luma plane is kept, as luma_psnr needs nothing else; it is the first w x h bytes of
    // the picture.
    kept_y.emplace_back(pic.begin(), pic.begin() + kY);
    auto r = enc->encode(pic);
    if (!r) return fail(r.error());
    for (auto& p : *r) packets.push_back(std::move(p));
  }
  auto r = enc->drain();
  if (!r) return fail(r.error());
  for (auto& p : *r) packets.push_back(std::move(p));
  auto dec = create_decoder(w, h, 30, c.codec, {}, log);
  if (!dec) return fail(dec.error());
  std::vector<DecodedPicture> pictures;
  for (const auto& p : packets) {
    auto d = decode_sample(*dec, p.data);
    if (!d) return fail(d.error());
    for (auto& pic : *d) pictures.push_back(std::move(pic));
  }
  // Collects the pictures the decoder still holds, so the last originals have something to be
  // compared with.
  if (auto f = dec->finish(pictures); !f) return fail(f.error());
  double sum = 0;
  std::size_t counted = 0;
  // Picture k is matched with original k by position alone, so the comparison relies on output in
  // input order. The bound of 60 is the number of kept planes.
  for (std::size_t k = 0; k < std::min<std::size_t>(pictures.size(), 60); ++k) {
    // A picture of another size cannot be compared sample by sample; it is left out of the average
    // but still counted as decoded in the log.
    if (pictures[k].width != w || pictures[k].height != h) continue;
    sum += luma_psnr(std::span(pictures[k].data).first(kY), kept_y[k]);
    ++counted;
  }
  emit(log, fmt::format(clientlog::tagged<clientlog::tags::kBenchH265, "roundtrip {} {}x{}: закодировано={} декодировано={} кадров, средний Y-PSNR={:.1f} dB">(), c.label, w,
                        h, packets.size(), pictures.size(), counted ? sum / double(counted) : 0.0));
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

}  // namespace

// All speed rows run before the round trips. Encoders that fail to start in a row are blacklisted
// by create_encoder, so later rows and the round trip pass over them.
void bench_h265(const LogSink& log) {
  emit(log, clientlog::tagged<clientlog::tags::kBenchH265, "старт замера аппаратного энкода (libavcodec/VA-API)">());
  for (const auto& c : kBenchCodecs)
    for (const auto& s : kBenchSizes) bench_row(c, s, log);
  // The listing: "HW" = the VA-API decoders (none without a render node),
  // "SYNC" = the software ones; libavcodec has no asynchronous kind.
  std::vector<std::string> hw_any = platform::hardware_decoders(Codec::H264);
  for (auto& n : platform::hardware_decoders(Codec::Hevc)) hw_any.push_back(n);
  const std::vector<std::string> hw_hevc = platform::hardware_decoders(Codec::Hevc);
  const std::vector<std::string> sync_hevc = platform::software_decoders(Codec::Hevc);
  // The pointers refer to the local lists above, which outlive the loop. A null pointer stands for
  // a kind that does not exist here and prints a count of 0 with no names.
  const std::pair<const char*, const std::vector<std::string>*> modes[] = {
      {"HW любые", &hw_any}, {"HW вход=HEVC", &hw_hevc}, {"SYNC вход=HEVC", &sync_hevc}, {"ASYNC вход=HEVC", nullptr}};
  for (const auto& [label, names] : modes)
    emit(log, fmt::format(clientlog::tagged<clientlog::tags::kHevc, "декодеры [{}]: {} — {}">(), label, names ? names->size() : 0, names ? joined(*names) : std::string()));
  for (const auto& c : kBenchCodecs) bench_roundtrip(c, log);
  emit(log, clientlog::tagged<clientlog::tags::kBenchH265, "готово">());
}

}  // namespace video::hevc
