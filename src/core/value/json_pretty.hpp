// The one pretty form of JSON: two spaces of indentation per level, one
// member or element per line, ": " after a key, "{}" and "[]" for empty
// containers, and no line feed after the last closing bracket. Records are
// written member by member in the order the caller writes them; a whole
// Value is written in its own order (ValueMap sorts its keys). Scalars are
// written as json_writer.hpp writes them.
//
//   std::string out;
//   json::PrettyWriter w(out);
//   w.begin_object();
//   w.key("name"); w.string("a");
//   w.key("tags"); w.begin_array(); w.end_array();
//   w.end_object();   // {\n  "name": "a",\n  "tags": []\n}
//
// A writer belongs to one thread; it appends to `out` and never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::core::json {

class PrettyWriter {
 public:
  // `depth` is the indentation level of the first value (0 for a document).
  explicit PrettyWriter(std::string& out, int depth = 0) : out_(out), depth_(depth) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // Starts the next member of the open object; its value follows.
  void key(std::string_view name);

  void null();
  void boolean(bool b);
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  // As write_float: shortest round trip, integral floats keep a point.
  void real(double d);
  void string(std::string_view text);
  // A whole value, containers pretty, scalars as json::write writes them.
  void value(const Value& v);

 private:
  void element();  // the separator and indentation before an array element
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  int depth_;
  // Per open container: whether it has a member yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

}  // namespace quorvel::core::json
