/*
 * Reads, checks and rewrites the TLS settings carried in connection URLs. apply_tls_policy handles
 * the configured primary and replica URLs, editing the config in place, while
 * validate_credential_dsn takes a provider's DSN through the same MySQL steps but keeps its text
 * out of errors and logs. The MySQL functions share decoded_pairs, which yields decoded names for
 * comparison plus raw offsets, so that a rewrite can copy the original bytes. PostgreSQL has a
 * separate scan of the raw query. The functions keep no state between calls.
 */
#include "zantoria/connection/tls_policy.hpp"

#include <algorithm>
#include <array>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/percent_decode.hpp"
#include "common/sql/url.hpp"
#include "zantoria/observability/log_events.hpp"

namespace quorvel::zantoria {

namespace {

// Lower case, because values are lowered before they are looked up; the same holds for the MySQL
// modes below.
constexpr std::array<std::string_view, 6> kPostgresModes = {"disable", "allow", "prefer",
                                                            "require", "verify-ca", "verify-full"};
constexpr std::array<std::string_view, 5> kMysqlModes = {"disabled", "preferred", "required", "verify_ca",
                                                         "verify_identity"};
constexpr std::array<std::string_view, 2> kMysqlModeNames = {"sslmode", "ssl-mode"};
// Matched exactly, including case: "charset" is read, but "Charset" counts as unread and is
// dropped from the driver's URL.
constexpr std::array<std::string_view, 14> kMysqlReadKeys = {
    "sslmode", "ssl-mode", "sslca",  "ssl-ca",   "sslcert", "ssl-cert", "sslkey",
    "ssl-key", "statement-cache-capacity", "socket", "timezone", "time-zone", "charset", "collation"};
// TLS settings whose names contain neither "ssl" nor "tls", so the substring test in tls_looking
// would miss them. Entries must be lower case.
constexpr std::array<std::string_view, 10> kTlsLookingNames = {
    "encrypt",
    "secure_transport",
    "require_secure_transport",
    "requiresecuretransport",
    "trustservercertificate",
    "verifyservercertificate",
    "trustcertificatekeystoreurl",
    "trustcertificatekeystorepassword",
    "clientcertificatekeystoreurl",
    "clientcertificatekeystorepassword"};

constexpr std::string_view kDiscardedMessage =
    "mysql.connection.query_key.discarded: the MySQL driver does not read this parameter and will ignore it. If it "
    "was meant to configure the connection, it is not doing so.";
constexpr std::string_view kDsnDiscardedMessage =
    "mysql.credential_dsn.query_key.discarded: the credential provider's DSN carries parameter(s) the MySQL driver "
    "does not read and will ignore (names withheld \u2014 the DSN is secret material)";

template <std::size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// Formats a set for error messages, for example ["sslmode", "ssl-mode"].
template <std::size_t N>
std::string bracketed(const std::array<std::string_view, N>& set) {
  std::string out = "[";
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += ", ";
    out.append("\"").append(set[i]).append("\"");
  }
  return out + "]";
}

std::string form_decode(std::string_view s) { return *common::percent_decode(s, {.plus_is_space = true}); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `url` parses as a URL with an authority-less or authority form the
// URL standard accepts: a scheme (a letter, then letters, digits, "+", "-",
// "."), ':'; when "//" follows, a host free of the forbidden host code
// points and a port of digits up to 65535.
bool parses_as_url(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = url[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return true;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user part, so "u:p@ss@h:3306" leaves "h:3306" even though the password
  // holds an '@'.
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host contains colons itself, so the port may only be what follows ']' and a
  // ':'.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return false;
      port = tail.substr(1);
    }
  } else {
    const auto pc = authority.rfind(':');
    if (pc != std::string_view::npos) {
      host = authority.substr(0, pc);
      port = authority.substr(pc + 1);
    }
    for (char c : host) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (u <= 0x20 || u == 0x7f || std::string_view("#/<>?@[\\]^|").find(c) != std::string_view::npos) {
        return false;
      }
    }
  }
  // At most five digits keeps n at 99999 or below, so the sum cannot overflow; 65536 is then
  // refused by the final test. An empty port gives 0 and passes.
  if (port.size() > 5) return false;
  unsigned long n = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    n = n * 10 + static_cast<unsigned long>(c - '0');
  }
  return n <= 65535;
}

// One query parameter: decoded text for comparing, and raw offsets, without the '&' signs, for
// copying it unchanged.
struct Pair {
  std::string name;
  std::string value;
  std::size_t begin = 0;  // the raw piece's place in the URL
  std::size_t end = 0;
};

// The query's raw extent: after the first '?', before the first '#' after it.
struct QueryExtent {
  std::size_t begin = std::string_view::npos;
  std::size_t end = std::string_view::npos;
};

QueryExtent query_extent(std::string_view url) {
  const auto hash = url.find('#');
  const std::string_view base = url.substr(0, hash);
  const auto q = base.find('?');
  if (q == std::string_view::npos) return {};
  return {q + 1, base.size()};
}

// The decoded pairs of a MySQL URL, in order; none when it does not parse.
std::vector<Pair> decoded_pairs(std::string_view url) {
  std::vector<Pair> pairs;
  if (!parses_as_url(url)) return pairs;
  const QueryExtent q = query_extent(url);
  if (q.begin == std::string_view::npos) return pairs;
  std::size_t i = q.begin;
  while (i <= q.end) {
    std::size_t amp = url.find('&', i);
    // An '&' inside the fragment lies past q.end, so the last piece is cut off at the query's end.
    if (amp == std::string_view::npos || amp > q.end) amp = q.end;
    const std::string_view piece = url.substr(i, amp - i);
    // Empty pieces are skipped: "a=1&&b=2" gives two pairs. A piece without '=' still makes a
    // pair, with an empty value.
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      Pair p;
      // Decoding the name lets "ssl%2Dmode" be recognised as "ssl-mode".
      p.name = form_decode(piece.substr(0, eq));
      p.value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
      p.begin = i;
      p.end = amp;
      pairs.push_back(std::move(p));
    }
    if (amp >= q.end) break;
    i = amp + 1;
  }
  return pairs;
}

// Ignores case and looks anywhere in the name, so "useSSL" and "enabledTLSProtocols" both match.
bool tls_looking(std::string_view name) {
  const std::string lower = common::to_lower(name);
  return lower.find("ssl") != std::string::npos || lower.find("tls") != std::string::npos ||
         one_of(lower, kTlsLookingNames);
}

// Looks at names only: a URL that says "ssl-mode=DISABLED" also counts as naming a mode.
bool names_mode(const std::vector<Pair>& pairs) {
  return std::any_of(pairs.begin(), pairs.end(),
                     [](const Pair& p) { return p.name == "ssl-mode" || p.name == "sslmode"; });
}

// The reason is put into the message as it is, so callers must pass fixed text and no part of the
// DSN.
ZantoriaError unusable_dsn(std::string_view reason) {
  return ZantoriaError::config("credential provider returned an unusable connection DSN \u2014 " +
                               std::string(reason) + " (value redacted)");
}

// The pairs are decoded copies that may hold secrets; wiping them leaves the URL they came from
// untouched.
void wipe_pairs(std::vector<Pair>& pairs) {
  for (Pair& p : pairs) {
    common::wipe_string(p.name);
    common::wipe_string(p.value);
  }
}

}  // namespace

// Scans the raw query without percent-decoding and stops at the first "sslmode", in any letter
// case, that has an '='. "SSLMode=Require" gives "require"; in "sslmode=require&sslmode=bogus" the
// second is never examined. No such key gives an empty optional, while an unknown value is an
// error.
Result<std::optional<std::string>, ZantoriaError> postgres_sslmode_from_url(std::string_view url) {
  const QueryExtent q = query_extent(url);
  if (q.begin == std::string_view::npos) return std::optional<std::string>();
  std::string_view query = url.substr(q.begin, q.end - q.begin);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq != std::string_view::npos && common::to_lower(piece.substr(0, eq)) == "sslmode") {
      std::string value = common::to_lower(piece.substr(eq + 1));
      if (one_of(value, kPostgresModes)) return std::optional<std::string>(std::move(value));
      return Err(ZantoriaError::config("invalid postgres sslmode: expected one of " + bracketed(kPostgresModes) +
                                       ", got `" + value + "`"));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::optional<std::string>();
}

// Makes two passes. The first refuses any key that looks like TLS but is not read by the driver,
// even when a valid mode is also present. The second finds the mode, in lower case, or an empty
// optional when none is named. The errors quote names or values from the URL, so code handling
// secret URLs must not pass them on.
Result<std::optional<std::string>, ZantoriaError> mysql_ssl_mode_from_url(std::string_view url) {
  std::vector<Pair> pairs = decoded_pairs(url);
  // Declared after pairs, so it runs first on every return path, including the errors, and clears
  // the decoded copies.
  struct Wipe {
    std::vector<Pair>& p;
    ~Wipe() { wipe_pairs(p); }
  } wipe{pairs};
  for (const Pair& p : pairs) {
    if (!is_mysql_unread_query_key(p.name) || !tls_looking(p.name)) continue;
    return Err(ZantoriaError::config(
        "MySQL connection URL carries `" + p.name +
        "`, which the MySQL driver does not read and would discard without a warning \u2014 leaving the connection "
        "on the default `PREFERRED` ssl-mode, which falls back to an UNENCRYPTED session when the server does not "
        "offer TLS. Use one of " +
        bracketed(kMysqlModeNames) + " for the TLS mode (values: " + bracketed(kMysqlModes) +
        ") and `ssl-ca` / `ssl-cert` / `ssl-key` for certificates. Note the MySQL spellings differ from libpq's."));
  }
  std::optional<std::string> mode;
  for (const Pair& p : pairs) {
    if (p.name != "ssl-mode" && p.name != "sslmode") continue;
    std::string value = common::to_lower(p.value);
    if (!one_of(value, kMysqlModes)) {
      return Err(ZantoriaError::config(
          "invalid mysql ssl-mode: expected one of " + bracketed(kMysqlModes) + ", got `" + value +
          "`. MySQL's spellings are not libpq's \u2014 `require` is `REQUIRED`, `verify-ca` is `VERIFY_CA`, and "
          "`verify-full` is `VERIFY_IDENTITY`."));
    }
    // The last mode wins, yet each one must be valid: "ssl-mode=REQUIRED&sslmode=DISABLED" gives
    // "disabled", and a bad value in either place fails.
    mode = std::move(value);
  }
  return mode;
}

bool is_mysql_unread_query_key(std::string_view name) { return !one_of(name, kMysqlReadKeys); }

// Names come back decoded, in URL order and with repeats. They are copies that outlive wipe_pairs,
// so a caller with a secret URL must wipe them too.
std::vector<std::string> mysql_discarded_query_keys(std::string_view url) {
  std::vector<Pair> pairs = decoded_pairs(url);
  std::vector<std::string> names;
  for (Pair& p : pairs) {
    if (is_mysql_unread_query_key(p.name)) names.push_back(p.name);
  }
  wipe_pairs(pairs);
  return names;
}

void warn_discarded_mysql_query_keys(std::string_view url, std::string_view role) {
  // Tested first, so the URL is not parsed when the warnings would not be shown.
  if (!common::log::enabled(common::log::Level::Warn)) return;
  for (std::string& name : mysql_discarded_query_keys(url)) {
    common::log::Fields fields;
    fields.push_back({"query_key", std::move(name)});
    fields.push_back({"role", std::string(role)});
    common::log::emit(common::log::Level::Warn, log_events::kConnectionTarget, kDiscardedMessage,
                      std::move(fields));
  }
}

// Adds "ssl-mode=REQUIRED" under RequireTls when no mode is named; a mode already there, even a
// weaker one, is kept. A second pass over a parseable result therefore changes nothing.
std::string apply_mysql_ssl_policy(std::string_view url, MysqlSslPolicy policy) {
  if (policy != MysqlSslPolicy::RequireTls) return std::string(url);
  std::vector<Pair> pairs = decoded_pairs(url);
  const bool named = names_mode(pairs);
  wipe_pairs(pairs);
  if (named) return std::string(url);
  const auto hash = url.find('#');
  const std::string_view base = url.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
  std::string_view sep = "&";
  if (base.find('?') == std::string_view::npos) {
    sep = "?";
  } else if (!base.empty() && (base.back() == '?' || base.back() == '&')) {
    sep = "";
  }
  std::string out;
  // 17 characters for "ssl-mode=REQUIRED" and one for the separator.
  out.reserve(url.size() + 18);
  out.append(base).append(sep).append("ssl-mode=REQUIRED").append(fragment);
  return out;
}

std::string mysql_driver_url(std::string_view url) {
  if (!is_mysql_url(url)) return std::string(url);
  std::vector<Pair> pairs = decoded_pairs(url);
  const bool any_unread =
      std::any_of(pairs.begin(), pairs.end(), [](const Pair& p) { return is_mysql_unread_query_key(p.name); });
  if (!any_unread) {
    wipe_pairs(pairs);
    return std::string(url);
  }
  // An unread pair was found, so the query exists and q.begin is a real offset here.
  const QueryExtent q = query_extent(url);
  std::string out;
  out.reserve(url.size());
  out.append(url.substr(0, q.begin));  // through the '?'
  bool first = true;
  for (const Pair& p : pairs) {
    if (is_mysql_unread_query_key(p.name)) continue;
    if (!first) out += '&';
    out.append(url.substr(p.begin, p.end - p.begin));
    first = false;
  }
  if (first) out.pop_back();  // no pair left: drop the '?'
  // Starts at the '#', or at the end of the URL, where the piece is empty.
  out.append(url.substr(q.end));
  wipe_pairs(pairs);
  return out;
}

// Turns a provider's DSN into the text to open. A MySQL DSN has its mode checked, its policy
// applied and its unread keys removed; any other is copied as it is. Both must then parse as a
// connection URL.
Result<common::SecretText, ZantoriaError> validate_credential_dsn(std::string_view dsn, MysqlSslPolicy policy) {
  common::SecretText final_dsn;
  if (is_mysql_url(dsn)) {
    // The inner error may quote the DSN, so it is dropped in favour of a fixed reason.
    if (auto mode = mysql_ssl_mode_from_url(dsn); !mode) {
      return Err(unusable_dsn(
          "its MySQL ssl-mode is unrecognised, or it carries a parameter the MySQL driver would silently discard "
          "while the operator believes it configures transport security"));
    }
    std::vector<std::string> discarded = mysql_discarded_query_keys(dsn);
    if (!discarded.empty() && common::log::enabled(common::log::Level::Warn)) {
      // Only the number of names is logged, because the names come from the secret DSN.
      common::log::emit(common::log::Level::Warn, log_events::kConnectionTarget, kDsnDiscardedMessage,
                        {{"discarded_query_keys", std::to_string(discarded.size())}});
    }
    for (std::string& name : discarded) common::wipe_string(name);
    common::SecretText with_policy(apply_mysql_ssl_policy(dsn, policy));
    // The policy is applied before the stripping; "ssl-mode" is a key the driver reads, so the
    // added parameter survives.
    final_dsn.take(mysql_driver_url(with_policy.get()));
  } else {
    final_dsn.take(std::string(dsn));
  }
  auto parsed = common::sql::parse_connect_url(final_dsn.get(), common::sql::UrlSchemes::WithMariadb);
  if (!parsed) return Err(unusable_dsn("it could not be parsed as a connection URL"));
  // Parsing was only a check: these parts are separate copies, cleared here while final_dsn is
  // returned whole.
  common::wipe_string(parsed->location);
  common::wipe_string(parsed->mariadb.user);
  common::wipe_string(parsed->mariadb.password);
  return final_dsn;
}

// Puts the DSN's credentials into the replica URL. Both texts must contain "://" before the merge
// is tried, and that failure shows neither of them. The merged URL comes back as SecretText, so
// the caller can wipe it once used.
Result<common::SecretText, ZantoriaError> replica_url_with_dsn_credentials(std::string_view replica_url,
                                                                   std::string_view dsn) {
  if (replica_url.find("://") == std::string_view::npos || dsn.find("://") == std::string_view::npos) {
    return Err(ZantoriaError::config("credential provider DSN or replica URL is unparseable (redacted)"));
  }
  auto merged = apply_dsn_credentials(replica_url, dsn);
  if (!merged) return Err(std::move(merged).error());
  return common::SecretText(std::move(*merged));
}

// Checks the primary according to dialect and the replica according to its own URL, so a MySQL
// replica is handled whatever the primary is. Errors return at once, and a primary URL rewritten
// before a replica error stays rewritten in config.
Result<void, ZantoriaError> apply_tls_policy(ZantoriaConfig& config, DatabaseDialect dialect) {
  if (dialect == DatabaseDialect::Postgres) {
    QV_TRY_ASSIGN(std::optional<std::string> mode, postgres_sslmode_from_url(config.database_url));
    if (mode) {
      log_events::emit<LogEvent::PostgresSslmodeConfigured>(*mode);
    } else {
      log_events::emit<LogEvent::PostgresSslmodeDefault>();
    }
  } else if (dialect == DatabaseDialect::MySql) {
    // Checked before the warnings, so a URL refused here logs none; the replica branch below warns
    // first and then checks.
    QV_TRY_ASSIGN(std::optional<std::string> mode, mysql_ssl_mode_from_url(config.database_url));
    warn_discarded_mysql_query_keys(config.database_url, "primary");
    if (mode) {
      log_events::emit<LogEvent::MysqlSslModeConfigured>(*mode);
    } else if (config.mysql_ssl_policy == MysqlSslPolicy::RequireTls) {
      // The function returns a new string before the assignment, so the view it reads stays valid
      // throughout.
      config.database_url = apply_mysql_ssl_policy(config.database_url, config.mysql_ssl_policy);
      log_events::emit<LogEvent::MysqlSslModePolicyApplied>();
    } else {
      log_events::emit<LogEvent::MysqlSslModeUnset>();
    }
  }
  // Only a MySQL replica is examined here; a replica URL for another database is left as
  // configured.
  if (config.read_replica_url && is_mysql_url(*config.read_replica_url)) {
    std::string& replica = *config.read_replica_url;
    warn_discarded_mysql_query_keys(replica, "replica");
    QV_TRY_ASSIGN(std::optional<std::string> mode, mysql_ssl_mode_from_url(replica));
    if (mode) {
      log_events::emit<LogEvent::MysqlReplicaSslModeConfigured>(*mode);
    } else if (config.mysql_ssl_policy == MysqlSslPolicy::RequireTls) {
      replica = apply_mysql_ssl_policy(replica, config.mysql_ssl_policy);
      log_events::emit<LogEvent::MysqlReplicaSslModePolicyApplied>();
    } else {
      log_events::emit<LogEvent::MysqlReplicaSslModeUnset>();
    }
  }
  return {};
}

}  // namespace quorvel::zantoria
