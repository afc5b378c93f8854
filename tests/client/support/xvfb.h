#pragma once
// An Xvfb server of the test's own: a free display number (checked against
// the X lock files, confirmed by Xvfb itself through -displayfd), ready when
// start() returns, stopped by its own PID (never by name) when destroyed.
// Windows opened under it render through Mesa's software OpenGL.

#include <sys/types.h>

#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace testui {

class Xvfb {
 public:
  // `extra_args` go to Xvfb after the standard ones (e.g. "-extension",
  // "MIT-SHM" to run without shared-memory images).
  static tl::expected<std::unique_ptr<Xvfb>, std::string> start(int width = 1280, int height = 800,
                                                                std::vector<std::string> extra_args = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  int display() const { return display_; }
  std::string display_name() const { return ":" + std::to_string(display_); }
  pid_t pid() const { return pid_; }
  // "DISPLAY=:N", for a child's environment.
  std::string env() const { return "DISPLAY=" + display_name(); }

 private:
  Xvfb(pid_t pid, int display) : pid_(pid), display_(display) {}
  pid_t pid_;
  int display_;
};

}  // namespace testui
