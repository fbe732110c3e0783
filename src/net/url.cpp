/*
 * Turns URL text into a normalised Url and back, and escapes values for use inside URLs and form
 * bodies. Parsing goes through three stages: prepare() rewrites the raw text into what Boost.URL
 * accepts, Boost.URL splits it, and from_view() checks and normalises the pieces. resolve_url()
 * takes the same path, with the base serialised and parsed again so that Boost.URL can join the
 * two. The functions share no mutable state.
 */
#include "net/url.hpp"

#include "common/ascii.hpp"
#include "common/percent_decode.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <string>

namespace quorvel::net {
namespace {

namespace urls = boost::urls;

constexpr char kHex[] = "0123456789ABCDEF";

// Writes the high four bits first, in upper-case hex: a space (0x20) becomes "%20" and 0xE9
// becomes "%E9".
void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_unreserved(unsigned char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Compares exactly, so the scheme must already be lower-case. An empty result also tells
// is_special_scheme() that the scheme is not special, "file" aside.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Characters a browser would escape rather than reject; Boost.URL rejects
// them, so they are escaped before it sees the text.
bool needs_escape(unsigned char c) {
  // '%' is not in the list, so escapes already present in the text pass through and are not
  // escaped twice.
  return c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
         c == '|' || c == '^';
}

// The first position at or after `from` of a character of `set`, or npos;
// a plain loop, as find_first_of calls memchr once per character.
std::size_t first_of(std::string_view text, std::string_view set, std::size_t from = 0) noexcept {
  for (std::size_t i = from; i < text.size(); ++i) {
    for (const char c : set) {
      if (text[i] == c) return i;
    }
  }
  return std::string_view::npos;
}

// A character of the path, query or fragment that prepare() copies unchanged
// wherever it stands.
bool keeps_as_is(unsigned char c) {
  // Leaves out each character that has a branch of its own in prepare()'s loop. A character that
  // gains special handling there must be excluded here too, or the run copy will carry it past
  // that branch.
  return !(needs_escape(c) || c == '#' || c == '?' || c == '\\' || c == '[' || c == ']');
}

// Trims, drops tabs and line breaks, turns '\' into '/' before the query of a
// special URL, and escapes what Boost.URL would reject (outside the
// authority, whose odd characters must fail instead).
std::string prepare(std::string_view text) {
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string cleaned;
  const std::string_view trimmed = text.substr(b, e - b);
  if (first_of(trimmed, "\t\n\r") == std::string_view::npos) {
    cleaned.assign(trimmed);
  } else {
    cleaned.reserve(trimmed.size());
    for (const char c : trimmed) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    }
  }
  const auto colon = cleaned.find(':');
  if (colon == std::string::npos) return cleaned;
  const std::string scheme = common::to_lower(std::string_view(cleaned).substr(0, colon));
  const bool special = is_special_scheme(scheme);
  std::string out;
  out.reserve(cleaned.size() + 16);
  out.append(cleaned, 0, colon + 1);
  std::size_t i = colon + 1;
  // The authority: copied as it is (after "//"), so a bad host fails.
  if (special) {
    while (i < cleaned.size() && (cleaned[i] == '/' || cleaned[i] == '\\') && i < colon + 3) {
      out += '/';
      ++i;
    }
  } else if (cleaned.compare(i, 2, "//") == 0) {
    out += "//";
    i += 2;
  }
  if (out.size() == colon + 3) {
    // A backslash ends the authority only for a special scheme, where it counts as a slash;
    // elsewhere it stays in the authority text.
    const std::size_t end = first_of(cleaned, special ? "/?#\\" : "/?#", i);
    const std::size_t stop = end == std::string::npos ? cleaned.size() : end;
    out.append(cleaned, i, stop - i);
    i = stop;
  }
  bool in_query = false;
  bool in_fragment = false;
  for (; i < cleaned.size(); ++i) {
    // A run of characters kept as they are goes over at once.
    std::size_t run = i;
    while (run < cleaned.size() && keeps_as_is(static_cast<unsigned char>(cleaned[run]))) ++run;
    if (run > i) {
      out.append(cleaned, i, run - i);
      i = run;
      if (i == cleaned.size()) break;
    }
    const auto c = static_cast<unsigned char>(cleaned[i]);
    // Only the first '#' opens the fragment; a later one fails this test and is escaped below as
    // "%23".
    if (c == '#' && !in_fragment) {
      in_fragment = true;
      out += '#';
    } else if (c == '?' && !in_query && !in_fragment) {
      // A second '?' is plain data inside the query, and so is one inside the fragment; both reach
      // the last branch and are copied.
      in_query = true;
      out += '?';
    } else if (c == '\\' && special && !in_query && !in_fragment) {
      out += '/';
    } else if (needs_escape(c) || (c == '#' && in_fragment) || c == '\\' || c == '[' || c == ']') {
      // A backslash gets here when it is not a path separator: in the query, in the fragment, or
      // under a scheme that is not special. Brackets are legal only around an IPv6 host, which was
      // copied above, so here they are escaped.
      append_escaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// RFC 3986 remove_dot_segments (also dropping "%2e"-spelled dots).
std::string remove_dot_segments(std::string_view path) {
  // Without a dot, plain or escaped, there is no dot segment.
  if (path.find('.') == std::string_view::npos && path.find('%') == std::string_view::npos) {
    return std::string(path);
  }
  // Works as a stack of segments: a normal one is pushed, a single dot is skipped and a double dot
  // pops. The entries are views into `path`, which must stay alive until they are joined.
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  const bool absolute = path.starts_with('/');
  if (absolute) i = 1;
  bool trailing = false;
  // The bound includes path.size() so that the empty segment after a final slash is seen. For
  // "/a/" the last pass starts at 3, keeps "", and the join gives "/a/" back.
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view seg = path.substr(i, slash - i);
    trailing = false;
    if (common::iequals(seg, ".") || common::iequals(seg, "%2e")) {
      trailing = true;
    } else if (seg == ".." || common::iequals(seg, ".%2e") || common::iequals(seg, "%2e.") ||
               common::iequals(seg, "%2e%2e")) {
      // A double dot at the root has nothing to pop and is ignored, so "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      trailing = true;
    } else {
      kept.push_back(seg);
    }
    i = slash + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  // A path that ended in a dot segment names a directory and keeps a final slash: "/a/b/.." leaves
  // only "a" on the stack and becomes "/a/".
  if (trailing && !out.ends_with('/')) out += '/';
  return out;
}

// Copies each part into strings the Url owns, so the result does not depend on the text behind
// `v`. Checks the port and host along the way and reports InvalidUrl for a bad one.
Result<Url, NetError> from_view(urls::url_view v) {
  if (!v.has_scheme()) return Err(NetError::make(NetError::Kind::InvalidUrl, "not an absolute URL"));
  Url u;
  u.scheme = common::to_lower(std::string_view(v.scheme().data(), v.scheme().size()));
  const bool special = is_special_scheme(u.scheme);
  if (v.has_authority()) {
    // Boost.URL reads "h:12ab" as port 12; a browser refuses it.
    const std::string_view whole(v.buffer().data(), v.buffer().size());
    std::string_view authority = whole.substr(whole.find("//") + 2);
    authority = authority.substr(0, first_of(authority, "/?#"));
    // User information goes first, since a password may contain a ':' that would be taken for the
    // start of the port.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
      // Skips the bracketed address for the same reason: the colons in "[::1]:8080" before the ']'
      // are not port separators.
      const auto close = authority.find(']');
      authority.remove_prefix(close == std::string_view::npos ? authority.size() : close + 1);
    }
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
      for (char c : authority.substr(colon + 1)) {
        if (c < '0' || c > '9') return Err(NetError::make(NetError::Kind::InvalidUrl, "port is not a number"));
      }
    }
    if (v.has_userinfo()) {
      u.user = std::string(v.encoded_user());
      u.password = std::string(v.encoded_password());
    }
    u.host = std::string(v.encoded_host());
    if (special) u.host = common::to_lower(u.host);
    if (v.has_port() && !v.port().empty()) {
      std::uint32_t n = 0;
      for (char c : v.port()) {
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after each digit keeps `n` from overflowing: it is at most 65535 before a step,
        // so at most 655359 after it.
        if (n > 65535) return Err(NetError::make(NetError::Kind::InvalidUrl, "port out of range"));
      }
      if (default_port(u.scheme) != n) u.port = static_cast<std::uint16_t>(n);
    }
  }
  if (special && u.scheme != "file" && u.host.empty()) {
    return Err(NetError::make(NetError::Kind::InvalidUrl, "missing host"));
  }
  u.path = std::string(v.encoded_path());
  // A path with neither an authority nor a leading slash, such as the one in "mailto:a", is opaque
  // and keeps its dots.
  if (v.has_authority() || u.path.starts_with('/')) u.path = remove_dot_segments(u.path);
  if (special && u.path.empty()) u.path = "/";
  if (v.has_query()) u.query = std::string(v.encoded_query());
  if (v.has_fragment()) u.fragment = std::string(v.encoded_fragment());
  return u;
}

// `keep` lists the characters allowed besides the unreserved ones. '%' is in none of the lists
// passed here, so an input that already holds "%20" comes out as "%2520".
std::string escape_except(std::string_view value, std::string_view keep) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return default_port(scheme).has_value() || scheme == "file"; }

// `port` is empty when the URL used the default, so the scheme has to supply it.
std::uint16_t Url::effective_port() const { return port ? *port : default_port(scheme).value_or(0); }

std::string Url::origin() const { return scheme + "://" + host + ":" + std::to_string(effective_port()); }

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (!host.empty() || is_special_scheme(scheme) || has_credentials()) {
    out += "//";
    if (has_credentials()) {
      out += user;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::request_target_url() const {
  Url copy = *this;
  copy.user.clear();
  copy.password.clear();
  copy.fragment.reset();
  return copy.serialize();
}

Result<Url, NetError> parse_url(std::string_view text) {
  const std::string prepared = prepare(text);
  auto r = urls::parse_uri(prepared);
  if (!r) return Err(NetError::make(NetError::Kind::InvalidUrl, prepared));
  // Boost.URL ends a host such as "1.2.3.4.5", "127.0.0.1." or
  // "10.0.0.1.example" after the address and reads the rest as a path
  // (which after an authority is empty or begins with "/"). The host is the
  // whole text up to the port or path: the rest is read with a stand-in
  // host, and the host is put back as written, never the shorter address.
  if (const auto path = r->encoded_path(); r->has_authority() && !path.empty() && path.front() != '/') {
    const std::size_t authority = prepared.find("//") + 2;
    const std::size_t authority_end = std::min(prepared.find_first_of("/?#", authority), prepared.size());
    const std::size_t at = prepared.rfind('@', authority_end);
    const std::size_t host = at != std::string::npos && at >= authority ? at + 1 : authority;
    const std::size_t end = prepared.find_first_of(":/?#", host);
    const std::string written = prepared.substr(host, end == std::string::npos ? std::string::npos : end - host);
    std::string stand_in = prepared;
    stand_in.replace(host, written.size(), "h");
    auto again = urls::parse_uri(stand_in);
    // Any other host means the replacement did not cover exactly the host, so the text is refused.
    if (!again || again->encoded_host() != "h") return Err(NetError::make(NetError::Kind::InvalidUrl, prepared));
    auto url = from_view(*again);
    if (url) url->host = is_special_scheme(url->scheme) ? common::to_lower(written) : written;
    return url;
  }
  return from_view(*r);
}

Result<Url, NetError> resolve_url(const Url& base, std::string_view reference) {
  // The parsed views point into `base_text` and `prepared`, so both strings must live until
  // resolve() has written its own copy to `out`.
  const std::string base_text = base.serialize();
  auto b = urls::parse_uri(base_text);
  if (!b) return Err(NetError::make(NetError::Kind::InvalidUrl, base_text));
  std::string prepared = prepare(reference);
  if (is_special_scheme(base.scheme)) {
    // A special base reads '\' as '/' in a relative reference too.
    for (char& c : prepared) {
      // Stops at the query or fragment, where a backslash is data and not a separator.
      if (c == '?' || c == '#') break;
      if (c == '\\') c = '/';
    }
  }
  auto ref = urls::parse_uri_reference(prepared);
  if (!ref) return Err(NetError::make(NetError::Kind::InvalidUrl, prepared));
  urls::url out;
  auto rr = urls::resolve(*b, *ref, out);
  if (!rr) return Err(NetError::make(NetError::Kind::InvalidUrl, prepared));
  // The joined URL goes through the same checks and normalisation as a parsed one, so a redirect
  // to a default port or an upper-case host compares equal to its plain form.
  return from_view(out);
}

std::string encode_path_segment(std::string_view value) { return escape_except(value, "!$&'()*+,;=:@"); }

// '/' and '?' stay, as both are legal inside a query: "a&b/c" becomes "a%26b/c".
std::string encode_query_value(std::string_view value) { return escape_except(value, "!$'()*,:@/?"); }

std::string form_urlencode_component(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // The form rules differ from the URL ones: '~' is escaped here and '*' is not.
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_escaped(out, c);
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // `out` is non-empty after the first pair even if its name and value are both empty, because
    // '=' has been written, so the separator is never missed.
    if (!out.empty()) out += '&';
    out += form_urlencode_component(name);
    out += '=';
    out += form_urlencode_component(value);
  }
  return out;
}

std::string percent_decode(std::string_view value) { return *common::percent_decode(value); }

}  // namespace quorvel::net
