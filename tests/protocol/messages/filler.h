#pragma once
// Fills any wire value with non-default content, field by field, so that a
// round trip exercises every field of every message.

#include <string>
#include <type_traits>
#include <utility>

#include "messages/codec.h"

namespace testfill {

template <class T>
void fill(T& v, unsigned seed);

template <class V, std::size_t... I>
void fill_std_variant(V& v, unsigned seed, std::index_sequence<I...>) {
  const std::size_t want = seed % sizeof...(I);
  // A fold of calls that return nothing: a fold of values that are thrown
  // away makes clang warn once per alternative of every instantiation.
  auto fill_if = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (J == want) fill(v.template emplace<J>(), seed);
  };
  (fill_if(std::integral_constant<std::size_t, I>{}), ...);
}

template <class T>
void fill(T& v, unsigned seed) {
  using namespace messages;
  if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    v = static_cast<std::uint8_t>(0xA5 ^ seed);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    v = static_cast<std::uint16_t>(1000 + seed);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    v = 70'000 + seed;
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    v = 5'000'000'000ull + seed;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v = "Привет 🙂 " + std::to_string(seed);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    v = Bytes{0x00, 0xFF, 0x80, static_cast<std::uint8_t>(seed)};
  } else if constexpr (is_std_array<T>::value) {
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  } else if constexpr (is_std_vector<T>::value) {
    v.resize(2);
    fill(v[0], seed + 1);
    fill(v[1], seed + 2);
  } else if constexpr (is_std_optional<T>::value) {
    fill(v.emplace(), seed + 3);
  } else if constexpr (is_std_tuple<T>::value) {
    std::apply([&](auto&... e) { (fill(e, seed + 5), ...); }, v);
  } else if constexpr (WireEnum<T>) {
    v = static_cast<T>(EnumInfo<T>::names.size() - 1);
  } else if constexpr (is_std_variant<T>::value) {
    fill_std_variant(v, seed, std::make_index_sequence<std::variant_size_v<T>>{});
  } else if constexpr (WireRecord<T>) {
    unsigned k = 0;
    T::wire_each(v, [&](std::string_view, auto& m) {
      fill(m, seed + 11 * ++k);
      return true;
    });
  } else {
    static_assert(always_false<T>, "no filler for this type");
  }
}

}  // namespace testfill
