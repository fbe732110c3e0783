#include "zantoria/statement/placeholder_translation.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace quorvel::zantoria {

ZantoriaError PlaceholderLimitExceeded::to_error() const {
  return ZantoriaError::query_build("SQL exceeds Postgres `?` placeholder limit (count=" + std::to_string(count) +
                                    ", max=" + std::to_string(max) + ")");
}

namespace placeholder_translation {

namespace {

bool is_tag_start(char c) { return c == '$' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_tag_char(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The bytes that may open a region or be a placeholder.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\"'$-/?")) t[c] = true;
  return t;
}();

// End of a quoted run that opened at `open` (the quote itself): one past the
// closing quote, a doubled quote not closing it; the text's end if unclosed.
std::size_t quoted_end(std::string_view s, std::size_t open, char quote) {
  std::size_t i = open + 1;
  while (true) {
    const auto q = s.find(quote, i);
    if (q == std::string_view::npos) return s.size();
    if (q + 1 < s.size() && s[q + 1] == quote) {
      i = q + 2;
      continue;
    }
    return q + 1;
  }
}

}  // namespace

Result<std::string, PlaceholderLimitExceeded> translate(std::string_view s, DatabaseDialect dialect) {
  if (dialect != DatabaseDialect::Postgres) return std::string(s);
  // memchr scans word-wide; most statements have no "?" at all.
  if (s.find('?') == std::string_view::npos) return std::string(s);

  // Written through a cursor into a buffer sized once for the worst case
  // (every "?" a placeholder of six characters), then cut to length: many
  // small appends cost more than the scan itself.
  const auto questions = static_cast<std::size_t>(std::count(s.begin(), s.end(), '?'));
  std::string out;
  out.resize(s.size() + questions * 5);
  char* w = out.data();
  const auto copy = [&w, &s](std::size_t from, std::size_t to) {
    std::memcpy(w, s.data() + from, to - from);
    w += to - from;
  };
  std::uint64_t counter = 1;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Copy ordinary bytes in one go.
    std::size_t j = i;
    while (j < n && !kSpecial[static_cast<unsigned char>(s[j])]) ++j;
    copy(i, j);
    i = j;
    if (i >= n) break;
    const char c = s[i];
    std::size_t end = i + 1;
    switch (c) {
      case '"':
      case '\'':
        end = quoted_end(s, i, c);
        break;
      case '$':
        if (i + 1 < n && is_tag_start(s[i + 1])) {
          std::size_t k = i + 1;
          while (k < n && is_tag_char(s[k])) ++k;
          if (k < n && s[k] == '$') {
            const std::string_view tag = s.substr(i, k + 1 - i);
            const auto close = s.find(tag, k + 1);
            end = close == std::string_view::npos ? n : close + tag.size();
          }
        }
        break;
      case '-':
        if (i + 1 < n && s[i + 1] == '-') {
          const auto nl = s.find('\n', i + 2);
          end = nl == std::string_view::npos ? n : nl + 1;
        }
        break;
      case '/':
        if (i + 1 < n && s[i + 1] == '*') {
          const auto close = s.find("*/", i + 2);
          end = close == std::string_view::npos ? n : close + 2;
        }
        break;
      case '?': {
        if (counter > kMaxPlaceholders) return Err(PlaceholderLimitExceeded{counter, kMaxPlaceholders});
        *w++ = '$';
        w = std::to_chars(w, w + 5, counter).ptr;
        ++counter;
        i += 1;
        continue;
      }
      default:
        break;
    }
    copy(i, end);
    i = end;
  }
  out.resize(static_cast<std::size_t>(w - out.data()));
  return out;
}

}  // namespace placeholder_translation

}  // namespace quorvel::zantoria
