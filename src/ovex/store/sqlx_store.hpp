// SqlxStore: the trust store on a SQL database, over one shared connection
// pool (common/sql/pool.hpp). The URL picks the driver: postgres(ql)://,
// mysql:// or mariadb://, sqlite: (a file or sqlite::memory:).
//
// The pool holds at most max_connections and keeps no minimum open; it
// tests a connection before lending it, waits 30 s for a free one, closes
// one idle for 600 s and retires one 1800 s after it opened. connect()
// creates, in this order and each IF NOT EXISTS (so connecting again changes
// nothing): trust_chain_blocks, trust_delegation_records,
// idx_chain_blocks_agent, idx_delegation_delegate. The texts are
// kChainBlocksTableSql etc. below; MariaDB cannot key or index TEXT, so
// there id, agent_id and delegate are VARCHAR(255), the one difference.
//
// Failures: connect() gives plain text, URL credentials masked: the
// driver's error, or "store error: failed to create <label>: <redacted
// driver error>" with the labels "chain_blocks table", "delegation_records
// table", "chain agent index", "delegation delegate index". block_count()
// gives StoreError "failed to count blocks: <redacted>" or "missing count:
// <redacted>".
//
// Thread safety: shared freely; statements run concurrently up to
// max_connections. The pool closes when the store goes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ovex/store/trust_store.hpp"

namespace quorvel::common::sql {
class Pool;
enum class Backend : std::uint8_t;
}  // namespace quorvel::common::sql

namespace quorvel::ovex::store {

extern const std::string_view kChainBlocksTableSql;
extern const std::string_view kDelegationRecordsTableSql;
extern const std::string_view kChainAgentIndexSql;
extern const std::string_view kDelegationDelegateIndexSql;
extern const std::string_view kBlockCountSql;
// The table statements as MariaDB is given them.
extern const std::string_view kChainBlocksTableMariadbSql;
extern const std::string_view kDelegationRecordsTableMariadbSql;

class SqlxStore final : public TrustStore {
 public:
  static boost::asio::awaitable<Result<std::shared_ptr<SqlxStore>, std::string>> connect(std::string database_url,
                                                                                         std::uint32_t max_connections);
  ~SqlxStore() override;

  boost::asio::awaitable<Result<std::uint64_t, OvexError>> block_count() override;

  const std::shared_ptr<common::sql::Pool>& pool() const noexcept { return pool_; }

 private:
  explicit SqlxStore(std::shared_ptr<common::sql::Pool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<common::sql::Pool> pool_;
};

}  // namespace quorvel::ovex::store
