// Masking of connection URLs and local file-system details in free text,
// applied before a text reaches a log line, an error value or a record.
//
// Both functions are pure, never fail, and give text they find nothing in
// back byte for byte. Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::common::redact {

// Rewrites every "scheme://..." in `text` from its parsed parts without the
// user name, password, query and fragment:
//   "postgres://u:s3cr3t@db:5432/app?x=1" -> "postgres://***@db:5432/app"
//   "postgres://db/app#frag"              -> "postgres://db/app"
// A URL that does not parse (e.g. a port that is not a number), or a "://"
// without a scheme starting with a letter, is replaced up to the next white
// space by "<unparseable-db-url>". Text without "://" is returned unchanged.
std::string mask_db_urls(std::string_view text);

// Masks the secrets of every "scheme://..." in `text` while keeping the
// rest of each URL readable, for the HTTP client's errors and log lines:
// the user information becomes "***" and the value of each query parameter
// named like a key (`key`, `api_key`, `token`, matched without regard to
// case or percent-escapes) becomes "***":
//   "https://u:pw@h/p?q=1&api_key=abc#f" -> "https://***@h/p?q=1&api_key=***#f"
// The URL ends at white space, a quote, '<', '>' or ')'. An '@' anywhere
// before the query counts as the end of user information, so an odd URL is
// masked too much rather than too little. Text without "://" comes back
// unchanged, and masking its own output changes nothing.
std::string mask_url_secrets(std::string_view text);

// mask_url_secrets' query rule for a request target (a path with its query
// and fragment, no scheme), as a server logs what it was asked for:
//   "/items?q=1&api_key=abc" -> "/items?q=1&api_key=***"
// A target without "?" comes back unchanged.
std::string mask_target_secrets(std::string_view target);

// Replaces certificate subject values (CN=, OU=, O=, C=, ST=, L=) with
// "<masked>" and whole file paths (UNC, Unix with two or more components,
// Windows drive paths) with "<path>"; a configuration-like file name
// (".toml", ".json", ".ini", ...) survives as "<path>/<name>" unless it is
// sensitive (keys, certificates, ".env", "id_rsa", ...).
std::string scrub_paths_and_subjects(std::string_view text);

// The name lists the path rule uses; both compare after ASCII lower-casing.
bool is_sensitive_file_name(std::string_view name);
bool is_config_file_name(std::string_view name);

}  // namespace quorvel::common::redact
