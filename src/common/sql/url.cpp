#include "common/sql/url.hpp"

#include <cctype>

namespace quorvel::common::sql {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A letter, then letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view s) noexcept {
  if (s.empty() || std::isalpha(static_cast<unsigned char>(s.front())) == 0) return false;
  for (const char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

constexpr std::string_view kCacheKey = "statement_cache";

}  // namespace

Result<StatementCacheKey, SqlError> take_statement_cache_key(std::string_view url) {
  StatementCacheKey out;
  std::size_t from = 0;
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    from = scheme_end + 3;
    // libpq reads user information up to the first "@" before any "/".
    const auto at = url.find_first_of("@/", from);
    if (at != std::string_view::npos && url[at] == '@') from = at + 1;
  }
  const auto q = url.find('?', from);
  if (q == std::string_view::npos) {
    out.url = std::string(url);
    return out;
  }
  out.url = std::string(url.substr(0, q));
  std::string kept;
  std::string_view query = url.substr(q + 1);
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) == kCacheKey) {
      const std::string value = lower_ascii(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      if (value == "on") {
        out.enabled = true;
      } else if (value == "off") {
        out.enabled = false;
      } else {
        return Err(SqlError{0, "invalid statement_cache value in database URL (expected on or off)"});
      }
    } else if (!pair.empty()) {
      if (!kept.empty()) kept += '&';
      kept += pair;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!kept.empty()) {
    out.url += '?';
    out.url += kept;
  }
  return out;
}

Result<ConnectTarget, SqlError> parse_connect_url(std::string_view url) {
  const auto colon = url.find(':');
  const std::string_view head = url.substr(0, colon == std::string_view::npos ? 0 : colon);
  const std::string scheme = lower_ascii(head);
  // The text before the first ":" of a URL written without its scheme is the
  // user name, or "user:password@host": it is never put in a message.
  const bool has_scheme =
      colon != std::string_view::npos && is_scheme(head) && url.substr(colon + 1).starts_with("//");
  if (has_scheme && (scheme == "postgres" || scheme == "postgresql")) {
    QV_TRY_ASSIGN(StatementCacheKey key, take_statement_cache_key(url));
    return ConnectTarget{Backend::Postgres, std::move(key.url), false, key.enabled.value_or(true)};
  }
  if (scheme == "sqlite") {
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    bool statement_cache = true;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
      QV_TRY_ASSIGN(StatementCacheKey key, take_statement_cache_key(rest.substr(q)));
      statement_cache = key.enabled.value_or(true);
      rest = rest.substr(0, q);
    }
    if (rest.empty() || rest == ":memory:" || rest == "memory:") {
      return ConnectTarget{Backend::Sqlite, ":memory:", true, statement_cache};
    }
    return ConnectTarget{Backend::Sqlite, std::string(rest), false, statement_cache};
  }
  if (!has_scheme) {
    return Err(SqlError{0, "unsupported database URL: no scheme (expected postgresql://, postgres:// or sqlite://)"});
  }
  return Err(SqlError{0, "unsupported database URL scheme: " + scheme});
}

}  // namespace quorvel::common::sql
