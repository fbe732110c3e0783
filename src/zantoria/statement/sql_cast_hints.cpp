#include "zantoria/statement/sql_cast_hints.hpp"

#include <string>

namespace quorvel::zantoria {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_word(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

// Lower-cased, each run of blanks one space.
std::string normalise(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool blank = false;
  for (char c : s) {
    if (is_blank(c)) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

struct NameRow {
  std::string_view name;
  CastHint hint;
};
constexpr NameRow kNames[] = {
    {"float8", CastHint::Float},      {"double precision", CastHint::Float},
    {"real", CastHint::Float},        {"float4", CastHint::Float},
    {"float", CastHint::Float},       {"int", CastHint::Int4},
    {"int4", CastHint::Int4},         {"integer", CastHint::Int4},
    {"int8", CastHint::Int8},         {"bigint", CastHint::Int8},
    {"int2", CastHint::Int2},         {"smallint", CastHint::Int2},
    {"bool", CastHint::Bool},         {"boolean", CastHint::Bool},
    {"text", CastHint::Text},         {"char", CastHint::Text},
    {"varchar", CastHint::Text},      {"character", CastHint::Text},
    {"character varying", CastHint::Text}, {"blob", CastHint::Bytes},
    {"bytea", CastHint::Bytes},       {"json", CastHint::Json},
    {"jsonb", CastHint::Json},        {"uuid", CastHint::Uuid},
    {"timestamp", CastHint::Timestamp}, {"timestamptz", CastHint::Timestamp},
    {"date", CastHint::Date},
};

// Where a skipped region that opens at `i` ends, or `i` when none opens.
std::size_t skip_region(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  const char c = s[i];
  if (c == '"') {
    const auto q = s.find('"', i + 1);
    return q == std::string_view::npos ? n : q + 1;
  }
  if (c == '\'') {
    std::size_t k = i + 1;
    while (true) {
      const auto q = s.find('\'', k);
      if (q == std::string_view::npos) return n;
      if (q + 1 < n && s[q + 1] == '\'') {
        k = q + 2;
        continue;
      }
      return q + 1;
    }
  }
  if (c == '-' && i + 1 < n && s[i + 1] == '-') {
    const auto nl = s.find('\n', i + 2);
    return nl == std::string_view::npos ? n : nl + 1;
  }
  if (c == '/' && i + 1 < n && s[i + 1] == '*') {
    const auto close = s.find("*/", i + 2);
    return close == std::string_view::npos ? n : close + 2;
  }
  return i;
}

}  // namespace

std::optional<CastHint> cast_hint_for_type(std::string_view lowered_name) noexcept {
  for (const auto& row : kNames) {
    if (row.name == lowered_name) return row.hint;
  }
  return std::nullopt;
}

std::vector<std::optional<CastHint>> CastHints::to_vector() const {
  std::vector<std::optional<CastHint>> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back((*this)[i]);
  return out;
}

namespace sql_cast_hints {

CastHints compute(std::string_view s) {
  CastHints hints;
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (const std::size_t end = skip_region(s, i); end != i) {
      i = end;
      continue;
    }
    if (s[i] != '$' || i + 1 >= n || !is_digit(s[i + 1])) {
      ++i;
      continue;
    }
    // A parameter reference: its number, unless too long for 64 bits.
    std::size_t k = i + 1;
    std::uint64_t number = 0;
    bool overflow = false;
    while (k < n && is_digit(s[k])) {
      const std::uint64_t d = static_cast<std::uint64_t>(s[k] - '0');
      if (number > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) number = number * 10 + d;
      ++k;
    }
    const std::size_t after_digits = k;
    if (overflow) {
      i = after_digits;
      continue;
    }
    const bool in_range = number >= 1 && number <= kMaxParameter;
    std::size_t p = after_digits;
    while (p < n && is_blank(s[p])) ++p;
    if (p + 1 >= n || s[p] != ':' || s[p + 1] != ':') {
      if (in_range) hints.extend_to(number);
      i = after_digits;
      continue;
    }
    p += 2;
    while (p < n && is_blank(s[p])) ++p;
    const std::size_t start = p;
    std::size_t end = start;
    while (end < n && is_word(s[end])) ++end;
    std::string name = normalise(s.substr(start, end - start));
    for (int extra = 0; extra < 3; ++extra) {
      std::size_t q = end;
      while (q < n && is_blank(s[q])) ++q;
      if (q == end || q >= n || !is_letter(s[q])) break;
      std::size_t word_end = q;
      while (word_end < n && is_word(s[word_end])) ++word_end;
      std::string phrase = normalise(s.substr(start, word_end - start));
      if (!cast_hint_for_type(phrase)) break;
      name = std::move(phrase);
      end = word_end;
    }
    if (in_range) hints.set(number - 1, cast_hint_for_type(name));
    i = end;
  }
  return hints;
}

}  // namespace sql_cast_hints

}  // namespace quorvel::zantoria
