/*
 * Keeps devices, defaults, failure switches and live streams in one State, shared by the host and
 * the streams it built, so a stream can outlive its host. A build wraps the callbacks in a Live
 * record, lists a raw pointer to it in State and gives the caller a FakeStream that owns it.
 * play() marks the record as playing, and dropping the stream takes the pointer out again. Driver
 * methods such as capture() find a record by id and run its callback on the calling thread before
 * they return.
 */
#include "fake/fake_audio_host.h"

#include <pthread.h>

#include <algorithm>

namespace platform::fake {

// One of capture and playback is set, according to direction; the other stays null. playing starts
// false, so a new stream gets no data until play().
struct FakeAudioHost::Live {
  Direction direction;
  std::string id;  // device id, or "app:<index>" for an application capture
  StreamConfig config;
  CaptureData capture;
  PlaybackData playback;
  StreamErrorFn on_error;
  bool playing = false;
};

struct FakeAudioHost::State {
  // Recursive because drivers hold it while a callback runs: a callback that reaches a host method
  // on the same thread re-enters it instead of deadlocking.
  mutable std::recursive_mutex mutex;
  std::vector<Device> devices;
  // Ids only, not checked against devices, so a default may name a device that is not in the list.
  std::optional<std::string> default_in, default_out;
  bool enumeration_fails = false;
  // Indexed by slot(): 0 for capture, 1 for playback. A stored error makes every matching call
  // fail until the switch is set to nullopt.
  std::optional<PlatformError> build_fail[2], play_fail[2];
  std::size_t builds[2] = {0, 0};
  std::vector<ApplicationStream> apps;
  std::vector<std::string> build_threads;
  // Not owned, in build order. Each pointer stays valid because the owning FakeStream removes it
  // before freeing the record.
  std::vector<Live*> live;
};

namespace {

int slot(Direction d) { return d == Direction::Capture ? 0 : 1; }

class FakeStream final : public AudioStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioHost::State> state, std::unique_ptr<FakeAudioHost::Live> live)
      : state_(std::move(state)), live_(std::move(live)) {}
  ~FakeStream() override;
  tl::expected<void, PlatformError> play() override;
  StreamConfig config() const override { return live_->config; }

 private:
  // Declared before live_ so it is destroyed after it; the stream's share keeps the mutex alive
  // while the destructor uses it.
  std::shared_ptr<FakeAudioHost::State> state_;
  std::unique_ptr<FakeAudioHost::Live> live_;
};

}  // namespace

FakeAudioHost::FakeAudioHost() : state_(std::make_shared<State>()) {}

void FakeAudioHost::add_device(AudioDevice device, StreamConfig config) {
  std::lock_guard lock(state_->mutex);
  state_->devices.push_back(Device{std::move(device), config});
}

// The device is still listed and can still be built on; only default_config() returns the stored
// error.
void FakeAudioHost::add_device_without_config(AudioDevice device, PlatformError error) {
  std::lock_guard lock(state_->mutex);
  state_->devices.push_back(Device{std::move(device), tl::unexpected(std::move(error))});
}

// Removes the id in both directions and clears a default that named it. Live streams on the device
// stay as they are; a test that wants them to break calls fail_stream() too.
void FakeAudioHost::remove_device(const std::string& id) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->devices, [&](const Device& d) { return d.device.id == id; });
  if (state_->default_in == id) state_->default_in.reset();
  if (state_->default_out == id) state_->default_out.reset();
}

void FakeAudioHost::set_default(Direction direction, std::optional<std::string> id) {
  std::lock_guard lock(state_->mutex);
  (direction == Direction::Capture ? state_->default_in : state_->default_out) = std::move(id);
}

void FakeAudioHost::fail_enumeration(bool fail) {
  std::lock_guard lock(state_->mutex);
  // Affects devices() only; default_device() and default_config() keep answering.
  state_->enumeration_fails = fail;
}

void FakeAudioHost::fail_builds(Direction direction, std::optional<PlatformError> error) {
  std::lock_guard lock(state_->mutex);
  state_->build_fail[slot(direction)] = std::move(error);
}

void FakeAudioHost::fail_play(Direction direction, std::optional<PlatformError> error) {
  std::lock_guard lock(state_->mutex);
  state_->play_fail[slot(direction)] = std::move(error);
}

void FakeAudioHost::set_application_streams(std::vector<ApplicationStream> streams) {
  std::lock_guard lock(state_->mutex);
  state_->apps = std::move(streams);
}

std::vector<std::string> FakeAudioHost::live_streams(Direction direction) const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> out;
  // rfind with position 0 tests for a prefix, so "app:7" is left out while a device id that merely
  // contains "app:" later on is kept.
  for (const Live* l : state_->live)
    if (l->direction == direction && l->id.rfind("app:", 0) != 0) out.push_back(l->id);
  return out;
}

std::size_t FakeAudioHost::builds(Direction direction) const {
  std::lock_guard lock(state_->mutex);
  return state_->builds[slot(direction)];
}

std::vector<std::string> FakeAudioHost::build_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->build_threads;
}

bool FakeAudioHost::playing(Direction direction, const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  // If several streams share direction and id, the one built first answers. The drivers below
  // search in the same order, though capture() and playback() pass over paused ones.
  for (const Live* l : state_->live)
    if (l->direction == direction && l->id == id) return l->playing;
  return false;
}

// A paused stream counts as no match and gives false. The lock is held through the callback, so
// another thread dropping the stream waits until it returns.
bool FakeAudioHost::capture(const std::string& id, const void* data, std::size_t samples) {
  std::lock_guard lock(state_->mutex);
  for (Live* l : state_->live)
    if (l->direction == Direction::Capture && l->id == id && l->playing) {
      l->capture(data, samples);
      return true;
    }
  return false;
}

bool FakeAudioHost::playback(const std::string& id, void* data, std::size_t samples) {
  std::lock_guard lock(state_->mutex);
  for (Live* l : state_->live)
    if (l->direction == Direction::Playback && l->id == id && l->playing) {
      l->playback(data, samples);
      return true;
    }
  return false;
}

// Works on a paused stream too, and returns true even when no error callback was given. The stream
// stays listed and its playing flag does not change.
bool FakeAudioHost::fail_stream(Direction direction, const std::string& id, const std::string& text) {
  std::lock_guard lock(state_->mutex);
  for (Live* l : state_->live)
    if (l->direction == direction && l->id == id) {
      if (l->on_error) l->on_error(text);
      return true;
    }
  return false;
}

bool FakeAudioHost::capture_application(std::uint32_t index, const void* data, std::size_t samples) {
  return capture("app:" + std::to_string(index), data, samples);
}

bool FakeAudioHost::end_application(std::uint32_t index) {
  // The empty text is how the AudioHost interface reports that an application stream ended, as
  // opposed to a failure.
  return fail_stream(Direction::Capture, "app:" + std::to_string(index), "");
}

tl::expected<std::vector<AudioDevice>, PlatformError> FakeAudioHost::devices(Direction direction) {
  std::lock_guard lock(state_->mutex);
  if (state_->enumeration_fails) return tl::unexpected(PlatformError{PlatformError::Code::AudioServer, "перечисление"});
  std::vector<AudioDevice> out;
  for (const auto& d : state_->devices)
    if (d.device.direction == direction) out.push_back(d.device);
  return out;
}

// Gives an empty optional, not an error, when no default is set or when its id matches no device
// of this direction.
tl::expected<std::optional<AudioDevice>, PlatformError> FakeAudioHost::default_device(Direction direction) {
  std::lock_guard lock(state_->mutex);
  const auto& id = direction == Direction::Capture ? state_->default_in : state_->default_out;
  if (!id) return std::optional<AudioDevice>();
  for (const auto& d : state_->devices)
    if (d.device.direction == direction && d.device.id == *id) return std::optional<AudioDevice>(d.device);
  return std::optional<AudioDevice>();
}

tl::expected<StreamConfig, PlatformError> FakeAudioHost::default_config(const AudioDevice& device) {
  std::lock_guard lock(state_->mutex);
  for (const auto& d : state_->devices)
    if (d.device.direction == device.direction && d.device.id == device.id) return d.config;
  return tl::unexpected(PlatformError{PlatformError::Code::AudioDevice, "нет устройства " + device.id});
}

namespace {

// Shared by all three build methods. It does not look at the device list or the application list,
// so a stream can be built on an id that neither contains.
tl::expected<std::unique_ptr<AudioStream>, PlatformError> build(const std::shared_ptr<FakeAudioHost::State>& s,
                                                                std::unique_ptr<FakeAudioHost::Live> live) {
  std::lock_guard lock(s->mutex);
  const int k = slot(live->direction);
  // Recorded before the failure switch is checked, so failed attempts count as builds as well.
  // Application captures are left out of both the count and the thread names.
  if (live->id.rfind("app:", 0) != 0) {
    ++s->builds[k];
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    s->build_threads.emplace_back(name);
  }
  if (s->build_fail[k]) return tl::unexpected(*s->build_fail[k]);
  // Moving the unique_ptr into the FakeStream does not move the record, so the pointer listed here
  // remains correct.
  s->live.push_back(live.get());
  return std::unique_ptr<AudioStream>(std::make_unique<FakeStream>(s, std::move(live)));
}

// Taking the mutex waits for a driver on another thread to finish its callback; after the erase no
// driver can find the record, which is freed once this body ends.
FakeStream::~FakeStream() {
  std::lock_guard lock(state_->mutex);
  std::erase(state_->live, live_.get());
}

tl::expected<void, PlatformError> FakeStream::play() {
  std::lock_guard lock(state_->mutex);
  // The switch covers device streams only; an application capture starts regardless. On failure
  // playing keeps its former value.
  if (const auto& f = state_->play_fail[slot(live_->direction)]; f && live_->id.rfind("app:", 0) != 0)
    return tl::unexpected(*f);
  live_->playing = true;
  return {};
}

}  // namespace

tl::expected<std::unique_ptr<AudioStream>, PlatformError> FakeAudioHost::build_capture_stream(
    const AudioDevice& device, const StreamConfig& config, CaptureData on_data, StreamErrorFn on_error) {
  return build(state_, std::make_unique<Live>(Live{Direction::Capture, device.id, config, std::move(on_data), nullptr,
                                                   std::move(on_error)}));
}

tl::expected<std::unique_ptr<AudioStream>, PlatformError> FakeAudioHost::build_playback_stream(
    const AudioDevice& device, const StreamConfig& config, PlaybackData on_data, StreamErrorFn on_error) {
  return build(state_, std::make_unique<Live>(Live{Direction::Playback, device.id, config, nullptr, std::move(on_data),
                                                   std::move(on_error)}));
}

tl::expected<std::vector<ApplicationStream>, PlatformError> FakeAudioHost::application_streams() {
  std::lock_guard lock(state_->mutex);
  return state_->apps;
}

tl::expected<std::unique_ptr<AudioStream>, PlatformError> FakeAudioHost::build_application_capture(
    std::uint32_t stream_index, const StreamConfig& config, CaptureData on_data, StreamErrorFn on_error) {
  // This id must be formed exactly as in capture_application() and end_application(), which find
  // the stream by it: index 7 becomes "app:7".
  return build(state_, std::make_unique<Live>(Live{Direction::Capture, "app:" + std::to_string(stream_index), config,
                                                   std::move(on_data), nullptr, std::move(on_error)}));
}

}  // namespace platform::fake
