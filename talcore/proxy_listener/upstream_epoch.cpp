#include "proxy_listener/upstream_epoch.h"

namespace proxy_listener {

UpstreamEpoch::Subscription::~Subscription() {
  std::lock_guard lock(cell_.mutex_);
  cell_.wakers_.erase(id_);
}

bool UpstreamEpoch::Subscription::changed() const { return cell_.value_.load() != seen_; }

void UpstreamEpoch::Subscription::set_waker(std::function<void()> waker) {
  std::lock_guard lock(cell_.mutex_);
  if (waker) {
    cell_.wakers_[id_] = std::move(waker);
  } else {
    cell_.wakers_.erase(id_);
  }
}

void UpstreamEpoch::raise() {
  std::lock_guard lock(mutex_);
  value_.fetch_add(1);
  for (auto& [id, waker] : wakers_) waker();
}

std::unique_ptr<UpstreamEpoch::Subscription> UpstreamEpoch::subscribe() {
  std::lock_guard lock(mutex_);
  return std::unique_ptr<Subscription>(new Subscription(*this, next_id_++, value_.load()));
}

}  // namespace proxy_listener
