#include "common/sql/url.hpp"

#include <cctype>

namespace quorvel::common::sql {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Result<ConnectTarget, SqlError> parse_connect_url(std::string_view url) {
  const auto colon = url.find(':');
  const std::string scheme = lower_ascii(url.substr(0, colon == std::string_view::npos ? 0 : colon));
  if (scheme == "postgres" || scheme == "postgresql") {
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
  return Err(SqlError{0, "unsupported database URL scheme: " + scheme});
}

}  // namespace quorvel::common::sql
