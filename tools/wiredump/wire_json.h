#pragma once
// JSON form of wire values, for the wire inspection tool and for tests: one
// generic to_json and one generic from_json, both driven by the wire
// declarations (wire_each), so a field list is never written twice.
// Pure functions; any thread may call them.
//
// Forms (both directions):
//   bool -> true/false; u8/u16/u32/u64 -> integer; text -> string;
//   byte vector, fixed byte array -> lower-case hex string (either case read);
//   optional -> null when absent; sequence, std::tuple, tuple record -> array;
//   record -> object with the fields in wire order; newtype record -> the form
//   of its one value; plain enumeration -> variant name; nested variant ->
//   "<name>" for a unit alternative, else {"<name>": <content>}.
// A top-level message is {"tag": N, "name": "<variant>", "fields": <content>}.
//
// Reading is strict: every field must be present, no unknown keys, exact JSON
// types, integers within the field's width, hex of even length (and of the
// exact length for fixed arrays). Errors name the path of the bad value.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "messages/codec.h"

namespace wirejson {

// Insertion-ordered, so record fields come out in wire order.
using Json = nlohmann::ordered_json;

std::string to_hex(messages::ByteView bytes);
// Accepts both letter cases; nullopt for odd length or a non-hex character.
std::optional<messages::Bytes> from_hex(std::string_view text);

// Parses one JSON text; refuses duplicate object keys (which the plain parser
// would resolve silently by keeping the last one). The error is a message.
tl::expected<Json, std::string> parse_strict(std::string_view text);

// Serialises compactly, UTF-8 kept as is.
std::string dump(const Json& j);

namespace detail {

using namespace messages;

template <class T>
std::size_t field_count() {
  static const std::size_t n = [] {
    T probe{};
    std::size_t count = 0;
    T::wire_each(probe, [&](std::string_view, auto&) {
      ++count;
      return true;
    });
    return count;
  }();
  return n;
}

template <class T>
constexpr bool is_uint_v = std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                           std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>;

template <class V>
constexpr std::size_t alternatives_of() {
  if constexpr (is_flat_variant<V>::value) {
    return V::alternatives;
  } else {
    return std::variant_size_v<V>;
  }
}

template <class V, std::size_t I>
struct alternative_of_impl;
template <std::size_t I, class... T>
struct alternative_of_impl<FlatVariant<T...>, I> {
  using type = typename FlatVariant<T...>::template alternative_t<I>;
};
template <std::size_t I, class... T>
struct alternative_of_impl<std::variant<T...>, I> {
  using type = std::variant_alternative_t<I, std::variant<T...>>;
};
template <class V, std::size_t I>
using alternative_of = typename alternative_of_impl<V, I>::type;

template <class V, class F>
decltype(auto) visit_alt(const V& v, F&& f) {
  if constexpr (is_flat_variant<V>::value) {
    return v.visit(std::forward<F>(f));
  } else {
    return std::visit(std::forward<F>(f), v);
  }
}

template <std::size_t I, class V>
auto& emplace_alt(V& v) {
  if constexpr (is_flat_variant<V>::value) {
    return v.template emplace_index<I>();
  } else {
    return v.template emplace<I>();
  }
}

template <class T>
constexpr bool is_any_variant_v = is_flat_variant<T>::value || is_std_variant<T>::value;

template <class T>
constexpr bool is_unit_record() {
  if constexpr (WireRecord<T>) {
    return !is_newtype<T>() && !is_tuple_record<T>();
  }
  return false;
}

}  // namespace detail

// ---------------------------------------------------------------- to JSON

template <class T>
Json to_json(const T& v);

template <class V>
Json variant_to_json(const V& v) {
  using namespace detail;
  const std::string_view name = VariantNames<V>::names[v.index()];
  return visit_alt(v, [&](const auto& alt) -> Json {
    using A = std::decay_t<decltype(alt)>;
    if constexpr (is_unit_record<A>()) {
      if (field_count<A>() == 0) return Json(std::string(name));
    }
    Json obj = Json::object();
    obj[std::string(name)] = to_json(alt);
    return obj;
  });
}

template <class T>
Json to_json(const T& v) {
  using namespace detail;
  if constexpr (std::is_same_v<T, bool>) {
    return Json(v);
  } else if constexpr (is_uint_v<T>) {
    return Json(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Json(v);
  } else if constexpr (std::is_same_v<T, Bytes> || is_std_array<T>::value) {
    return Json(to_hex(ByteView(v.data(), v.size())));
  } else if constexpr (is_std_vector<T>::value) {
    Json arr = Json::array();
    for (const auto& e : v) arr.push_back(to_json(e));
    return arr;
  } else if constexpr (is_std_optional<T>::value) {
    return v ? to_json(*v) : Json(nullptr);
  } else if constexpr (is_std_tuple<T>::value) {
    Json arr = Json::array();
    std::apply([&](const auto&... e) { (arr.push_back(to_json(e)), ...); }, v);
    return arr;
  } else if constexpr (WireEnum<T>) {
    const auto index = static_cast<std::size_t>(v);
    const auto& names = EnumInfo<T>::names;
    // A decoded value is always in range; a hand-made one is shown by number.
    return index < names.size() ? Json(std::string(names[index])) : Json(static_cast<std::uint64_t>(index));
  } else if constexpr (is_any_variant_v<T>) {
    return variant_to_json(v);
  } else if constexpr (WireRecord<T>) {
    if constexpr (is_newtype<T>()) {
      Json out;
      T::wire_each(v, [&](std::string_view, const auto& m) {
        out = to_json(m);
        return false;
      });
      return out;
    } else if constexpr (is_tuple_record<T>()) {
      Json arr = Json::array();
      T::wire_each(v, [&](std::string_view, const auto& m) {
        arr.push_back(to_json(m));
        return true;
      });
      return arr;
    } else {
      Json obj = Json::object();
      T::wire_each(v, [&](std::string_view name, const auto& m) {
        obj.emplace(std::string(name), to_json(m));
        return true;
      });
      return obj;
    }
  } else {
    static_assert(messages::always_false<T>, "type has no JSON form");
  }
}

// {"tag": N, "name": "<variant>", "fields": <content of the alternative>}
template <class V>
Json message_to_json(const V& v) {
  using namespace detail;
  Json out = Json::object();
  out.emplace("tag", static_cast<std::uint64_t>(v.index()));
  out.emplace("name", std::string(VariantNames<V>::names[v.index()]));
  out.emplace("fields", visit_alt(v, [](const auto& alt) { return to_json(alt); }));
  return out;
}

// ---------------------------------------------------------------- from JSON

// Where the reader stands ("fields.users[0].status") and the first error.
class ReadContext {
 public:
  const std::string& error() const { return error_; }

  bool fail(std::string_view what) {
    if (error_.empty()) error_ = path_.empty() ? std::string(what) : fmt::format("{}: {}", path_, what);
    return false;
  }

  // Appends a path segment for the guard's lifetime.
  class Segment {
   public:
    Segment(ReadContext& c, std::string_view seg) : c_(c), len_(c.path_.size()) { c.path_.append(seg); }
    ~Segment() { c_.path_.resize(len_); }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

   private:
    ReadContext& c_;
    std::size_t len_;
  };
  Segment field(std::string_view name) { return Segment(*this, path_.empty() ? std::string(name) : "." + std::string(name)); }
  Segment element(std::size_t i) { return Segment(*this, fmt::format("[{}]", i)); }

 private:
  std::string path_;
  std::string error_;
};

template <class T>
bool from_json(const Json& j, T& out, ReadContext& c);

namespace detail {

std::string describe(const Json& j);

template <class U>
bool uint_from_json(const Json& j, U& out, ReadContext& c) {
  constexpr std::uint64_t max = std::numeric_limits<U>::max();
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > max) return c.fail(fmt::format("{} is out of range 0..{}", v, max));
    out = static_cast<U>(v);
    return true;
  }
  if (j.is_number_integer()) {
    const auto v = j.get<std::int64_t>();
    if (v < 0) return c.fail(fmt::format("{} is out of range 0..{}", v, max));
    out = static_cast<U>(v);  // "-0"
    return true;
  }
  if (j.is_number_float()) {
    // The parser turns integers beyond 64 bits into floating point.
    const double d = j.get<double>();
    if (std::trunc(d) == d && (d < 0 || d >= static_cast<double>(max) + 1.0)) {
      return c.fail(fmt::format("{} is out of range 0..{}", j.dump(), max));
    }
    return c.fail(fmt::format("expected an integer without fraction or exponent, got {}", j.dump()));
  }
  return c.fail(fmt::format("expected an integer, got {}", describe(j)));
}

template <class T>
bool hex_from_json(const Json& j, T& out, ReadContext& c) {
  if (!j.is_string()) return c.fail(fmt::format("expected a hex string, got {}", describe(j)));
  const auto& s = j.get_ref<const std::string&>();
  auto bytes = from_hex(s);
  if (!bytes) return c.fail(s.size() % 2 ? "odd number of hex digits" : "not a hex string");
  if constexpr (std::is_same_v<T, Bytes>) {
    out = std::move(*bytes);
  } else {
    if (bytes->size() != out.size()) {
      return c.fail(fmt::format("expected exactly {} bytes ({} hex digits), got {}", out.size(), 2 * out.size(),
                                bytes->size()));
    }
    std::copy(bytes->begin(), bytes->end(), out.begin());
  }
  return true;
}

template <class T>
bool record_from_json(const Json& j, T& out, ReadContext& c) {
  if constexpr (is_newtype<T>()) {
    return T::wire_each(out, [&](std::string_view, auto& m) { return from_json(j, m, c); });
  } else if constexpr (is_tuple_record<T>()) {
    const std::size_t n = field_count<T>();
    if (!j.is_array() || j.size() != n) {
      return c.fail(fmt::format("expected an array of {} elements ({}), got {}", n, T::wire_name, describe(j)));
    }
    std::size_t i = 0;
    return T::wire_each(out, [&](std::string_view, auto& m) {
      auto seg = c.element(i);
      return from_json(j[i++], m, c);
    });
  } else {
    if (!j.is_object()) return c.fail(fmt::format("expected an object ({}), got {}", T::wire_name, describe(j)));
    std::size_t seen = 0;
    const bool ok = T::wire_each(out, [&](std::string_view name, auto& m) {
      auto it = j.find(std::string(name));
      if (it == j.end()) return c.fail(fmt::format("missing field \"{}\" of {}", name, T::wire_name));
      ++seen;
      auto seg = c.field(name);
      return from_json(*it, m, c);
    });
    if (!ok) return false;
    if (seen != j.size()) {
      for (const auto& [key, value] : j.items()) {
        bool known = false;
        T::wire_each(out, [&](std::string_view name, auto&) {
          known = known || name == key;
          return !known;
        });
        if (!known) return c.fail(fmt::format("unknown field \"{}\" of {}", key, T::wire_name));
      }
    }
    return true;
  }
}

template <class V, std::size_t... I>
bool alternative_from_json(std::size_t index, const Json& content, V& out, ReadContext& c,
                           std::index_sequence<I...>) {
  using Fn = bool (*)(const Json&, V&, ReadContext&);
  static constexpr Fn table[] = {+[](const Json& jj, V& vv, ReadContext& cc) {
    return from_json(jj, emplace_alt<I>(vv), cc);
  }...};
  return table[index](content, out, c);
}

template <class V, std::size_t... I>
bool alternative_is_unit(std::size_t index, std::index_sequence<I...>) {
  using Fn = bool (*)();
  static constexpr Fn table[] = {+[] {
    using A = alternative_of<V, I>;
    if constexpr (is_unit_record<A>()) {
      return field_count<A>() == 0;
    } else {
      return false;
    }
  }...};
  return table[index]();
}

template <class V>
std::optional<std::size_t> variant_index_of(std::string_view name) {
  const auto& names = VariantNames<V>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

template <class V>
bool nested_variant_from_json(const Json& j, V& out, ReadContext& c) {
  constexpr std::size_t n = alternatives_of<V>();
  const auto seq = std::make_index_sequence<n>{};
  if (j.is_string()) {
    const auto& name = j.get_ref<const std::string&>();
    auto index = variant_index_of<V>(name);
    if (!index) return c.fail(fmt::format("unknown variant \"{}\"", name));
    if (!alternative_is_unit<V>(*index, seq)) {
      return c.fail(fmt::format("variant \"{}\" has content: write {{\"{}\": ...}}", name, name));
    }
    return alternative_from_json(*index, Json::object(), out, c, seq);
  }
  if (!j.is_object() || j.size() != 1) {
    return c.fail(fmt::format("expected a variant name or an object with one key, got {}", describe(j)));
  }
  const auto only = j.begin();
  const std::string& name = only.key();
  auto index = variant_index_of<V>(name);
  if (!index) return c.fail(fmt::format("unknown variant \"{}\"", name));
  auto seg = c.field(name);
  return alternative_from_json(*index, only.value(), out, c, seq);
}

}  // namespace detail

template <class T>
bool from_json(const Json& j, T& out, ReadContext& c) {
  using namespace detail;
  if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return c.fail(fmt::format("expected true or false, got {}", describe(j)));
    out = j.get<bool>();
    return true;
  } else if constexpr (is_uint_v<T>) {
    return uint_from_json(j, out, c);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return c.fail(fmt::format("expected a string, got {}", describe(j)));
    out = j.get<std::string>();
    // The JSON parser already refuses ill-formed UTF-8; a text is never
    // encoded that the receiving decoder would refuse.
    if (!is_valid_utf8(out)) return c.fail("text is not valid UTF-8");
    return true;
  } else if constexpr (std::is_same_v<T, Bytes> || is_std_array<T>::value) {
    return hex_from_json(j, out, c);
  } else if constexpr (is_std_vector<T>::value) {
    if (!j.is_array()) return c.fail(fmt::format("expected an array, got {}", describe(j)));
    out.clear();
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      auto seg = c.element(i);
      if (!from_json(j[i], out.emplace_back(), c)) return false;
    }
    return true;
  } else if constexpr (is_std_optional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return true;
    }
    return from_json(j, out.emplace(), c);
  } else if constexpr (is_std_tuple<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    if (!j.is_array() || j.size() != n) {
      return c.fail(fmt::format("expected an array of {} elements, got {}", n, describe(j)));
    }
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        auto seg = c.element(I);
        return from_json(j[I], std::get<I>(out), c);
      }() && ...);
    }(std::make_index_sequence<n>{});
  } else if constexpr (WireEnum<T>) {
    const auto& names = EnumInfo<T>::names;
    if (!j.is_string()) {
      return c.fail(fmt::format("expected a {} name, got {}", EnumInfo<T>::name, describe(j)));
    }
    const auto& s = j.get_ref<const std::string&>();
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) {
        out = static_cast<T>(i);
        return true;
      }
    }
    return c.fail(fmt::format("unknown {} \"{}\" (one of: {})", EnumInfo<T>::name, s, fmt::join(names, ", ")));
  } else if constexpr (is_any_variant_v<T>) {
    return nested_variant_from_json(j, out, c);
  } else if constexpr (WireRecord<T>) {
    return record_from_json(j, out, c);
  } else {
    static_assert(messages::always_false<T>, "type has no JSON form");
  }
}

// Reads the top-level form {"tag": N, "name": "...", "fields": ...}. At
// least one of "tag" and "name" is needed; when both are given they must
// agree. "fields" may be left out only for a variant without content.
template <class V>
tl::expected<V, std::string> message_from_json(const Json& j) {
  using namespace detail;
  constexpr std::size_t n = alternatives_of<V>();
  const auto seq = std::make_index_sequence<n>{};
  const auto& names = VariantNames<V>::names;
  if (!j.is_object()) return tl::unexpected(fmt::format("expected an object, got {}", describe(j)));
  for (const auto& [key, value] : j.items()) {
    if (key != "tag" && key != "name" && key != "fields") {
      return tl::unexpected(fmt::format("unknown key \"{}\" (expected tag, name, fields)", key));
    }
  }
  std::optional<std::size_t> index;
  if (auto it = j.find("name"); it != j.end()) {
    if (!it->is_string()) return tl::unexpected(fmt::format("name: expected a string, got {}", describe(*it)));
    const auto& name = it->get_ref<const std::string&>();
    index = variant_index_of<V>(name);
    if (!index) return tl::unexpected(fmt::format("name: unknown message \"{}\"", name));
  }
  if (auto it = j.find("tag"); it != j.end()) {
    ReadContext c;
    std::uint64_t tag = 0;
    {
      auto seg = c.field("tag");
      if (!uint_from_json(*it, tag, c)) return tl::unexpected(c.error());
    }
    if (tag >= n) return tl::unexpected(fmt::format("tag: {} is out of range 0..{}", tag, n - 1));
    if (index && *index != tag) {
      return tl::unexpected(fmt::format("tag {} is {}, not {}", tag, names[tag], names[*index]));
    }
    index = static_cast<std::size_t>(tag);
  }
  if (!index) return tl::unexpected(std::string("missing \"name\" (or \"tag\")"));

  V out;
  ReadContext c;
  auto fields = j.find("fields");
  if (fields == j.end()) {
    if (!alternative_is_unit<V>(*index, seq)) {
      return tl::unexpected(fmt::format("missing \"fields\" of {}", names[*index]));
    }
    alternative_from_json(*index, Json::object(), out, c, seq);
    return out;
  }
  auto seg = c.field("fields");
  if (!alternative_from_json(*index, *fields, out, c, seq)) return tl::unexpected(c.error());
  return out;
}

// ---------------------------------------------------------------- lines

// Which wire type a line holds.
enum class Stream { Control, Media };

// One hex line in, one JSON line out (no newline): the decoded message,
// {"error": <displayed ProtoError>, "error_kind": <fault kind>}, or
// {"error": "not hex"}. Never throws.
std::string decode_line(std::string_view hex, Stream stream);

// One JSON line in, the lower-case hex of the encoded message out, or
// {"error": "..."}. Never throws.
std::string encode_line(std::string_view json_text, Stream stream);

}  // namespace wirejson
