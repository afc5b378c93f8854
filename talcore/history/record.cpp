/*
 * Turns one chat record into a single line of JSON and back, and cuts file text into lines.
 * Encoding writes an object, while parsing also accepts an array with the same values in fixed
 * order. Parsing runs as a state machine fed by parser events: each value is checked against the
 * field now expected, then the state advances. A callback that returns false stops the parse, and
 * the line then yields no record.
 */
#include "history/record.h"

#include <nlohmann/json.hpp>

namespace history {

std::string encode_rec(const Rec& rec) {
  nlohmann::ordered_json j;
  j["nick"] = rec.nick;
  j["body"] = rec.body;
  j["ts"] = rec.ts;
  if (rec.reply) j["reply"] = nlohmann::ordered_json::array({rec.reply->nick, rec.reply->snippet});
  else j["reply"] = nullptr;
  // Compact output escapes newlines inside strings, so a record stays on one line. The replace
  // handler substitutes U+FFFD for invalid UTF-8, where the default would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// Builds one Rec from SAX events without building a document, so that a
// repeated key and a wrong type are seen (a document would keep the last
// duplicate silently) and unknown values of any depth are skipped cheaply.
class RecReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool done() const { return done_; }
  Rec take() && { return std::move(rec_); }

  bool null() override { return scalar(Kind::Null, nullptr, 0); }
  bool boolean(bool) override { return scalar(Kind::Other, nullptr, 0); }
  bool number_integer(number_integer_t v) override {
    // A negative value cannot be a u64; "-0" reads as 0.
    return v >= 0 ? scalar(Kind::Unsigned, nullptr, static_cast<std::uint64_t>(v)) : scalar(Kind::Other, nullptr, 0);
  }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Kind::Unsigned, nullptr, v); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, nullptr, 0); }
  bool string(string_t& v) override { return scalar(Kind::String, &v, 0); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return start(false); }
  bool start_array(std::size_t) override { return start(true); }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }
  bool key(string_t& k) override {
    // Keys inside a skipped value must not count as fields: a nested "ts" is neither stored nor
    // taken for a repeat.
    if (skip_depth_) return true;
    field_ = Field::Skip;
    static constexpr const char* kNames[] = {"nick", "body", "ts", "reply"};
    for (int i = 0; i < 4; ++i) {
      if (k == kNames[i]) {
        if (seen_[i]) return false;  // a repeated key
        seen_[i] = true;
        field_ = static_cast<Field>(i);
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { Null, Unsigned, String, Other };
  // The first four values serve as indexes into kNames and seen_ and as array positions, so their
  // order must match.
  enum class Field { Nick = 0, Body = 1, Ts = 2, Reply = 3, Skip, None };
  enum class Top { Unknown, Object, Array };

  Field current() const {
    if (top_ == Top::Object) return field_;
    return index_ < 4 ? static_cast<Field>(index_) : Field::None;  // more than four elements
  }
  void advance() {
    if (top_ == Top::Object) field_ = Field::None;
    else ++index_;
  }

  bool scalar(Kind kind, std::string* s, std::uint64_t u) {
    if (skip_depth_) return true;
    if (in_reply_) {
      // The kind is tested before s is dereferenced, because s is null for anything but a string.
      if (kind != Kind::String || reply_count_ == 2) return false;
      reply_[reply_count_++] = std::move(*s);
      return true;
    }
    if (top_ == Top::Unknown) return false;  // a bare scalar is no record
    switch (current()) {
      case Field::Nick:
      case Field::Body:
        if (kind != Kind::String) return false;
        (current() == Field::Nick ? rec_.nick : rec_.body) = std::move(*s);
        break;
      case Field::Ts:
        if (kind != Kind::Unsigned) return false;
        rec_.ts = u;
        break;
      case Field::Reply:
        // A null reply and a missing one both leave the record without a reply.
        if (kind != Kind::Null) return false;
        rec_.reply.reset();
        break;
      case Field::Skip:
        break;
      case Field::None:
        return false;
    }
    advance();
    return true;
  }

  bool start(bool array) {
    if (skip_depth_) {
      ++skip_depth_;
      return true;
    }
    if (in_reply_) return false;
    if (top_ == Top::Unknown) {
      top_ = array ? Top::Array : Top::Object;
      return true;
    }
    const Field f = current();
    if (f == Field::Skip) {
      // Counts open brackets of an unknown key's value. For {"a":[1]} the depth goes 1, 2, 1, 0,
      // and only the return to 0 completes the field.
      skip_depth_ = 1;
      return true;
    }
    if (f == Field::Reply && array) {
      in_reply_ = true;
      reply_count_ = 0;
      return true;
    }
    return false;
  }

  bool end() {
    if (skip_depth_) {
      if (--skip_depth_ == 0) advance();
      return true;
    }
    if (in_reply_) {
      // A reply is exactly two strings, nick then snippet; a third was already refused in scalar.
      if (reply_count_ != 2) return false;
      rec_.reply = messages::ReplyTo{std::move(reply_[0]), std::move(reply_[1])};
      in_reply_ = false;
      advance();
      return true;
    }
    if (top_ == Top::Object && !(seen_[0] && seen_[1] && seen_[2])) return false;
    // index_ counts completed elements, so [nick, body, ts] reaches 3 and passes; the reply may be
    // left out.
    if (top_ == Top::Array && index_ < 3) return false;
    done_ = true;
    return true;
  }

  Rec rec_;
  Top top_ = Top::Unknown;
  Field field_ = Field::None;
  std::size_t index_ = 0;
  int skip_depth_ = 0;
  bool in_reply_ = false;
  int reply_count_ = 0;
  std::string reply_[2];
  bool seen_[4] = {false, false, false, false};
  bool done_ = false;
};

}  // namespace

std::optional<Rec> parse_rec(std::string_view line) {
  RecReader reader;
  // strict: nothing but whitespace may follow the value.
  const bool ok = nlohmann::json::sax_parse(line.begin(), line.end(), &reader, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !reader.done()) return std::nullopt;
  return std::move(reader).take();
}

// The views point into the caller's text, which must outlive them. "a\r\n\nb" gives "a", "" and
// "b"; a final newline adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));  // not empty: start < size
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

}  // namespace history
