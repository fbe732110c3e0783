// Placeholder translation: statements are written with positional "?"
// whatever the dialect; PostgreSQL numbers its parameters instead. Just
// before a statement goes to the driver, translate() rewrites each "?" that
// stands outside quoted identifiers, string literals, dollar-quoted bodies
// and comments to $1, $2, ... in order of appearance, for PostgreSQL only.
//
//   translate("SELECT 'it''s ?', ?", Postgres)      -> "SELECT 'it''s ?', $1"
//   translate("SELECT $$ ? $$, ?", Postgres)         -> "SELECT $$ ? $$, $1"
//   translate("SELECT data ? 'key' FROM t", Postgres) -> "SELECT data $1 'key' FROM t"
//   translate("a = ?", Sqlite or MySql)              -> "a = ?"
//
// Already numbered parameters ($1) are left alone and not counted. A
// backslash does not escape a quote. Unterminated quotes, bodies and
// comments copy the rest of the text unchanged; the database reports the
// syntax error. JSON operators ?, ?| and ?& are placeholders too, so such
// statements must use the function forms (jsonb_exists and friends).
//
// Stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

// More than 65535 placeholders: PostgreSQL's limit per statement.
struct PlaceholderLimitExceeded {
  std::uint64_t count = 0;  // the number the first placeholder too many would get: 65536
  std::uint64_t max = 0;    // 65535

  // ZantoriaError::QueryBuild "SQL exceeds Postgres `?` placeholder limit
  // (count=65536, max=65535)": what callers report; the statement is not sent.
  ZantoriaError to_error() const;

  friend bool operator==(const PlaceholderLimitExceeded&, const PlaceholderLimitExceeded&) = default;
};

namespace placeholder_translation {

inline constexpr std::uint64_t kMaxPlaceholders = 65535;

// The text for `dialect`; fails only on PostgreSQL, at the 65536th "?",
// giving no partial text. A text without "?" costs one byte search and one
// copy.
Result<std::string, PlaceholderLimitExceeded> translate(std::string_view sql, DatabaseDialect dialect);

}  // namespace placeholder_translation

}  // namespace quorvel::zantoria
