/*
 * Converts between hex text and JSON text for one wire message per call, on top of the templates
 * in the header. Decoding runs from hex to bytes to a typed message to JSON; encoding runs strict
 * parse, typed message, bytes, hex. Failures along either path become a JSON object with an
 * "error" key instead of hex or a message. The functions share no mutable state, so calls need no
 * particular order.
 */
#include "wiredump/wire_json.h"

#include <exception>

namespace wirejson {

std::string to_hex(messages::ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first: byte 0x4f gives '4' then 'f'.
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Empty text is valid and gives an empty byte vector, not nullopt.
std::optional<messages::Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  messages::Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    // The -1 of a non-hex character must be caught before the shift below combines the digits.
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

tl::expected<Json, std::string> parse_strict(std::string_view text) {
  // One set of keys per open object; arrays open none, so a key always
  // belongs to the innermost object.
  std::vector<std::vector<std::string>> open;
  std::string duplicate;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        auto& keys = open.back();
        // {"a":1,"b":{"a":2}} passes because the inner object has its own key list; {"a":1,"a":2}
        // does not. The search is linear in the keys of one object.
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
          if (duplicate.empty()) duplicate = key;
        } else {
          keys.push_back(key);
        }
        break;
      }
      default: break;
    }
    // Returning true keeps the parsed value; false would drop it from the result.
    return true;
  };
  try {
    Json j = Json::parse(text.begin(), text.end(), watch);
    // Checked only once the whole text has parsed, so a syntax error takes precedence over a
    // duplicate key.
    if (!duplicate.empty()) return tl::unexpected(fmt::format("duplicate key \"{}\"", duplicate));
    return j;
  } catch (const Json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

// The strict handler throws on ill-formed UTF-8, so callers need a handler around it or must use
// dump_error.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::strict); }

namespace detail {
std::string describe(const Json& j) {
  std::string shown = dump(j);
  // Up to 40 bytes are shown whole; longer text keeps at most 37 bytes plus the three dots, so 40
  // again.
  if (shown.size() > 40) {
    // Cut on a character boundary so the error line stays valid UTF-8.
    std::size_t cut = 37;
    while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown = shown.substr(0, cut) + "...";
  }
  return fmt::format("{} {}", j.type_name(), shown);
}
}  // namespace detail

namespace {

Json error_json(std::string text) {
  Json out = Json::object();
  out.emplace("error", std::move(text));
  return out;
}

// A parser message may quote raw input bytes; an error line stays valid JSON.
std::string dump_error(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json refusal_json(const messages::ProtoError& e) {
  Json out = error_json(e.display());
  if (auto kind = e.fault_kind()) out.emplace("error_kind", std::string(messages::fault_kind_name(*kind)));
  return out;
}

template <class Decoded>
Json decoded_json(const Decoded& d) {
  return d ? message_to_json(*d) : refusal_json(d.error());
}

// Success gives bare hex, failure a JSON object, so a leading '{' tells the two apart.
template <class V, class Encode>
std::string encode_json(const Json& j, Encode&& encode) {
  auto value = message_from_json<V>(j);
  if (!value) return dump_error(error_json(value.error()));
  auto bytes = encode(*value);
  if (!bytes) return dump(refusal_json(bytes.error()));
  return to_hex(*bytes);
}

}  // namespace

std::string decode_line(std::string_view hex, Stream stream) {
  try {
    auto bytes = from_hex(hex);
    if (!bytes) return dump(error_json("not hex"));
    if (stream == Stream::Control) return dump(decoded_json(messages::decode_control_msg(*bytes)));
    return dump(decoded_json(messages::decode_media(*bytes)));
  } catch (const std::exception& e) {
    // Also reached when the strict dump above throws; the replacing dump can still write the
    // message.
    return dump_error(error_json(fmt::format("internal error: {}", e.what())));
  }
}

std::string encode_line(std::string_view json_text, Stream stream) {
  try {
    auto j = parse_strict(json_text);
    if (!j) return dump_error(error_json(fmt::format("not JSON: {}", j.error())));
    if (stream == Stream::Control) {
      return encode_json<messages::ControlMsg>(*j, [](const auto& m) { return messages::encode_control_msg(m); });
    }
    return encode_json<messages::MediaPacket>(*j, [](const auto& m) { return messages::encode_media_packet(m); });
  } catch (const std::exception& e) {
    return dump_error(error_json(fmt::format("internal error: {}", e.what())));
  }
}

}  // namespace wirejson
