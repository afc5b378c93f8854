#include "state/settings/settings_reader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

#include <nlohmann/json.hpp>

#include "state/settings/settings_fields.h"
#include "messages/wire.h"  // is_valid_utf8

namespace state {
namespace {

using nlohmann::json;
using settings_fields::kFields;

// A number held as f32 the way the file means it: a value beyond the f32
// range reads as an infinity of its sign. The cast itself is only done in
// range (out-of-range float conversion is undefined in C++).
float to_f32(double d) {
  // Doubles at or above 2^128 - 2^103 round to infinity in f32.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// A decimal u64 map key: digits only, no sign, no leading zero, in range.
std::optional<std::uint64_t> parse_tile_id(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// One JSON scalar as the SAX interface hands it over.
using Scalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;

std::optional<double> number_of(const Scalar& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto* u = std::get_if<std::uint64_t>(&v)) return static_cast<double>(*u);
  if (auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

// An integer value, refusing any number written with a fraction or exponent.
std::optional<std::uint64_t> unsigned_of(const Scalar& v) {
  if (auto* u = std::get_if<std::uint64_t>(&v)) return *u;
  if (auto* i = std::get_if<std::int64_t>(&v); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

// The reader walks the SAX events with an explicit position:
//   Start      -> the first event must open an object or an array
//   TopObject  -> key() selects a field (or an unknown key to skip)
//   TopArray   -> each element selects the next field in written order
// plus, while a compound field is open, `nest_` (List, Passwords, Tiles,
// Tile) and, while a value is being skipped, `skip_depth_`.
class Reader final : public json::json_sax_t {
 public:
  explicit Reader(ParsedSettings& out) : out_(out) {}

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(static_cast<std::int64_t>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(static_cast<std::uint64_t>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(static_cast<double>(v)); }
  bool string(string_t& v) override { return scalar(std::move(v)); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (skipping()) return ++skip_depth_, true;
    if (where_ == Where::Start) return where_ = Where::TopObject, true;
    if (!begin_value()) return false;
    switch (nest_) {
      case Nest::None:
        if (holds<std::map<std::string, std::string> Settings::*>()) return nest_ = Nest::Passwords, true;
        if (holds<std::map<std::uint64_t, OverlayTile> Settings::*>()) return nest_ = Nest::Tiles, true;
        return false;
      case Nest::Tiles:
        tile_ = OverlayTile{};
        tile_has_ = {};
        nest_ = Nest::Tile;
        return true;
      default:
        return false;  // a list element, a password or a tile coordinate cannot be an object
    }
  }

  bool end_object() override {
    if (skipping()) return end_skipped_container();
    switch (nest_) {
      case Nest::Tile:
        if (!(tile_has_[0] && tile_has_[1] && tile_has_[2])) return false;
        field<std::map<std::uint64_t, OverlayTile>>()[tile_id_] = tile_;
        nest_ = Nest::Tiles;
        return true;
      case Nest::Tiles:
      case Nest::Passwords:
        nest_ = Nest::None;
        return finish_field();
      case Nest::None:
        where_ = Where::Done;
        return true;
      default:
        return false;
    }
  }

  bool start_array(std::size_t) override {
    if (skipping()) return ++skip_depth_, true;
    if (where_ == Where::Start) return where_ = Where::TopArray, true;
    if (!begin_value()) return false;
    if (nest_ == Nest::None && holds<std::vector<std::string> Settings::*>()) {
      field<std::vector<std::string>>().clear();
      nest_ = Nest::List;
      return true;
    }
    return false;
  }

  bool end_array() override {
    if (skipping()) return end_skipped_container();
    if (nest_ == Nest::List) {
      nest_ = Nest::None;
      return finish_field();
    }
    if (nest_ == Nest::None && where_ == Where::TopArray) return where_ = Where::Done, true;
    return false;
  }

  bool key(string_t& k) override {
    if (skipping()) return true;
    switch (nest_) {
      case Nest::None: {
        for (std::size_t i = 0; i < kFields.size(); ++i) {
          if (kFields[i].key != k) continue;
          if (out_.present[i]) return false;  // the same key twice
          out_.present[i] = true;
          field_ = static_cast<int>(i);
          return true;
        }
        skip_depth_ = 0;  // not one of ours: skip its value, whatever it is
        return true;
      }
      case Nest::Passwords:
        map_key_ = std::move(k);
        return true;
      case Nest::Tiles: {
        auto id = parse_tile_id(k);
        if (!id) return false;
        tile_id_ = *id;
        return true;
      }
      case Nest::Tile:
        tile_coord_ = k == "x" ? 0 : k == "y" ? 1 : k == "size" ? 2 : -1;
        if (tile_coord_ < 0) {
          skip_depth_ = 0;
          return true;
        }
        return !tile_has_[static_cast<std::size_t>(tile_coord_)];  // the same coordinate twice
      default:
        return false;
    }
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Where { Start, TopObject, TopArray, Done };
  enum class Nest { None, List, Passwords, Tiles, Tile };

  bool skipping() const { return skip_depth_ >= 0; }

  bool end_skipped_container() {
    if (--skip_depth_ == 0) skip_depth_ = -1;
    return true;
  }

  // In the array form every element at the top starts the next field.
  bool begin_value() {
    if (where_ != Where::TopArray || nest_ != Nest::None) return true;
    if (next_index_ >= kFields.size()) return false;  // more than 59 elements
    out_.present[next_index_] = true;
    field_ = static_cast<int>(next_index_++);
    return true;
  }

  bool finish_field() {
    field_ = -1;
    return true;
  }

  template <class P>
  bool holds() const {
    return field_ >= 0 && std::holds_alternative<P>(kFields[static_cast<std::size_t>(field_)].member);
  }

  template <class T>
  T& field() {
    return out_.settings.*std::get<T Settings::*>(kFields[static_cast<std::size_t>(field_)].member);
  }

  bool scalar(Scalar v) {
    if (skipping()) {
      if (skip_depth_ == 0) skip_depth_ = -1;  // the skipped value was this scalar
      return true;
    }
    if (where_ == Where::Start) return false;  // the file must hold an object or an array
    if (!begin_value()) return false;
    switch (nest_) {
      case Nest::None:
        if (field_ < 0) return false;
        return assign(v) && finish_field();
      case Nest::List:
        if (auto* s = std::get_if<std::string>(&v)) {
          field<std::vector<std::string>>().push_back(std::move(*s));
          return true;
        }
        return false;
      case Nest::Passwords:
        if (auto* s = std::get_if<std::string>(&v)) {
          field<std::map<std::string, std::string>>()[map_key_] = std::move(*s);  // the later entry wins
          return true;
        }
        return false;
      case Nest::Tile:
        if (auto d = number_of(v)) {
          auto i = static_cast<std::size_t>(tile_coord_);
          tile_has_[i] = true;
          (i == 0 ? tile_.x : i == 1 ? tile_.y : tile_.size) = to_f32(*d);
          return true;
        }
        return false;
      default:
        return false;
    }
  }

  // A scalar for the current field, which must be of a scalar kind.
  bool assign(Scalar& v) {
    const auto& member = kFields[static_cast<std::size_t>(field_)].member;
    Settings& s = out_.settings;
    return std::visit(
        [&](auto ptr) -> bool {
          using T = std::remove_reference_t<decltype(s.*ptr)>;
          if constexpr (std::is_same_v<T, std::string>) {
            auto* str = std::get_if<std::string>(&v);
            if (!str) return false;
            s.*ptr = std::move(*str);
            return true;
          } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
            if (std::holds_alternative<std::nullptr_t>(v)) return s.*ptr = std::nullopt, true;
            auto* str = std::get_if<std::string>(&v);
            if (!str) return false;
            s.*ptr = std::move(*str);
            return true;
          } else if constexpr (std::is_same_v<T, bool>) {
            auto* b = std::get_if<bool>(&v);
            if (!b) return false;
            s.*ptr = *b;
            return true;
          } else if constexpr (std::is_same_v<T, float>) {
            auto d = number_of(v);
            if (!d) return false;
            s.*ptr = to_f32(*d);
            return true;
          } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint8_t>) {
            auto u = unsigned_of(v);
            if (!u || *u > std::numeric_limits<T>::max()) return false;
            s.*ptr = static_cast<T>(*u);
            return true;
          } else {
            return false;  // a list or a map written as a scalar
          }
        },
        member);
  }

  ParsedSettings& out_;
  Where where_ = Where::Start;
  Nest nest_ = Nest::None;
  int field_ = -1;
  std::size_t next_index_ = 0;
  int skip_depth_ = -1;  // >= 0 while skipping: containers open inside the skipped value
  std::string map_key_;
  std::uint64_t tile_id_ = 0;
  OverlayTile tile_;
  std::array<bool, 3> tile_has_{};
  int tile_coord_ = -1;
};

}  // namespace

std::optional<ParsedSettings> parse_settings(std::string_view text, const Settings& defaults) {
  // nlohmann accepts and drops a UTF-8 byte-order mark; this file must not
  // start with one. It also checks UTF-8 only inside strings.
  if (text.starts_with("\xEF\xBB\xBF") || !messages::is_valid_utf8(text)) return std::nullopt;
  ParsedSettings parsed{defaults, {}};
  Reader reader(parsed);
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;  // no exception escapes with a SAX handler, but stay safe
  }
  if (!ok) return std::nullopt;
  auto missing = [&](std::string_view key) {
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (kFields[i].key == key) return !parsed.present[i];
    return false;
  };
  if (missing("voice_active")) parsed.settings.voice_active = true;
  if (missing("jitter_migrated")) parsed.settings.jitter_migrated = false;
  if (missing("echo_migrated")) parsed.settings.echo_migrated = false;
  return parsed;
}

}  // namespace state
