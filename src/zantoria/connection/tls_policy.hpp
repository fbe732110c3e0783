// Transport security of database URLs, checked before any pool is opened.
//
// The two server drivers read different TLS parameters with different
// spellings, and a parameter a driver does not know is dropped without a
// word; an operator who writes a libpq spelling into a MySQL URL would
// believe the link encrypted while it silently falls back. So:
//   - PostgreSQL: `sslmode` is read raw (no decoding) and must be one of
//     libpq's six modes; the URL is only logged, never changed.
//   - MySQL: query names are read decoded (form rules: percent-decoding,
//     '+' as a blank); a name the driver does not read is refused when it
//     looks like a TLS setting and reported otherwise; `ssl-mode` must be
//     one of the five MySQL modes; under MysqlSslPolicy::RequireTls a URL
//     naming no mode gets "ssl-mode=REQUIRED".
//   - A credential provider's DSN goes through the MySQL checks and the
//     policy, and no message ever holds any part of it.
//
//   QV_TRY(apply_tls_policy(config, dialect));  // connect, before any pool
//
// Everything here is synchronous and stateless; safe from any thread.
//
// Refused on purpose, since a silently ignored spelling would mean plain text:
// libpq's `sslmode` on MySQL, `useSSL`, `Encrypt`, `SSL-MODE` in capitals.
// Every other name the MySQL driver does not read, `statement_cache` included
// (use `statement-cache-capacity=0`), is warned about and taken out. A
// PostgreSQL sslmode is not percent-decoded, so `verify%2Dfull` is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "zantoria/connection/config.hpp"
#include "common/secret_text.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

// The sslmode of a PostgreSQL URL, lower-cased: the first query piece (after
// the first '?', before '#', split on '&', each at its first '=') whose name
// is "sslmode" in any case decides; pieces without '=' are skipped, nothing
// is percent-decoded. None when no piece names it. A value outside disable,
// allow, prefer, require, verify-ca, verify-full fails with
// ZantoriaError::Config "invalid postgres sslmode: expected one of [...],
// got `<value>`".
Result<std::optional<std::string>, ZantoriaError> postgres_sslmode_from_url(std::string_view url);

// The ssl-mode of a MySQL URL, lower-cased (the last "ssl-mode"/"sslmode"
// pair), or none. Refuses first, over every pair, a name the driver does
// not read that looks like a TLS setting ("ssl" or "tls" inside, or one of
// the foreign clients' names such as encrypt or trustservercertificate),
// then any mode outside disabled, preferred, required, verify_ca,
// verify_identity; both as ZantoriaError::Config.
Result<std::optional<std::string>, ZantoriaError> mysql_ssl_mode_from_url(std::string_view url);

// True when the MySQL driver does not read a query parameter of this exact
// name. It reads 14: sslmode, ssl-mode, sslca, ssl-ca, sslcert, ssl-cert,
// sslkey, ssl-key, statement-cache-capacity, socket, timezone, time-zone,
// charset, collation. Case counts: "SSL-MODE" is unread.
bool is_mysql_unread_query_key(std::string_view name);

// The decoded names of the URL's unread parameters, in URL order,
// duplicates kept; empty when the text does not parse as a URL.
std::vector<std::string> mysql_discarded_query_keys(std::string_view url);

// One warn "mysql.connection.query_key.discarded: ..." per unread
// parameter, fields `query_key` (the name) and `role`. Values never logged.
void warn_discarded_mysql_query_keys(std::string_view url, std::string_view role);

// `url` with "ssl-mode=REQUIRED" added before any "#fragment" (after "?"
// when there is no query, directly after a trailing "?" or "&", after "&"
// otherwise), when the policy requires TLS and the URL names no
// "ssl-mode"/"sslmode" pair; else `url` unchanged.
std::string apply_mysql_ssl_policy(std::string_view url, MysqlSslPolicy policy);

// The text the MySQL driver is handed for `url`: every pair it does not read
// taken out of the query (they were reported by
// warn_discarded_mysql_query_keys and the driver drops them anyway; ours
// would refuse them). Other URLs, and a MySQL URL without such pairs, come
// back unchanged.
std::string mysql_driver_url(std::string_view url);

// A provider's DSN made ready for a pool: MySQL DSNs are checked as
// mysql_ssl_mode_from_url does (failure: the fixed "its MySQL ssl-mode is
// unrecognised ..." text, the inner error dropped), their unread parameters
// counted in one warn "mysql.credential_dsn.query_key.discarded: ..." (field
// `discarded_query_keys`, the count only) and the policy applied; then the
// DSN must parse as a connection URL ("it could not be parsed as a
// connection URL"). Gives the text the driver opens from, as a common::SecretText.
// Every error is ZantoriaError::Config "credential provider returned an
// unusable connection DSN — <reason> (value redacted)"; every intermediate
// copy is zeroed.
Result<common::SecretText, ZantoriaError> validate_credential_dsn(std::string_view dsn, MysqlSslPolicy policy);

// The replica URL with the DSN's user information in place of its own (see
// apply_dsn_credentials); both must have "://", else ZantoriaError::Config
// "credential provider DSN or replica URL is unparseable (redacted)". A DSN
// without user information gives the replica URL unchanged.
Result<common::SecretText, ZantoriaError> replica_url_with_dsn_credentials(std::string_view replica_url,
                                                                   std::string_view dsn);

// Connect's TLS step: logs the sslmode of a PostgreSQL primary; checks a
// MySQL primary, reports its unread parameters (role "primary") and applies
// the policy to `config.database_url`; then does the same for a MySQL
// `read_replica_url` (role "replica", whatever the primary's dialect).
// Fails, before anything is opened, on an invalid mode or a refused
// parameter.
Result<void, ZantoriaError> apply_tls_policy(ZantoriaConfig& config, DatabaseDialect dialect);

}  // namespace quorvel::zantoria
