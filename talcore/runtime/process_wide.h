#pragma once
// The one registry of process-wide values: the state that something with no
// owner to hand must reach (an OS callback without a context pointer, a log
// throttle, a cache of what failed once in this run). Any thread may call
// process_wide<T>(); only a test calls reset_process_wide(), while no other
// thread of it touches such a value.
//
// Each value is its own type (a struct of the module that owns it), so two
// modules never share a slot by sharing a type such as std::atomic<bool>.

#include <memory>
#include <type_traits>

namespace runtime {

namespace detail {
// Adds a value to the registry; `reset` puts it back as it was new.
void register_process_wide(void* value, void (*reset)(void*));
}  // namespace detail

// The process's one T, made on first use. Never destroyed: threads that
// outlive main (a detached history write, the curl engine) may still reach
// it. Its address never changes, a reset included, so a pointer kept to it
// stays good.
template <class T>
T& process_wide() {
  static_assert(std::is_class_v<T>, "a process-wide value is a struct of its own, not a shared type");
  static_assert(std::is_default_constructible_v<T>, "a process-wide value starts as a default-made T");
  // Only the registry's handle to the value: the value itself is reset
  // through the registry.
  static T* const value = [] {
    T* v = new T();
    detail::register_process_wide(v, [](void* p) {
      T* t = static_cast<T*>(p);
      std::destroy_at(t);
      std::construct_at(t);
    });
    return v;
  }();
  return *value;
}

// Tests: every process-wide value made so far is destroyed and made anew in
// place, newest first. Call only while no other thread uses one.
void reset_process_wide();

}  // namespace runtime
