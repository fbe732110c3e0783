/*
 * Sorts connection URLs into dialects by prefix, substring and suffix tests, and swaps the
 * credentials of one URL for another's by slicing text. Hosts, ports and escapes pass through
 * unexamined. Text that from_url cannot place goes to shown_refused_url, which decides how much of
 * it the error may show; is_mysql_url turns that error into false.
 */
#include "zantoria/statement/dialect.hpp"

#include <algorithm>
#include <cctype>

#include "common/ascii.hpp"
#include "common/redact/url_mask.hpp"

namespace quorvel::zantoria {

namespace {

// substr cuts the length to what `s` has, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool is_scheme_char(char c) {
  // The cast matters for non-ASCII bytes: std::isalnum is undefined for a negative char.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// A refused text as a message may show it. Only a single "scheme://..."
// word is shown, and only as mask_db_urls rebuilds it from its parts; any
// other text (key=value settings, a URL missing its "//") is not quoted,
// since nothing tells its password from the rest.
std::string shown_refused_url(std::string_view url) {
  const auto colon = url.find(':');
  const bool scheme = colon != std::string_view::npos && colon > 0 &&
                      std::isalpha(static_cast<unsigned char>(url.front())) != 0 &&
                      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char) &&
                      url.substr(colon + 1).starts_with("//");
  // Where mask_db_urls would end the URL early, the rest would be shown raw.
  const bool one_word = std::none_of(url.begin(), url.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("\"'`<>)").find(c) != std::string_view::npos;
  });
  if (!scheme || !one_word) return "<not a URL, not shown>";
  return common::redact::mask_db_urls(url);
}

}  // namespace

std::string_view DatabaseDialect::name() const noexcept {
  switch (value_) {
    case Sqlite: return "Sqlite";
    case Postgres: return "Postgres";
    case MySql: return "MySql";
  }
  // Reached only when value_ holds none of the three enumerators; the name is then empty.
  return {};
}

Result<DatabaseDialect, ZantoriaError> DatabaseDialect::from_url(std::string_view url) {
  // The lower-cased copy serves the tests alone; the error is built from the text as given.
  const std::string lower = common::to_lower(url);
  if (starts_with(lower, "postgres://") || starts_with(lower, "postgresql://")) return DatabaseDialect(Postgres);
  if (starts_with(lower, "mysql://") || starts_with(lower, "mariadb://")) return DatabaseDialect(MySql);
  // No slashes are needed after "sqlite:", and a bare path such as "data/app.db" qualifies by its
  // ending.
  if (starts_with(lower, "sqlite:") || lower.find(":memory:") != std::string::npos || ends_with(lower, ".db") ||
      ends_with(lower, ".sqlite") || ends_with(lower, ".sqlite3")) {
    return DatabaseDialect(Sqlite);
  }
  return Err(ZantoriaError::config("unrecognized database URL scheme: " + shown_refused_url(url) +
                                   ". Expected postgres://, postgresql://, mysql://, mariadb://, or sqlite:"));
}

bool is_mysql_url(std::string_view url) {
  auto d = DatabaseDialect::from_url(url);
  return d.ok() && *d == DatabaseDialect::MySql;
}

Result<std::string, ZantoriaError> apply_dsn_credentials(std::string_view target_url, std::string_view dsn) {
  const auto unparseable = [] {
    return Err(ZantoriaError::config("credential provider DSN or replica URL is unparseable (redacted)"));
  };
  const auto dsn_sep = dsn.find("://");
  if (dsn_sep == std::string_view::npos) return unparseable();
  const std::string_view after = dsn.substr(dsn_sep + 3);
  const std::string_view authority = after.substr(0, after.find_first_of("/?"));
  // The last '@' splits the authority, so an '@' inside a password stays with the credentials:
  // "u:p@x@primary" gives "u:p@x".
  const auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(target_url);
  const std::string_view user_info = authority.substr(0, at);

  const auto target_sep = target_url.find("://");
  if (target_sep == std::string_view::npos) return unparseable();
  const std::string_view scheme = target_url.substr(0, target_sep);
  const std::string_view rest_all = target_url.substr(target_sep + 3);
  const auto end = rest_all.find_first_of("/?");
  const std::string_view target_authority = rest_all.substr(0, end);
  // substr throws when its start lies past the end, so a target without path or query gets an
  // empty rest explicitly.
  const std::string_view rest = end == std::string_view::npos ? std::string_view{} : rest_all.substr(end);
  const auto target_at = target_authority.rfind('@');
  const std::string_view host =
      target_at == std::string_view::npos ? target_authority : target_authority.substr(target_at + 1);

  std::string out;
  // An upper bound: the target's length already covers "://", and the extra 1 is for the '@' a
  // target without user information lacks.
  out.reserve(target_url.size() + user_info.size() + 1);
  out.append(scheme).append("://").append(user_info).append("@").append(host).append(rest);
  return out;
}

}  // namespace quorvel::zantoria
