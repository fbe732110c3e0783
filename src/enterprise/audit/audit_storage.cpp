/*
 * Implements two audit event stores, one that holds events in a vector and one that only writes
 * them to the log. Each in-memory operation first awaits lock_ in read or write mode and turns an
 * empty guard into an error through cancelled() before it touches events_. The guard lives in the
 * coroutine frame, so the lock is held until the result is formed; clear alone gives it up
 * earlier. The tracing store has no state and takes no lock.
 */
#include "enterprise/audit/audit_storage.hpp"

#include <limits>
#include <string>
#include <utility>

#include "common/log.hpp"

namespace quorvel::enterprise::audit {

namespace asio = boost::asio;
namespace log = common::log;

namespace {

EnterpriseError cancelled(std::string_view what) {
  // cancelled("append") gives "append cancelled while waiting for the store lock".
  return EnterpriseError::audit_store(std::string(what) + " cancelled while waiting for the store lock");
}

std::string optional_text(const std::optional<core::SharedText>& text) {
  return text ? text->str() : std::string();
}

}  // namespace

asio::awaitable<Result<void, EnterpriseError>> InMemoryAuditStorage::append(AuditEvent event) {
  auto guard = co_await lock_.write();
  if (!guard) co_return Err(cancelled("append"));
  events_.push_back(std::move(event));
  co_return Result<void, EnterpriseError>{};
}

asio::awaitable<Result<std::vector<AuditEvent>, EnterpriseError>> InMemoryAuditStorage::query(AuditFilter filter) {
  auto guard = co_await lock_.read();
  if (!guard) co_return Err(cancelled("query"));
  // The page is taken while walking, so a large offset skips matches
  // without copying them and a limit stops the walk once it is full; the
  // result is the same as cutting the list of every match.
  std::uint64_t to_skip = filter.offset.value_or(0);
  const std::uint64_t limit = filter.limit.value_or(std::numeric_limits<std::uint64_t>::max());
  std::vector<AuditEvent> page;
  // The full-page test below runs after the push, so without this return a limit of 0 would still
  // deliver one event.
  if (limit == 0) co_return std::move(page);
  for (const AuditEvent& event : events_) {
    if (!filter.matches(event)) continue;
    // With offset 2, limit 3 and ten matches, two are counted off, the third to fifth are copied,
    // and the walk stops there.
    if (to_skip > 0) {
      --to_skip;
      continue;
    }
    page.push_back(event);
    if (page.size() >= limit) break;
  }
  co_return std::move(page);
}

asio::awaitable<Result<std::uint64_t, EnterpriseError>> InMemoryAuditStorage::count(AuditFilter filter) {
  auto guard = co_await lock_.read();
  if (!guard) co_return Err(cancelled("count"));
  std::uint64_t n = 0;
  for (const AuditEvent& event : events_) n += filter.matches(event) ? 1 : 0;
  co_return n;
}

asio::awaitable<Result<void, EnterpriseError>> InMemoryAuditStorage::clear() {
  auto guard = co_await lock_.write();
  if (!guard) co_return Err(cancelled("clear"));
  // Released outside the lock: freeing many events is the slow part.
  std::vector<AuditEvent> gone;
  gone.swap(events_);
  // Locals are destroyed in reverse order, so without this call gone would be freed before guard,
  // with the lock still held.
  guard.unlock();
  co_return Result<void, EnterpriseError>{};
}

asio::awaitable<Result<void, EnterpriseError>> TracingAuditStorage::append(AuditEvent event) {
  // Tested first so that the field strings are not built when info logging is off; append reports
  // success either way.
  if (log::enabled(log::Level::Info)) {
    log::info(kTracingStoreTarget, "audit event",
              {{"audit", "true"},
               {"event_id", event.event_id.str()},
               {"event_type", std::string(event_type_name(event.event_type))},
               {"actor_type", std::string(actor_type_name(event.actor.actor_type))},
               {"actor_id", event.actor.actor_id.str()},
               {"resource_type", event.resource.resource_type.str()},
               {"resource_id", optional_text(event.resource.resource_id)},
               {"action", event.action.str()},
               {"outcome", event.outcome.render()},
               {"tenant_id", optional_text(event.tenant_id)},
               {"timestamp", event.timestamp.to_display_utc()}});
  }
  co_return Result<void, EnterpriseError>{};
}

asio::awaitable<Result<std::vector<AuditEvent>, EnterpriseError>> TracingAuditStorage::query(AuditFilter) {
  co_return std::vector<AuditEvent>{};
}

asio::awaitable<Result<std::uint64_t, EnterpriseError>> TracingAuditStorage::count(AuditFilter) {
  co_return std::uint64_t{0};
}

}  // namespace quorvel::enterprise::audit
