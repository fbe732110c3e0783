// The read replica: opened by connect next to the primary, checked once,
// then watched by a background task that keeps `replica_healthy` current.
// Reads go to the replica only while the flag is true (Zantoria::read_pool);
// every failure here degrades to reading from the primary and never fails
// connect.
//
// Thread safety: the flag is an atomic written by one writer at a time
// (connect's first check, then the health task) and read without a lock;
// a reader may see the previous value for a moment.
//
// A replica that could not be opened at connect is never retried, and a SQLite
// replica URL written in capitals is not recognised as SQLite.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/sql/pool.hpp"
#include "zantoria/connection/config.hpp"
#include "zantoria/statement/dialect.hpp"

namespace quorvel::zantoria {

// How often the health task probes the replica.
inline constexpr std::chrono::seconds kReplicaHealthPeriod{30};

// What connect's replica step made: no pool (no URL, a SQLite URL, a pool
// that could not be opened), or a pool and the first check's answer.
struct ReplicaSetup {
  std::shared_ptr<common::sql::Pool> pool;
  bool healthy = false;
};

// Connect's replica step, on connect's opening thread: a SQLite URL (exact,
// case-sensitive "sqlite:" start) is ignored with a warning; otherwise the
// pool is opened (with the DSN's credentials spliced in when a provider gave
// `dsn`; the merged URL is zeroed on every path), checked with "SELECT 1",
// probed for TLS when it is MySQL, and the outcome logged. `dsn` may be
// empty.
ReplicaSetup set_up_replica(const ZantoriaConfig& config, std::uint32_t primary_max, std::string_view dsn);

// The health task's body: every kReplicaHealthPeriod (first probe one
// period after the start, missed ticks back to back) "SELECT 1" on the
// replica; a change of answer is stored in `healthy` and logged once
// ("Read replica became unhealthy — falling back to primary", "Read replica
// recovered — routing reads to replica"). Ends when `stop` is cancelled or
// the replica pool has been closed. Probe errors are dropped unlogged.
boost::asio::awaitable<void> replica_health_loop(std::shared_ptr<common::sql::Pool> replica,
                                                 std::shared_ptr<std::atomic<bool>> healthy,
                                                 std::shared_ptr<common::async::Clock> clock,
                                                 common::async::CancellationToken stop);

}  // namespace quorvel::zantoria
