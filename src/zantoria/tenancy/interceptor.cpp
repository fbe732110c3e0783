/*
 * Rewrites one SQL statement so that it carries a tenant condition or tenant values, and records
 * where those values fall among the caller's parameters. intercept picks the path by the leading
 * word; both paths have shape_of scan the text into word offsets, depths and placeholder counts,
 * then splice around those offsets. SELECT, UPDATE and DELETE gain a predicate, INSERT a leading
 * column and one value per row. Comments, set operators, a second statement or an unclosed literal
 * end the scan with an error. merge_tenant_binds afterwards uses the recorded positions to
 * interleave the two value lists.
 */
#include "zantoria/tenancy/interceptor.hpp"

#include <algorithm>
#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <tuple>
#include <utility>

#include "common/ascii.hpp"
#include "zantoria/express/sql_text.hpp"

namespace quorvel::zantoria::tenancy::interceptor {

namespace {

constexpr char kBlank = '\x01';  // stands for a literal's bytes in the scan copy

constexpr bool ident_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A closing parenthesis may touch the keyword after it, as in (a = 1)ORDER BY, but only white
// space may follow a keyword, so WHERE( is not in keyword position.
bool keyword_before(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ')'; }
bool keyword_after(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// Wider than the two sets above by the vertical tab; it serves trimming and the check of what
// follows a semicolon.
bool ascii_space(char c) noexcept { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// Tests only that word stands at this offset. Whole-word boundaries are left to the callers, and
// an offset too near the end answers false instead of reading past it.
bool equals_ignore_case(std::string_view text, std::size_t at, std::string_view word) noexcept {
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (common::to_lower(text[at + k]) != common::to_lower(word[k])) return false;
  }
  return true;
}

std::string_view trim_end(std::string_view s) noexcept {
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}
std::string_view trim_start(std::string_view s) noexcept {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  return s;
}

// Bytes of Unicode white space at the start of `s` (ASCII white space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000), or 0.
std::size_t space_length(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // The control bytes 0x1C to 0x1F count as one-byte space too, beyond the list above.
  if (ascii_space(s[0]) || b(0) == 0x1C || b(0) == 0x1D || b(0) == 0x1E || b(0) == 0x1F) return 1;
  // b reads without a bounds check, so the size tests must come first; a sequence cut short by the
  // end of the text is no space.
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
    if (b(0) == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
      return 3;
    if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
    if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  }
  return 0;
}

// Placeholders of `text`: "?" and "$<digits>" outside single-quoted literals.
std::size_t count_placeholders(std::string_view text) noexcept {
  std::size_t count = 0;
  bool in_literal = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      // A doubled quote flips the flag twice, so in 'it''s ?' the question mark is still inside
      // the literal and is not counted.
      in_literal = !in_literal;
    } else if (!in_literal) {
      if (c == '?') {
        ++count;
      } else if (c == '$' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
        ++count;
        while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
      }
    }
  }
  return count;
}

// The words the rewrite steers by. Only whole words count (runs of ASCII
// letters, digits, "_" and non-ASCII bytes), so where_flag is no WHERE.
enum class Word : std::uint8_t { Where, ClauseKeyword, Values, On };

struct Token {
  Word word;
  std::size_t pos;
  int depth;                 // parenthesis depth outside literals
  bool keyword;              // stands where find_keyword would take it
  std::size_t placeholders;  // placeholders before it
};

// The statement as the rewrite sees it, from one pass over its text: the
// tokens outside literals, the placeholder count, and `end`, the length
// without a trailing ";". `scan`, when asked for, is a copy whose literal
// bytes (quotes included) are kBlank.
struct Shape {
  // In text order, which the loops that take the first match rely on.
  std::vector<Token> tokens;
  std::size_t end = 0;
  std::size_t placeholders = 0;
  // Refused by intercept_where only; an INSERT may carry the word in its values.
  bool where_in_literal = false;
  std::string scan;
};

// Byte classes of the scan: word bytes, and the bytes that need a look.
constexpr std::uint8_t kIdent = 1, kSpecial = 2;
// Bytes in neither class, such as a space or a comma, stay 0 and are stepped over. None of the
// special bytes is a word byte, so the second loop overwrites no kIdent entry.
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (ident_char(static_cast<char>(c))) t[static_cast<std::size_t>(c)] = kIdent;
  }
  for (char c : std::string_view("';-/()?$")) t[static_cast<unsigned char>(c)] = kSpecial;
  return t;
}();

// The cast is needed because char may be signed: a byte of 0x80 or more would otherwise turn into
// an index outside the table.
std::uint8_t class_of(char c) noexcept { return kClass[static_cast<unsigned char>(c)]; }

// The steering word spelled by sql[i, i+len), if any; set operators are
// reported through `set_operator`.
std::optional<Word> classify(std::string_view sql, std::size_t i, std::size_t len, bool& set_operator) noexcept {
  // Length and first letter narrow the choice before the full comparison. The range must already
  // be a whole word, since its boundaries are not checked here.
  const char first = common::to_lower(sql[i]);
  switch (len) {
    case 2:
      if (first == 'o' && equals_ignore_case(sql, i, "on")) return Word::On;
      break;
    case 5:
      if (first == 'w' && equals_ignore_case(sql, i, "where")) return Word::Where;
      if ((first == 'l' && equals_ignore_case(sql, i, "limit")) || (first == 'o' && equals_ignore_case(sql, i, "order")) ||
          (first == 'g' && equals_ignore_case(sql, i, "group"))) {
        return Word::ClauseKeyword;
      }
      if (first == 'u' && equals_ignore_case(sql, i, "union")) set_operator = true;
      break;
    case 6:
      if ((first == 'h' && equals_ignore_case(sql, i, "having")) || (first == 'o' && equals_ignore_case(sql, i, "offset"))) {
        return Word::ClauseKeyword;
      }
      if (first == 'v' && equals_ignore_case(sql, i, "values")) return Word::Values;
      if (first == 'e' && equals_ignore_case(sql, i, "except")) set_operator = true;
      break;
    case 9:
      if (first == 'i' && equals_ignore_case(sql, i, "intersect")) set_operator = true;
      break;
    default:
      break;
  }
  return std::nullopt;
}

// True when `text` holds the whole word WHERE (ASCII case ignored).
bool has_where_word(std::string_view text) noexcept {
  for (std::size_t i = 0; i + 5 <= text.size(); ++i) {
    // OR with 0x20 folds the case of the first letter, W (0x57) to w (0x77), so most positions
    // fail before the full comparison.
    if ((text[i] | 0x20) == 'w' && equals_ignore_case(text, i, "where") &&
        (i == 0 || class_of(text[i - 1]) != kIdent) && (i + 5 == text.size() || class_of(text[i + 5]) != kIdent)) {
      return true;
    }
  }
  return false;
}

// Bytes that start a steering word: the first letters of WHERE, ORDER,
// GROUP, HAVING, LIMIT, OFFSET, VALUES, ON, UNION, INTERSECT and EXCEPT.
constexpr bool candidate_letter(char c) noexcept {
  switch (common::to_lower(c)) {
    case 'w': case 'o': case 'g': case 'h': case 'l': case 'v': case 'u': case 'i': case 'e':
      return true;
    default:
      return false;
  }
}

// The first position at or after `i` (below `n`) that holds a special byte
// or starts a word with a candidate letter; `n` when there is none. Words
// that cannot steer the rewrite are passed over without a look at each
// boundary, 16 bytes at a time where SSE2 is there.
// The event bits of a block depend only on the bytes (and the one before
// the block), so a block's bits serve every position inside it.
class EventScanner {
 public:
  explicit EventScanner(std::string_view sql) noexcept : sql_(sql) {}
  std::size_t next(std::size_t i, std::size_t n) noexcept;

 private:
  std::string_view sql_;
  // Start of the block that mask_ describes; npos until a block with an event has been met.
  std::size_t base_ = std::string_view::npos;
  // Bit k is set when the byte at base_ + k is an event.
  unsigned mask_ = 0;
};

// Answers from the remembered block while i lies inside it, then reads further blocks, then the
// remaining bytes one at a time.
std::size_t EventScanner::next(std::size_t i, std::size_t n) noexcept {
  const std::string_view sql = sql_;
#if defined(__SSE2__)
  if (base_ != std::string_view::npos && i >= base_ && i < base_ + 16) {
    // The shift drops the events before i, and the lowest bit left is the next one. With mask
    // 0b100100 and i at base_ + 3 the rest is 0b100, so the answer is base_ + 5.
    if (const unsigned rest = mask_ >> (i - base_); rest != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(rest));
      // The caller lowers n at a semicolon, so an event remembered from before can lie at or past
      // the new end.
      return at < n ? at : n;
    }
    i = base_ + 16;
  }
  const char* data = sql.data();
  // SSE2 compares bytes as signed, so a range test first moves the range to the bottom. Adding 128
  // - 'a' maps a..z to -128..-103, and a single "less than -102" then holds for just those 26
  // values; the digits work the same way with 10.
  const __m128i k20 = _mm_set1_epi8(0x20), kA = _mm_set1_epi8(static_cast<char>(128 - 'a')),
                k26 = _mm_set1_epi8(-128 + 26), k0 = _mm_set1_epi8(static_cast<char>(128 - '0')),
                k10 = _mm_set1_epi8(-128 + 10), kUnder = _mm_set1_epi8('_'), kZero = _mm_setzero_si128();
  const __m128i cw = _mm_set1_epi8('w'), co = _mm_set1_epi8('o'), cg = _mm_set1_epi8('g'), ch = _mm_set1_epi8('h'),
                cl = _mm_set1_epi8('l'), cv = _mm_set1_epi8('v'), cu = _mm_set1_epi8('u'), ci = _mm_set1_epi8('i'),
                ce = _mm_set1_epi8('e');
  const __m128i sq = _mm_set1_epi8('\''), ss = _mm_set1_epi8(';'), sm = _mm_set1_epi8('-'), sl = _mm_set1_epi8('/'),
                so = _mm_set1_epi8('('), sc = _mm_set1_epi8(')'), sp = _mm_set1_epi8('?'), sd = _mm_set1_epi8('$');
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // Lowers the letters. Other bytes may change as well, but none of them lands in a..z: '['
    // (0x5B) becomes '{' (0x7B).
    const __m128i lower = _mm_or_si128(x, k20);
    const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(lower, kA), k26);
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, k0), k10);
    // Bytes of 0x80 and above are negative as signed values, so "less than zero" marks them as
    // word bytes, in step with ident_char.
    const __m128i ident = _mm_or_si128(_mm_or_si128(letter, digit),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, kUnder), _mm_cmplt_epi8(x, kZero)));
    const __m128i cand = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lower, cw), _mm_cmpeq_epi8(lower, co)),
                     _mm_or_si128(_mm_cmpeq_epi8(lower, cg), _mm_cmpeq_epi8(lower, ch))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lower, cl), _mm_cmpeq_epi8(lower, cv)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(lower, cu), _mm_cmpeq_epi8(lower, ci)),
                                  _mm_cmpeq_epi8(lower, ce))));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, sq), _mm_cmpeq_epi8(x, ss)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, sm), _mm_cmpeq_epi8(x, sl))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, so), _mm_cmpeq_epi8(x, sc)),
                     _mm_or_si128(_mm_cmpeq_epi8(x, sp), _mm_cmpeq_epi8(x, sd))));
    const unsigned ident_bits = static_cast<unsigned>(_mm_movemask_epi8(ident));
    // Tells whether bit 0 begins a word or continues one from the block before.
    const unsigned prev_ident = (i > 0 && class_of(data[i - 1]) == kIdent) ? 1u : 0u;
    // A start is a word byte whose left neighbour is not one: ident_bits 0b0110 with no word byte
    // before it gives 0b0110 & ~0b1100 = 0b0010.
    const unsigned starts = ident_bits & ~((ident_bits << 1) | prev_ident);
    // Special bytes count wherever they stand, candidate letters only at the start of a word.
    const unsigned events = static_cast<unsigned>(_mm_movemask_epi8(special)) |
                            (starts & static_cast<unsigned>(_mm_movemask_epi8(cand)));
    if (events != 0) {
      base_ = i;
      mask_ = events;
      return i + static_cast<std::size_t>(__builtin_ctz(events));
    }
    i += 16;
  }
#endif
  // Handles the last bytes, fewer than 16, or the whole text without SSE2. It must pick the same
  // events as the vector loop, or the result would depend on where a block ends.
  for (; i < n; ++i) {
    const char c = sql[i];
    const std::uint8_t cls = class_of(c);
    if (cls == kSpecial) return i;
    if (cls == kIdent && candidate_letter(c) && (i == 0 || class_of(sql[i - 1]) != kIdent)) return i;
  }
  return n;
}

// Jumps from event to event, since the bytes between them change neither depth, counts nor tokens.
// Token positions are offsets into sql, so the callers can cut their own text with them.
Result<Shape, InterceptError> shape_of(std::string_view sql, std::optional<DatabaseDialect> dialect,
                                       bool want_scan) {
  Shape shape;
  if (want_scan) shape.scan.assign(sql);
  int depth = 0;
  std::size_t placeholders = 0;
  std::size_t n = sql.size();
  const bool mysql = dialect == DatabaseDialect::MySql;
  std::size_t i = 0;
  EventScanner events(sql);
  while ((i = events.next(i, n)) < n) {
    const char c = sql[i];
    if (class_of(c) == kIdent) {
      std::size_t j = i + 1;
      while (j < n && class_of(sql[j]) == kIdent) ++j;
      const std::size_t len = j - i;
      bool set_operator = false;
      if (const auto word = classify(sql, i, len, set_operator)) {
        const bool before = i == 0 || keyword_before(sql[i - 1]);
        bool keyword = before && (j == n || keyword_after(sql[j]));
        // Five letters not starting with l means ORDER or GROUP, which need the BY; LIMIT, HAVING
        // and OFFSET keep the plain test.
        if (*word == Word::ClauseKeyword && len == 5 && common::to_lower(sql[i]) != 'l') {
          // ORDER BY and GROUP BY: one space, BY, then white space or the end.
          keyword = before && j + 3 <= n && sql[j] == ' ' && equals_ignore_case(sql, j + 1, "by") &&
                    (j + 3 == n || keyword_after(sql[j + 3]));
        }
        // The count so far is the slot a placeholder inserted in front of this word would take: in
        // WHERE a = ? LIMIT ? the LIMIT token carries 1. Words out of keyword position are
        // recorded too, so that a misplaced WHERE can be refused instead of overlooked.
        shape.tokens.push_back(Token{*word, i, depth, keyword, placeholders});
      } else if (set_operator) {
        // One added predicate would cover only one side of the operator and leave the other
        // query's rows unfiltered.
        return Err(InterceptError::parse_failed("set operator " + std::string(sql.substr(i, len)) +
                                                " combines more than one query"));
      }
      i = j;
      continue;
    }
    switch (c) {
      case '\'': {
        // The literal runs to the next quote; a doubled quote closes it and
        // opens the next, as the placeholder count reads it.
        const std::size_t close = sql.find('\'', i + 1);
        if (close == std::string_view::npos) return Err(InterceptError::parse_failed("unterminated string literal"));
        const std::string_view inner = sql.substr(i + 1, close - i - 1);
        // In a MySQL literal a backslash can escape a quote, so the quote found above need not be
        // the end; the text is refused rather than misread.
        if (mysql && inner.find('\\') != std::string_view::npos) {
          return Err(InterceptError::parse_failed("backslash inside a string literal on MySQL"));
        }
        if (inner.size() >= 5 && has_where_word(inner)) shape.where_in_literal = true;
        // Blanks the literal without changing the length, so offsets in scan and in sql stay the
        // same.
        if (want_scan) std::fill(shape.scan.begin() + static_cast<std::ptrdiff_t>(i),
                                 shape.scan.begin() + static_cast<std::ptrdiff_t>(close + 1), kBlank);
        i = close + 1;
        continue;
      }
      case ';':
        for (std::size_t k = i + 1; k < n; ++k) {
          if (!ascii_space(sql[k])) return Err(InterceptError::parse_failed("more than one statement (text after ';')"));
        }
        // Lowering n ends the loop here and leaves the semicolon out of the statement, so text can
        // be appended after it.
        n = i;
        continue;
      case '-':
      case '/':
        // A lone minus or slash is an operator and passes. A comment is refused because a trailing
        // -- would swallow the predicate appended behind it.
        if (i + 1 < n && sql[i + 1] == (c == '-' ? '-' : '*')) {
          return Err(InterceptError::parse_failed("comment outside a string literal"));
        }
        break;
      case '(':
        ++depth;
        break;
      case ')':
        // A surplus closing parenthesis takes the depth below zero, and a word there does not
        // count as top level either.
        --depth;
        break;
      case '?':
        ++placeholders;
        break;
      case '$':
        if (i + 1 < n && sql[i + 1] >= '0' && sql[i + 1] <= '9') {
          ++placeholders;
          ++i;
          while (i + 1 < n && sql[i + 1] >= '0' && sql[i + 1] <= '9') ++i;
        }
        break;
      default:
        break;
    }
    ++i;
  }
  shape.end = n;
  shape.placeholders = placeholders;
  if (want_scan) shape.scan.resize(shape.end);
  return shape;
}

// The first clause keyword at depth 0 at or after `from`, or the end, with
// the number of placeholders before it.
std::pair<std::size_t, std::size_t> clause_start(const Shape& shape, std::size_t from) {
  // In SELECT a FROM t WHERE b = ? ORDER BY a LIMIT ? this answers the offset of ORDER and 1. An
  // ORDER BY inside parentheses, as in a window's OVER (...), is passed over by the depth test.
  for (const Token& t : shape.tokens) {
    if (t.pos >= from && t.word == Word::ClauseKeyword && t.keyword && t.depth == 0) return {t.pos, t.placeholders};
  }
  return {shape.end, shape.placeholders};
}

// position is zero-based and counts the placeholders that stand before the tenant's own.
InterceptedQuery one_tenant_value(std::string sql, const TenantContext& ctx, std::size_t position) {
  InterceptedQuery q;
  q.sql = std::move(sql);
  q.params.emplace_back(std::string_view(ctx.tenant_id));
  q.bind_positions.push_back(position);
  return q;
}

}  // namespace

// Finds the first occurrence with white space or an end of the text on both sides; a closing
// parenthesis also serves in front. An empty keyword is never found. Unlike shape_of it does not
// tell literals apart from the rest of the text.
std::optional<std::size_t> find_keyword(std::string_view text, std::string_view keyword) noexcept {
  if (keyword.empty() || keyword.size() > text.size()) return std::nullopt;
  for (std::size_t at = 0; at + keyword.size() <= text.size(); ++at) {
    if (!equals_ignore_case(text, at, keyword)) continue;
    if (at != 0 && !keyword_before(text[at - 1])) continue;
    const std::size_t after = at + keyword.size();
    if (after != text.size() && !keyword_after(text[after])) continue;
    return at;
  }
  return std::nullopt;
}

// Without a dialect the name is used as given and must already be fit to stand in SQL. With one it
// is quoted, and a name that cannot be quoted is an error of the tenant context.
Result<std::string, InterceptError> tenant_column_sql(std::string_view column, std::optional<DatabaseDialect> dialect) {
  if (!dialect) return std::string(column);
  auto quoted = quote_identifier(column, *dialect);
  if (!quoted) {
    return Err(InterceptError::invalid_tenant_context("tenant column is not usable as a SQL identifier: " +
                                                  quoted.error().to_string()));
  }
  return std::move(*quoted);
}

Result<InterceptedQuery, InterceptError> intercept(const TenantInterceptor& icpt, std::string_view sql) {
  std::size_t lead = 0;
  while (const std::size_t n = space_length(sql.substr(lead))) lead += n;
  const std::string_view rest = sql.substr(lead);
  // The four accepted words are six bytes long, so shorter text cannot match.
  if (rest.size() < 6) return Err(InterceptError::unsupported_statement(std::string(sql)));
  if (equals_ignore_case(rest, 0, "SELECT") || equals_ignore_case(rest, 0, "UPDATE") ||
      equals_ignore_case(rest, 0, "DELETE")) {
    // Passes on the whole text, not rest, so the leading white space survives in the output.
    return intercept_where(icpt, sql);
  }
  if (equals_ignore_case(rest, 0, "INSERT")) return intercept_insert(icpt, sql);
  // Other statements end here, including a query that opens with WITH.
  return Err(InterceptError::unsupported_statement(std::string(sql)));
}

Result<InterceptedQuery, InterceptError> intercept_where(const TenantInterceptor& icpt, std::string_view sql) {
  auto column = tenant_column_sql(icpt.context.column_name, icpt.dialect);
  if (!column) return Err(column.error());
  auto shape_result = shape_of(sql, icpt.dialect, false);
  if (!shape_result) return Err(shape_result.error());
  const Shape& shape = *shape_result;
  const std::string_view body = sql.substr(0, shape.end);

  // One WHERE, at the top level, in keyword position. A WHERE inside a
  // literal is refused too: it is what a text crafted to move the predicate
  // into a literal looks like, and the rewrite cannot tell the two apart.
  if (shape.where_in_literal) return Err(InterceptError::parse_failed("WHERE stands inside a string literal"));
  const Token* where = nullptr;
  // WHERE tokens count at whatever depth they stand, so an outer WHERE plus one in a subquery is
  // refused as more than one. The depth check below is for a single WHERE that stands inside
  // parentheses.
  for (const Token& t : shape.tokens) {
    if (t.word != Word::Where) continue;
    if (where) return Err(InterceptError::parse_failed("more than one WHERE clause"));
    where = &t;
  }
  if (where && !where->keyword) return Err(InterceptError::parse_failed("WHERE is not followed by white space"));
  if (where && where->depth != 0) {
    return Err(InterceptError::parse_failed("WHERE stands inside parentheses (a subquery)"));
  }

  std::string out;
  out.reserve(body.size() + column->size() + icpt.placeholder.size() + 16);
  std::size_t split, position;
  if (where) {
    // Skips the five letters of WHERE.
    const std::size_t cond_start = where->pos + 5;
    std::tie(split, position) = clause_start(shape, cond_start);
    const std::string_view condition = trim_start(trim_end(body.substr(cond_start, split - cond_start)));
    if (condition.empty()) return Err(InterceptError::parse_failed("empty WHERE condition"));
    out += trim_end(body.substr(0, cond_start));
    // The parentheses keep an OR from getting round the tenant test, since AND binds tighter.
    // WHERE a = ? OR b = ? LIMIT ? becomes WHERE (a = ? OR b = ?) AND c = ? LIMIT ?, where c is
    // the tenant column, and position is 2.
    out += " (";
    out += condition;
    out += ") AND ";
  } else {
    // With no WHERE the predicate goes before the first top-level clause keyword, or at the end.
    // SELECT a FROM t LIMIT ? becomes SELECT a FROM t WHERE c = ? LIMIT ?, with position 0.
    std::tie(split, position) = clause_start(shape, 0);
    out += trim_end(body.substr(0, split));
    out += " WHERE ";
  }
  out += *column;
  out += " = ";
  out += icpt.placeholder;
  const std::string_view tail = trim_start(body.substr(split));
  if (!tail.empty()) {
    out += ' ';
    out += tail;
  }
  return one_tenant_value(std::move(out), icpt.context, position);
}

// Puts the tenant column first in the column list and a tenant placeholder first in each row,
// which keeps the two aligned whatever columns the caller names. INSERT INTO t (a) VALUES (?), (?)
// becomes INSERT INTO t (c, a) VALUES (?, ?), (?, ?) with bind positions 0 and 2.
Result<InterceptedQuery, InterceptError> intercept_insert(const TenantInterceptor& icpt, std::string_view sql) {
  auto column = tenant_column_sql(icpt.context.column_name, icpt.dialect);
  if (!column) return Err(column.error());
  // Asks for the scan copy, because the searches for INSERT INTO and the first parenthesis must
  // not hit text inside a literal.
  auto shape_result = shape_of(sql, icpt.dialect, true);
  if (!shape_result) return Err(shape_result.error());
  const Shape& shape = *shape_result;
  const std::string_view body = sql.substr(0, shape.end);
  const std::string_view scan(shape.scan);

  std::optional<std::size_t> into;
  // Exactly one space must separate the two words; INSERT IGNORE INTO, for one, is not found and
  // ends in the error below.
  for (std::size_t at = 0; at + 11 <= scan.size(); ++at) {
    if (equals_ignore_case(scan, at, "INSERT INTO")) {
      into = at;
      break;
    }
  }
  if (!into) return Err(InterceptError::malformed_insert("missing INSERT INTO keyword"));
  const std::size_t paren = scan.find('(', *into + 11);
  // VALUES as a word outside literals, so a column such as values_at is not
  // taken for it.
  std::optional<std::size_t> values;
  for (const Token& t : shape.tokens) {
    if (t.word == Word::Values && t.pos > *into) {
      values = t.pos;
      break;
    }
  }
  if (paren == std::string_view::npos) return Err(InterceptError::malformed_insert("no opening parenthesis for column list"));
  if (!values) return Err(InterceptError::malformed_insert("no VALUES keyword found"));
  // The first parenthesis after INTO lies behind VALUES when the column list is left out, as in
  // INSERT INTO t VALUES (?). It then opens a row, and there is no list to add the column to.
  if (paren > *values) return Err(InterceptError::malformed_insert("no opening parenthesis for column list"));

  std::string out;
  out.reserve(body.size() + 32);
  out += body.substr(0, paren + 1);
  out += *column;
  out += ", ";
  out += body.substr(paren + 1, *values - paren - 1);

  std::size_t values_end = body.size();
  // The rows end at a top-level ON. Without this cut, the parenthesis in ON CONFLICT (id) would be
  // taken for another row and get a placeholder.
  for (const Token& t : shape.tokens) {
    if (t.word == Word::On && t.keyword && t.depth == 0 && t.pos > *values) {
      values_end = t.pos;
      break;
    }
  }

  InterceptedQuery q;
  // Placeholders ahead of VALUES come first in bind order, so the count starts with them.
  std::size_t running = count_placeholders(body.substr(0, *values));
  bool in_literal = false;
  int depth = 0;
  // Walks body rather than scan because the literals must reach the output intact, and therefore
  // tracks the quotes again.
  for (std::size_t i = *values; i < values_end; ++i) {
    const char c = body[i];
    if (c == '\'') {
      in_literal = !in_literal;
    } else if (!in_literal) {
      if (c == '(') {
        if (depth == 0) {
          out += '(';
          out += icpt.placeholder;
          out += ", ";
          // The slot is the caller's placeholders passed so far plus the tenant ones already
          // added. At the second row of VALUES (?, ?), (?, ?) that is 2 + 1 = 3.
          q.bind_positions.push_back(running + q.params.size());
          q.params.emplace_back(std::string_view(icpt.context.tenant_id));
          ++depth;
          continue;
        }
        // A parenthesis within a row, as in lower(?), only deepens the nesting and gets no
        // placeholder.
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (c == '?') {
        ++running;
      } else if (c == '$' && i + 1 < values_end && body[i + 1] >= '0' && body[i + 1] <= '9') {
        // Counted at the dollar sign; the digits then pass as plain characters, so $12 counts
        // once.
        ++running;
      }
    }
    out += c;
  }
  // Each opened row adds a parameter, so an empty list means that no row was found.
  if (q.params.empty()) return Err(InterceptError::malformed_insert("no opening parenthesis after VALUES"));
  out += body.substr(values_end);
  q.sql = std::move(out);
  return q;
}

// Fills n + p slots in order: the slot named by the next tenant position takes the tenant's value,
// the others the caller's next value. Positions 0 and 2 with caller values x and y give tenant, x,
// tenant, y. A hint moves to the new slot together with its value.
Result<MergedBinds, InterceptError> merge_tenant_binds(const InterceptedQuery& query,
                                                       const std::vector<core::Value>& params, const CastHints& hints,
                                                       std::optional<CastHint> tenant_hint) {
  const std::size_t n = params.size();
  const std::size_t p = query.params.size();
  const bool with_hints = !hints.empty();
  // An empty hint list means no hints and leaves the merged ones unset; otherwise there must be
  // one for each caller value, as they are read by the same index.
  if (with_hints && hints.size() != n) {
    return Err(InterceptError::parse_failed("bind hints out of step with values: " + std::to_string(hints.size()) +
                                        " hints for " + std::to_string(n) + " values"));
  }
  // The loop indexes positions and tenant values with one counter, so the lists must be equally
  // long.
  if (query.bind_positions.size() != p) {
    return Err(InterceptError::parse_failed("tenant bind positions out of step with parameters: " +
                                        std::to_string(query.bind_positions.size()) + " positions for " +
                                        std::to_string(p) + " parameters"));
  }
  MergedBinds merged;
  merged.params.reserve(n + p);
  std::size_t next_tenant = 0;
  std::size_t next_param = 0;
  std::optional<std::size_t> previous;
  for (std::size_t slot = 0; slot < n + p; ++slot) {
    if (next_tenant < p && query.bind_positions[next_tenant] == slot) {
      if (previous && query.bind_positions[next_tenant] <= *previous) {
        return Err(InterceptError::parse_failed("tenant bind positions are not strictly ascending"));
      }
      previous = query.bind_positions[next_tenant];
      if (with_hints) merged.hints.set(slot, tenant_hint);
      merged.params.push_back(query.params[next_tenant++]);
      continue;
    }
    // A position at or behind the last one filled can no longer match a slot. With two caller
    // values and positions 2, 1, slot 2 is filled first and slot 3 then finds 1 behind it.
    if (next_tenant < p && previous && query.bind_positions[next_tenant] <= *previous) {
      return Err(InterceptError::parse_failed("tenant bind positions are not strictly ascending"));
    }
    // The caller's values are used up and the next tenant position lies further on, so nothing
    // fits this slot: one caller value with position 5 fails at slot 1. Stopping here also keeps
    // the read of params below in range.
    if (next_param == n) {
      std::string list = "[";
      for (std::size_t k = 0; k < query.bind_positions.size(); ++k) {
        if (k) list += ", ";
        list += std::to_string(query.bind_positions[k]);
      }
      list += "]";
      return Err(InterceptError::parse_failed("tenant bind position out of range: " + list + " does not fit a " +
                                          std::to_string(n + p) + "-parameter statement, so " +
                                          std::to_string(p - next_tenant) + " of " + std::to_string(p) +
                                          " parameters could not be placed"));
    }
    if (with_hints) merged.hints.set(slot, hints[next_param]);
    merged.params.push_back(params[next_param++]);
  }
  if (next_tenant < p) {
    return Err(InterceptError::parse_failed("tenant bind position out of range: " + std::to_string(p - next_tenant) +
                                        " of " + std::to_string(p) + " parameters could not be placed in a " +
                                        std::to_string(n + p) + "-parameter statement"));
  }
  return merged;
}

// Turns an insert into one that leaves an already present row as it is. The clause is appended at
// the end, so insert must not carry a trailing semicolon or an ON clause of its own. Only MySQL
// uses key_column.
Result<std::string, InterceptError> insert_ignore_form(DatabaseDialect dialect, std::string_view insert,
                                                       std::string_view key_column) {
  std::string out(insert);
  if (dialect != DatabaseDialect::MySql) {
    out += " ON CONFLICT DO NOTHING";
    return out;
  }
  auto key = quote_identifier(key_column, dialect);
  if (!key) {
    return Err(InterceptError::malformed_insert("key column is not usable as a SQL identifier: " + key.error().to_string()));
  }
  // Setting the key column to itself changes nothing in the existing row, yet it keeps a duplicate
  // key from being an error.
  out += " ON DUPLICATE KEY UPDATE ";
  out += *key;
  out += " = ";
  out += *key;
  return out;
}

}  // namespace quorvel::zantoria::tenancy::interceptor
