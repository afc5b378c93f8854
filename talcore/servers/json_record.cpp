/*
 * Checks JSON text against a schema while nlohmann's SAX parser walks it, building a Value tree
 * without a DOM in between. A value event asks expect() where its value belongs, which depends on
 * the frame on top of the stack, and then stores the value, opens a frame or records an error. A
 * callback that returns false stops the parser, so the first error is the one reported. The
 * iterator notes its furthest position through a pointer shared with the Reader, which is how
 * schema errors get their place. result() comes last and moves the tree out.
 */
#include "servers/json_record.h"

#include <fmt/format.h>

#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace servers::json {

namespace {

// An input iterator that remembers how far the parser has read, so every
// message can carry the position at which it was found.
struct TrackedIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Shared by all copies of the iterator: the parser holds its own copy, and the Reader must still
  // see how far that one has moved.
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  TrackedIter& operator++() {
    ++p;
    // Advancing an older copy must not pull the mark back.
    if (p > *furthest) *furthest = p;
    return *this;
  }
  TrackedIter operator++(int) {
    TrackedIter old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const TrackedIter& a, const TrackedIter& b) { return a.p == b.p; }
  friend bool operator!=(const TrackedIter& a, const TrackedIter& b) { return a.p != b.p; }
};

// The view returned for a Record points into `scratch`, so it is valid only while the caller keeps
// that string; the other names are literals. `s` is read for Record alone.
std::string_view kind_name(Kind k, const Schema* s, std::string& scratch) {
  switch (k) {
    case Kind::String: return "a string";
    case Kind::U16: return "u16";
    case Kind::U32: return "u32";
    case Kind::U64: return "u64";
    case Kind::Record: scratch = fmt::format("struct {}", s->name); return scratch;
    case Kind::RecordList:
    case Kind::StringList: return "a sequence";
  }
  return "a value";
}

// U64 takes the default, a limit no uint64 can exceed, so the range check in number_unsigned never
// refuses it.
std::uint64_t kind_max(Kind k) {
  switch (k) {
    case Kind::U16: return std::numeric_limits<std::uint16_t>::max();
    case Kind::U32: return std::numeric_limits<std::uint32_t>::max();
    default: return std::numeric_limits<std::uint64_t>::max();
  }
}

bool is_number(Kind k) { return k == Kind::U16 || k == Kind::U32 || k == Kind::U64; }

// Keeps references to the text, the schema and the position mark, so all three must outlive it.
// One Reader serves one parse, since its stack, error and root are never reset.
class Reader {
 public:
  using json = nlohmann::json;

  Reader(std::string_view text, const Schema& top, const char** furthest) : text_(text), top_(top), furthest_(furthest) {}

  // ---- SAX events
  bool null() { return scalar("null"); }
  bool boolean(bool v) { return scalar(fmt::format("boolean `{}`", v)); }
  bool binary(json::binary_t&) { return scalar("bytes"); }
  bool number_float(double, const std::string& s) { return scalar(fmt::format("floating point `{}`", s), true); }
  // A negative integer fits no kind in the schema. Where a number is wanted the value is at fault,
  // so -5 for a port gives "invalid value: integer `-5`, expected u16"; elsewhere the type is.
  bool number_integer(std::int64_t v) {
    if (v >= 0) return number_unsigned(static_cast<std::uint64_t>(v));
    auto slot = expect();
    // expect() can itself fail, on an array with too many values, and then returns a skip slot.
    // Testing `skip` first would let the parse go on after that error.
    if (failed()) return false;
    if (slot.skip) return true;
    if (is_number(slot.kind)) return fail_number(fmt::format("invalid value: integer `{}`, expected {}", v, name_of(slot)));
    return fail_number(fmt::format("invalid type: integer `{}`, expected {}", v, name_of(slot)));
  }
  bool number_unsigned(std::uint64_t v) {
    auto slot = expect();
    if (failed()) return false;
    if (slot.skip) return true;
    if (!is_number(slot.kind)) return fail_number(fmt::format("invalid type: integer `{}`, expected {}", v, name_of(slot)));
    // 70000 for a U16 is above 65535 and stops here, so a stored number fits its declared kind.
    if (v > kind_max(slot.kind)) return fail_number(fmt::format("invalid value: integer `{}`, expected {}", v, name_of(slot)));
    slot.out->number = v;
    return true;
  }
  bool string(std::string& v) {
    auto slot = expect();
    if (failed()) return false;
    if (slot.skip) return true;
    if (slot.kind != Kind::String) return fail(fmt::format("invalid type: string {}, expected {}", quoted(v), name_of(slot)));
    slot.out->text = std::move(v);
    return true;
  }
  bool start_object(std::size_t) {
    auto slot = expect();
    if (slot.skip) return push_skip();  // also stops after a failure
    if (slot.kind != Kind::Record) return fail(fmt::format("invalid type: map, expected {}", name_of(slot)));
    // Slots are sized before the frame is pushed, because key() and expect() index `fields` and
    // `given` by schema position without a bounds check.
    init_record(*slot.out, *slot.schema);
    stack_.push_back(Frame{Frame::Object, slot.schema, Kind::String, slot.out});
    return true;
  }
  // Selects the field whose slot expect() will hand out for the coming value. The stack cannot be
  // empty, as the enclosing object pushed an Object or Skip frame.
  bool key(std::string& k) {
    Frame& f = stack_.back();
    if (f.type == Frame::Skip) return true;
    f.field = -1;  // unknown key: its value is skipped
    for (std::size_t i = 0; i < f.schema->fields.size(); ++i) {
      if (f.schema->fields[i].name != k) continue;
      // `given` was set when the first value arrived, so a repeated key fails before its second
      // value is read.
      if (f.out->given[i]) return fail(fmt::format("duplicate field `{}`", k));
      f.field = static_cast<int>(i);
      break;
    }
    return true;
  }
  bool end_object() {
    // Copied because the pop destroys the frame while its schema and output are still needed.
    Frame f = stack_.back();
    if (f.type == Frame::Skip) return pop_skip();
    stack_.pop_back();
    for (std::size_t i = 0; i < f.schema->fields.size(); ++i)
      if (f.schema->fields[i].required && !f.out->given[i]) return fail(fmt::format("missing field `{}`", f.schema->fields[i].name));
    return true;
  }
  bool start_array(std::size_t) {
    auto slot = expect();
    if (slot.skip) return push_skip();  // also stops after a failure
    // A record slot also takes an array: ["a", "h", 80] can stand for a ServerEntry, its values
    // filling the fields by position.
    if (slot.kind == Kind::Record) {
      init_record(*slot.out, *slot.schema);
      stack_.push_back(Frame{Frame::Array, slot.schema, Kind::String, slot.out});
      return true;
    }
    if (slot.kind == Kind::RecordList || slot.kind == Kind::StringList) {
      stack_.push_back(Frame{Frame::List, slot.schema, slot.kind == Kind::RecordList ? Kind::Record : Kind::String, slot.out});
      return true;
    }
    return fail(fmt::format("invalid type: sequence, expected {}", name_of(slot)));
  }
  bool end_array() {
    Frame f = stack_.back();
    if (f.type == Frame::Skip) return pop_skip();
    stack_.pop_back();
    if (f.type == Frame::Array) {
      // Looks only at the fields that got no value. With 3 of ServerEntry's 4 read, just the
      // optional region is left and the record passes; with 2, the missing port is required and it
      // fails.
      for (std::size_t i = f.count; i < f.schema->fields.size(); ++i)
        if (f.schema->fields[i].required)
          return fail(fmt::format("invalid length {}, expected struct {} with {} elements", f.count, f.schema->name, f.schema->fields.size()));
    }
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann: "[json.exception.parse_error.101] parse error at line 1,
    // column 2: syntax error while parsing value - …": keep the reason, put
    // our own position form after it.
    std::string what = ex.what();
    // The search starts at "column" to find the colon that ends nlohmann's position. Without that
    // word it starts at npos, finds nothing, and the whole text is kept.
    auto colon = what.find(": ", what.find("column"));
    std::string reason = colon == std::string::npos ? what : what.substr(colon + 2);
    // "; last read: '…'" quotes raw input, which need not even be UTF-8.
    if (auto lr = reason.find("; last read: "); lr != std::string::npos) {
      // Cuts only the quoted input; a following "; expected …" part is kept, as it helps the
      // reader of the message.
      auto next = reason.find("; expected", lr + 1);
      reason.erase(lr, next == std::string::npos ? std::string::npos : next - lr);
    }
    // Clamped because with_position indexes the text up to this count, and the lexer counts the
    // end of input as a read too.
    error_ = with_position(reason, std::min(position, text_.size()));
    return false;
  }

  tl::expected<Value, std::string> result(bool parsed) {
    // A recorded error comes first, since it says more than the parser's plain false.
    if (!error_.empty()) return tl::unexpected(error_);
    if (!parsed || !done_) return tl::unexpected(with_position("unexpected end of input", text_.size()));
    return std::move(root_);
  }

 private:
  // One open JSON container. `out` points into the tree owned by root_ and must stay valid until
  // the frame is popped.
  struct Frame {
    enum Type { Object, Array, List, Skip } type;
    const Schema* schema;
    Kind item;  // List: the kind of each item
    Value* out;
    int field = -1;         // Object: the field whose value comes next (-1: skip it)
    std::size_t count = 0;  // Array: values read; Skip: nesting depth
  };
  // The destination of one value. A skip slot has null pointers, so `skip` must be tested before
  // `out` or `schema` is used.
  struct Slot {
    bool skip = false;
    Kind kind = Kind::String;
    const Schema* schema = nullptr;
    Value* out = nullptr;
  };

  // Where the next value goes.
  Slot expect() {
    // With no container open this is the top-level value. It must be a Record, so a bare string or
    // number fails the type check.
    if (stack_.empty()) {
      done_ = true;
      return Slot{false, Kind::Record, &top_, &root_};
    }
    Frame& f = stack_.back();
    switch (f.type) {
      case Frame::Skip: return Slot{true};
      case Frame::Object: {
        if (f.field < 0) return Slot{true};
        const Field& fd = f.schema->fields[static_cast<std::size_t>(f.field)];
        f.out->given[static_cast<std::size_t>(f.field)] = true;
        Slot s{false, fd.kind, fd.record, &f.out->fields[static_cast<std::size_t>(f.field)]};
        // One key serves one value; key() sets the field again for the next.
        f.field = -1;
        return s;
      }
      case Frame::Array: {
        if (f.count >= f.schema->fields.size()) {
          fail("trailing characters");  // more values than the record has fields
          return Slot{true};
        }
        // After the increment `count` is the number of values read, which end_array relies on.
        const std::size_t i = f.count++;
        const Field& fd = f.schema->fields[i];
        f.out->given[i] = true;
        return Slot{false, fd.kind, fd.record, &f.out->fields[i]};
      }
      case Frame::List: {
        // Growing `items` may move its elements, but the earlier ones are complete and their
        // frames popped, so no frame or slot in use points at them.
        f.out->items.emplace_back();
        return Slot{false, f.item, f.schema, &f.out->items.back()};
      }
    }
    return Slot{true};
  }

  // Handles the events no kind accepts: null, booleans, binary and floats. A required or optional
  // field given as null is therefore an error, not an absent field, and 80.0 is no u16.
  bool scalar(const std::string& unexpected, bool number = false) {
    auto slot = expect();
    if (failed()) return false;
    if (slot.skip) return true;
    std::string msg = fmt::format("invalid type: {}, expected {}", unexpected, name_of(slot));
    return number ? fail_number(std::move(msg)) : fail(std::move(msg));
  }

  static void init_record(Value& v, const Schema& s) {
    v.fields.assign(s.fields.size(), Value{});
    v.given.assign(s.fields.size(), false);
  }
  // One Skip frame covers a whole unwanted subtree and counts its depth. For an unknown key
  // holding {"a":[1]} the count goes 1, 2, 1, 0, and at 0 pop_skip removes the frame.
  bool push_skip() {
    if (failed()) return false;
    if (!stack_.empty() && stack_.back().type == Frame::Skip) {
      ++stack_.back().count;
      return true;
    }
    stack_.push_back(Frame{Frame::Skip, nullptr, Kind::String, nullptr, -1, 1});
    return true;
  }
  bool pop_skip() {
    if (--stack_.back().count == 0) stack_.pop_back();
    return true;
  }

  std::string name_of(const Slot& s) {
    std::string scratch;
    return std::string(kind_name(s.kind, s.schema, scratch));
  }
  static std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  bool failed() const { return !error_.empty(); }
  // The lexer reads one character past a number before it reports it
  // (none at the end of the input): the number ends before that one.
  bool fail_number(std::string msg) {
    std::size_t pos = static_cast<std::size_t>(*furthest_ - text_.data());
    // In `70000,` the comma has already been read, so the mark steps back to the last digit. At
    // the end of the input the last character belongs to the number and nothing is taken off.
    if (pos > 0 && std::string_view("0123456789.eE+-").find(text_[pos - 1]) == std::string_view::npos) --pos;
    error_ = with_position(msg, pos);
    return false;
  }
  bool fail(std::string msg) {
    error_ = with_position(msg, static_cast<std::size_t>(*furthest_ - text_.data()));
    return false;
  }
  std::string with_position(const std::string& msg, std::size_t consumed) const {
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
      if (text_[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
    return fmt::format("{} at line {} column {}", msg, line, col);
  }

  std::string_view text_;
  const Schema& top_;
  const char** furthest_;
  std::vector<Frame> stack_;
  // Owns every Value that the frames and slots point into.
  Value root_;
  // Empty means no failure so far; a message is never empty, as it carries its position.
  std::string error_;
  bool done_ = false;
};

}  // namespace

tl::expected<Value, std::string> read_record(std::string_view text, const Schema& schema) {
  const char* furthest = text.data();
  Reader reader(text, schema, &furthest);
  TrackedIter first{text.data(), &furthest};
  TrackedIter last{text.data() + text.size(), &furthest};
  // The `true` asks for strict parsing, so text after the top-level value is an error; the `false`
  // leaves JSON comments unaccepted.
  const bool parsed = nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, true, false);
  return reader.result(parsed);
}

}  // namespace servers::json
