#pragma once
// A tagged union with flat, per-alternative operation tables.
//
// Why not std::variant: with 136 alternatives, libstdc++'s recursive storage
// and visitation tables made every translation unit that copies or moves a
// ControlMsg take 20-30 s to compile (GCC 12 and clang 14 alike). Here each
// operation is one function-pointer table built by a pack expansion, so the
// cost grows linearly with the number of alternatives.
//
// Not thread-safe beyond what its alternatives are: a value is owned by one
// task at a time and moved whole between tasks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace messages {

template <class... Ts>
class FlatVariant {
  static_assert(sizeof...(Ts) > 0);
  using First = std::tuple_element_t<0, std::tuple<Ts...>>;

  // The first alternative that is T; sizeof...(Ts) when none is. A loop
  // over a table rather than a comma fold: clang warns, once per
  // alternative of every instantiation, that a fold's discarded operands
  // have no effect.
  template <class T, std::size_t... I>
  static constexpr std::size_t find_index(std::index_sequence<I...>) {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (same[i]) return i;
    return sizeof...(Ts);
  }

 public:
  static constexpr std::size_t alternatives = sizeof...(Ts);
  template <std::size_t I>
  using alternative_t = std::tuple_element_t<I, std::tuple<Ts...>>;
  template <class T>
  static constexpr std::size_t index_of = find_index<T>(std::index_sequence_for<Ts...>{});
  template <class T>
  static constexpr bool is_alternative = index_of<T> < sizeof...(Ts);

  FlatVariant() noexcept(std::is_nothrow_default_constructible_v<First>) : index_(0) {
    ::new (buf_) First();
  }
  template <class T, class D = std::decay_t<T>>
    requires(is_alternative<D>)
  FlatVariant(T&& v) : index_(static_cast<std::uint32_t>(index_of<D>)) {  // NOLINT: implicit by design
    ::new (buf_) D(std::forward<T>(v));
  }
  FlatVariant(const FlatVariant& o) : index_(o.index_) { ops()[index_].copy(buf_, o.buf_); }
  FlatVariant(FlatVariant&& o) noexcept : index_(o.index_) { ops()[index_].move(buf_, o.buf_); }
  FlatVariant& operator=(const FlatVariant& o) {
    if (this != &o) {
      FlatVariant tmp(o);
      *this = std::move(tmp);
    }
    return *this;
  }
  FlatVariant& operator=(FlatVariant&& o) noexcept {
    if (this != &o) {
      ops()[index_].destroy(buf_);
      index_ = o.index_;
      ops()[index_].move(buf_, o.buf_);
    }
    return *this;
  }
  template <class T, class D = std::decay_t<T>>
    requires(is_alternative<D>)
  FlatVariant& operator=(T&& v) {
    emplace<D>(std::forward<T>(v));
    return *this;
  }
  ~FlatVariant() { ops()[index_].destroy(buf_); }

  std::size_t index() const noexcept { return index_; }

  template <class T>
  bool holds() const noexcept {
    return index_ == index_of<T>;
  }
  template <class T>
  T* get_if() noexcept {
    return holds<T>() ? std::launder(reinterpret_cast<T*>(buf_)) : nullptr;
  }
  template <class T>
  const T* get_if() const noexcept {
    return holds<T>() ? std::launder(reinterpret_cast<const T*>(buf_)) : nullptr;
  }
  // Precondition: holds<T>().
  template <class T>
  T& as() noexcept {
    return *std::launder(reinterpret_cast<T*>(buf_));
  }
  template <class T>
  const T& as() const noexcept {
    return *std::launder(reinterpret_cast<const T*>(buf_));
  }

  template <class T, class... A>
  T& emplace(A&&... args) {
    static_assert(is_alternative<T>);
    if constexpr (std::is_nothrow_constructible_v<T, A...>) {
      ops()[index_].destroy(buf_);
      T* p = ::new (buf_) T(std::forward<A>(args)...);
      index_ = static_cast<std::uint32_t>(index_of<T>);
      return *p;
    } else {
      // Build first, so a throwing constructor leaves the old value intact.
      static_assert(std::is_nothrow_move_constructible_v<T>);
      T tmp(std::forward<A>(args)...);
      ops()[index_].destroy(buf_);
      T* p = ::new (buf_) T(std::move(tmp));
      index_ = static_cast<std::uint32_t>(index_of<T>);
      return *p;
    }
  }
  template <std::size_t I>
  alternative_t<I>& emplace_index() {
    return emplace<alternative_t<I>>();
  }

  // Calls f with the held alternative; every call must return the same type.
  template <class F>
  decltype(auto) visit(F&& f) {
    using R = std::invoke_result_t<F&, First&>;
    using Fn = R (*)(F&, unsigned char*);
    static constexpr Fn table[] = {+[](F& g, unsigned char* p) -> R {
      return g(*std::launder(reinterpret_cast<Ts*>(p)));
    }...};
    return table[index_](f, buf_);
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    using R = std::invoke_result_t<F&, const First&>;
    using Fn = R (*)(F&, const unsigned char*);
    static constexpr Fn table[] = {+[](F& g, const unsigned char* p) -> R {
      return g(*std::launder(reinterpret_cast<const Ts*>(p)));
    }...};
    return table[index_](f, buf_);
  }

  friend bool operator==(const FlatVariant& a, const FlatVariant& b) {
    return a.index_ == b.index_ && ops()[a.index_].equal(a.buf_, b.buf_);
  }

 private:
  struct Ops {
    void (*destroy)(unsigned char*);
    void (*copy)(unsigned char*, const unsigned char*);
    void (*move)(unsigned char*, unsigned char*);
    bool (*equal)(const unsigned char*, const unsigned char*);
  };
  template <class T>
  static constexpr Ops ops_for() {
    return Ops{
        +[](unsigned char* p) { std::launder(reinterpret_cast<T*>(p))->~T(); },
        +[](unsigned char* d, const unsigned char* s) {
          ::new (d) T(*std::launder(reinterpret_cast<const T*>(s)));
        },
        +[](unsigned char* d, unsigned char* s) {
          ::new (d) T(std::move(*std::launder(reinterpret_cast<T*>(s))));
        },
        +[](const unsigned char* a, const unsigned char* b) {
          return *std::launder(reinterpret_cast<const T*>(a)) == *std::launder(reinterpret_cast<const T*>(b));
        },
    };
  }
  // Defined below, out of the class and not inline: a variant with many
  // alternatives declares it extern and instantiates it in one file (see
  // control_msg.h), so the copy, move, destruction and comparison of every
  // alternative are compiled once instead of in each file that passes a
  // value along.
  static const Ops* ops();

  static constexpr std::size_t kSize = std::max({sizeof(Ts)...});
  static constexpr std::size_t kAlign = std::max({alignof(Ts)...});
  alignas(kAlign) unsigned char buf_[kSize];
  std::uint32_t index_;
};

template <class... Ts>
const typename FlatVariant<Ts...>::Ops* FlatVariant<Ts...>::ops() {
  static constexpr Ops table[] = {ops_for<Ts>()...};
  return table;
}

template <class T>
struct is_flat_variant : std::false_type {};
template <class... T>
struct is_flat_variant<FlatVariant<T...>> : std::true_type {};

}  // namespace messages
