/*
 * Keeps tenants in memory, keyed by tenant id, behind an asynchronous read/write lock. Each
 * operation awaits the lock first and tests the guard, which is empty when the wait was cancelled,
 * before it touches the map. Registration and removal take the write side, lookups and listings
 * the read side. Results are returned as values, so they stay usable after the guard is released.
 */
#include "enterprise/tenancy/tenant_registry.hpp"

#include <array>
#include <utility>

namespace quorvel::enterprise::tenancy {

namespace asio = boost::asio;

namespace {
// Indexed by the numeric value of TenantStatus, so the order here has to follow that of the
// enumerators.
constexpr std::array<std::string_view, 3> kStatusNames = {"active", "suspended", "pending_deletion"};
}  // namespace

std::string_view tenant_status_name(TenantStatus status) noexcept {
  return kStatusNames[static_cast<std::size_t>(status)];
}

TenantInfo::TenantInfo(std::string id, std::string display_name)
    : tenant_id(std::move(id)), name(std::move(display_name)) {}

// Callable only on an rvalue and returning by value, so a chain that starts from a temporary never
// hands back a reference to it.
TenantInfo TenantInfo::with_status(TenantStatus s) && {
  status = s;
  return std::move(*this);
}

TenantInfo TenantInfo::with_plan(std::string p) && {
  plan = std::move(p);
  return std::move(*this);
}

TenantInfo TenantInfo::with_metadata(std::string_view key, core::Value value) && {
  metadata.insert(key, std::move(value));
  return std::move(*this);
}

asio::awaitable<Result<void, EnterpriseError>> TenantRegistry::register_tenant(TenantInfo tenant) {
  auto guard = co_await lock_.write();
  if (!guard) co_return Err(EnterpriseError::context("tenant registration cancelled"));
  // Copied out first, because the tenant itself is moved in the same call that needs its id as the
  // key.
  std::string id = tenant.tenant_id;
  auto [it, inserted] = tenants_.try_emplace(std::move(id), std::move(tenant));
  // A duplicate id leaves the stored tenant unchanged, as try_emplace does not overwrite.
  if (!inserted) co_return Err(EnterpriseError::rbac_policy_error("tenant '" + it->first + "' already exists"));
  co_return Result<void, EnterpriseError>{};
}

asio::awaitable<std::optional<TenantInfo>> TenantRegistry::get(std::string tenant_id) {
  auto guard = co_await lock_.read();
  // A cancelled wait gives the same empty answer as an unknown id.
  if (!guard) co_return std::nullopt;
  auto it = tenants_.find(tenant_id);
  if (it == tenants_.end()) co_return std::nullopt;
  co_return it->second;
}

asio::awaitable<bool> TenantRegistry::is_active(std::string tenant_id) {
  auto guard = co_await lock_.read();
  if (!guard) co_return false;
  auto it = tenants_.find(tenant_id);
  co_return it != tenants_.end() && it->second.status == TenantStatus::Active;
}

asio::awaitable<Result<TenantInfo, EnterpriseError>> TenantRegistry::deactivate(std::string tenant_id) {
  auto guard = co_await lock_.write();
  if (!guard) co_return Err(EnterpriseError::context("tenant deactivation cancelled"));
  // Removes the record instead of changing its status: the caller receives it with the status it
  // had, and the id can be registered again. Extracting the node lets the record be moved out
  // without a copy.
  auto node = tenants_.extract(tenant_id);
  if (node.empty()) co_return Err(EnterpriseError::tenant_not_found(std::move(tenant_id)));
  co_return std::move(node.mapped());
}

asio::awaitable<std::vector<std::string>> TenantRegistry::list_all() {
  auto guard = co_await lock_.read();
  std::vector<std::string> ids;
  if (!guard) co_return ids;
  ids.reserve(tenants_.size());
  for (const auto& entry : tenants_) ids.push_back(entry.first);
  co_return ids;
}

asio::awaitable<std::uint64_t> TenantRegistry::tenant_count() {
  auto guard = co_await lock_.read();
  if (!guard) co_return 0;
  co_return static_cast<std::uint64_t>(tenants_.size());
}

}  // namespace quorvel::enterprise::tenancy
