#include "nodes/support/text_support.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/float_text.hpp"

namespace quorvel::nodes {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_float(std::string& out, double d) {
  std::string text = common::plain_float(d);
  if (std::isfinite(d) && text.find('.') == std::string::npos) text += ".0";
  out += text;
}

// One pending piece of the rendering: a value, a literal, or an object key
// (written quoted and followed by ": ").
struct Piece {
  const core::Value* value;
  std::string_view literal;
  bool key = false;
};

}  // namespace

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the character that
  // straddles the cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  std::string_view value(raw);
  if (!is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string value_debug_text(const core::Value& root) {
  std::string out;
  // An explicit work list, so deep values never recurse on the stack.
  std::vector<Piece> work{{&root, {}}};
  while (!work.empty()) {
    const Piece piece = work.back();
    work.pop_back();
    if (piece.key) {
      append_quoted(out, piece.literal);
      out += ": ";
      continue;
    }
    if (piece.value == nullptr) {
      out += piece.literal;
      continue;
    }
    const core::Value& v = *piece.value;
    if (v.is_null()) {
      out += "Null";
    } else if (const bool* b = v.as_bool()) {
      out += *b ? "Bool(true)" : "Bool(false)";
    } else if (const std::int64_t* i = v.as_integer()) {
      out += "Integer(" + std::to_string(*i) + ")";
    } else if (const double* d = v.as_float()) {
      out += "Float(";
      append_float(out, *d);
      out += ")";
    } else if (const auto* s = v.as_string()) {
      out += "String(";
      append_quoted(out, s->view());
      out += ")";
    } else if (const auto* bytes = v.as_bytes()) {
      out += "Bytes([";
      bool first = true;
      for (char c : bytes->view()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(static_cast<unsigned char>(c));
      }
      out += "])";
    } else if (const core::Array* a = v.as_array()) {
      out += "Array([";
      work.push_back({nullptr, "])"});
      for (std::size_t k = a->size(); k-- > 0;) {
        work.push_back({&(*a)[k], {}});
        if (k > 0) work.push_back({nullptr, ", "});
      }
    } else if (const core::ValueMap* m = v.as_object()) {
      out += "Object({";
      work.push_back({nullptr, "})"});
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

Result<void, core::NodeError> check_case_mapping_size(std::size_t bytes) {
  if (bytes > kMaxCaseMappingBytes) {
    return Err(core::NodeError::resource_limit("text size for case mapping",
                                               std::to_string(kMaxCaseMappingBytes) + " bytes"));
  }
  return {};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      // Runs of ASCII go over in one piece.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t length = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // The longest well-formed prefix decides how much one replacement
    // character stands for.
    std::size_t good = 1;
    while (good < length && i + good < n) {
      const auto c = static_cast<unsigned char>(bytes[i + good]);
      const unsigned char min = good == 1 ? lo : 0x80;
      const unsigned char max = good == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
      ++good;
    }
    if (good == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

}  // namespace quorvel::nodes
