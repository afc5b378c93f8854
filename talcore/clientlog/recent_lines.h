#pragma once
// The ring of the last ten diagnostic lines that the voice mixer and the
// media receiver push and the session loop drains on its keepalive tick to
// send as Feedback. Thread-safe; push and take hold a short lock (not for
// real-time callbacks).

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace clientlog {

class RecentLines {
 public:
  static constexpr std::size_t kCapacity = 10;

  // Appends `line`, dropping the oldest when ten are held.
  void push(std::string line);
  // All lines, oldest first; the ring is empty afterwards.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::deque<std::string> lines_;
};

// The process-wide ring.
void push_recent(std::string line);
std::vector<std::string> take_recent();

}  // namespace clientlog
