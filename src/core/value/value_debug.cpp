/*
 * Builds the debug text of a value tree in one loop that pops a piece, appends its text and, for a
 * container, pushes its contents back as new pieces. Scalars are written at once, with floats
 * going through a helper that marks whole numbers as floats. Pieces point into the tree instead of
 * copying it, so the tree must stay unchanged until the call returns.
 */
#include "core/value/value_debug.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/float_text.hpp"
#include "common/quote.hpp"

namespace quorvel::core {

namespace {

// A finite float whose text has no point gains ".0", so "2" becomes "2.0"; NaN and the infinities
// get no suffix.
void append_float(std::string& out, double d) {
  std::string text = common::plain_float(d);
  if (std::isfinite(d) && text.find('.') == std::string::npos) text += ".0";
  out += text;
}

// One pending piece of the rendering: a value, a literal, or an object key
// (written quoted and followed by ": ").
struct Piece {
  const Value* value;
  std::string_view literal;
  bool key = false;
};

}  // namespace

std::string value_debug_text(const Value& root, DebugStyle style) {
  const bool json = style == DebugStyle::Json;
  std::string out;
  // An explicit work list, so deep values never recurse on the stack.
  std::vector<Piece> work{{&root, {}}};
  while (!work.empty()) {
    // Copied out because the pop destroys the stored piece and later pushes may move the list's
    // storage.
    const Piece piece = work.back();
    work.pop_back();
    if (piece.key) {
      common::append_quoted(out, piece.literal);
      out += ": ";
      continue;
    }
    if (piece.value == nullptr) {
      out += piece.literal;
      continue;
    }
    const Value& v = *piece.value;
    if (v.is_null()) {
      out += "Null";
    } else if (const bool* b = v.as_bool()) {
      out += *b ? "Bool(true)" : "Bool(false)";
    } else if (const std::int64_t* i = v.as_integer()) {
      out += json ? "Number(" : "Integer(";
      out += std::to_string(*i);
      out += ')';
    } else if (const double* d = v.as_float()) {
      out += json ? "Number(" : "Float(";
      append_float(out, *d);
      out += ")";
    } else if (const auto* s = v.as_string()) {
      out += "String(";
      common::append_quoted(out, s->view());
      out += ")";
    } else if (const auto* bytes = v.as_bytes()) {
      out += "Bytes([";
      bool first = true;
      for (char c : bytes->view()) {
        if (!first) out += ", ";
        first = false;
        // Going through unsigned char keeps bytes from 0x80 up positive where plain char is
        // signed: 0xFF prints 255, not -1.
        out += std::to_string(static_cast<unsigned char>(c));
      }
      out += "])";
    } else if (const Array* a = v.as_array()) {
      out += json ? "Array [" : "Array([";
      // The closer is pushed first so that it pops last. With two elements the pushes are closer,
      // element 1, comma, element 0, which pop as element 0, comma, element 1, closer.
      work.push_back({nullptr, json ? "]" : "])"});
      for (std::size_t k = a->size(); k-- > 0;) {
        work.push_back({&(*a)[k], {}});
        if (k > 0) work.push_back({nullptr, ", "});
      }
    } else if (const ValueMap* m = v.as_object()) {
      out += json ? "Object {" : "Object({";
      work.push_back({nullptr, json ? "}" : "})"});
      std::vector<Piece> entries;
      bool first = true;
      for (const auto& [key, value] : *m) {
        if (!first) entries.push_back({nullptr, ", "});
        first = false;
        entries.push_back({nullptr, key.view(), true});
        entries.push_back({&value, {}});
      }
      // Pushed in reverse, so they pop in order.
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) work.push_back(*it);
    }
  }
  return out;
}

}  // namespace quorvel::core
