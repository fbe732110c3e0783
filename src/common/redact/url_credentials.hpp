// Masking of the credentials a connection URL carries wherever a driver
// repeats them in its own words, outside any URL that mask_db_urls
// (url_mask.hpp) could find: libpq quotes the user name, as in `password
// authentication failed for user "alice"`.
//
// Pure, never fails, and gives text it finds nothing in back byte for byte.
// Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::common::redact {

// Replaces by "***" each user name and password of `url` (its user
// information and its "user=" / "password=" query parameters, each
// percent-decoded) wherever it stands in `text` as a whole word: not inside
// a longer word, so a short secret does not cut into the driver's words, and
// not as a URL scheme ("postgres://"). Passwords are replaced before user
// names. A `url` without credentials changes nothing.
std::string mask_url_credentials(std::string_view text, std::string_view url);

// One connection URL as an object shows it to its user (a repr): its user
// information masked as mask_db_urls does, its query kept with every user
// name and password in it masked as above, its fragment dropped:
//   "postgresql://u:pw@h:5432/db?sslmode=disable" -> "postgresql://***@h:5432/db?sslmode=disable"
//   "postgres://h/db?user=u&password=pw"          -> "postgres://h/db?user=***&password=***"
// A URL mask_db_urls cannot parse shows as "<unparseable-db-url>" alone;
// text without "://" ("sqlite::memory:") is returned unchanged.
std::string mask_db_url_for_display(std::string_view url);

}  // namespace quorvel::common::redact
