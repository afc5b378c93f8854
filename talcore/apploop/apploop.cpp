#include "apploop/apploop.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "audio/base/audio_texts.h"
#include "runtime/thread_name.h"
#include "clientlog/client_log.h"

namespace apploop {
namespace {

// Room for one callback: 200 ms of stereo frames at 48000 Hz.
constexpr std::size_t kScratchFrames = 9600;
constexpr std::size_t kProcessTreeDepth = 64;  // bounds the walk up a broken /proc

std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so
  // read from the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  char state = 0;
  unsigned long ppid = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %c %lu", &state, &ppid) != 2) return std::nullopt;
  return static_cast<std::uint32_t>(ppid);
}

bool process_alive(std::uint32_t pid) { return parent_of(pid).has_value(); }

// What the error callback hands the thread: the end of the stream (the
// application closed it: follow its next one) or a fault. The callback runs
// at most once, on the host's thread with the host's lock held, and the
// stream's destructor waits for that lock: a lock of ours taken in both
// places could deadlock. So the callback writes `error` and then publishes
// it through `ended`, and the thread reads `error` only after seeing it;
// then it rings the thread's flag, whose lock the thread never holds while
// it touches the host.
struct StreamEnd {
  std::atomic<bool> ended{false};
  std::string error;  // empty: ended quietly; read only once `ended` is seen
};

}  // namespace

void StopFlag::store(bool stop) {
  {
    std::lock_guard lock(mutex_);
    stop_ = stop;
    rung_ = true;
  }
  wake_.notify_all();
}

bool StopFlag::load() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void StopFlag::ring() {
  {
    std::lock_guard lock(mutex_);
    rung_ = true;
  }
  wake_.notify_all();
}

bool StopFlag::wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock lock(mutex_);
  const auto woken = [&] { return stop_ || rung_; };
  if (timeout)
    wake_.wait_for(lock, *timeout, woken);
  else
    wake_.wait(lock, woken);
  rung_ = false;
  return stop_;
}

bool in_process_tree(std::uint32_t pid, std::uint32_t root) {
  for (std::size_t i = 0; i < kProcessTreeDepth && pid > 1; ++i) {
    if (pid == root) return true;
    auto parent = parent_of(pid);
    if (!parent) return false;
    pid = *parent;
  }
  return pid == root;
}

std::optional<std::uint32_t> find_process_stream(const std::vector<platform::ApplicationStream>& streams,
                                                 std::uint32_t process_id) {
  for (const auto& s : streams)
    if (s.process_id && *s.process_id == process_id) return s.index;
  for (const auto& s : streams)
    if (s.process_id && in_process_tree(*s.process_id, process_id)) return s.index;
  return std::nullopt;
}

void push_stereo_float(const audio::BroadcastAudioQueue& queue, const float* data, std::size_t frames,
                       std::vector<std::int16_t>& scratch) noexcept {
  if (scratch.empty()) return;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(frames - done, scratch.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!data) {
        scratch[i] = 0;
        continue;
      }
      const float l = data[2 * (done + i)], r = data[2 * (done + i) + 1];
      float m = (l + r) * 0.5f;
      if (!(m == m)) m = 0.0f;
      m = std::clamp(m, -1.0f, 1.0f) * 32767.0f;
      scratch[i] = static_cast<std::int16_t>(std::clamp(m, -32768.0f, 32767.0f));
    }
    queue.push(std::span<const std::int16_t>(scratch.data(), n));
    done += n;
  }
}

tl::expected<void, std::string> activate_process_loopback(std::uint32_t process_id, StopFlag& stop,
                                                          const audio::BroadcastAudioQueue& queue,
                                                          platform::AudioHost& host) {
  // The loopback format: stereo float at the engine's rate, which the server
  // converts to from whatever the application plays.
  const platform::StreamConfig config{2, 48000, platform::SampleFormat::F32};
  std::unique_ptr<platform::AudioStream> stream;
  std::shared_ptr<StreamEnd> end;
  bool heard = false;  // a stream of the process was recorded
  while (!stop.load()) {
    if (end && end->ended.load(std::memory_order_acquire)) {
      if (!end->error.empty()) return tl::unexpected(end->error);
      stream.reset();  // the application closed its stream: wait for the next
      end.reset();
    }
    if (!stream) {
      // A process that played and then ended simply has no more sound; one
      // that is gone before it was ever heard was the wrong choice.
      if (!process_alive(process_id)) {
        if (heard) return {};
        return tl::unexpected(fmt::format("процесс {} не найден", process_id));
      }
      auto streams = host.application_streams();
      if (!streams) return tl::unexpected(streams.error().text);
      if (auto index = find_process_stream(*streams, process_id)) {
        end = std::make_shared<StreamEnd>();
        auto scratch = std::make_shared<std::vector<std::int16_t>>(kScratchFrames);
        auto built = host.build_application_capture(
            *index, config,
            [queue, scratch](const void* data, std::size_t samples) {
              push_stereo_float(queue, static_cast<const float*>(data), samples / 2, *scratch);
            },
            // The stream goes before `stop` does (this function's caller
            // holds it), and no callback runs after the stream is gone.
            [end, flag = &stop](const std::string& text) {
              end->error = text;
              end->ended.store(true, std::memory_order_release);
              flag->ring();
            });
        // The stream may have ended between the lookup and the build; look again.
        if (built) {
          if (auto played = (*built)->play(); !played) return tl::unexpected(played.error().text);
          stream = std::move(*built);
          heard = true;
        }
      }
    }
    // Recording: nothing to do until the stream ends or the stop. Without a
    // stream: the next lookup.
    if (stream)
      stop.wait(std::nullopt);
    else
      stop.wait(kLookupEvery);
  }
  return {};
}

void thread_main(std::uint32_t process_id, std::shared_ptr<StopFlag> stop, audio::BroadcastAudioQueue queue,
                 std::shared_ptr<platform::AudioHost> host) {
  tl::expected<void, std::string> result =
      host ? activate_process_loopback(process_id, *stop, queue, *host)
           : tl::expected<void, std::string>(tl::unexpected(std::string(audio::texts::kNoSoundServer)));
  if (!result) clientlog::append_line(fmt::format(fmt::runtime(audio::texts::kAppLoopFailed), result.error()));
}

std::shared_ptr<StopFlag> spawn(std::uint32_t process_id, audio::BroadcastAudioQueue queue,
                                std::shared_ptr<platform::AudioHost> host) {
  auto stop = std::make_shared<StopFlag>();
  try {
    std::thread([process_id, stop, queue = std::move(queue), host = std::move(host)]() mutable {
      runtime::set_thread_name("talvorin-apploop");
      thread_main(process_id, stop, std::move(queue), std::move(host));
    }).detach();
  } catch (const std::system_error&) {
    // Ignored: the flag is returned all the same.
  }
  return stop;
}

}  // namespace apploop
