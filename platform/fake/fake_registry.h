#pragma once
// An in-memory Internet Settings key for tests: values with their registry
// types, switches that make the key unopenable or a value unwritable, and a
// record of every announced change. Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "registry.h"

namespace platform::fake {

class FakeRegistry final : public Registry {
 public:
  FakeRegistry();

  tl::expected<std::unique_ptr<RegistryKey>, PlatformError> open_internet_settings() override;
  void internet_set_option(InternetOption option) override;

  // Test controls and views.
  void set_key_missing(bool missing);
  void put_raw(const std::string& name, RegValue value);
  void put_string(const std::string& name, std::string_view utf8) { put_raw(name, {kRegSz, utf16le_with_nul(utf8)}); }
  void put_dword(const std::string& name, std::uint32_t v);
  void fail_writes_to(const std::string& name);
  std::optional<RegValue> raw(const std::string& name) const;
  std::map<std::string, RegValue> values() const;
  std::vector<InternetOption> notifications() const;
  // Successful set and delete calls so far.
  int writes() const;

  struct State {
    mutable std::mutex mutex;
    bool key_missing = false;
    std::map<std::string, RegValue> values;
    std::set<std::string> failing;
    std::vector<InternetOption> notifications;
    int writes = 0;
  };

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform::fake
