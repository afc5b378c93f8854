#pragma once
// The strict reader of the JSON records that come from the web origin
// (servers.json, version.json) and of the device key file. One streaming
// pass over nlohmann's SAX events, checked against a small schema:
//   - unknown keys are skipped, whatever their value;
//   - a key given twice is an error ("duplicate field `port`");
//   - a missing required key is an error ("missing field `port`");
//   - a value of the wrong JSON type or out of range is an error
//     ("invalid type: string \"80\", expected u16",
//      "invalid value: integer `70000`, expected u16");
//   - a record may also be an array of its values in key order; values of
//     keys that are not required may be left out at the end
//     ("invalid length 2, expected struct ServerEntry with 4 elements").
// Every message ends with its position: "… at line 1 column 42". Pure
// functions; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace servers::json {

enum class Kind : unsigned char { String, U16, U32, U64, Record, RecordList, StringList };

struct Schema;

struct Field {
  std::string_view name;
  Kind kind;
  bool required;
  const Schema* record = nullptr;  // for Record and RecordList
};

struct Schema {
  std::string_view name;  // the record's type name, as in "struct ServerEntry"
  std::span<const Field> fields;
};

// What was read, shaped by the schema: a record keeps one slot per field
// (in schema order) and whether it was given; lists keep their items.
struct Value {
  std::string text;
  std::uint64_t number = 0;
  std::vector<Value> items;   // RecordList, StringList
  std::vector<Value> fields;  // Record: one per schema field
  std::vector<bool> given;    // Record: whether each field was present

  bool has(std::size_t i) const { return i < given.size() && given[i]; }
};

// Reads `text` as one record of `schema`; the error is the message above.
tl::expected<Value, std::string> read_record(std::string_view text, const Schema& schema);

}  // namespace servers::json
