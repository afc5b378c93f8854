// The PulseAudio backend of AudioHost, on libpulse's threaded main loop.
//
// Every call into libpulse happens with the main loop's lock held. Queries
// are asynchronous in libpulse; `run_query` issues one, then waits on the
// loop's condition until the operation is done. Stream callbacks run on the
// loop's thread with the lock held, so a stream's destructor, which takes
// the lock and clears the callbacks before it disconnects, knows that none
// of them runs afterwards.

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "audio_host.h"
#include "platform_texts.h"

namespace platform {
namespace {

void on_context_state(pa_context*, void* user);

// Periods asked of the server: one Opus frame (20 ms) per capture fragment
// and per playback request, so the streams wake this process once per frame
// the engine works in; 40 ms queued ahead on playback (the server's own
// defaults are close to 2 s, far too long for voice). Against 10 ms
// fragments the microphone's side holds up to 10 ms more; the playback
// queue stays as long.
constexpr std::uint32_t kPeriodMs = 20;
constexpr std::uint32_t kPlaybackQueueMs = 60;

PlatformError error(PlatformError::Code code, const char* text, std::string_view detail) {
  return PlatformError{code, fmt::format(fmt::runtime(text), detail)};
}

std::optional<SampleFormat> from_pulse(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    // a-law and mu-law are expanded by the server when asked for 16-bit.
    case PA_SAMPLE_ALAW:
    case PA_SAMPLE_ULAW:
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE: return SampleFormat::I24;
    default: return std::nullopt;
  }
}

// The server converts endianness itself, so streams always use the native one.
std::optional<pa_sample_format_t> to_pulse(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I24: return PA_SAMPLE_S24NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

// The loop and the context, shared by the host and every stream it built,
// so a stream that outlives its host still has a loop to disconnect on.
struct Core {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  ~Core() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }
  std::string last_error() const { return pa_strerror(pa_context_errno(context)); }
  bool ready() const { return pa_context_get_state(context) == PA_CONTEXT_READY; }

  // Lock held. Connects `context` and waits until it is ready or failed.
  bool connect() {
    pa_context_set_state_callback(context, &on_context_state, this);
    // Never start a server of our own: the one the user runs, or nothing.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
    for (;;) {
      const pa_context_state_t st = pa_context_get_state(context);
      if (st == PA_CONTEXT_READY) return true;
      if (!PA_CONTEXT_IS_GOOD(st)) return false;
      pa_threaded_mainloop_wait(loop);
    }
  }

  // Lock held. A server that went away (restarted, as desktops do) is
  // connected to afresh on the next call; the streams of the old
  // connection have failed already and keep their own reference to it.
  bool ensure_ready() {
    if (ready()) return true;
    const pa_context_state_t st = pa_context_get_state(context);
    if (PA_CONTEXT_IS_GOOD(st)) {  // still connecting
      while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !ready()) pa_threaded_mainloop_wait(loop);
      if (ready()) return true;
    }
    pa_context* fresh = pa_context_new(pa_threaded_mainloop_get_api(loop), name.c_str());
    if (!fresh) return false;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = fresh;
    return connect();
  }

  std::string name;
};

class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~Lock() { pa_threaded_mainloop_unlock(loop_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// Waits (lock held) until `op` is no longer running, then releases it.
// False when the operation could not even be issued.
bool wait_for(Core& core, pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(core.loop);
  pa_operation_unref(op);
  return true;
}

struct ListQuery {
  Core* core;
  Direction direction;
  std::vector<AudioDevice> devices;
  std::vector<std::pair<std::string, StreamConfig>> configs;
};

std::optional<std::string> description(const char* d) {
  if (!d || !*d) return std::nullopt;
  return std::string(d);
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* q = static_cast<ListQuery*>(user);
  if (eol) {
    pa_threaded_mainloop_signal(q->core->loop, 0);
    return;
  }
  q->devices.push_back(AudioDevice{Direction::Capture, info->name, description(info->description),
                                   info->monitor_of_sink != PA_INVALID_INDEX});
  if (auto f = from_pulse(info->sample_spec.format))
    q->configs.emplace_back(info->name, StreamConfig{info->sample_spec.channels, info->sample_spec.rate, *f});
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
  auto* q = static_cast<ListQuery*>(user);
  if (eol) {
    pa_threaded_mainloop_signal(q->core->loop, 0);
    return;
  }
  q->devices.push_back(AudioDevice{Direction::Playback, info->name, description(info->description), false});
  if (auto f = from_pulse(info->sample_spec.format))
    q->configs.emplace_back(info->name, StreamConfig{info->sample_spec.channels, info->sample_spec.rate, *f});
}

struct ServerQuery {
  Core* core;
  std::string default_source, default_sink;
};

void on_server(pa_context*, const pa_server_info* info, void* user) {
  auto* q = static_cast<ServerQuery*>(user);
  if (info) {
    q->default_source = info->default_source_name ? info->default_source_name : "";
    q->default_sink = info->default_sink_name ? info->default_sink_name : "";
  }
  pa_threaded_mainloop_signal(q->core->loop, 0);
}

struct InputQuery {
  Core* core;
  std::vector<ApplicationStream> streams;
};

void on_sink_input(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
  auto* q = static_cast<InputQuery*>(user);
  if (eol) {
    pa_threaded_mainloop_signal(q->core->loop, 0);
    return;
  }
  ApplicationStream s;
  s.index = info->index;
  if (const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID)) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(pid, &end, 10);
    if (end != pid && *end == '\0' && v <= 0xFFFFFFFFul) s.process_id = static_cast<std::uint32_t>(v);
  }
  if (const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME)) s.application = name;
  q->streams.push_back(std::move(s));
}

void on_success(pa_stream*, int ok, void* user) {
  auto* pair = static_cast<std::pair<Core*, int>*>(user);
  pair->second = ok;
  pa_threaded_mainloop_signal(pair->first->loop, 0);
}

// One stream. The callbacks keep a pointer to this object; it never moves
// (it lives behind the unique_ptr the host hands out).
class PulseStream final : public AudioStream {
 public:
  PulseStream(std::shared_ptr<Core> core, StreamConfig config, CaptureData capture, PlaybackData playback,
              StreamErrorFn on_error, bool ends_quietly)
      : core_(std::move(core)),
        config_(config),
        capture_(std::move(capture)),
        playback_(std::move(playback)),
        on_error_(std::move(on_error)),
        frame_bytes_(sample_format_bytes(config.format) * (config.channels == 0 ? 1 : config.channels)),
        ends_quietly_(ends_quietly) {}

  ~PulseStream() override {
    if (!stream_) return;
    Lock lock(core_->loop);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Lock held. Connects and waits until the stream is ready or has failed.
  tl::expected<void, PlatformError> connect(const char* device, std::optional<std::uint32_t> monitor_of) {
    const auto format = to_pulse(config_.format);
    if (!format)
      return tl::unexpected(error(PlatformError::Code::AudioDevice, texts::kAudioFormat,
                                  sample_format_name(config_.format)));
    pa_sample_spec desc{*format, config_.sample_rate, static_cast<std::uint8_t>(config_.channels)};
    if (!pa_sample_spec_valid(&desc))
      return tl::unexpected(error(PlatformError::Code::AudioStream, texts::kAudioStream, "неверная конфигурация"));
    stream_ = pa_stream_new(core_->context, capture_ ? "talvorin-capture" : "talvorin-playback", &desc, nullptr);
    if (!stream_) return tl::unexpected(error(PlatformError::Code::AudioStream, texts::kAudioStream, core_->last_error()));
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    const auto period = static_cast<std::uint32_t>(pa_usec_to_bytes(kPeriodMs * 1000, &desc));
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    int rc;
    if (capture_) {
      attr.fragsize = period;
      attr.tlength = attr.minreq = static_cast<std::uint32_t>(-1);
      pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
      if (monitor_of && pa_stream_set_monitor_stream(stream_, *monitor_of) < 0)
        return tl::unexpected(error(PlatformError::Code::AudioStream, texts::kAudioStream, core_->last_error()));
      rc = pa_stream_connect_record(stream_, device, &attr, flags);
    } else {
      attr.fragsize = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackQueueMs * 1000, &desc));
      attr.minreq = period;
      pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
      rc = pa_stream_connect_playback(stream_, device, &attr, flags, nullptr, nullptr);
    }
    if (rc < 0)
      return tl::unexpected(error(PlatformError::Code::AudioStream, texts::kAudioStream, core_->last_error()));
    for (;;) {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st))
        return tl::unexpected(error(PlatformError::Code::AudioStream, texts::kAudioStream, core_->last_error()));
      pa_threaded_mainloop_wait(core_->loop);
    }
    ready_ = true;
    return {};
  }

  tl::expected<void, PlatformError> play() override {
    Lock lock(core_->loop);
    std::pair<Core*, int> result{core_.get(), 0};
    if (pa_stream_get_state(stream_) != PA_STREAM_READY ||
        !wait_for(*core_, pa_stream_cork(stream_, 0, &on_success, &result)) || !result.second)
      return tl::unexpected(error(PlatformError::Code::AudioStream, texts::kAudioPlay, core_->last_error()));
    return {};
  }

  StreamConfig config() const override { return config_; }

 private:
  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (self->ready_ && (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) && !self->reported_) {
      self->reported_ = true;
      const int err = pa_context_errno(self->core_->context);
      // A monitored application stream that ended takes ours with it: the
      // server kills it. That is the end of the sound, not a fault.
      const bool quiet_end = self->ends_quietly_ && (err == PA_ERR_KILLED || st == PA_STREAM_TERMINATED);
      if (self->on_error_) self->on_error_(quiet_end ? std::string() : std::string(pa_strerror(err)));
    }
    pa_threaded_mainloop_signal(self->core_->loop, 0);
  }

  static void on_read(pa_stream* s, std::size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data null) is a stretch the server has no audio for.
      const std::size_t whole = bytes - bytes % self->frame_bytes_;
      self->capture_(data, whole / sample_format_bytes(self->config_.format));
      pa_stream_drop(s);
    }
  }

  static void on_write(pa_stream* s, std::size_t bytes, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    while (bytes >= self->frame_bytes_) {
      void* data = nullptr;
      std::size_t n = bytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || !data) return;
      n -= n % self->frame_bytes_;
      if (n == 0) {
        pa_stream_cancel_write(s);
        return;
      }
      self->playback_(data, n / sample_format_bytes(self->config_.format));
      if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= n;
    }
  }

  std::shared_ptr<Core> core_;
  StreamConfig config_;
  CaptureData capture_;
  PlaybackData playback_;
  StreamErrorFn on_error_;
  std::size_t frame_bytes_;
  bool ends_quietly_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool reported_ = false;
};

class PulseAudioHost final : public AudioHost {
 public:
  explicit PulseAudioHost(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  tl::expected<std::vector<AudioDevice>, PlatformError> devices(Direction direction) override {
    auto q = list(direction);
    if (!q) return tl::unexpected(q.error());
    return std::move(q->devices);
  }

  tl::expected<std::optional<AudioDevice>, PlatformError> default_device(Direction direction) override {
    ServerQuery sq{core_.get(), {}, {}};
    {
      Lock lock(core_->loop);
      if (!check_ready() || !wait_for(*core_, pa_context_get_server_info(core_->context, &on_server, &sq)))
        return tl::unexpected(query_error());
    }
    const std::string& id = direction == Direction::Capture ? sq.default_source : sq.default_sink;
    auto q = list(direction);
    if (!q) return tl::unexpected(q.error());
    for (auto& d : q->devices)
      if (d.id == id) return std::optional<AudioDevice>(std::move(d));
    return std::optional<AudioDevice>();
  }

  tl::expected<StreamConfig, PlatformError> default_config(const AudioDevice& device) override {
    auto q = list(device.direction);
    if (!q) return tl::unexpected(q.error());
    for (const auto& [id, config] : q->configs)
      if (id == device.id) return config;
    for (const auto& d : q->devices)
      if (d.id == device.id)  // present, but in a format nobody can stream
        return tl::unexpected(error(PlatformError::Code::AudioDevice, texts::kAudioFormat, "?"));
    return tl::unexpected(error(PlatformError::Code::AudioDevice, texts::kAudioNoDevice, device.id));
  }

  tl::expected<std::unique_ptr<AudioStream>, PlatformError> build_capture_stream(const AudioDevice& device,
                                                                                 const StreamConfig& config,
                                                                                 CaptureData on_data,
                                                                                 StreamErrorFn on_error) override {
    auto stream = std::make_unique<PulseStream>(core_, config, std::move(on_data), nullptr, std::move(on_error), false);
    Lock lock(core_->loop);
    if (!check_ready()) return tl::unexpected(query_error());
    if (auto ok = stream->connect(device.id.c_str(), std::nullopt); !ok) return tl::unexpected(ok.error());
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

  tl::expected<std::unique_ptr<AudioStream>, PlatformError> build_playback_stream(const AudioDevice& device,
                                                                                  const StreamConfig& config,
                                                                                  PlaybackData on_data,
                                                                                  StreamErrorFn on_error) override {
    auto stream = std::make_unique<PulseStream>(core_, config, nullptr, std::move(on_data), std::move(on_error), false);
    Lock lock(core_->loop);
    if (!check_ready()) return tl::unexpected(query_error());
    if (auto ok = stream->connect(device.id.c_str(), std::nullopt); !ok) return tl::unexpected(ok.error());
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

  tl::expected<std::vector<ApplicationStream>, PlatformError> application_streams() override {
    InputQuery q{core_.get(), {}};
    Lock lock(core_->loop);
    if (!check_ready() || !wait_for(*core_, pa_context_get_sink_input_info_list(core_->context, &on_sink_input, &q)))
      return tl::unexpected(query_error());
    return std::move(q.streams);
  }

  tl::expected<std::unique_ptr<AudioStream>, PlatformError> build_application_capture(std::uint32_t stream_index,
                                                                                      const StreamConfig& config,
                                                                                      CaptureData on_data,
                                                                                      StreamErrorFn on_error) override {
    auto stream = std::make_unique<PulseStream>(core_, config, std::move(on_data), nullptr, std::move(on_error), true);
    Lock lock(core_->loop);
    if (!check_ready()) return tl::unexpected(query_error());
    // No source named: the server records the monitor of the sink that
    // plays this sink input, and with the monitor stream set, only it.
    if (auto ok = stream->connect(nullptr, stream_index); !ok) return tl::unexpected(ok.error());
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  // Lock held.
  bool check_ready() const { return core_->ensure_ready(); }
  PlatformError query_error() const {
    if (!core_->ready()) return error(PlatformError::Code::AudioServer, texts::kAudioServer, core_->last_error());
    return error(PlatformError::Code::AudioServer, texts::kAudioQuery, core_->last_error());
  }

  tl::expected<ListQuery, PlatformError> list(Direction direction) {
    ListQuery q{core_.get(), direction, {}, {}};
    Lock lock(core_->loop);
    if (!check_ready()) return tl::unexpected(query_error());
    pa_operation* op = direction == Direction::Capture
                           ? pa_context_get_source_info_list(core_->context, &on_source, &q)
                           : pa_context_get_sink_info_list(core_->context, &on_sink, &q);
    if (!wait_for(*core_, op)) return tl::unexpected(query_error());
    return q;
  }

  std::shared_ptr<Core> core_;
};

void on_context_state(pa_context*, void* user) {
  pa_threaded_mainloop_signal(static_cast<Core*>(user)->loop, 0);
}

}  // namespace

tl::expected<std::shared_ptr<AudioHost>, PlatformError> make_pulse_audio_host(std::string_view client_name) {
  auto core = std::make_shared<Core>();
  core->loop = pa_threaded_mainloop_new();
  if (!core->loop) return tl::unexpected(error(PlatformError::Code::AudioServer, texts::kAudioServer, "pa_threaded_mainloop_new"));
  core->name = std::string(client_name);
  core->context = pa_context_new(pa_threaded_mainloop_get_api(core->loop), core->name.c_str());
  if (!core->context) return tl::unexpected(error(PlatformError::Code::AudioServer, texts::kAudioServer, "pa_context_new"));
  if (pa_threaded_mainloop_start(core->loop) < 0)
    return tl::unexpected(error(PlatformError::Code::AudioServer, texts::kAudioServer, "pa_threaded_mainloop_start"));
  {
    Lock lock(core->loop);
    if (!core->connect())
      return tl::unexpected(error(PlatformError::Code::AudioServer, texts::kAudioServer, core->last_error()));
  }
  return std::shared_ptr<AudioHost>(std::make_shared<PulseAudioHost>(std::move(core)));
}

}  // namespace platform

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer sees libpulse (not instrumented) only through the pthread
// calls it makes: a pa_mutex that the loop's thread allocates and publishes
// through libpulse's own atomics is, to it, memory of that thread which
// another one then locks unordered. Only reports whose access is the lock
// of a pa_mutex itself are set aside; races in anything libpulse guards,
// our callbacks included, are still reported.
extern "C" const char* __tsan_default_suppressions() { return "race:pa_mutex_lock\n"; }
#endif
