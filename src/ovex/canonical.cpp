#include "ovex/canonical.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "common/hash.hpp"
#include "core/value/json.hpp"
#include "core/value/json_reader.hpp"
#include "core/value/json_writer.hpp"

namespace quorvel::ovex::canonical {

namespace {

constexpr std::string_view kSortDepth = "canonical sort_keys: max depth exceeded (256)";
constexpr std::string_view kWriteDepth = "canonical write_ascii_json: max depth exceeded (256)";
constexpr std::string_view kUtf8Depth = "json text: max depth exceeded (256)";
constexpr std::string_view kInvalidUtf8 = kCanonicalUtf8Invalid;

OvexError serialization(std::string_view text) { return OvexError::Serialization{std::string(text)}; }

bool has_nested_container(const JsonValue& v) noexcept {
  auto nested = [](const JsonValue& c) {
    const auto* a = c.as_array();
    const auto* o = c.as_object();
    return (a && !a->empty()) || (o && !o->empty());
  };
  if (const auto* a = v.as_array()) {
    for (const auto& c : *a) {
      if (nested(c)) return true;
    }
  } else if (const auto* o = v.as_object()) {
    for (const auto& [k, c] : *o) {
      if (nested(c)) return true;
    }
  }
  return false;
}

// An empty container of `src`'s kind, or a copy of a scalar.
JsonValue shallow_copy(const JsonValue& src) {
  switch (src.kind()) {
    case JsonValue::Kind::Array: {
      JsonValue::Array a;
      a.reserve(src.as_array()->size());
      return JsonValue(std::move(a));
    }
    case JsonValue::Kind::Object: return JsonValue::object();
    case JsonValue::Kind::Null: return JsonValue();
    case JsonValue::Kind::Bool: return JsonValue(*src.as_bool());
    case JsonValue::Kind::Unsigned: return JsonValue(*src.as_unsigned());
    case JsonValue::Kind::Negative: return JsonValue(*src.as_negative());
    case JsonValue::Kind::Double: return JsonValue(*src.as_double());
    case JsonValue::Kind::String: return JsonValue(*src.as_string());
  }
  return JsonValue();
}

// A deep copy of `src` whose values sit at `depth` and below; nullopt-like
// failure when one would sit at MAX_DEPTH or deeper.
bool deep_copy(const JsonValue& src, JsonValue& dst, std::size_t depth, bool check_depth) {
  struct Pending {
    const JsonValue* src;
    JsonValue* dst;
    std::size_t depth;
  };
  if (check_depth && depth >= MAX_DEPTH) return false;
  dst = shallow_copy(src);
  // The root is taken first without the stack, so a flat value (a record's
  // content, mostly) is copied without allocating one.
  std::vector<Pending> stack;
  for (Pending p{&src, &dst, depth};; p = stack.back(), stack.pop_back()) {
    const std::size_t child_depth = p.depth + 1;
    if (const auto* a = p.src->as_array()) {
      if (!a->empty() && check_depth && child_depth >= MAX_DEPTH) return false;
      auto* out = p.dst->as_array();
      for (const auto& c : *a) out->push_back(shallow_copy(c));  // reserved: no reallocation
      for (std::size_t i = 0; i < a->size(); ++i) {
        if ((*a)[i].as_array() || (*a)[i].as_object()) stack.push_back({&(*a)[i], &(*out)[i], child_depth});
      }
    } else if (const auto* o = p.src->as_object()) {
      if (!o->empty() && check_depth && child_depth >= MAX_DEPTH) return false;
      auto* out = p.dst->as_object();
      auto hint = out->end();
      for (const auto& [k, c] : *o) {
        hint = out->emplace_hint(out->end(), k, shallow_copy(c));
        if (c.as_array() || c.as_object()) stack.push_back({&c, &hint->second, child_depth});
      }
    }
    if (stack.empty()) break;
  }
  return true;
}

// Bytes written as they are: printable ASCII but for the quotation mark and
// the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x7F; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

void put_hex4(std::uint16_t unit, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const char buf[6] = {'\\', 'u', kDigits[(unit >> 12) & 0xF], kDigits[(unit >> 8) & 0xF], kDigits[(unit >> 4) & 0xF],
                       kDigits[unit & 0xF]};
  out.append(buf, 6);
}

// One UTF-8 scalar value at `s[i]` (shortest form, no surrogates, at most
// U+10FFFF); its length, or 0 when the bytes are no such value.
int decode_utf8(std::string_view s, std::size_t i, std::uint32_t& cp) noexcept {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF && left >= 2 && cont(i + 1)) {
    cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF && left >= 3 && cont(i + 1) && cont(i + 2)) {
    cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4 && left >= 4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    cp = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
    if (cp < 0x10000 || cp > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

bool write_string(std::string_view text, std::string& out, bool ascii, bool raw_delete = false);

// How write_value spells what the canonical form and its two relatives
// write differently.
enum class Style : std::uint8_t {
  Canonical,  // ASCII only, exponent sign always written
  Utf8,       // U+007F and non-ASCII raw
  Utf8Codec,  // as Utf8, doubles exactly as the codec
  Anchor,     // U+007F raw, the rest escaped; doubles exactly as the codec
};

void write_number(const JsonValue& v, std::string& out, Style style) {
  char buf[32];
  if (const auto* u = v.as_unsigned()) {
    out.append(buf, std::to_chars(buf, buf + sizeof buf, *u).ptr);
  } else if (const auto* n = v.as_negative()) {
    out.append(buf, std::to_chars(buf, buf + sizeof buf, *n).ptr);
  } else {
    // The codec's shortest digits and layout; the canonical form only
    // writes the sign of a positive exponent too (1e+16, where the codec
    // writes 1e16).
    const std::size_t start = out.size();
    core::json::write_float(out, *v.as_double());
    if (style == Style::Anchor || style == Style::Utf8Codec) return;
    const std::size_t e = out.find('e', start);
    if (e != std::string::npos && out[e + 1] != '-') out.insert(e + 1, 1, '+');
  }
}

// The writer behind write_ascii_json and canonicalize; `depth_text` is the
// message a value at MAX_DEPTH or deeper fails with.
Result<void, OvexError> write_value(const JsonValue& root, std::string& out, std::size_t depth,
                                    std::string_view depth_text, Style style = Style::Canonical) {
  const bool ascii = style != Style::Utf8 && style != Style::Utf8Codec;
  auto string = [style, &out](std::string_view text) {
    switch (style) {
      case Style::Canonical: return write_json_string(text, out);
      case Style::Utf8:
      case Style::Utf8Codec: return write_json_string_utf8(text, out);
      case Style::Anchor: break;
    }
    return write_anchor_json_string(text, out);
  };
  struct Frame {
    const JsonValue* container;
    std::size_t index;                          // arrays
    JsonValue::Object::const_iterator member;   // objects
    std::size_t depth;
  };
  // One work list per thread, kept between calls: the ledger and the
  // anchors write a small object per entry, where a fresh list was an
  // allocation each time. Nothing written here calls back into this walk.
  thread_local std::vector<Frame> frames;
  std::vector<Frame>& stack = frames;
  stack.clear();
  // Writes a scalar whole, or opens a container (pushing its frame).
  auto open = [&](const JsonValue& v, std::size_t d) -> Result<void, OvexError> {
    if (d >= MAX_DEPTH) return Err(serialization(depth_text));
    switch (v.kind()) {
      case JsonValue::Kind::Null: out += "null"; break;
      case JsonValue::Kind::Bool: out += *v.as_bool() ? "true" : "false"; break;
      case JsonValue::Kind::Unsigned:
      case JsonValue::Kind::Negative:
      case JsonValue::Kind::Double: write_number(v, out, style); break;
      case JsonValue::Kind::String:
        if (!string(*v.as_string())) return Err(serialization(ascii ? kInvalidUtf8 : kUtf8TextInvalid));
        break;
      case JsonValue::Kind::Array:
        out += '[';
        stack.push_back({&v, 0, {}, d});
        break;
      case JsonValue::Kind::Object:
        out += '{';
        stack.push_back({&v, 0, v.as_object()->begin(), d});
        break;
    }
    return {};
  };
  QV_TRY(open(root, depth));
  while (!stack.empty()) {
    Frame& f = stack.back();
    const std::size_t child_depth = f.depth + 1;
    if (const auto* a = f.container->as_array()) {
      if (f.index == a->size()) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (f.index != 0) out += ',';
      const JsonValue& child = (*a)[f.index++];
      QV_TRY(open(child, child_depth));  // may push: `f` is not used after this
    } else {
      const auto* o = f.container->as_object();
      if (f.member == o->end()) {
        out += '}';
        stack.pop_back();
        continue;
      }
      if (f.member != o->begin()) out += ',';
      const auto& [key, child] = *f.member;
      ++f.member;
      if (!string(key)) return Err(serialization(ascii ? kInvalidUtf8 : kUtf8TextInvalid));
      out += ':';
      QV_TRY(open(child, child_depth));
    }
  }
  return {};
}

}  // namespace

// --- JsonValue -------------------------------------------------------------

JsonValue::JsonValue(double d) noexcept {
  if (std::isfinite(d)) v_ = d;
}

JsonValue::JsonValue(const JsonValue& other) { deep_copy(other, *this, 0, false); }

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) {
    JsonValue copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this != &other) {
    Storage taken = std::move(other.v_);  // `other` may live inside this value
    release_children();
    v_ = std::move(taken);
  }
  return *this;
}

JsonValue::~JsonValue() { release_children(); }

void JsonValue::release_children() noexcept {
  if (!has_nested_container(*this)) return;
  std::vector<JsonValue> pending;
  // Moves every non-empty container child of `v` into `pending`, leaving
  // `v` with scalar and empty children only.
  auto detach = [&pending](JsonValue& v) {
    auto take = [&pending](JsonValue& c) {
      const auto* a = c.as_array();
      const auto* o = c.as_object();
      if ((a && !a->empty()) || (o && !o->empty())) pending.push_back(std::move(c));
    };
    if (auto* a = v.as_array()) {
      for (auto& c : *a) take(c);
    } else if (auto* o = v.as_object()) {
      for (auto& [k, c] : *o) take(c);
    }
  };
  detach(*this);
  while (!pending.empty()) {
    JsonValue v = std::move(pending.back());
    pending.pop_back();
    detach(v);
  }  // each `v` dies with no nested container left in it
}

bool JsonValue::push(JsonValue v) {
  auto* a = as_array();
  if (!a) return false;
  a->push_back(std::move(v));
  return true;
}

bool JsonValue::set(std::string key, JsonValue v) {
  auto* o = as_object();
  if (!o) return false;
  (*o)[std::move(key)] = std::move(v);
  return true;
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  std::vector<std::pair<const JsonValue*, const JsonValue*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x->kind() != y->kind()) return false;
    if (const auto* xa = x->as_array()) {
      const auto* ya = y->as_array();
      if (xa->size() != ya->size()) return false;
      for (std::size_t i = 0; i < xa->size(); ++i) stack.push_back({&(*xa)[i], &(*ya)[i]});
    } else if (const auto* xo = x->as_object()) {
      const auto* yo = y->as_object();
      if (xo->size() != yo->size()) return false;
      for (auto i = xo->begin(), j = yo->begin(); i != xo->end(); ++i, ++j) {
        if (i->first != j->first) return false;
        stack.push_back({&i->second, &j->second});
      }
    } else if (x->as_double()) {
      // Bitwise-equal doubles: 0.0 and -0.0 are different canonical texts.
      if (std::signbit(*x->as_double()) != std::signbit(*y->as_double()) || *x->as_double() != *y->as_double()) {
        return false;
      }
    } else if (x->v_ != y->v_) {
      return false;
    }
  }
  return true;
}

// --- canonical text ----------------------------------------------------------

Result<std::string, OvexError> canonicalize(const JsonValue& value) {
  // The key sorter's copy is not needed to get the bytes: objects always
  // iterate in key order, and the writer applies the sorter's depth rule
  // to the same tree with the sorter's message, so the outcome is the
  // sorter's then the writer's.
  std::string out;
  out.reserve(64);
  QV_TRY(write_value(value, out, 0, kSortDepth));
  return out;
}

Result<JsonValue, OvexError> sort_keys(const JsonValue& value, std::size_t depth) {
  JsonValue out;
  if (!deep_copy(value, out, depth, true)) return Err(serialization(kSortDepth));
  return out;
}

Result<void, OvexError> write_ascii_json(const JsonValue& value, std::string& out, std::size_t depth) {
  return write_value(value, out, depth, kWriteDepth);
}

void write_unicode_escape(std::uint16_t unit, std::string& out) { put_hex4(unit, out); }

namespace {

// The canonical string writer; `ascii` false copies U+007F and every
// non-ASCII character as its UTF-8 bytes instead of escaping it.
bool write_string(std::string_view text, std::string& out, bool ascii, bool raw_delete) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of printable ASCII are copied whole.
    std::size_t run = i;
    while (run < text.size() && kPlain[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    std::uint32_t cp = 0;
    const int n = decode_utf8(text, i, cp);
    if (n == 0) return false;
    if ((!ascii && cp >= 0x7F) || (raw_delete && cp == 0x7F)) {
      out.append(text.data() + i, static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
      continue;
    }
    i += static_cast<std::size_t>(n);
    switch (cp) {
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      case 0x22: out += "\\\""; break;
      case 0x5C: out += "\\\\"; break;
      default:
        if (cp >= 0x10000) {
          const std::uint32_t v = cp - 0x10000;
          put_hex4(static_cast<std::uint16_t>(0xD800 + (v >> 10)), out);
          put_hex4(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)), out);
        } else {
          put_hex4(static_cast<std::uint16_t>(cp), out);
        }
    }
  }
  out += '"';
  return true;
}

}  // namespace

bool write_json_string(std::string_view text, std::string& out) { return write_string(text, out, true); }

bool write_json_string_utf8(std::string_view text, std::string& out) { return write_string(text, out, false); }

bool write_anchor_json_string(std::string_view text, std::string& out) { return write_string(text, out, true, true); }

Result<void, OvexError> write_utf8_json(const JsonValue& value, std::string& out, std::size_t depth) {
  return write_value(value, out, depth, kUtf8Depth, Style::Utf8);
}

Result<void, OvexError> write_utf8_codec_json(const JsonValue& value, std::string& out, std::size_t depth) {
  return write_value(value, out, depth, kUtf8Depth, Style::Utf8Codec);
}

Result<void, OvexError> write_anchor_json(const JsonValue& value, std::string& out) {
  return write_value(value, out, 0, kWriteDepth, Style::Anchor);
}

std::string encode_hex(std::string_view bytes) { return common::hex_encode(bytes); }

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  return common::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// --- digest bounds -----------------------------------------------------------

Result<void, OvexError> check_digest_bounds(const JsonValue& value) {
  auto exceeded = [](std::string_view resource, std::uint64_t limit, std::uint64_t used) {
    return OvexError::ResourceLimitExceeded{std::string(resource), limit, used};
  };
  std::uint64_t strings = 0;
  auto add_bytes = [&](std::size_t n) -> Result<void, OvexError> {
    strings = n > std::numeric_limits<std::uint64_t>::max() - strings ? std::numeric_limits<std::uint64_t>::max()
                                                                      : strings + n;
    if (strings > kDigestMaxStringBytes) return Err(exceeded("digest_string_bytes", kDigestMaxStringBytes, strings));
    return {};
  };
  std::vector<std::pair<const JsonValue*, std::size_t>> stack{{&value, 0}};
  std::uint64_t visited = 0;
  while (!stack.empty()) {
    if (visited >= kDigestMaxNodes) return Err(exceeded("digest_total_nodes", kDigestMaxNodes, kDigestMaxNodes + 1));
    const auto [v, depth] = stack.back();
    stack.pop_back();
    if (depth >= kDigestMaxDepth) return Err(exceeded("digest_depth", kDigestMaxDepth, depth + 1));
    if (const auto* s = v->as_string()) {
      QV_TRY(add_bytes(s->size()));
    } else if (const auto* a = v->as_array()) {
      if (a->size() > kDigestMaxChildren) return Err(exceeded("digest_container_children", kDigestMaxChildren, a->size()));
      for (const auto& c : *a) stack.push_back({&c, depth + 1});
    } else if (const auto* o = v->as_object()) {
      if (o->size() > kDigestMaxChildren) return Err(exceeded("digest_container_children", kDigestMaxChildren, o->size()));
      for (const auto& [k, c] : *o) {
        QV_TRY(add_bytes(k.size()));
        stack.push_back({&c, depth + 1});
      }
    }
    ++visited;
  }
  return {};
}

// --- reading JSON text -------------------------------------------------------

namespace {

using core::json::Reader;
using Token = Reader::Token;

// The number at the reader's position, sliced as the record readers slice
// theirs (json::read_u64): the reader validates the text, the digits are
// converted here so that no integer is rounded through a double.
Result<JsonValue, core::json::Error> read_number(Reader& r, const JsonReadOptions& options) {
  const std::size_t start = r.offset();
  Reader after = r;
  QV_TRY(after.skip_value());
  const std::string_view number = r.text().substr(start, after.offset() - start);
  const bool negative = number.front() == '-';
  if (number.find_first_of(".eE") == std::string_view::npos) {
    const std::string_view digits = negative ? number.substr(1) : number;
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    (void)end;
    if (ec == std::errc()) {
      if (!negative) {
        r = after;
        return JsonValue(magnitude);
      }
      if (magnitude != 0 && magnitude <= std::uint64_t{1} << 63) {
        r = after;
        return JsonValue(static_cast<std::int64_t>(0 - magnitude));
      }
    }
    // Past 64 bits, below -2^63, or -0: a double, as other readers of the
    // protocol's JSON take it, unless the caller keeps exact integers only.
    if (options.refuse_wide_integers && !(negative && ec == std::errc() && magnitude == 0)) {
      return Err(core::json::error_at(r.text(), after.offset(), "number out of range"));
    }
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  (void)end;
  if (ec == std::errc::result_out_of_range) {
    const std::size_t e = number.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
    if (!tiny) return Err(core::json::error_at(r.text(), after.offset(), "number out of range"));
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return Err(core::json::error_at(r.text(), after.offset(), "invalid number"));
  }
  r = after;
  return JsonValue(d);
}

}  // namespace

Result<JsonValue, core::json::Error> read_json_value(Reader& r, const JsonReadOptions& options) {
  // Containers being filled; a finished value goes into the top one.
  struct Open {
    JsonValue value;
    std::string key;  // objects: the member being read
  };
  std::vector<Open> stack;
  JsonValue root;
  bool have_root = false;
  // Places a finished value.
  auto place = [&](JsonValue v) {
    if (stack.empty()) {
      root = std::move(v);
      have_root = true;
    } else if (auto* a = stack.back().value.as_array()) {
      a->push_back(std::move(v));
    } else {
      stack.back().value.set(std::move(stack.back().key), std::move(v));
    }
  };
  while (!have_root) {
    // Before a value: close finished containers, find the next element.
    if (!stack.empty()) {
      Open& top = stack.back();
      if (top.value.as_array()) {
        QV_TRY_ASSIGN(bool more, r.has_next_element());
        if (!more) {
          JsonValue done = std::move(top.value);
          stack.pop_back();
          place(std::move(done));
          continue;
        }
      } else {
        QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
        if (!key) {
          JsonValue done = std::move(top.value);
          stack.pop_back();
          place(std::move(done));
          continue;
        }
        top.key = std::move(*key);
      }
    }
    switch (r.peek()) {
      case Token::Null: {
        QV_TRY(r.skip_value());
        place(JsonValue());
        break;
      }
      case Token::Bool: {
        QV_TRY_ASSIGN(bool b, r.read_bool());
        place(JsonValue(b));
        break;
      }
      case Token::String: {
        QV_TRY_ASSIGN(std::string s, r.read_string());
        place(JsonValue(std::move(s)));
        break;
      }
      case Token::Number: {
        QV_TRY_ASSIGN(JsonValue n, read_number(r, options));
        place(std::move(n));
        break;
      }
      case Token::ArrayStart: {
        QV_TRY(r.begin_array());
        stack.push_back({JsonValue::array(), {}});
        break;
      }
      case Token::ObjectStart: {
        QV_TRY(r.begin_object());
        stack.push_back({JsonValue::object(), {}});
        break;
      }
      default: {
        // Not a value: the reader says why.
        QV_TRY(r.skip_value());
        return Err(core::json::error_at(r.text(), r.offset(), "expected value"));
      }
    }
  }
  return root;
}

Result<JsonValue, OvexError> parse_json(std::string_view text, const JsonReadOptions& options) {
  Reader r(text, options.max_depth);
  auto value = read_json_value(r, options);
  if (!value) return Err(serialization_error(value.error()));
  if (auto end = r.finish(); !end) return Err(serialization_error(end.error()));
  return std::move(*value);
}

}  // namespace quorvel::ovex::canonical
