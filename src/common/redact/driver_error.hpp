// Redaction of database driver error texts: row values that drivers echo
// (duplicate keys, failing rows, bad input values) are replaced by
// kRedactedMarker, and connection details are masked (url_mask.hpp).
//
// None of the functions fails; a text with nothing to redact comes back
// unchanged, and applying a redactor to its own output changes nothing.
// Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::common::sql {
struct SqlError;
}

namespace quorvel::common::redact {

inline constexpr std::string_view kRedactedMarker = "<redacted-by-redact_driver_error>";

struct Redacted {
  std::string text;
  bool changed = false;
};

// The pattern redactor:
//   "Key (id)=(42) already exists."  -> "Key (id)=(<marker>) already exists."
//   "Duplicate entry 'x' for key 'k'" -> "Duplicate entry '<marker>' for key 'k'"
//   "Failing row contains (1, abc)." -> "Failing row contains (<marker>)."
//   "... near ''pw' BOGUS' at line 1" -> "... near '<marker>' at line 1"
//   "Incorrect integer value: 'pw' for column `t`.`n`"
//                                    -> "Incorrect integer value: '<marker>' for column `t`.`n`"
//   "at or near \"'pw\""             -> "at or near \"'<marker>\""  (also E'..., $$...)
// An opening without its closing text has everything after it replaced.
Redacted redact_driver_error(std::string_view text);

// Chooses the strategy by SQLSTATE class: "22" (data exception) replaces
// double-quoted values (a text without a double quote, as MariaDB writes
// them, goes to redact_driver_error), "23" (integrity violation) also cuts
// key values; any other code or none applies redact_driver_error. `debug_form` says `text` is
// SqlError::debug_text(), whose detail/hint/where fields are redacted.
std::string redact_driver_error_for_sqlstate(std::string_view text, std::optional<std::string_view> code,
                                             bool debug_form);

// Replaces the double-quoted value after every occurrence of each marker.
Redacted redact_quoted_after_markers(std::string_view text, const std::vector<std::string_view>& markers);

// Cuts the text after its first ")=(" and appends the marker.
Redacted truncate_after_key_value_opening(std::string_view text);

// An SqlError as text fit to show: its message redacted by SQLSTATE, paths
// and certificate subjects scrubbed when the driver (not the server)
// reported it, and URLs masked.
std::string redact_db_error(const sql::SqlError& error);
// The same from SqlError::debug_text(), which carries detail, hint and where.
std::string redact_db_error_message(const sql::SqlError& error);

}  // namespace quorvel::common::redact
