#pragma once
// Every test process gets a home of its own: HOME, the XDG data, config,
// state and runtime folders point into a fresh folder under the temporary
// directory, so nothing a test (or a program it starts) writes lands in the
// real ~/.config/TALVORIN or ~/.local/share/TALVORIN (nor, with GSettings on
// GIO's keyfile backend, in the desktop's settings), and no two tests share
// a settings file, a device key or a single-instance lock. XDG_CACHE_HOME is
// shared by the tests of one build folder (shader and font caches only).

#include <filesystem>

namespace tal_test {

class IsolatedHome {
 public:
  // Creates the folder and sets the environment; on failure it says so on
  // stderr and the process ends with 1 (a test run in the real home would
  // be worse than no run).
  IsolatedHome();
  ~IsolatedHome();
  IsolatedHome(const IsolatedHome&) = delete;
  IsolatedHome& operator=(const IsolatedHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  // Removes the folder now (for mains that end with _Exit).
  void remove();

 private:
  std::filesystem::path root_;
};

}  // namespace tal_test
