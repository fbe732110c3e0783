#include "core/value/json_writer.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "core/value/value_internal.hpp"

namespace quorvel::core::json {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// For each byte: 0 when it is written as is, else the letter after the
// backslash ('u' for \u00XX).
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// Marks (high bit of the byte) the bytes of `w` that must be escaped in a
// JSON string: quotes, backslashes and control characters. The lowest marked
// byte is exact (borrows only run upward from a true match), which is all the
// callers use.
inline std::uint64_t escape_mask(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return below_space | zero_bytes(w ^ (ones * '"')) | zero_bytes(w ^ (ones * '\\'));
}

char* put_escape(char* q, unsigned char c, char e) {
  *q++ = '\\';
  *q++ = e;
  if (e == 'u') {
    *q++ = '0';
    *q++ = '0';
    *q++ = kHexDigits[c >> 4];
    *q++ = kHexDigits[c & 15];
  }
  return q;
}

void put_string(detail::OutBuffer& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (text.size() <= (detail::OutBuffer::kSize - 2) / 6) {
    // Short text: room for the worst case (every byte as \u00XX), so bytes
    // go straight into the buffer, eight at a time while none needs escaping.
    char* q = out.reserve(text.size() * 6 + 2);
    *q++ = '"';
    while (p < end) {
      if (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t mask = escape_mask(w);
        const int safe = mask ? std::countr_zero(mask) >> 3 : 8;
        std::memcpy(q, &w, 8);
        q += safe;
        p += safe;
        if (safe == 8) continue;
      }
      const auto c = static_cast<unsigned char>(*p++);
      const char e = kEscape[c];
      if (e == 0) {
        *q++ = static_cast<char>(c);
      } else {
        q = put_escape(q, c, e);
      }
    }
    *q++ = '"';
    out.commit(q);
    return;
  }
  out.put('"');
  const char* run = p;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t mask = escape_mask(w);
      if (!mask) {
        p += 8;
        continue;
      }
      p += std::countr_zero(mask) >> 3;
    }
    const auto c = static_cast<unsigned char>(*p);
    const char e = kEscape[c];
    if (e == 0) {
      ++p;
      continue;
    }
    out.put(std::string_view(run, static_cast<std::size_t>(p - run)));
    out.commit(put_escape(out.reserve(6), c, e));
    run = ++p;
  }
  out.put(std::string_view(run, static_cast<std::size_t>(end - run)));
  out.put('"');
}

struct JsonSink {
  detail::OutBuffer& out;

  void leaf(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Null: out.put("null"); break;
      case ValueKind::Bool: out.put(*v.as_bool() ? std::string_view("true") : std::string_view("false")); break;
      case ValueKind::Integer: {
        char* p = out.reserve(24);
        out.commit(std::to_chars(p, p + 24, *v.as_integer()).ptr);
        break;
      }
      case ValueKind::Float: {
        const double d = *v.as_float();
        if (!std::isfinite(d)) {
          out.put("null");
        } else {
          char* p = out.reserve(detail::kFloatJsonMax);
          out.commit(detail::format_float_json(p, d));
        }
        break;
      }
      case ValueKind::String: put_string(out, v.as_string()->view()); break;
      case ValueKind::Bytes: {
        out.put('"');
        common::base64_encode_to(out.flushed(), v.as_bytes()->view());
        out.put('"');
        break;
      }
      case ValueKind::Array:
      case ValueKind::Object: break;  // walked by the caller
    }
  }
  void begin_array() { out.put('['); }
  void end_array() { out.put(']'); }
  void begin_object() { out.put('{'); }
  void end_object() { out.put('}'); }
  void separator() { out.put(','); }
  void key(std::string_view k) {
    put_string(out, k);
    out.put(':');
  }
};

}  // namespace

void write_string(std::string& out, std::string_view text) {
  detail::OutBuffer buffer(out);
  put_string(buffer, text);
}

void write_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[detail::kFloatJsonMax];
  out.append(buf, detail::format_float_json(buf, d));
}

void write_float_signed_exponent(std::string& out, double d) {
  const std::size_t start = out.size();
  write_float(out, d);
  const std::size_t e = out.find('e', start);
  if (e != std::string::npos && out[e + 1] != '-') out.insert(e + 1, 1, '+');
}

void write(std::string& out, const Value& value) {
  detail::OutBuffer buffer(out);
  JsonSink sink{buffer};
  if (!detail::is_container(value)) {
    sink.leaf(value);
    return;
  }
  detail::Walker<JsonSink>(sink).run(value);
}

void write(std::string& out, const ValueMap& map) {
  detail::OutBuffer buffer(out);
  JsonSink sink{buffer};
  detail::Walker<JsonSink>(sink).run(map);
}

std::string write(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

std::string write(const ValueMap& map) {
  std::string out;
  write(out, map);
  return out;
}

namespace {

// Rewrites a scalar to what writing and reading it back gives.
void to_document_scalar(Value& v) {
  if (const double* d = v.as_float(); d && !std::isfinite(*d)) {
    v = Value();
  } else if (const SharedBytes* b = v.as_bytes()) {
    std::string text;
    common::base64_encode_to(text, b->view());
    v = Value(SharedText(text));
  }
}

}  // namespace

Value to_document(const Value& value) {
  Value doc(value);
  if (!detail::is_container(doc)) {
    to_document_scalar(doc);
    return doc;
  }
  std::vector<Value*> work{&doc};
  while (!work.empty()) {
    Value* v = work.back();
    work.pop_back();
    if (Array* a = v->as_array()) {
      for (Value& e : *a) work.push_back(&e);
    } else if (ValueMap* m = v->as_object()) {
      for (auto& e : *m) work.push_back(&e.second);
    } else {
      to_document_scalar(*v);
    }
  }
  return doc;
}

}  // namespace quorvel::core::json
