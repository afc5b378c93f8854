// The JSON form over every wire type: each of the 136 control messages and the
// five media variants, filled to their extremes (largest integers, every
// option present, two-element sequences, the last enumeration value, non-ASCII
// text) and left at their defaults, must survive value -> JSON -> value and
// agree with the codec's bytes in both directions. Strictness is checked on
// every struct variant by dropping and adding a field.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "wiredump/wire_json.h"

namespace {

using messages::Bytes;
using wirejson::Json;

template <class T>
void fill(T& v);

// The type picks one branch at compile time, and containers, options, tuples and records recurse
// into their parts. A type that matches no branch keeps its value, so a new kind of field needs a
// branch here to be tested with anything but its default.
template <class T>
void fill(T& v) {
  using namespace messages;
  if constexpr (std::is_same_v<T, bool>) {
    v = true;
  } else if constexpr (std::is_unsigned_v<T> && std::is_integral_v<T>) {
    v = std::numeric_limits<T>::max();
  } else if constexpr (std::is_same_v<T, std::string>) {
    // The quote, backslash and newline must be escaped in JSON, and the emoji takes four bytes in
    // UTF-8.
    v = "жж😀\"\\\n";
  } else if constexpr (std::is_same_v<T, Bytes>) {
    // 0x80 and 0xff cannot stand in UTF-8 text like this, so the bytes only survive if they are
    // written as hex.
    v = {0x00, 0x7f, 0x80, 0xff};
  } else if constexpr (is_std_array<T>::value) {
    // Each position gets its own value, A0, A1 and so on, so swapped or dropped bytes show.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(0xA0 + i);
  } else if constexpr (is_std_vector<T>::value) {
    v.resize(2);
    for (auto& e : v) fill(e);
  } else if constexpr (is_std_optional<T>::value) {
    // emplace makes the option present with a default value, which is then filled in turn.
    fill(v.emplace());
  } else if constexpr (is_std_tuple<T>::value) {
    std::apply([](auto&... e) { (fill(e), ...); }, v);
  } else if constexpr (WireEnum<T>) {
    // Relies on the enumeration counting from 0 without gaps: three names give the value 2.
    v = static_cast<T>(EnumInfo<T>::names.size() - 1);
  } else if constexpr (WireRecord<T>) {
    T::wire_each(v, [](std::string_view, auto& m) {
      fill(m);
      return true;
    });
  }
}

// Takes one value through JSON, through text and through the codec, comparing it after each way
// back. The ASSERTs leave only this function, so a failure in one alternative does not keep the
// callers from checking the next ones.
template <class V, class Encode, class Decode>
void check_alternative(const V& value, Encode&& encode, Decode&& decode, wirejson::Stream stream) {
  const Json j = wirejson::message_to_json(value);
  ASSERT_EQ(j["tag"], value.index());
  ASSERT_EQ(j["name"], messages::VariantNames<V>::names[value.index()]);

  auto back = wirejson::message_from_json<V>(j);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == value) << wirejson::dump(j);

  // Through text, as the tool sees it.
  const std::string text = wirejson::dump(j);
  auto reparsed = wirejson::parse_strict(text);
  ASSERT_TRUE(reparsed) << reparsed.error();
  auto back2 = wirejson::message_from_json<V>(*reparsed);
  ASSERT_TRUE(back2) << back2.error();
  EXPECT_TRUE(*back2 == value) << text;

  // And against the codec's bytes.
  auto bytes = encode(value);
  ASSERT_TRUE(bytes);
  const std::string hex = wirejson::to_hex(*bytes);
  // Both directions are compared as exact strings, so the line functions must give the same hex
  // and the same key order as the codec and dump do.
  EXPECT_EQ(wirejson::encode_line(text, stream), hex);
  EXPECT_EQ(wirejson::decode_line(hex, stream), text);
  auto decoded = decode(*bytes);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_TRUE(*decoded == value);

  // Strict reading: a struct variant misses its first field, or gains one.
  if (j["fields"].is_object() && !j["fields"].empty()) {
    Json missing = j;
    // The key is copied, because the erase below destroys the entry it comes from.
    const std::string first = missing["fields"].begin().key();
    missing["fields"].erase(first);
    auto r = wirejson::message_from_json<V>(missing);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("missing field \"" + first + "\""), std::string::npos) << r.error();
  }
  // Unlike the check above, this one includes unit variants: their empty object must refuse a
  // field too.
  if (j["fields"].is_object()) {
    Json extra = j;
    extra["fields"]["zz_extra"] = 0;
    auto r = wirejson::message_from_json<V>(extra);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("unknown field \"zz_extra\""), std::string::npos) << r.error();
  }
}

template <std::size_t I>
void check_control(bool filled) {
  using Alt = messages::ControlMsg::alternative_t<I>;
  SCOPED_TRACE(std::string(Alt::wire_name) + (filled ? " filled" : " default"));
  messages::ControlMsg m;
  auto& alt = m.template emplace_index<I>();
  if (filled) fill(alt);
  // The codec's own functions, not lambdas: one check_alternative for all
  // 136 alternatives instead of one per alternative.
  check_alternative(m, &messages::encode_control_msg, &messages::decode_control_msg, wirejson::Stream::Control);
}

template <std::size_t I>
void check_media(bool filled) {
  SCOPED_TRACE(std::string(messages::VariantNames<messages::MediaPacket>::names[I]) +
               (filled ? " filled" : " default"));
  messages::MediaPacket m;
  auto& alt = m.template emplace<I>();
  if (filled) fill(alt);
  check_alternative(m, &messages::encode_media_packet, &messages::decode_media, wirejson::Stream::Media);
}

TEST(WireJson, EveryControlMessageRoundTrips) {
  // The index sequence is as long as the list of alternatives, so a message added to ControlMsg is
  // tested without a change here.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (check_control<I>(true), ...);
    (check_control<I>(false), ...);
  }(std::make_index_sequence<messages::ControlMsg::alternatives>{});
}

TEST(WireJson, EveryMediaPacketRoundTrips) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (check_media<I>(true), ...);
    (check_media<I>(false), ...);
  }(std::make_index_sequence<std::variant_size_v<messages::MediaPacket>>{});
}

TEST(WireJson, NestedVariantForms) {
  // DiscoveryPacket: a unit alternative is its name, one with content an
  // object of one key.
  messages::DiscoveryPacket probe = messages::DiscoveryProbe{};
  EXPECT_EQ(wirejson::to_json(probe), Json("Probe"));
  messages::DiscoveryPacket reply = messages::DiscoveryReply{"abc", 7001, 7002, 3, false};
  const Json j = wirejson::to_json(reply);
  EXPECT_EQ(wirejson::dump(j),
            R"({"Reply":{"server_name":"abc","control_port":7001,"voice_port":7002,"user_count":3,)"
            R"("requires_password":false}})");

  struct Bad {
    const char* json;
    const char* fragment;
  };
  // "Reply" is refused as a bare name because it has fields to fill, while "Probe" has none. In
  // the fourth row the error text starts with the variant's name, which tells where the field is
  // missing.
  const Bad bad[] = {
      {R"("Reply")", "has content"},
      {R"("Nope")", "unknown variant \"Nope\""},
      {R"({"Probe":{},"Reply":{}})", "expected a variant name or an object with one key"},
      {R"({"Reply":{"server_name":"abc"}})", "Reply: missing field \"control_port\""},
      {R"(1)", "expected a variant name"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.json);
    messages::DiscoveryPacket out;
    // A fresh context for each row, so an error found here belongs to this row.
    wirejson::ReadContext c;
    EXPECT_FALSE(wirejson::from_json(Json::parse(b.json), out, c));
    EXPECT_NE(c.error().find(b.fragment), std::string::npos) << c.error();
  }
  for (const auto* good : {R"("Probe")", R"({"Probe":{}})"}) {
    // Starts as the other alternative, so a reader that reports success without storing anything
    // fails the comparison.
    messages::DiscoveryPacket out = reply;
    wirejson::ReadContext c;
    EXPECT_TRUE(wirejson::from_json(Json::parse(good), out, c)) << c.error();
    EXPECT_TRUE(out == probe);
  }
  messages::DiscoveryPacket out;
  wirejson::ReadContext c;
  ASSERT_TRUE(wirejson::from_json(j, out, c)) << c.error();
  EXPECT_TRUE(out == reply);
}

TEST(WireJson, Hex) {
  struct Row {
    const char* text;
    bool ok;
    Bytes bytes;
  };
  // "0" fails for its odd length; "0g", "0 " and "-1" have an even length and fail for a character
  // that is no hex digit. The last row is two bytes of UTF-8 outside ASCII.
  const Row rows[] = {
      {"", true, {}},         {"00ff", true, {0x00, 0xff}}, {"ABcd", true, {0xab, 0xcd}},
      {"0", false, {}},       {"0g", false, {}},            {"0 ", false, {}},
      {"-1", false, {}},      {"\xd0\x92", false, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    auto b = wirejson::from_hex(r.text);
    ASSERT_EQ(b.has_value(), r.ok);
    if (r.ok) {
      EXPECT_EQ(*b, r.bytes);
      // Compares values, not text: "ABcd" is read, but comes back from to_hex in lower case.
      EXPECT_EQ(wirejson::from_hex(wirejson::to_hex(*b)), b);
    }
  }
  EXPECT_EQ(wirejson::to_hex(Bytes{0x0a, 0xb0, 0xff}), "0ab0ff");
}

TEST(WireJson, ParseStrictRefusesDuplicateKeysAtAnyDepth) {
  EXPECT_TRUE(wirejson::parse_strict(R"({"a":{"b":1},"c":[{"b":2},{"b":3}]})"));
  // The repeated key stands at the top, in a nested object and in an object inside an array.
  for (const auto* text : {R"({"a":1,"a":2})", R"({"x":{"b":1,"b":1}})", R"({"x":[{"k":1,"k":2}]})"}) {
    SCOPED_TRACE(text);
    auto r = wirejson::parse_strict(text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("duplicate key"), std::string::npos) << r.error();
  }
  // The same key in sibling objects is not a duplicate.
  EXPECT_TRUE(wirejson::parse_strict(R"([{"k":1},{"k":2}])"));
  EXPECT_FALSE(wirejson::parse_strict("{\"a\":\"\xff\"}"));  // ill-formed UTF-8
}

}  // namespace
