/*
 * Decides from a statement's text whether it compares a given column directly after WHERE, AND or
 * OR. query_constrains_column has prepare blank and lower-case the text, then offers the column's
 * occurrences one by one to accepted, which reads backwards for the keyword and forwards for the
 * operator. The first accepted occurrence ends the search with true.
 */
#include "zantoria/tenancy/tenant_scope.hpp"

#include <optional>
#include <string>

#include "common/ascii.hpp"

namespace quorvel::zantoria::tenant_scope {

namespace {

bool ident_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Lower-cased, with literals and comments turned into spaces; line feeds
// inside them stay so that positions and lines keep their places.
std::string prepare(std::string_view sql) {
  // Same length as the input and all spaces at first, so an offset here is the same offset in sql.
  std::string out(sql.size(), ' ');
  std::size_t i = 0;
  const std::size_t n = sql.size();
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) out[k] = sql[k] == '\n' ? '\n' : ' ';
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '\'') {
      std::size_t j = i + 1;
      while (j < n) {
        if (sql[j] == '\'') {
          // A doubled quote stays inside the literal: 'it''s' is blanked as one piece. A literal
          // never closed is blanked to the end.
          if (j + 1 < n && sql[j + 1] == '\'') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      blank(i, j);
      i = j;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t j = sql.find('\n', i);
      if (j == std::string_view::npos) j = n;
      blank(i, j);
      i = j;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t j = sql.find("*/", i + 2);
      j = j == std::string_view::npos ? n : j + 2;
      blank(i, j);
      i = j;
    } else {
      out[i] = common::to_lower(c);
      ++i;
    }
  }
  return out;
}

bool is_space(char c) noexcept { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool accepted(const std::string& text, std::size_t at, std::size_t len, bool upper_bound) {
  // Before the occurrence.
  if (at == 0) return false;
  std::size_t p = at;  // one past the character under inspection
  // A longer name ending in the column, such as my_tenant_id for tenant_id, is another column.
  if (ident_char(text[p - 1])) return false;
  if (text[p - 1] == '`' || text[p - 1] == '"') --p;
  if (p > 0 && text[p - 1] == '.') {
    --p;
    if (p > 0 && (text[p - 1] == '`' || text[p - 1] == '"')) --p;
    while (p > 0 && ident_char(text[p - 1])) --p;
    if (p > 0 && (text[p - 1] == '`' || text[p - 1] == '"')) --p;
  }
  while (p > 0 && (is_space(text[p - 1]) || text[p - 1] == '(')) --p;
  std::size_t w = p;
  while (w > 0 && ident_char(text[w - 1])) --w;
  const std::string_view word(text.data() + w, p - w);
  // The whole word must match: in "where lower(tenant_id) = ?" the parenthesis is skipped, the
  // word read is "lower", and the occurrence is refused.
  if (word != "or" && word != "and" && word != "where") return false;

  // After it.
  std::size_t q = at + len;
  // A longer name that starts with the column ("tenant_idin (1)") is
  // another column.
  if (q < text.size() && ident_char(text[q])) return false;
  if (q < text.size() && (text[q] == '`' || text[q] == '"')) ++q;
  while (q < text.size() && is_space(text[q])) ++q;
  if (q >= text.size()) return false;
  if (!upper_bound) {
    if (text[q] == '=') return true;
    if (q + 2 < text.size() && text[q] == 'i' && text[q + 1] == 'n') {
      const char after = text[q + 2];
      // Tells "in (1)" and "in(1)" from a word that merely starts with "in".
      return after == ' ' || after == '(' || after == '\t';
    }
    return false;
  }
  if (text[q] != '<') return false;
  ++q;
  if (q < text.size() && text[q] == '=') ++q;
  while (q < text.size() && (is_space(text[q]) || text[q] == '\f')) ++q;
  if (q >= text.size()) return false;
  const char v = text[q];
  return (v >= '0' && v <= '9') || v == '$' || v == ':' || v == '?';
}

}  // namespace

bool query_constrains_column(std::string_view sql, std::string_view column, bool upper_bound) {
  // An empty needle would be found at every position.
  if (column.empty()) return false;
  const std::string text = prepare(sql);
  std::string needle(column);
  for (char& c : needle) c = common::to_lower(c);
  // Searching goes on one character further, so a refused hit in the select list does not hide a
  // later one in the WHERE clause.
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    if (accepted(text, at, needle.size(), upper_bound)) return true;
  }
  return false;
}

}  // namespace quorvel::zantoria::tenant_scope
