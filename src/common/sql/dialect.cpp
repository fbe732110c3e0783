/*
 * Adapts SQL text to a backend and recognises a backend name and certain error texts. The
 * functions share no state. placeholders_for() passes PostgreSQL text through
 * to_numbered_placeholders() and copies it unchanged for other backends.
 */
#include "common/sql/dialect.hpp"

namespace quorvel::common::sql {

std::string to_numbered_placeholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  bool in_literal = false;
  int n = 0;
  for (char c : sql) {
    if (c == '\'') {
      // A doubled quote flips this twice with nothing in between, so the "?" in 'it''s ?' still
      // counts as inside the literal.
      in_literal = !in_literal;
      out += c;
    } else if (c == '?' && !in_literal) {
      out += '$';
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

std::string placeholders_for(Backend backend, std::string_view sql) {
  if (backend == Backend::Postgres) return to_numbered_placeholders(sql);
  return std::string(sql);
}

std::string quote_identifier(Backend backend, std::string_view name) {
  const char q = backend == Backend::Mariadb ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out += q;
  for (char c : name) {
    // On PostgreSQL, a"b comes out as "a""b", so a quote in the name cannot end the identifier.
    if (c == q) out += q;
    out += c;
  }
  out += q;
  return out;
}

bool is_postgres_name(std::string_view name) noexcept {
  constexpr std::string_view kName = "postgresql";
  if (name.size() != kName.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Folds A to Z by hand, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kName[i]) return false;
  }
  return true;
}

bool is_already_exists_error(std::string_view text) noexcept {
  return text.find("already exists") != std::string_view::npos ||
         text.find("duplicate key") != std::string_view::npos ||
         text.find("Duplicate entry") != std::string_view::npos ||
         text.find("UNIQUE constraint failed") != std::string_view::npos;
}

}  // namespace quorvel::common::sql
