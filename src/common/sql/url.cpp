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

}  // namespace

Result<ConnectTarget, SqlError> parse_connect_url(std::string_view url) {
  const auto colon = url.find(':');
  const std::string_view head = url.substr(0, colon == std::string_view::npos ? 0 : colon);
  const std::string scheme = lower_ascii(head);
  // The text before the first ":" of a URL written without its scheme is the
  // user name, or "user:password@host": it is never put in a message.
  const bool has_scheme =
      colon != std::string_view::npos && is_scheme(head) && url.substr(colon + 1).starts_with("//");
  if (has_scheme && (scheme == "postgres" || scheme == "postgresql")) {
    return ConnectTarget{Backend::Postgres, std::string(url), false};
  }
  if (scheme == "sqlite") {
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) rest.remove_prefix(2);
    if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
    if (rest.empty() || rest == ":memory:" || rest == "memory:") {
      return ConnectTarget{Backend::Sqlite, ":memory:", true};
    }
    return ConnectTarget{Backend::Sqlite, std::string(rest), false};
  }
  if (!has_scheme) {
    return Err(SqlError{0, "unsupported database URL: no scheme (expected postgresql://, postgres:// or sqlite://)"});
  }
  return Err(SqlError{0, "unsupported database URL scheme: " + scheme});
}

}  // namespace quorvel::common::sql
