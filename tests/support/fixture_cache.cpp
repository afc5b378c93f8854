/*
 * Keeps finished test fixtures in folders named after the fixture and a hash of its recipe, so a
 * changed recipe gets a new folder. A missing one is made under a name holding the process id and
 * then renamed into place; an empty path tells the caller it failed.
 */
#include "fixture_cache.h"

#include <cstdlib>
#include <functional>
#include <system_error>

#include <unistd.h>

namespace tal_test {

std::filesystem::path cached_fixture(const std::string& name, const std::string& recipe,
                                     const std::function<bool(const std::filesystem::path&)>& make) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path base;
  if (const char* bin = std::getenv("TAL_BINARY_DIR"); bin && *bin) {
    base = fs::path(bin) / "test-fixtures";
  } else {
    base = fs::temp_directory_path(ec) / ("tal-fixtures-" + std::to_string(::getpid()));
  }
  const fs::path target = base / (name + "-" + std::to_string(std::hash<std::string>{}(recipe)));
  if (fs::is_directory(target, ec)) return target;
  fs::create_directories(base, ec);
  const fs::path fresh = base / (name + ".making-" + std::to_string(::getpid()));
  fs::remove_all(fresh, ec);
  fs::create_directories(fresh, ec);
  if (ec || !make(fresh)) {
    fs::remove_all(fresh, ec);
    return {};
  }
  fs::rename(fresh, target, ec);
  if (ec) fs::remove_all(fresh, ec);  // another process's fixture is in place
  // Looks at the folder and not at the rename's error, since losing the race still leaves a usable
  // fixture.
  return fs::is_directory(target, ec) ? target : fs::path{};
}

}  // namespace tal_test
