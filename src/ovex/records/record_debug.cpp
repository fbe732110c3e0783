/*
 * Renders a free JSON value as text tagged by kind, appended to the caller's string and recursing
 * through arrays and objects. For example, {"a":[1,null]} becomes Object {"a": Array [Number(1),
 * Null]}.
 */
#include "ovex/records/record_debug.hpp"

#include "core/value/json_writer.hpp"

namespace quorvel::ovex::records::debug_detail {

void debug_json(std::string& out, const JsonValue& v) {
  // Each case dereferences only the accessor matching its kind; a new kind needs its own case, or
  // nothing is appended for it.
  switch (v.kind()) {
    case JsonValue::Kind::Null: out += "Null"; return;
    case JsonValue::Kind::Bool: out += *v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case JsonValue::Kind::Unsigned: out += "Number(" + std::to_string(*v.as_unsigned()) + ")"; return;
    case JsonValue::Kind::Negative: out += "Number(" + std::to_string(*v.as_negative()) + ")"; return;
    case JsonValue::Kind::Double:
      out += "Number(";
      // Takes the JSON writer's number layout, not debug_float's, which serves double members of
      // records.
      core::json::write_float(out, *v.as_double());
      out += ')';
      return;
    case JsonValue::Kind::String:
      out += "String(";
      common::append_quoted(out, *v.as_string());
      out += ')';
      return;
    case JsonValue::Kind::Array: {
      out += "Array [";
      bool first = true;
      for (const JsonValue& e : *v.as_array()) {
        // Separators go before all elements but the first, so an empty array gives "Array []".
        if (!first) out += ", ";
        first = false;
        debug_json(out, e);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::Object: {
      out += "Object {";
      bool first = true;
      for (const auto& [key, e] : *v.as_object()) {
        if (!first) out += ", ";
        first = false;
        common::append_quoted(out, key);
        out += ": ";
        debug_json(out, e);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace quorvel::ovex::records::debug_detail
