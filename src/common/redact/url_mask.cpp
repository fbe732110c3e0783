/*
 * Masks secrets in URLs, file paths and certificate subjects inside free text. mask_db_urls parses
 * each URL and writes it anew from the parts it keeps, so its query and fragment disappear and a
 * URL that does not parse becomes a placeholder. mask_url_secrets and mask_target_secrets do not
 * parse: they copy the text and overwrite user information or key-like query values in place.
 * scrub_paths_and_subjects runs one pattern after another, each over the result of the one before.
 * The compiled patterns are the only shared state and are just read once built.
 */
#include "common/redact/url_mask.hpp"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "common/ascii.hpp"
#include "common/percent_decode.hpp"

namespace quorvel::common::redact {
namespace {

constexpr std::string_view kUnparseable = "<unparseable-db-url>";

// Callers keep the result in a function-local static, so each pattern compiles once, on first use;
// a bad pattern ends the process there.
const RE2& compiled(const char* pattern, const char* what) {
  // Leaked on purpose: the patterns live for the process.
  auto* re = new RE2(pattern);
  if (!re->ok()) {
    std::fputs(what, stderr);
    std::abort();
  }
  return *re;
}

// Group 1 is the attribute name, which scrub_paths_and_subjects keeps. The value is a quoted
// string or runs to a comma, whitespace or slash; an escaped comma belongs to it, so "CN=a\,b,O=c"
// holds two attributes.
const RE2& cert_subject_re() {
  static const RE2& re = compiled(R"re(\b(CN|OU|O|C|ST|L)=("[^"]*"|(?:\\[,\\]|[^,\s/])+))re",
                                  "static cert-subject regex compiles");
  return re;
}
// Needs a host and at least one component after it, as in "\\srv\share".
const RE2& unc_path_re() {
  static const RE2& re = compiled(R"re(\\\\[^\s"'`,()\[\]\\]+(?:\\[^\s"'`,()\[\]\\]+){1,})re",
                                  "static unc-path regex compiles");
  return re;
}
// Needs two components, so "and/or" and a lone "/tmp" are left as they are.
const RE2& unix_path_re() {
  static const RE2& re = compiled(R"re((?:/[^\s:"'`,()\[\]]+){2,})re", "static unix-path regex compiles");
  return re;
}
// Needs a drive, at least one directory and a last name, with either kind of slash between them.
const RE2& windows_path_re() {
  static const RE2& re =
      compiled(R"re((?i)[a-z]:[\\/](?:[^\s:"'`,()\[\]\\/]+[\\/]){1,}[^\s:"'`,()\[\]\\/]+)re",
               "static windows-path regex compiles");
  return re;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}
bool is_ascii_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_trailing_punct(char c) { return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?'; }

// Where a URL in running text is taken to end. Quotes, a backtick and ")" count as the text around
// it; mask_db_urls moves the end further when the user information itself holds one of these.
std::size_t url_token_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (is_ascii_ws(c) || c == '"' || c == '\'' || c == ')' || c == '`') return i;
  }
  return text.size();
}

// Goes further than url_token_end: after a URL that does not parse, everything up to the next
// whitespace is left out, quotes and parentheses included.
std::size_t next_ws(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (is_ascii_ws(text[i])) return i;
  }
  return text.size();
}

// The parts that may be shown. User information survives only as a flag, and query and fragment
// have no field, so they cannot reach the output. `port` is empty when the URL gives none, an
// empty one or the scheme's default.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::string> port;
  std::string path;
  bool has_credentials = false;
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// "file" is special although it has no default port, so it is named on its own.
bool is_special(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

bool forbidden_host_char(char c, bool special) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    case '%':
      // Other schemes may carry percent-encoded bytes in the host.
      return special;
    default:
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  }
}

// The parts of "scheme://[userinfo@]host[:port][path][?query][#fragment]"
// the mask keeps, normalised as the WHATWG URL Standard does (lower-case
// scheme, lower-case host of special schemes, their default port dropped,
// "/" for their empty path). Gives nothing when the URL does not parse.
std::optional<ParsedUrl> parse_url(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  ParsedUrl out;
  out.scheme = to_lower(url.substr(0, sep));
  const bool special = is_special(out.scheme);
  std::string_view rest = url.substr(sep + 3);
  // Special schemes treat a backslash as a slash, so it ends the authority too.
  auto is_auth_end = [&](char c) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); };
  std::size_t auth_end = 0;
  while (auth_end < rest.size() && !is_auth_end(rest[auth_end])) ++auth_end;
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view after = rest.substr(auth_end);

  // The last "@" separates the host, so an unescaped "@" in a password stays on the hidden side.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    auto colon = userinfo.find(':');
    std::string_view user = userinfo.substr(0, colon);
    std::string_view pass = colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1);
    // A bare "@" or ":@" holds nothing to hide and shows no "***".
    out.has_credentials = !user.empty() || !pass.empty();
    authority = authority.substr(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  bool has_port = false;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The brackets of an IPv6 address stay in the host; its inner colons are thereby not taken for
    // the start of a port.
    host = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail[0] != ':') return std::nullopt;
      port = tail.substr(1);
      has_port = true;
    }
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  if (!host.starts_with('[')) {
    for (char c : host) {
      if (forbidden_host_char(c, special)) return std::nullopt;
    }
  }
  if (special && out.scheme != "file" && host.empty()) return std::nullopt;
  out.host = special ? to_lower(host) : std::string(host);

  // A colon with nothing after it counts as no port.
  if (has_port && !port.empty()) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The number has to use up all the digits given and fit in 16 bits: "54x" and "70000" both
    // make the URL unparseable. A leading zero disappears, so "05432" shows as 5432.
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    // A scheme without a default gives an empty optional, which is unequal to any value, so its
    // port is kept: 80 is dropped for http, 5432 stays for postgres.
    if (default_port(out.scheme) != value) out.port = std::to_string(value);
  }

  std::size_t path_end = after.find_first_of("?#");
  out.path = std::string(after.substr(0, path_end));
  if (special) {
    for (char& c : out.path) {
      if (c == '\\') c = '/';
    }
    if (out.path.empty()) out.path = "/";
  }
  return out;
}

// Walks the matches of `re` over `text`, replacing each by `replace(match,
// groups)`; gives nothing when there was no match.
template <class Fn>
std::optional<std::string> replace_all(const RE2& re, std::string_view text, Fn&& replace) {
  // The whole match and at most two groups; a pattern with more groups would need this raised
  // before a callback could read them.
  constexpr int kGroups = 3;
  std::array<re2::StringPiece, kGroups> groups;
  const int n = std::min(kGroups, re.NumberOfCapturingGroups() + 1);
  std::string out;
  std::size_t pos = 0;
  bool any = false;
  const re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size() &&
         re.Match(input, pos, text.size(), RE2::UNANCHORED, groups.data(), n)) {
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    out.append(text.substr(pos, start - pos));
    out += replace(std::string_view(groups[0].data(), groups[0].size()), groups);
    any = true;
    // An empty match would be found again at the same place, so one character is copied and
    // skipped.
    if (end == start) {
      if (end < text.size()) out += text[end];
      pos = end + 1;
    } else {
      pos = end;
    }
  }
  if (!any) return std::nullopt;
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// Trailing punctuation is taken as the sentence's and put back: "/etc/app/app.toml." becomes
// "<path>/app.toml.".
std::string path_replacement(std::string_view match, char separator) {
  std::size_t cut = match.size();
  while (cut > 0) {
    const char c = match[cut - 1];
    if (c == ',' || c == '.' || c == '!' || c == ':' || c == ';' || c == '?') {
      --cut;
    } else {
      break;
    }
  }
  const std::string_view path = match.substr(0, cut);
  const std::string_view suffix = match.substr(cut);
  const auto slash = path.rfind(separator);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string out;
  // Tested before the config names, so a name that fits both lists stays hidden. Of all names,
  // just those of config files are shown.
  if (name.empty() || is_sensitive_file_name(name)) {
    out = "<path>";
  } else if (is_config_file_name(name)) {
    out = "<path>/";
    out += name;
  } else {
    out = "<path>";
  }
  out += suffix;
  return out;
}

}  // namespace

bool is_sensitive_file_name(std::string_view name) {
  static constexpr std::string_view kExact[] = {".env",     "id_rsa",     ".npmrc",      ".netrc",
                                                ".pypirc",  ".pgpass",    "id_ecdsa",    "htpasswd",
                                                "id_dsa",   "id_ed25519", "known_hosts", "authorized_keys"};
  static constexpr std::string_view kSuffixes[] = {".pem", ".key", ".p12", ".pfx",      ".jks",
                                                   ".keystore", ".truststore", ".crt", ".cer", ".der"};
  const std::string lowered = to_lower(name);
  for (auto e : kExact) {
    if (lowered == e) return true;
  }
  // The shortest suffixes have four characters, so a shorter name cannot end in one.
  if (lowered.size() < 4) return false;
  for (auto s : kSuffixes) {
    if (lowered.ends_with(s)) return true;
  }
  return false;
}

bool is_config_file_name(std::string_view name) {
  if (name.size() < 4) return false;
  static constexpr std::string_view kSuffixes[] = {".toml", ".yaml", ".yml", ".json", ".conf",
                                                   ".cfg",  ".ini",  ".log", ".txt"};
  const std::string lowered = to_lower(name);
  for (auto s : kSuffixes) {
    if (lowered.ends_with(s)) return true;
  }
  return false;
}

std::string mask_db_urls(std::string_view text) {
  if (text.find("://") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  for (;;) {
    const auto s = text.find("://", p);
    if (s == std::string_view::npos) {
      out.append(text.substr(p));
      return out;
    }
    const std::size_t a = s + 3;
    // Walks back over the scheme, but not before p: what lies there has been written or skipped
    // already.
    std::size_t b = s;
    while (b > p && is_scheme_char(text[b - 1])) --b;
    if (b == s || !is_ascii_alpha(text[b])) {
      out.append(text.substr(p, b - p));
      out += kUnparseable;
      p = next_ws(text, a);
      continue;
    }
    std::size_t e = url_token_end(text, a);
    if (e > a && is_trailing_punct(text[e - 1])) --e;
    std::size_t r = a;
    std::size_t auth_end = text.find_first_of("/?#", a);
    if (auth_end == std::string_view::npos) auth_end = text.size();
    if (auth_end > a) {
      const auto t = text.substr(0, auth_end).rfind('@');
      if (t != std::string_view::npos && t >= a && t >= e) {
        e = url_token_end(text, t + 1);
        if (e > t + 1 && is_trailing_punct(text[e - 1])) --e;
        // If parsing fails, skipping starts after the "@"; from `a` it would stop at a space
        // within the password and print the rest.
        r = t + 1;
      }
    }
    out.append(text.substr(p, b - p));
    auto parsed = parse_url(text.substr(b, e - b));
    if (!parsed) {
      out += kUnparseable;
      p = next_ws(text, r);
      continue;
    }
    out += parsed->scheme;
    out += parsed->has_credentials ? "://***@" : "://";
    out += parsed->host;
    if (parsed->port) {
      out += ':';
      out += *parsed->port;
    }
    out += parsed->path;
    p = e;
  }
}

namespace {

bool is_url_end(char c) {
  return is_ascii_ws(c) || c == '"' || c == '\'' || c == '`' || c == '<' || c == '>' || c == ')';
}

// The parameter name as a server would read it: percent-decoded, "+" as a
// space, lower-cased, so "API%5FKEY" cannot slip past.
std::string decoded_lower_name(std::string_view name) {
  return to_lower(*percent_decode(name, {.plus_is_space = true}));
}

// Matches whole names after decoding, so "monkey" or "token_id" is not masked.
bool is_key_like_param(std::string_view name) {
  const std::string n = decoded_lower_name(name);
  return n == "key" || n == "api_key" || n == "token";
}

// The query and fragment of `url` from `query` (its "?" or "#") on, with
// key-like query values masked.
void append_masked_query(std::string& out, std::string_view url, std::size_t query) {
  // A fragment without a query is copied as it stands.
  if (url[query] == '#') {
    out.append(url.substr(query));
    return;
  }
  const std::size_t fragment = url.find('#', query);
  const std::size_t query_end = fragment == std::string_view::npos ? url.size() : fragment;
  out += '?';
  std::size_t p = query + 1;
  // Equality lets an empty last pair through, so "?a=1&" keeps its "&" and the loop still ends.
  while (p <= query_end) {
    std::size_t amp = url.find('&', p);
    // An "&" in the fragment does not separate parameters.
    if (amp == std::string_view::npos || amp > query_end) amp = query_end;
    const std::string_view pair = url.substr(p, amp - p);
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    if (eq != std::string_view::npos && is_key_like_param(name)) {
      // The name is written as it came, not decoded: "API%5FKEY=x" becomes "API%5FKEY=***".
      out.append(name);
      out += "=***";
    } else {
      out.append(pair);
    }
    if (amp < query_end) out += '&';
    p = amp + 1;
  }
  if (fragment != std::string_view::npos) out.append(url.substr(fragment));
}

// One URL token: user information and key-like query values masked.
void append_masked_url(std::string& out, std::string_view url, std::size_t scheme_end) {
  const std::size_t after = scheme_end + 3;
  // `scheme_end` is the offset of "://" within `url`, so the search starts at the authority.
  const std::size_t query = url.find_first_of("?#", after);
  const std::size_t before_query = query == std::string_view::npos ? url.size() : query;
  const std::size_t at = url.substr(0, before_query).rfind('@');
  if (at != std::string_view::npos && at >= after) {
    out.append(url.substr(0, after));
    out += "***";
    out.append(url.substr(at, before_query - at));
  } else {
    out.append(url.substr(0, before_query));
  }
  if (query != std::string_view::npos) append_masked_query(out, url, query);
}

}  // namespace

std::string mask_url_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  for (;;) {
    const auto s = text.find("://", p);
    if (s == std::string_view::npos) {
      out.append(text.substr(p));
      return out;
    }
    std::size_t b = s;
    while (b > p && is_scheme_char(text[b - 1])) --b;
    std::size_t e = s + 3;
    while (e < text.size() && !is_url_end(text[e])) ++e;
    out.append(text.substr(p, b - p));
    // The scheme's end is passed relative to the token, which starts at b.
    append_masked_url(out, text.substr(b, e - b), s - b);
    p = e;
  }
}

// For a request target, which has no scheme or host: just the query is looked at, and an "@" in
// the path is left alone.
std::string mask_target_secrets(std::string_view target) {
  const std::size_t query = target.find_first_of("?#");
  if (query == std::string_view::npos) return std::string(target);
  std::string out;
  out.reserve(target.size());
  out.append(target.substr(0, query));
  append_masked_query(out, target, query);
  return out;
}

// A step that finds nothing leaves the text as it is. The order shows in the result:
// "C:/data/app.log" is taken by the Unix step and becomes "C:<path>/app.log", which the Windows
// step no longer matches.
std::string scrub_paths_and_subjects(std::string_view input) {
  std::string text(input);
  if (auto r = replace_all(cert_subject_re(), text, [](std::string_view, const auto& groups) {
        return std::string(groups[1].data(), groups[1].size()) + "=<masked>";
      })) {
    text = std::move(*r);
  }
  if (auto r = replace_all(unc_path_re(), text,
                           [](std::string_view m, const auto&) { return path_replacement(m, '\\'); })) {
    text = std::move(*r);
  }
  if (auto r = replace_all(unix_path_re(), text,
                           [](std::string_view m, const auto&) { return path_replacement(m, '/'); })) {
    text = std::move(*r);
  }
  // Config file names are hidden here as well, and just the trailing punctuation returns:
  // "C:\app\conf.ini." becomes "<path>.".
  if (auto r = replace_all(windows_path_re(), text, [](std::string_view m, const auto&) {
        std::size_t cut = m.size();
        while (cut > 0 && (m[cut - 1] == ',' || m[cut - 1] == '.' || m[cut - 1] == '!' || m[cut - 1] == ':' ||
                           m[cut - 1] == ';' || m[cut - 1] == '?')) {
          --cut;
        }
        return "<path>" + std::string(m.substr(cut));
      })) {
    text = std::move(*r);
  }
  return text;
}

}  // namespace quorvel::common::redact
