/*
 * Collects the user names and passwords of a connection URL and replaces them in other text.
 * mask_url_credentials does this for a driver's message; mask_db_url_for_display applies it to the
 * URL's own query, after mask_db_urls has dealt with the part before it.
 */
#include "common/redact/url_credentials.hpp"

#include <vector>

#include "common/percent_decode.hpp"
#include "common/redact/url_mask.hpp"

namespace quorvel::common::redact {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Credentials {
  std::vector<std::string> users;
  std::vector<std::string> passwords;
};

Credentials url_credentials(std::string_view url) {
  Credentials out;
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return out;
  const std::string_view rest = url.substr(sep + 3);
  // The authority ends at the first of "/?#". Its last "@" ends the user information, so an
  // unescaped "@" stays in the password: "u:p@w@h" gives "p@w".
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const auto colon = info.find(':');
    out.users.push_back(*common::percent_decode(info.substr(0, colon)));
    if (colon != std::string_view::npos) out.passwords.push_back(*common::percent_decode(info.substr(colon + 1)));
  }
  if (const auto q = url.find('?'); q != std::string_view::npos) {
    std::string_view query = url.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      if (const auto eq = pair.find('='); eq != std::string_view::npos) {
        const std::string_view key = pair.substr(0, eq);
        if (key == "user") out.users.push_back(*common::percent_decode(pair.substr(eq + 1)));
        if (key == "password") out.passwords.push_back(*common::percent_decode(pair.substr(eq + 1)));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return out;
}

std::string replace_secret(const std::string& text, const std::string& secret) {
  // An empty secret would match without moving `from` on, and the loop would never end.
  if (secret.empty()) return text;
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find(secret, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + secret.size();
    // A neighbouring letter, digit or underscore blocks the replacement: "al" is left alone in
    // "alice" but masked in "'al'".
    const bool left_ok = at == 0 || !is_word_char(text[at - 1]);
    const bool right_ok = end == text.size() || !is_word_char(text[end]);
    const bool replace = left_ok && right_ok && text.compare(end, 3, "://") != 0;
    out.append(text, from, at - from);
    out.append(replace ? "***" : secret);
    from = end;
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

std::string mask_url_credentials(std::string_view text, std::string_view url) {
  std::string out(text);
  const Credentials credentials = url_credentials(url);
  // With user "a" and password "a-b", masking the name first would turn "a-b" into "***-b", and
  // the password would no longer be found.
  for (const auto& p : credentials.passwords) out = replace_secret(out, p);
  for (const auto& u : credentials.users) out = replace_secret(out, u);
  return out;
}

std::string mask_db_url_for_display(std::string_view url) {
  if (url.find("://") == std::string_view::npos) return std::string(url);
  const std::size_t cut = url.find_first_of("?#");
  // mask_db_urls drops queries, so it gets just the part before "?" or "#", and the query is added
  // back below.
  std::string out = mask_db_urls(url.substr(0, cut));
  if (cut == std::string_view::npos || url[cut] != '?' || out.find("<unparseable-db-url>") != std::string::npos) {
    return out;
  }
  std::string_view query = url.substr(cut + 1);
  query = query.substr(0, query.find('#'));
  out += '?';
  out += mask_url_credentials(query, url);
  return out;
}

}  // namespace quorvel::common::redact
