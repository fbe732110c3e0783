#include "common/sql/sqlite_create_mode.hpp"

namespace quorvel::common::sql {

std::string sqlite_url_with_create_mode(std::string_view url) {
  std::string out(url);
  if (!url.starts_with("sqlite:") || url.find(":memory:") != std::string_view::npos ||
      url.find("mode=") != std::string_view::npos) {
    return out;
  }
  out += url.find('?') != std::string_view::npos ? '&' : '?';
  out += "mode=rwc";
  return out;
}

}  // namespace quorvel::common::sql
