/*
 * Captures a camera's microphone on a worker thread, which picks a device, starts its stream and
 * then sleeps until it is told to stop. Meanwhile the stream's callbacks convert each buffer to
 * 16-bit mono, resample it and push it to the queue. The handle and the worker share one
 * mutex-guarded block with the run flag and the failure text. A setup failure is logged, stored
 * there and ends the worker, so the handle can still report it afterwards. The worker owns the
 * stream, so joining it also guarantees that the stream object is gone.
 */
#include "cammic/cammic.h"


#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "audio/base/audio_texts.h"
#include "audio/device_streams.h"
#include "runtime/thread_name.h"
#include "clientlog/client_log.h"

namespace cammic {

using platform::SampleFormat;

bool is_camera_name(std::string_view name) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  for (auto k : kCameraKeywords)
    if (lower.find(k) != std::string::npos) return true;
  return false;
}

CamMicHandle& CamMicHandle::operator=(CamMicHandle&& o) noexcept {
  if (this != &o) {
    // The old worker must be joined before its thread object is replaced: assigning to a joinable
    // std::thread terminates the process.
    stop();
    shared_ = std::move(o.shared_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

void CamMicHandle::stop() {
  if (shared_) {
    {
      // Clearing the flag under the mutex keeps the worker from missing the wake-up between
      // testing the flag and going to sleep.
      std::lock_guard lock(shared_->mutex);
      shared_->running = false;
    }
    shared_->wake.notify_all();
  }
  // Joined with the mutex released, since the worker has to retake it to leave its wait. A joined
  // thread is no longer joinable, so a second stop() passes through.
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> CamMicHandle::status_text() const {
  if (!shared_) return std::nullopt;
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

namespace {

template <class T>
void mix_and_push(const InputState& st, const T* data, std::size_t n, std::int32_t (*to_i16)(T)) {
  // A device may report no channels at all; like the main capture path,
  // treat it as mono rather than divide by zero.
  const std::size_t c = st.channels == 0 ? 1 : st.channels;
  // `n` counts interleaved samples over all channels, and an incomplete last frame is dropped: 7
  // samples in stereo give 3 frames.
  const std::size_t frames = n / c;
  std::vector<std::int16_t> mono(frames, 0);
  if (data)
    for (std::size_t i = 0; i < frames; ++i) {
      // Summed in 32 bits because two full-scale channels already exceed 16: 32767 + 32767 =
      // 65534, which halves back to 32767.
      std::int32_t sum = 0;
      for (std::size_t k = 0; k < c; ++k) sum += to_i16(data[i * c + k]);
      mono[i] = static_cast<std::int16_t>(sum / static_cast<std::int32_t>(c));
    }
  const auto out = audio::resample_linear(mono, st.sample_rate, 48000);
  st.queue.push(out);
}

std::int32_t from_i16(std::int16_t v) { return v; }
// Unsigned samples are centred on 32768: 0 becomes -32768, 32768 becomes 0 and 65535 becomes
// 32767.
std::int32_t from_u16(std::uint16_t v) { return std::int32_t{v} - 32768; }
std::int32_t from_f32(float v) {
  const float x = v * 32768.0f;
  // Only NaN differs from itself; it becomes silence, because converting it to an integer is
  // undefined. The clamp below does the same job for large values: 1.0 scales to 32768 and is held
  // at 32767.
  if (!(x == x)) return 0;
  return static_cast<std::int32_t>(x > 32767.0f ? 32767.0f : (x < -32768.0f ? -32768.0f : x));
}

void thread_main(std::shared_ptr<platform::AudioHost> host, audio::BroadcastAudioQueue queue, CamMicShared& shared) {
  auto fail = [&](std::string text) {
    std::lock_guard lock(shared.mutex);
    shared.status = std::move(text);
  };
  if (!host) {
    const std::string text = audio::texts::kNoSoundServer;
    clientlog::append_line(fmt::format(fmt::runtime(audio::texts::kCamMicFailed), text));
    fail(text);
    return;
  }
  auto stream = open_camera_mic(*host, queue);
  if (!stream) {
    clientlog::append_line(fmt::format(fmt::runtime(audio::texts::kCamMicFailed), stream.error()));
    fail(stream.error());
    return;
  }
  if (auto played = (*stream)->play(); !played) {
    clientlog::append_line(fmt::format(fmt::runtime(audio::texts::kCamMicPlay), played.error().text));
    fail(fmt::format(fmt::runtime(audio::texts::kCamMicNotStarted), played.error().text));
    return;  // the stream closes here
  }
  // The stream runs on the host's thread; this one only waits for stop().
  std::unique_lock lock(shared.mutex);
  // The predicate is tested before sleeping, so a stop() that came during setup ends the wait at
  // once. The lock is declared after the stream and is therefore released before the stream is
  // destroyed.
  shared.wake.wait(lock, [&] { return !shared.running; });
}  // the stream closes here, outside the lock

}  // namespace

tl::expected<std::unique_ptr<platform::AudioStream>, std::string> open_camera_mic(platform::AudioHost& host,
                                                                                 audio::BroadcastAudioQueue queue) {
  auto devices = host.devices(platform::Direction::Capture);
  if (!devices) return tl::unexpected(devices.error().text);
  std::optional<platform::AudioDevice> chosen;
  std::string listed;
  for (const auto& d : *devices) {
    if (!d.name) continue;
    if (!listed.empty()) listed += ", ";
    listed += *d.name;
    // The first match in the host's order wins, but the loop runs on so that the log shows every
    // named device, with the chosen one starred.
    if (!chosen && is_camera_name(*d.name)) {
      chosen = d;
      listed += " ⭐";
    }
  }
  clientlog::append_line(fmt::format(fmt::runtime(audio::texts::kCamMicDevices), listed));
  if (!chosen) return tl::unexpected(std::string(audio::texts::kCamMicNotFound));

  const std::string name = chosen->name.value_or("?");
  auto config = host.default_config(*chosen);
  if (!config) return tl::unexpected(config.error().text);
  clientlog::append_line(fmt::format(fmt::runtime(audio::texts::kCamMicSource), name, config->sample_rate,
                                     config->channels, platform::sample_format_name(config->format)));

  // Each callback captures its own copy of this state, so it does not depend on this function's
  // locals after the return.
  const InputState st{queue, config->channels, config->sample_rate};
  platform::CaptureData data;
  switch (config->format) {
    case SampleFormat::I16:
      data = [st](const void* p, std::size_t n) { on_input_i16(st, static_cast<const std::int16_t*>(p), n); };
      break;
    case SampleFormat::U16:
      data = [st](const void* p, std::size_t n) { on_input_u16(st, static_cast<const std::uint16_t*>(p), n); };
      break;
    case SampleFormat::F32:
      data = [st](const void* p, std::size_t n) { on_input_f32(st, static_cast<const float*>(p), n); };
      break;
    default:
      return tl::unexpected(
          fmt::format(fmt::runtime(audio::texts::kCamMicFormat), platform::sample_format_name(config->format)));
  }
  auto stream = host.build_capture_stream(*chosen, *config, std::move(data), [](const std::string& text) {
    clientlog::append_line(fmt::format(fmt::runtime(audio::texts::kCamMicInputError), text));
  });
  if (!stream) return tl::unexpected(stream.error().text);
  return std::move(*stream);
}

void on_input_i16(const InputState& st, const std::int16_t* data, std::size_t n) { mix_and_push(st, data, n, from_i16); }
void on_input_u16(const InputState& st, const std::uint16_t* data, std::size_t n) { mix_and_push(st, data, n, from_u16); }
void on_input_f32(const InputState& st, const float* data, std::size_t n) { mix_and_push(st, data, n, from_f32); }

CamMicHandle spawn(audio::BroadcastAudioQueue queue, std::shared_ptr<platform::AudioHost> host) {
  CamMicHandle h;
  h.shared_ = std::make_shared<CamMicShared>();
  try {
    // The worker holds its own reference to the shared block, so the reference passed to
    // thread_main stays valid however the handle is moved.
    h.thread_ = std::thread([shared = h.shared_, queue, host = std::move(host)]() mutable {
      runtime::set_thread_name("talvorin-cammic");
      thread_main(std::move(host), std::move(queue), *shared);
    });
  } catch (const std::system_error&) {
    // No thread: the handle stays without one and its status empty.
  }
  return h;
}

}  // namespace cammic
