// Where the audit logger hands its events: the AuditStorage interface and
// its two storages.
//
// InMemoryAuditStorage keeps every event in insertion order behind one fair
// AsyncRwLock (queries and counts together, an append or clear alone; a
// queued writer holds back later readers). No bound, no event_id
// uniqueness check (two events with one id are both kept), no chain. A
// query collects the matching events, skips `offset` of them and keeps at
// most `limit`: an offset at or past the number of matches gives an empty
// page, limit 0 an empty page; count ignores both.
//
// TracingAuditStorage keeps nothing: append writes one info event "audit
// event" on kTracingStoreTarget (fields audit, event_id, event_type,
// actor_type, actor_id, resource_type, resource_id, action, outcome,
// tenant_id, timestamp as "2025-03-01 09:30:00.250 UTC"; an absent resource
// id or tenant as ""), query gives nothing and count 0.
//
// Operations are coroutines; they run on whatever runtime awaits them and
// never wait on anything but the lock. Neither storage fails, except that
// an operation whose lock wait is cancelled through asio reports AuditStore
// "... cancelled ..." rather than a success it did not have. The storage
// must outlive the awaitables it hands out. Results are copies; every
// member may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/async/rw_lock.hpp"
#include "common/result.hpp"
#include "enterprise/audit/audit_event.hpp"
#include "enterprise/error/enterprise_error.hpp"

namespace quorvel::enterprise::audit {

inline constexpr std::string_view kTracingStoreTarget = "quorvel_enterprise::audit::stores";

class AuditStorage {
 public:
  virtual ~AuditStorage() = default;
  virtual boost::asio::awaitable<Result<void, EnterpriseError>> append(AuditEvent event) = 0;
  virtual boost::asio::awaitable<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter) = 0;
  virtual boost::asio::awaitable<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter) = 0;
};

class InMemoryAuditStorage final : public AuditStorage {
 public:
  boost::asio::awaitable<Result<void, EnterpriseError>> append(AuditEvent event) override;
  boost::asio::awaitable<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter) override;
  boost::asio::awaitable<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter) override;
  // Removes every event.
  boost::asio::awaitable<Result<void, EnterpriseError>> clear();

 private:
  common::async::AsyncRwLock lock_;
  std::vector<AuditEvent> events_;  // guarded by lock_
};

class TracingAuditStorage final : public AuditStorage {
 public:
  boost::asio::awaitable<Result<void, EnterpriseError>> append(AuditEvent event) override;
  boost::asio::awaitable<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter) override;
  boost::asio::awaitable<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter) override;
};

}  // namespace quorvel::enterprise::audit
