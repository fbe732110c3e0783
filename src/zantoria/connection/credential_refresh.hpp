// Credential refresh: on a fixed cadence the credential provider is asked
// for a fresh DSN, which becomes the connect text of the primary, the
// lightweight and the replica pool's future connections. Connections
// already open keep the credentials they were opened with; a failure keeps
// every pool's current credentials and is logged without the DSN.
//
// The provider is called on a blocking pool of its own, never on a thread
// of the runtime: a provider that waits (for a token service, for the
// Python interpreter lock) stalls neither the runtime nor a close, which
// abandons the call; a DSN that arrives after that is zeroed unread.
//
// Secret material: the DSN, the texts made from it and the merged replica
// URL are held as common::SecretText, zeroed over their whole capacity when
// released; no event or error holds any part of them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/sql/pool.hpp"
#include "zantoria/connection/config.hpp"
#include "common/secret_text.hpp"
#include "zantoria/statement/dialect.hpp"

namespace quorvel::zantoria {

inline constexpr std::chrono::seconds kDefaultCredentialRefresh{300};

// The refresh period: the configured interval when present and positive,
// else 300 s, so no loop ever runs on a zero period.
std::chrono::nanoseconds credential_refresh_period(const std::optional<std::chrono::nanoseconds>& configured);

// One answer of a provider called off the runtime.
struct ProviderDsn {
  common::SecretText dsn;
};
struct ProviderNone {};
struct ProviderFailed {};    // resolve() gave an error (released unrendered)
struct ProviderPanicked {};  // resolve() threw
struct ProviderAbandoned {}; // the waiting coroutine was cancelled first
using ProviderOutcome = std::variant<ProviderDsn, ProviderNone, ProviderFailed, ProviderPanicked, ProviderAbandoned>;

// Calls provider.resolve() on the credential blocking pool and completes on
// the awaiting coroutine's executor. Cancelling the await (its asio slot)
// completes it at once with ProviderAbandoned; the late answer is dropped
// and its DSN zeroed.
boost::asio::awaitable<ProviderOutcome> resolve_off_runtime(std::shared_ptr<CredentialProvider> provider);

struct CredentialRefreshInputs {
  std::shared_ptr<CredentialProvider> provider;
  std::shared_ptr<common::sql::Pool> primary;
  std::shared_ptr<common::sql::Pool> lightweight;  // may be null
  std::shared_ptr<common::sql::Pool> replica;      // may be null
  std::optional<std::string> replica_url;          // as rewritten by the TLS policy
  std::chrono::nanoseconds period{kDefaultCredentialRefresh};
  MysqlSslPolicy policy = MysqlSslPolicy::RequireTls;
  DatabaseDialect dialect = DatabaseDialect::Sqlite;  // of the primary
  std::shared_ptr<common::async::Clock> clock;        // never null
};

// The task's body: tick (first one period after the start), ask the
// provider, rotate. Events, all target quorvel_zantoria::connection:
//   warn  "zantoria.credentials.refresh_failed: provider returned an error
//          (redacted); retaining previous credentials"
//   warn  "... provider panicked (redacted); retaining previous credentials"
//   warn  "zantoria.credentials.refresh_failed: <configuration error text>;
//          retaining previous credentials" (an unusable DSN)
//   warn  "... replica credential splice failed (redacted); retaining
//          previous replica credentials"
//   debug "zantoria.credentials.refreshed: pool credentials rotated"
// A provider answering "no DSN" leaves every pool as it is until the next
// tick. Ends when `stop` is cancelled or the primary pool has been closed.
boost::asio::awaitable<void> credential_refresh_loop(CredentialRefreshInputs inputs,
                                                     common::async::CancellationToken stop);

// Starts credential_refresh_loop on a strand of `executor`, detached; it
// runs until `stop` is cancelled or the primary pool closes.
void spawn_credential_refresh(const boost::asio::any_io_executor& executor, CredentialRefreshInputs inputs,
                              common::async::CancellationToken stop);

}  // namespace quorvel::zantoria
