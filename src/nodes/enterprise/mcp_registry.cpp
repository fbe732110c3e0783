#include "nodes/enterprise/mcp_registry.hpp"

#include <array>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace quorvel::nodes::enterprise {

namespace mcp_registry_detail {

constexpr std::size_t kShards = 32;

struct Shard {
  mutable std::shared_mutex mutex;
  std::unordered_map<std::string, McpServiceRecord> records;
};

std::array<Shard, kShards>& shards() {
  static std::array<Shard, kShards> all;
  return all;
}

Shard& shard_of(std::string_view id) { return shards()[std::hash<std::string_view>{}(id) % kShards]; }

}  // namespace mcp_registry_detail

using mcp_registry_detail::shard_of;

McpServiceRegistry& McpServiceRegistry::instance() {
  static McpServiceRegistry registry;
  return registry;
}

void McpServiceRegistry::insert(McpServiceRecord record) {
  auto& s = shard_of(record.service_id);
  std::unique_lock lock(s.mutex);
  std::string key = record.service_id;
  s.records.insert_or_assign(std::move(key), std::move(record));
}

bool McpServiceRegistry::remove(std::string_view service_id) {
  auto& s = shard_of(service_id);
  std::unique_lock lock(s.mutex);
  return s.records.erase(std::string(service_id)) > 0;
}

std::optional<McpServiceRecord> McpServiceRegistry::find(std::string_view service_id) const {
  auto& s = shard_of(service_id);
  std::shared_lock lock(s.mutex);
  const auto it = s.records.find(std::string(service_id));
  if (it == s.records.end()) return std::nullopt;
  return it->second;
}

bool McpServiceRegistry::mark_health(std::string_view service_id, bool healthy, std::int64_t now) {
  auto& s = shard_of(service_id);
  std::unique_lock lock(s.mutex);
  const auto it = s.records.find(std::string(service_id));
  if (it == s.records.end()) return false;
  it->second.healthy = healthy;
  it->second.last_health_check = now;
  return true;
}

std::vector<McpServiceRecord> McpServiceRegistry::walk() const {
  std::vector<McpServiceRecord> out;
  for (const auto& s : mcp_registry_detail::shards()) {
    std::shared_lock lock(s.mutex);
    for (const auto& [id, record] : s.records) out.push_back(record);
  }
  return out;
}

std::vector<std::string> find_failover_services(std::string_view primary_id,
                                                const std::vector<std::string>& primary_capabilities) {
  std::vector<std::string> ids;
  if (primary_capabilities.empty()) return ids;
  for (const auto& s : mcp_registry_detail::shards()) {
    std::shared_lock lock(s.mutex);
    for (const auto& [id, record] : s.records) {
      if (id == primary_id || !record.healthy) continue;
      bool shares = false;
      for (const std::string& c : record.capabilities) {
        for (const std::string& p : primary_capabilities) shares = shares || c == p;
        if (shares) break;
      }
      if (shares) ids.push_back(id);
    }
  }
  return ids;
}

core::Value service_entry_to_value(const McpServiceRecord& record) {
  core::Array caps;
  caps.reserve(record.capabilities.size());
  for (const std::string& c : record.capabilities) caps.push_back(core::Value(c));
  return core::Value(core::ValueMap{{"capabilities", core::Value(std::move(caps))},
                                    {"healthy", core::Value(record.healthy)},
                                    {"registered_at", core::Value(record.registered_at)},
                                    {"service_endpoint", core::Value(record.service_endpoint)},
                                    {"service_id", core::Value(record.service_id)},
                                    {"service_name", core::Value(record.service_name)}});
}

}  // namespace quorvel::nodes::enterprise
