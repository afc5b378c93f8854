#pragma once
// One declaration per wire type drives its encoder, its decoder and its budget
// charges, so a field cannot be written in one order and read in another.
//
//   struct ReplyTo {
//     std::string nick;
//     std::string snippet;
//     TAL_WIRE(ReplyTo, nick, snippet)
//   };
//
// The list given to TAL_WIRE is the wire order. The C++ type of each member
// picks its kind: bool, u8 (raw byte), u16/u32/u64 (varints), std::string
// (text), Bytes (byte vector), std::array<u8, N> (fixed array), std::vector<T>
// (sequence), std::optional<T>, std::tuple<...>, an enum with EnumInfo (index),
// a std::variant (index then content), or another TAL_WIRE record.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "messages/flat_variant.h"
#include "messages/wire.h"

namespace messages {

// Plain enumerations: the index is the value. Specialise with the variant
// names in declaration order.
template <class E>
struct EnumInfo;

// Names of the alternatives of a std::variant wire type. By default the
// alternatives' own wire names; specialise where the protocol names the
// variants apart from their records.
template <class V>
struct VariantNames;

// ---------------------------------------------------------------- macros

#define TAL_WIRE_PP_CAT_(a, b) a##b
#define TAL_WIRE_PP_CAT(a, b) TAL_WIRE_PP_CAT_(a, b)
#define TAL_WIRE_PP_NARGS_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N
#define TAL_WIRE_PP_NARGS(...) \
  TAL_WIRE_PP_NARGS_(__VA_ARGS__, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
#define TAL_WIRE_F(T, f) fn(#f, self.f)
#define TAL_WIRE_E1(T, a) TAL_WIRE_F(T, a)
#define TAL_WIRE_E2(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E1(T, __VA_ARGS__)
#define TAL_WIRE_E3(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E2(T, __VA_ARGS__)
#define TAL_WIRE_E4(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E3(T, __VA_ARGS__)
#define TAL_WIRE_E5(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E4(T, __VA_ARGS__)
#define TAL_WIRE_E6(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E5(T, __VA_ARGS__)
#define TAL_WIRE_E7(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E6(T, __VA_ARGS__)
#define TAL_WIRE_E8(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E7(T, __VA_ARGS__)
#define TAL_WIRE_E9(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E8(T, __VA_ARGS__)
#define TAL_WIRE_E10(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E9(T, __VA_ARGS__)
#define TAL_WIRE_E11(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E10(T, __VA_ARGS__)
#define TAL_WIRE_E12(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E11(T, __VA_ARGS__)
#define TAL_WIRE_E13(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E12(T, __VA_ARGS__)
#define TAL_WIRE_E14(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E13(T, __VA_ARGS__)
#define TAL_WIRE_E15(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E14(T, __VA_ARGS__)
#define TAL_WIRE_E16(T, a, ...) TAL_WIRE_F(T, a) && TAL_WIRE_E15(T, __VA_ARGS__)

// A record or struct variant: its name and its fields in wire order.
// wire_each(self, fn) calls fn(name, member) for each field in order and stops
// at the first call that returns false; it is a template, so nothing is
// instantiated for a type until some codec or tool walks it.
#define TAL_WIRE(T, ...)                                                        \
  static constexpr std::string_view wire_name = #T;                             \
  template <class Self, class Fn>                                               \
  static bool wire_each(Self& self, Fn&& fn) {                                  \
    return TAL_WIRE_PP_CAT(TAL_WIRE_E, TAL_WIRE_PP_NARGS(__VA_ARGS__))(T, __VA_ARGS__); \
  }                                                                             \
  friend bool operator==(const T&, const T&) = default;

// A variant that carries nothing after its tag.
#define TAL_WIRE_UNIT(T)                              \
  static constexpr std::string_view wire_name = #T;   \
  template <class Self, class Fn>                     \
  static bool wire_each(Self&, Fn&&) {                \
    return true;                                      \
  }                                                   \
  friend bool operator==(const T&, const T&) = default;

// A variant whose content is one unnamed value (the field name is only ours).
#define TAL_WIRE_NEWTYPE(T, f)                  \
  static constexpr bool wire_newtype = true;    \
  TAL_WIRE(T, f)

// A record that the protocol treats as a tuple (shown as an array).
#define TAL_WIRE_TUPLE(T, ...)                \
  static constexpr bool wire_tuple = true;    \
  TAL_WIRE(T, __VA_ARGS__)

// ---------------------------------------------------------------- traits

template <class T>
concept WireRecord = requires { T::wire_name; } && !std::is_enum_v<T>;

template <class T>
concept WireEnum = std::is_enum_v<T> && requires { EnumInfo<T>::names; };

template <class T>
struct is_std_vector : std::false_type {};
template <class T>
struct is_std_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <std::size_t N>
struct is_std_array<std::array<std::uint8_t, N>> : std::true_type {};
template <class T>
struct is_std_tuple : std::false_type {};
template <class... T>
struct is_std_tuple<std::tuple<T...>> : std::true_type {};
template <class T>
struct is_std_variant : std::false_type {};
template <class... T>
struct is_std_variant<std::variant<T...>> : std::true_type {};

template <class T>
constexpr bool is_newtype() {
  if constexpr (requires { T::wire_newtype; }) return T::wire_newtype;
  return false;
}
template <class T>
constexpr bool is_tuple_record() {
  if constexpr (requires { T::wire_tuple; }) return T::wire_tuple;
  return false;
}

template <class... T>
struct VariantNames<std::variant<T...>> {
  static constexpr std::array<std::string_view, sizeof...(T)> names{T::wire_name...};
};

template <class... T>
struct VariantNames<FlatVariant<T...>> {
  static constexpr std::array<std::string_view, sizeof...(T)> names{T::wire_name...};
};

template <class V>
constexpr std::string_view variant_name(std::size_t i) {
  return VariantNames<V>::names[i];
}

template <class T>
inline constexpr bool always_false = false;

// ---------------------------------------------------------------- encode

template <class T>
void encode_value(WireWriter& w, const T& v);

template <class T>
void encode_record(WireWriter& w, const T& v) {
  T::wire_each(v, [&](std::string_view, const auto& m) {
    encode_value(w, m);
    return true;
  });
}

template <class T>
void encode_value(WireWriter& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.write_bool(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    w.write_u8(v);
  } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
                       std::is_same_v<T, std::uint64_t>) {
    w.write_varint(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.write_text(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    w.write_bytes(v);
  } else if constexpr (is_std_array<T>::value) {
    w.write_fixed(v);
  } else if constexpr (is_std_vector<T>::value) {
    w.write_seq_count(v.size());
    for (const auto& e : v) encode_value(w, e);
  } else if constexpr (is_std_optional<T>::value) {
    w.write_option_tag(v.has_value());
    if (v) encode_value(w, *v);
  } else if constexpr (is_std_tuple<T>::value) {
    std::apply([&](const auto&... e) { (encode_value(w, e), ...); }, v);
  } else if constexpr (WireEnum<T>) {
    w.write_enum_index(static_cast<std::uint32_t>(v));
  } else if constexpr (is_std_variant<T>::value) {
    w.write_enum_index(static_cast<std::uint32_t>(v.index()));
    std::visit([&](const auto& alt) { encode_value(w, alt); }, v);
  } else if constexpr (is_flat_variant<T>::value) {
    w.write_enum_index(static_cast<std::uint32_t>(v.index()));
    v.visit([&](const auto& alt) { encode_value(w, alt); });
  } else if constexpr (WireRecord<T>) {
    encode_record(w, v);
  } else {
    static_assert(always_false<T>, "type has no wire encoding");
  }
}

// ---------------------------------------------------------------- decode

template <class T>
bool decode_value(WireReader& r, T& v);

template <class T>
bool decode_record(WireReader& r, T& v) {
  return T::wire_each(v, [&](std::string_view, auto& m) { return decode_value(r, m); });
}

template <class V, std::size_t... I>
bool decode_variant_content(WireReader& r, V& v, std::uint32_t index, std::index_sequence<I...>) {
  using Fn = bool (*)(WireReader&, V&);
  static constexpr Fn table[] = {+[](WireReader& rr, V& vv) {
    return decode_value(rr, vv.template emplace<I>());
  }...};
  return table[index](r, v);
}

template <class V, std::size_t... I>
bool decode_flat_variant_content(WireReader& r, V& v, std::uint32_t index, std::index_sequence<I...>) {
  using Fn = bool (*)(WireReader&, V&);
  static constexpr Fn table[] = {+[](WireReader& rr, V& vv) {
    return decode_value(rr, vv.template emplace_index<I>());
  }...};
  return table[index](r, v);
}

template <class T>
bool decode_value(WireReader& r, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return r.read_u8(v);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return r.read_u16(v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return r.read_u32(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return r.read_u64(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.read_text(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return r.read_bytes(v);
  } else if constexpr (is_std_array<T>::value) {
    return r.read_fixed(v);
  } else if constexpr (is_std_vector<T>::value) {
    using E = typename T::value_type;
    std::uint64_t n;
    if (!r.read_seq_count(n)) return false;
    // A claimed count reserves no more than one budget's worth of elements.
    constexpr std::uint64_t cap = MAX_FRAME / sizeof(E) ? MAX_FRAME / sizeof(E) : 1;
    v.clear();
    v.reserve(static_cast<std::size_t>(n < cap ? n : cap));
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!decode_value(r, v.emplace_back())) return false;
    }
    return true;
  } else if constexpr (is_std_optional<T>::value) {
    bool present;
    if (!r.read_option_tag(present)) return false;
    if (!present) {
      v.reset();
      return true;
    }
    return decode_value(r, v.emplace());
  } else if constexpr (is_std_tuple<T>::value) {
    return std::apply([&](auto&... e) { return (decode_value(r, e) && ...); }, v);
  } else if constexpr (WireEnum<T>) {
    std::uint32_t index;
    if (!r.read_enum_index(static_cast<std::uint32_t>(EnumInfo<T>::names.size()), index)) return false;
    v = static_cast<T>(index);
    return true;
  } else if constexpr (is_std_variant<T>::value) {
    constexpr auto n = std::variant_size_v<T>;
    std::uint32_t index;
    if (!r.read_enum_index(static_cast<std::uint32_t>(n), index)) return false;
    return decode_variant_content(r, v, index, std::make_index_sequence<n>{});
  } else if constexpr (is_flat_variant<T>::value) {
    constexpr auto n = T::alternatives;
    std::uint32_t index;
    if (!r.read_enum_index(static_cast<std::uint32_t>(n), index)) return false;
    return decode_flat_variant_content(r, v, index, std::make_index_sequence<n>{});
  } else if constexpr (WireRecord<T>) {
    return decode_record(r, v);
  } else {
    static_assert(always_false<T>, "type has no wire decoding");
  }
}

}  // namespace messages
