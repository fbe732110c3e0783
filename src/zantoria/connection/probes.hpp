// Questions a database object asks the server about itself.
//
// probe_mysql_tls: is one pooled MySQL session encrypted? The answer goes to
// the log only ("mysql.connection.tls.negotiated" with the cipher, a
// "mysql.connection.tls.plaintext" warning, or a "mysql.connection.tls.unknown"
// warning when it cannot be told); it never fails its caller and says
// nothing about the pool's other connections. Connect runs it for the
// primary ("primary") and for a MySQL read replica ("replica").
//
// Zantoria::resolve_pool_size (declared with the record) turns a PoolSize
// into a connection count, asking PostgreSQL and MySQL servers for their
// max_connections when the size is Auto: 70 % of the server's limit shared
// among the process's workers, at least 2.
//
// Thread safety: stateless; each probe borrows one pooled connection for one
// statement.
//
// resolve_pool_size(Fixed 0) gives 0 even though connect refuses that size.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/sql/pool.hpp"

namespace quorvel::zantoria {

// On a thread of the caller's own (connect's opening thread): blocks for the
// pool's connection and the statement. `url`, the text the pool opened
// from, only serves to mask its credentials out of a driver error.
void probe_mysql_tls_blocking(common::sql::Pool& pool, std::string_view role, std::string_view url = {});
// The same from a coroutine; the statement runs on the pool's threads.
boost::asio::awaitable<void> probe_mysql_tls(std::shared_ptr<common::sql::Pool> pool, std::string role);

// The Auto share of a server limit: limit / workers * 0.7 (workers 0 counts
// as 1), its whole part, and 2 when that is below 3.
std::uint32_t auto_pool_share(std::uint32_t server_limit, std::uint32_t workers);

// A server's max_connections text as a count: trimmed, an optional "+",
// digits only, at most 4294967295; anything else gives none.
std::optional<std::uint32_t> parse_server_limit(std::string_view raw);

}  // namespace quorvel::zantoria
