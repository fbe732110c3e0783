/*
 * Decides which database a connection URL belongs to, hides credentials in URLs that end up in
 * messages, and moves the credentials of one URL into another. Recognition works on a lower-cased
 * copy of the URL by prefixes, suffixes and one substring; when nothing matches, the error quotes
 * the URL after masking. The credential move cuts both URLs at their separators and reports
 * failure without quoting either one. The functions keep no state between calls.
 */
#include "zantoria/dialect.hpp"

#include <cctype>

#include "common/ascii.hpp"
#include "common/redact/url_mask.hpp"

namespace quorvel::zantoria {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The size check must come first: with s shorter than p the unsigned subtraction would wrap and
  // substr would throw.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

bool is_scheme_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Masks the user information of one white-space-free word: everything
// between its scheme prefix and its last '@'. The prefix is one or more
// "name:" parts followed by at least one '/' ("postgres:/", "jdbc:pg://");
// a word without such a prefix is masked from its start, so a bare
// "user:pw@host" shows neither part. Masking too much beats too little.
void mask_word(std::string_view word, std::string& out) {
  const auto at = word.rfind('@');
  if (at == std::string_view::npos) {
    out += word;
    return;
  }
  std::size_t i = 0;
  std::size_t prefix = 0;
  while (i < word.size() && std::isalpha(static_cast<unsigned char>(word[i])) != 0) {
    std::size_t j = i;
    while (j < word.size() && is_scheme_char(word[j])) ++j;
    if (j >= word.size() || word[j] != ':') break;
    ++j;  // past ':'
    std::size_t k = j;
    while (k < word.size() && word[k] == '/') ++k;
    if (k > j) {
      prefix = k;
      break;
    }
    i = j;  // "jdbc:" then "postgresql://"
  }
  if (prefix > at) prefix = 0;
  out.append(word.substr(0, prefix));
  out += "***";
  out.append(word.substr(at));
}

}  // namespace

std::string mask_url_user_info(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  std::size_t i = 0;
  while (i < url.size()) {
    if (std::isspace(static_cast<unsigned char>(url[i])) != 0) {
      out += url[i++];
      continue;
    }
    std::size_t j = i;
    while (j < url.size() && std::isspace(static_cast<unsigned char>(url[j])) == 0) ++j;
    mask_word(url.substr(i, j - i), out);
    i = j;
  }
  return common::redact::mask_db_urls(out);
}

std::string_view DatabaseDialect::name() const noexcept {
  switch (value_) {
    case Sqlite: return "Sqlite";
    case Postgres: return "Postgres";
    case MySql: return "MySql";
  }
  return {};
}

Result<DatabaseDialect, ZantoriaError> DatabaseDialect::from_url(std::string_view url) {
  const std::string lower = common::to_lower(url);
  if (starts_with(lower, "postgres://") || starts_with(lower, "postgresql://")) return DatabaseDialect(Postgres);
  if (starts_with(lower, "mysql://") || starts_with(lower, "mariadb://")) return DatabaseDialect(MySql);
  if (starts_with(lower, "sqlite:") || lower.find(":memory:") != std::string::npos || ends_with(lower, ".db") ||
      ends_with(lower, ".sqlite") || ends_with(lower, ".sqlite3")) {
    return DatabaseDialect(Sqlite);
  }
  return Err(ZantoriaError::config("unrecognized database URL scheme: " + mask_url_user_info(url) +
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
  // The authority ends at the first '/' or '?', so an '@' later in the path or query is not taken
  // for the end of the user information.
  const std::string_view authority = after.substr(0, after.find_first_of("/?"));
  const auto at = authority.rfind('@');
  // A DSN without '@' has no credentials to give, so the target comes back unchanged, before it is
  // itself checked for "://".
  if (at == std::string_view::npos) return std::string(target_url);
  const std::string_view user_info = authority.substr(0, at);

  const auto target_sep = target_url.find("://");
  if (target_sep == std::string_view::npos) return unparseable();
  const std::string_view scheme = target_url.substr(0, target_sep);
  const std::string_view rest_all = target_url.substr(target_sep + 3);
  const auto end = rest_all.find_first_of("/?");
  const std::string_view target_authority = rest_all.substr(0, end);
  const std::string_view rest = end == std::string_view::npos ? std::string_view{} : rest_all.substr(end);
  const auto target_at = target_authority.rfind('@');
  const std::string_view host =
      target_at == std::string_view::npos ? target_authority : target_authority.substr(target_at + 1);

  std::string out;
  out.reserve(target_url.size() + user_info.size() + 1);
  out.append(scheme).append("://").append(user_info).append("@").append(host).append(rest);
  return out;
}

}  // namespace quorvel::zantoria
