// TenantRegistry: the in-memory catalogue of tenants. The front header of
// enterprise/tenancy.
//
//   TenantRegistry registry;
//   co_await registry.register_tenant(TenantInfo("t1", "Acme").with_plan("pro"));
//   co_await registry.is_active("t1");      // true
//   co_await registry.register_tenant(TenantInfo("t1", "Other"));
//       // Err: "RBAC policy error: tenant 't1' already exists"; "Acme" stays
//   co_await registry.deactivate("t1");     // the removed record
//   co_await registry.deactivate("t1");     // Err: "Tenant not found: t1"
//
// One map from tenant id (compared byte for byte: "T1" is not "t1") to
// record, behind one fair AsyncRwLock: get, is_active, list_all and
// tenant_count read together; register_tenant and deactivate hold it alone,
// so the duplicate check and the insertion are one step, and so are the
// lookup and the removal. There is no update in place: deactivate removes
// the tenant, whose id may then be registered again. Only is_active reads
// the status. list_all's order is unspecified. Nothing is persisted.
//
// Operations are coroutines on whatever runtime awaits them and wait on
// nothing but the lock. A lock wait cancelled through asio gives the
// answer of an empty registry for the reads and Context "... cancelled"
// for the writes, which then changed nothing. The registry must outlive the
// awaitables it hands out; share it by std::shared_ptr. Results are
// copies; every member may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/async/rw_lock.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "enterprise/error/enterprise_error.hpp"

namespace quorvel::enterprise::tenancy {

enum class TenantStatus : std::uint8_t { Active, Suspended, PendingDeletion };
// "active", "suspended", "pending_deletion".
std::string_view tenant_status_name(TenantStatus status) noexcept;

struct TenantInfo {
  std::string tenant_id;
  std::string name;
  std::optional<std::string> plan;
  core::ValueMap metadata;
  TenantStatus status = TenantStatus::Active;

  // Active, no plan, no metadata.
  TenantInfo(std::string id, std::string display_name);

  TenantInfo with_status(TenantStatus s) &&;
  TenantInfo with_plan(std::string p) &&;
  // A later value for the same key replaces the earlier one.
  TenantInfo with_metadata(std::string_view key, core::Value value) &&;

  friend bool operator==(const TenantInfo&, const TenantInfo&) = default;
};

class TenantRegistry {
 public:
  TenantRegistry() = default;
  TenantRegistry(const TenantRegistry&) = delete;
  TenantRegistry& operator=(const TenantRegistry&) = delete;

  // RbacPolicyError "tenant '<id>' already exists" when the id is present.
  boost::asio::awaitable<Result<void, EnterpriseError>> register_tenant(TenantInfo tenant);
  boost::asio::awaitable<std::optional<TenantInfo>> get(std::string tenant_id);
  // Present and Active.
  boost::asio::awaitable<bool> is_active(std::string tenant_id);
  // The removed record as stored; TenantNotFound "<id>" when absent.
  boost::asio::awaitable<Result<TenantInfo, EnterpriseError>> deactivate(std::string tenant_id);
  boost::asio::awaitable<std::vector<std::string>> list_all();
  boost::asio::awaitable<std::uint64_t> tenant_count();

 private:
  common::async::AsyncRwLock lock_;
  std::unordered_map<std::string, TenantInfo> tenants_;  // guarded by lock_
};

}  // namespace quorvel::enterprise::tenancy
