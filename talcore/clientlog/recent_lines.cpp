/*
 * Keeps a bounded queue of text lines behind one mutex, and offers it to the process through free
 * functions working on a single shared instance.
 */
#include "clientlog/recent_lines.h"

#include <iterator>

#include "runtime/process_wide.h"

namespace clientlog {

void RecentLines::push(std::string line) {
  std::lock_guard lock(mutex_);
  while (lines_.size() >= kCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> RecentLines::take() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out(std::make_move_iterator(lines_.begin()), std::make_move_iterator(lines_.end()));
  // Moving the strings out leaves their elements in the deque, so they must still be removed.
  lines_.clear();
  return out;
}

namespace {
struct ProcessRing {
  RecentLines ring;
};
RecentLines& process_ring() { return runtime::process_wide<ProcessRing>().ring; }
}  // namespace

void push_recent(std::string line) { process_ring().push(std::move(line)); }

std::vector<std::string> take_recent() { return process_ring().take(); }

}  // namespace clientlog
