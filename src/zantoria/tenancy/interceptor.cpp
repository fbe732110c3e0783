#include "zantoria/tenancy/interceptor.hpp"

#include <algorithm>
#include <array>

#include "zantoria/express/sql_text.hpp"

namespace quorvel::zantoria::tenancy::interceptor {

namespace {

constexpr char kBlank = '\x01';  // stands for a literal's bytes in the scan copy
constexpr std::array<std::string_view, 5> kClauseKeywords = {"ORDER BY", "GROUP BY", "HAVING", "LIMIT", "OFFSET"};

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ident_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool keyword_before(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ')'; }
bool keyword_after(char c) noexcept { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool ascii_space(char c) noexcept { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

bool equals_ignore_case(std::string_view text, std::size_t at, std::string_view word) noexcept {
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (ascii_lower(text[at + k]) != ascii_lower(word[k])) return false;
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
  if (ascii_space(s[0]) || b(0) == 0x1C || b(0) == 0x1D || b(0) == 0x1E || b(0) == 0x1F) return 1;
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

// The statement as the rewrite sees it: `scan` is a copy whose literal bytes
// (quotes included) are kBlank, `depth` the parenthesis depth outside
// literals before each byte, `end` the length without a trailing ";".
struct Shape {
  std::string scan;
  std::vector<std::uint16_t> depth;
  std::size_t end = 0;
};

bool word_at(std::string_view scan, std::size_t at, std::size_t len) noexcept {
  return (at == 0 || !ident_char(scan[at - 1])) && (at + len >= scan.size() || !ident_char(scan[at + len]));
}

// Positions of `word` as a whole word (ASCII case ignored) in `text`.
std::vector<std::size_t> word_positions(std::string_view text, std::string_view word) {
  std::vector<std::size_t> out;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    if (equals_ignore_case(text, at, word) && word_at(text, at, word.size())) out.push_back(at);
  }
  return out;
}

Result<Shape, InterceptError> shape_of(std::string_view sql, std::optional<DatabaseDialect> dialect) {
  Shape shape;
  shape.scan.assign(sql);
  shape.depth.assign(sql.size() + 1, 0);
  bool in_literal = false;
  int depth = 0;
  std::optional<std::size_t> semicolon;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    shape.depth[i] = static_cast<std::uint16_t>(std::clamp(depth, 0, 65535));
    const char c = sql[i];
    if (c == '\'') {
      in_literal = !in_literal;
      shape.scan[i] = kBlank;
      continue;
    }
    if (in_literal) {
      if (c == '\\' && dialect == DatabaseDialect::MySql) {
        return Err(InterceptError::parse_failed("backslash inside a string literal on MySQL"));
      }
      shape.scan[i] = kBlank;
      continue;
    }
    if (semicolon && !ascii_space(c)) return Err(InterceptError::parse_failed("more than one statement (text after ';')"));
    if (c == ';') {
      semicolon = i;
    } else if ((c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') ||
               (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*')) {
      return Err(InterceptError::parse_failed("comment outside a string literal"));
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
  }
  if (in_literal) return Err(InterceptError::parse_failed("unterminated string literal"));
  shape.depth[sql.size()] = static_cast<std::uint16_t>(std::clamp(depth, 0, 65535));
  shape.end = semicolon ? *semicolon : sql.size();
  const std::string_view body(shape.scan.data(), shape.end);
  for (std::string_view op : {"UNION", "INTERSECT", "EXCEPT"}) {
    if (!word_positions(body, op).empty()) {
      return Err(InterceptError::parse_failed("set operator " + std::string(op) + " combines more than one query"));
    }
  }
  return shape;
}

// The first clause keyword at depth 0 in scan[from, to), or `to`.
std::size_t clause_start(const Shape& shape, std::size_t from, std::size_t to) {
  std::size_t best = to;
  const std::string_view part(shape.scan.data() + from, to - from);
  for (std::string_view kw : kClauseKeywords) {
    std::size_t offset = 0;
    while (offset < part.size()) {
      const auto hit = find_keyword(part.substr(offset), kw);
      if (!hit) break;
      const std::size_t at = from + offset + *hit;
      if (shape.depth[at] == 0) {
        best = std::min(best, at);
        break;
      }
      offset += *hit + 1;
    }
  }
  return best;
}

InterceptedQuery one_tenant_value(std::string sql, const TenantContext& ctx, std::size_t position) {
  InterceptedQuery q;
  q.sql = std::move(sql);
  q.params.emplace_back(std::string_view(ctx.tenant_id));
  q.bind_positions.push_back(position);
  return q;
}

}  // namespace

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
  if (rest.size() < 6) return Err(InterceptError::unsupported_statement(std::string(sql)));
  if (equals_ignore_case(rest, 0, "SELECT") || equals_ignore_case(rest, 0, "UPDATE") ||
      equals_ignore_case(rest, 0, "DELETE")) {
    return intercept_where(icpt, sql);
  }
  if (equals_ignore_case(rest, 0, "INSERT")) return intercept_insert(icpt, sql);
  return Err(InterceptError::unsupported_statement(std::string(sql)));
}

Result<InterceptedQuery, InterceptError> intercept_where(const TenantInterceptor& icpt, std::string_view sql) {
  auto column = tenant_column_sql(icpt.context.column_name, icpt.dialect);
  if (!column) return Err(column.error());
  auto shape_result = shape_of(sql, icpt.dialect);
  if (!shape_result) return Err(shape_result.error());
  const Shape& shape = *shape_result;
  const std::string_view body = sql.substr(0, shape.end);
  const std::string_view scan(shape.scan.data(), shape.end);

  // One WHERE, at the top level, in keyword position. A WHERE inside a
  // literal is refused too: it is what a text crafted to move the predicate
  // into a literal looks like, and the rewrite cannot tell the two apart.
  const auto wheres = word_positions(scan, "WHERE");
  if (word_positions(body, "WHERE").size() != wheres.size()) {
    return Err(InterceptError::parse_failed("WHERE stands inside a string literal"));
  }
  if (wheres.size() > 1) return Err(InterceptError::parse_failed("more than one WHERE clause"));
  const auto where = find_keyword(scan, "WHERE");
  if (!wheres.empty() && where != wheres.front()) {
    return Err(InterceptError::parse_failed("WHERE is not followed by white space"));
  }
  if (where && shape.depth[*where] != 0) {
    return Err(InterceptError::parse_failed("WHERE stands inside parentheses (a subquery)"));
  }

  std::string predicate = std::move(*column);
  predicate += " = ";
  predicate += icpt.placeholder;

  std::string out;
  out.reserve(body.size() + predicate.size() + 16);
  std::size_t split;
  if (where) {
    const std::size_t cond_start = *where + 5;
    split = clause_start(shape, cond_start, shape.end);
    const std::string_view condition = trim_start(trim_end(body.substr(cond_start, split - cond_start)));
    if (condition.empty()) return Err(InterceptError::parse_failed("empty WHERE condition"));
    out += trim_end(body.substr(0, cond_start));
    out += " (";
    out += condition;
    out += ") AND ";
    out += predicate;
  } else {
    split = clause_start(shape, 0, shape.end);
    out += trim_end(body.substr(0, split));
    out += " WHERE ";
    out += predicate;
  }
  const std::string_view tail = trim_start(body.substr(split));
  if (!tail.empty()) {
    out += ' ';
    out += tail;
  }
  return one_tenant_value(std::move(out), icpt.context, count_placeholders(body.substr(0, split)));
}

Result<InterceptedQuery, InterceptError> intercept_insert(const TenantInterceptor& icpt, std::string_view sql) {
  auto column = tenant_column_sql(icpt.context.column_name, icpt.dialect);
  if (!column) return Err(column.error());
  auto shape_result = shape_of(sql, icpt.dialect);
  if (!shape_result) return Err(shape_result.error());
  const Shape& shape = *shape_result;
  const std::string_view body = sql.substr(0, shape.end);
  const std::string_view scan(shape.scan.data(), shape.end);

  std::optional<std::size_t> into;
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
  for (std::size_t at : word_positions(scan, "VALUES")) {
    if (at > *into) {
      values = at;
      break;
    }
  }
  if (paren == std::string_view::npos) return Err(InterceptError::malformed_insert("no opening parenthesis for column list"));
  if (!values) return Err(InterceptError::malformed_insert("no VALUES keyword found"));
  if (paren > *values) return Err(InterceptError::malformed_insert("no opening parenthesis for column list"));

  std::string out;
  out.reserve(body.size() + 32);
  out += body.substr(0, paren + 1);
  out += *column;
  out += ", ";
  out += body.substr(paren + 1, *values - paren - 1);

  std::size_t values_end = body.size();
  if (const auto on = find_keyword(scan.substr(*values), "ON")) values_end = *values + *on;

  InterceptedQuery q;
  std::size_t running = count_placeholders(body.substr(0, *values));
  bool in_literal = false;
  int depth = 0;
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
          q.bind_positions.push_back(running + q.params.size());
          q.params.emplace_back(std::string_view(icpt.context.tenant_id));
          ++depth;
          continue;
        }
        ++depth;
      } else if (c == ')') {
        --depth;
      } else if (c == '?') {
        ++running;
      } else if (c == '$' && i + 1 < values_end && body[i + 1] >= '0' && body[i + 1] <= '9') {
        ++running;
      }
    }
    out += c;
  }
  if (q.params.empty()) return Err(InterceptError::malformed_insert("no opening parenthesis after VALUES"));
  out += body.substr(values_end);
  q.sql = std::move(out);
  return q;
}

Result<MergedBinds, InterceptError> merge_tenant_binds(const InterceptedQuery& query,
                                                       const std::vector<core::Value>& params, const CastHints& hints,
                                                       std::optional<CastHint> tenant_hint) {
  const std::size_t n = params.size();
  const std::size_t p = query.params.size();
  const bool with_hints = !hints.empty();
  if (with_hints && hints.size() != n) {
    return Err(InterceptError::parse_failed("bind hints out of step with values: " + std::to_string(hints.size()) +
                                        " hints for " + std::to_string(n) + " values"));
  }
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
    if (next_tenant < p && previous && query.bind_positions[next_tenant] <= *previous) {
      return Err(InterceptError::parse_failed("tenant bind positions are not strictly ascending"));
    }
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
  out += " ON DUPLICATE KEY UPDATE ";
  out += *key;
  out += " = ";
  out += *key;
  return out;
}

}  // namespace quorvel::zantoria::tenancy::interceptor
