// The SQLite URL a store opens so that a missing database file is created:
//
//   sqlite_url_with_create_mode("sqlite:///usage.db")           -> "sqlite:///usage.db?mode=rwc"
//   sqlite_url_with_create_mode("sqlite://u.db?cache=shared")   -> "sqlite://u.db?cache=shared&mode=rwc"
//
// A URL that names ":memory:" or already says "mode=", and every URL not
// starting with "sqlite:", comes back unchanged. Pure.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::common::sql {

std::string sqlite_url_with_create_mode(std::string_view url);

}  // namespace quorvel::common::sql
