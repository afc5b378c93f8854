/*
 * Keeps registry values in a map inside a state object that the registry and the keys it opens
 * share through a shared_ptr. Code under test goes through a key, whose writes can be refused and
 * are counted; the test's own calls reach the same map directly. Every access holds the state's
 * mutex, and the views return copies, so a caller can inspect them while other threads go on
 * writing.
 */
#include "fake/fake_registry.h"

#include <fmt/format.h>

#include "platform_texts.h"

namespace platform::fake {
namespace {

// Holds no values of its own, so keys opened separately see each other's writes at once, and a key
// stays usable after its registry is destroyed.
class FakeKey final : public RegistryKey {
 public:
  explicit FakeKey(std::shared_ptr<FakeRegistry::State> st) : st_(std::move(st)) {}

  tl::expected<RegValue, PlatformError> query_value(std::string_view name) override {
    std::lock_guard lock(st_->mutex);
    auto it = st_->values.find(std::string(name));
    if (it == st_->values.end())
      return tl::unexpected(PlatformError{PlatformError::Code::RegValueMissing,
                                          fmt::format(fmt::runtime(texts::kRegValueMissing), name)});
    // The type is checked on reading, not on storing, so put_raw() can plant a value that makes
    // this branch fail; raw() still returns it.
    if (it->second.type >= kRegTypeLimit)
      return tl::unexpected(
          PlatformError{PlatformError::Code::RegInvalidData, fmt::format(fmt::runtime(texts::kRegInvalidData), name)});
    return it->second;
  }
  tl::expected<void, PlatformError> set_string(std::string_view name, std::string_view utf8) override {
    return put(name, RegValue{kRegSz, utf16le_with_nul(utf8)});
  }
  tl::expected<void, PlatformError> set_dword(std::string_view name, std::uint32_t v) override {
    // Stored lowest byte first: 0x01020304 becomes 04 03 02 01.
    return put(name, RegValue{kRegDword, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}});
  }
  tl::expected<void, PlatformError> delete_value(std::string_view name) override {
    std::lock_guard lock(st_->mutex);
    // Deleting an absent name is an error and does not count as a write.
    if (st_->values.erase(std::string(name)) == 0)
      return tl::unexpected(PlatformError{PlatformError::Code::RegValueMissing,
                                          fmt::format(fmt::runtime(texts::kRegValueMissing), name)});
    ++st_->writes;
    return {};
  }

 private:
  tl::expected<void, PlatformError> put(std::string_view name, RegValue v) {
    std::lock_guard lock(st_->mutex);
    // Tested before the map is touched, so a refused write keeps the old value and the counter.
    if (st_->failing.count(std::string(name)))
      return tl::unexpected(PlatformError{PlatformError::Code::RegIo, fmt::format(fmt::runtime(texts::kRegIo), name)});
    st_->values[std::string(name)] = std::move(v);
    ++st_->writes;
    return {};
  }
  std::shared_ptr<FakeRegistry::State> st_;
};

}  // namespace

FakeRegistry::FakeRegistry() : state_(std::make_shared<State>()) {}

tl::expected<std::unique_ptr<RegistryKey>, PlatformError> FakeRegistry::open_internet_settings() {
  std::lock_guard lock(state_->mutex);
  // Checked at opening: a key handed out earlier keeps working after the switch is set.
  if (state_->key_missing)
    return tl::unexpected(PlatformError{PlatformError::Code::RegKeyMissing,
                                        fmt::format(fmt::runtime(texts::kRegKeyMissing), "Internet Settings")});
  return std::unique_ptr<RegistryKey>(new FakeKey(state_));
}

void FakeRegistry::internet_set_option(InternetOption option) {
  std::lock_guard lock(state_->mutex);
  state_->notifications.push_back(option);
}

void FakeRegistry::set_key_missing(bool missing) {
  std::lock_guard lock(state_->mutex);
  state_->key_missing = missing;
}

// Skips the refused names and the write counter, so a test's setup does not show up in writes().
void FakeRegistry::put_raw(const std::string& name, RegValue value) {
  std::lock_guard lock(state_->mutex);
  state_->values[name] = std::move(value);
}

void FakeRegistry::put_dword(const std::string& name, std::uint32_t v) {
  put_raw(name, RegValue{kRegDword, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                     static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}});
}

void FakeRegistry::fail_writes_to(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->failing.insert(name);
}

std::optional<RegValue> FakeRegistry::raw(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->values.find(name);
  if (it == state_->values.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, RegValue> FakeRegistry::values() const {
  std::lock_guard lock(state_->mutex);
  return state_->values;
}

std::vector<InternetOption> FakeRegistry::notifications() const {
  std::lock_guard lock(state_->mutex);
  return state_->notifications;
}

int FakeRegistry::writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->writes;
}

}  // namespace platform::fake
