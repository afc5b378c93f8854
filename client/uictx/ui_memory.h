#pragma once
// UiMemory: the typed key-value store of values that outlive one frame but
// belong to no model object (copy toast, board tab, tile sizes...). One
// store is shared by every window of the process; nothing is saved to disk.
//
// An entry is addressed by the id of its key (a string, or a string and a
// 64-bit sender id) *and* the value type: the same key under two types is two
// entries, and a read with another type finds nothing.
//
// Thread contract: GUI thread in practice; every operation takes the store's
// reader-writer lock for itself only (reads shared, writes exclusive), and
// write() runs several changes under one exclusive lock.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <typeindex>
#include <utility>

namespace uictx {

using MemoryId = std::uint64_t;

// Stable ids (FNV-1a 64 over the key's UTF-8 bytes; the pair form folds the
// sender id's eight bytes in after the string).
MemoryId memory_id(std::string_view key);
MemoryId memory_id(std::string_view key, std::uint64_t sender);

// Value types with the same representation but another meaning get their own
// type so that they stay separate entries.
struct Offset2 {
  float x = 0, y = 0;
  friend bool operator==(const Offset2&, const Offset2&) = default;
};
struct ScreenPos2 {
  float x = 0, y = 0;
  friend bool operator==(const ScreenPos2&, const ScreenPos2&) = default;
};
// An index into a list; all ones means none.
struct ListIndex {
  std::size_t value = static_cast<std::size_t>(-1);
  bool none() const { return value == static_cast<std::size_t>(-1); }
  friend bool operator==(const ListIndex&, const ListIndex&) = default;
};

class UiMemory {
 public:
  // Access within one lock (see write()).
  class Writer {
   public:
    template <class T>
    void set(MemoryId id, T value) {
      m_.entries_[{id, std::type_index(typeid(T))}] = std::any(std::move(value));
    }
    template <class T>
    void remove(MemoryId id) {
      m_.entries_.erase({id, std::type_index(typeid(T))});
    }
    template <class T>
    std::optional<T> get(MemoryId id) const {
      return m_.get_unlocked<T>(id);
    }

   private:
    friend class UiMemory;
    explicit Writer(UiMemory& m) : m_(m) {}
    UiMemory& m_;
  };

  template <class T>
  std::optional<T> get(MemoryId id) const {
    std::shared_lock lock(mutex_);
    return get_unlocked<T>(id);
  }
  template <class T>
  std::optional<T> get(std::string_view key) const {
    return get<T>(memory_id(key));
  }
  template <class T>
  void set(MemoryId id, T value) {
    write([&](Writer& w) { w.set<T>(id, std::move(value)); });
  }
  template <class T>
  void set(std::string_view key, T value) {
    set<T>(memory_id(key), std::move(value));
  }
  template <class T>
  void remove(MemoryId id) {
    write([&](Writer& w) { w.remove<T>(id); });
  }
  template <class T>
  void remove(std::string_view key) {
    remove<T>(memory_id(key));
  }

  // Several reads and writes under one exclusive lock. The body must not call
  // back into this store (the lock is not recursive).
  template <class F>
  decltype(auto) write(F&& body) {
    std::unique_lock lock(mutex_);
    Writer w(*this);
    return body(w);
  }

  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
  }

 private:
  template <class T>
  std::optional<T> get_unlocked(MemoryId id) const {
    auto it = entries_.find({id, std::type_index(typeid(T))});
    if (it == entries_.end()) return std::nullopt;
    return std::any_cast<T>(it->second);
  }

  mutable std::shared_mutex mutex_;
  std::map<std::pair<MemoryId, std::type_index>, std::any> entries_;
};

}  // namespace uictx
