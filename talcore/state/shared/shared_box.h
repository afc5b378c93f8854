#pragma once
// SharedBox<T>: a reference-counted box with copy on write, for the large
// collections of State that a snapshot holds without copying.
//
// Contract: every holder reads the contents freely; only the writer that
// holds the State lock calls make_mut(). New holders appear only under that
// lock (State::snapshot copies the box there), so when make_mut() sees one
// holder, nobody else can start reading; holders that let go meanwhile only
// make the count smaller. The acquire load in make_mut() pairs with the
// release in a holder's decrement, so a snapshot's last reads of the old
// contents happen before the writer changes them in place.

#include <atomic>
#include <cassert>
#include <cstddef>
#include <utility>

namespace state {

template <class T>
class SharedBox {
 public:
  SharedBox() : box_(new Box()) {}
  explicit SharedBox(T value) : box_(new Box(std::move(value))) {}
  SharedBox(const SharedBox& other) noexcept : box_(other.box_) { retain(); }
  SharedBox(SharedBox&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  SharedBox& operator=(SharedBox other) noexcept {
    std::swap(box_, other.box_);
    return *this;
  }
  ~SharedBox() { release(); }

  const T& operator*() const noexcept { return get(); }
  const T* operator->() const noexcept { return &get(); }
  const T& get() const noexcept {
    assert(box_ && "SharedBox used after it was moved from");
    return box_->value;
  }

  // The contents for changing: in place when this is the only holder, else
  // in a private copy that this holder then owns alone (the other holders
  // keep the old contents unchanged). Caller holds the State lock.
  T& make_mut() {
    if (!box_) {
      box_ = new Box();
    } else if (box_->refs.load(std::memory_order_acquire) != 1) {
      SharedBox fresh{T(box_->value)};
      std::swap(box_, fresh.box_);
    }
    return box_->value;
  }

  // True when both hold the very same box (no copy was made in between).
  bool same_box(const SharedBox& other) const noexcept { return box_ == other.box_; }
  // Number of holders; exact only while the State lock is held.
  std::size_t holders() const noexcept { return box_ ? box_->refs.load(std::memory_order_acquire) : 0; }

 private:
  struct Box {
    Box() = default;
    explicit Box(T v) : value(std::move(v)) {}
    std::atomic<std::size_t> refs{1};
    T value;
  };

  void retain() noexcept {
    if (box_) box_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (box_ && box_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box_;
    box_ = nullptr;
  }

  Box* box_;
};

}  // namespace state
