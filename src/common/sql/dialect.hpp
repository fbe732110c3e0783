// Small pieces of SQL dialect knowledge shared by every store.
#pragma once

#include <string>
#include <string_view>

#include "common/sql/connection.hpp"

namespace quorvel::common::sql {

// Rewrites each "?" outside a single-quoted literal to $1, $2, ... in order:
//   "a = ? AND b = '?' AND c = ?" -> "a = $1 AND b = '?' AND c = $2"
// Both PostgreSQL and SQLite accept the numbered form, so one text serves
// both. Doubled quotes inside a literal need no special case.
std::string to_numbered_placeholders(std::string_view sql);

// A text written with "?" placeholders in the form `backend` takes: $1, $2,
// ... on PostgreSQL (to_numbered_placeholders), unchanged on MariaDB, whose
// placeholder is "?", and on SQLite, which takes both.
std::string placeholders_for(Backend backend, std::string_view sql);

// `name` as a quoted identifier: `name` on MariaDB, "name" elsewhere, the
// quote character doubled inside.
std::string quote_identifier(Backend backend, std::string_view name);

// True when a backend name is "PostgreSQL", ignoring ASCII case.
bool is_postgres_name(std::string_view backend_name) noexcept;

// True when a driver error text says the object or row is there already
// ("already exists", "duplicate key", "Duplicate entry", "UNIQUE constraint failed";
// case-sensitive): the outcome a concurrent schema run may meet.
bool is_already_exists_error(std::string_view text) noexcept;

}  // namespace quorvel::common::sql
