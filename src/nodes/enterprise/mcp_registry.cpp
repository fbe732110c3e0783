/*
 * Keeps the table of MCP services that nodes consult for endpoints, health and failover
 * candidates. The registry's methods and the failover search all work on one map private to this
 * code, so every caller sees the same services. Lookups and walks return copies; changing a copy
 * does not change the table, which is altered through insert, remove and mark_health.
 */
#include "nodes/enterprise/mcp_registry.hpp"

#include <utility>

#include "common/async/sharded_map.hpp"

namespace quorvel::nodes::enterprise {

namespace {

common::async::ShardedMap<McpServiceRecord>& records() {
  static common::async::ShardedMap<McpServiceRecord> all;
  return all;
}

}  // namespace

McpServiceRegistry& McpServiceRegistry::instance() {
  static McpServiceRegistry registry;
  return registry;
}

void McpServiceRegistry::insert(McpServiceRecord record) {
  // Copied before the record is moved into the map.
  std::string key = record.service_id;
  records().insert(std::move(key), std::move(record));
}

bool McpServiceRegistry::remove(std::string_view service_id) { return records().erase(service_id); }

std::optional<McpServiceRecord> McpServiceRegistry::find(std::string_view service_id) const {
  return records().find(service_id);
}

// Sets the flag and the check time within one update. For an unknown id the callback receives null
// and returns false without writing.
bool McpServiceRegistry::mark_health(std::string_view service_id, bool healthy, std::int64_t now) {
  return records().update(service_id, [&](McpServiceRecord* record) {
    if (record == nullptr) return false;
    record->healthy = healthy;
    record->last_health_check = now;
    return true;
  });
}

std::vector<McpServiceRecord> McpServiceRegistry::walk() const {
  std::vector<McpServiceRecord> out;
  records().for_each([&](const std::string&, const McpServiceRecord& record) { out.push_back(record); });
  return out;
}

// A service qualifies when it is healthy, is not the primary and has at least one capability in
// common. With primary capabilities {search, mail}, a service offering {mail, files} is listed and
// one offering {files} is not. The ids come in the order of the walk, unranked.
std::vector<std::string> find_failover_services(std::string_view primary_id,
                                                const std::vector<std::string>& primary_capabilities) {
  std::vector<std::string> ids;
  // Without capabilities nothing can be shared, so the walk is skipped.
  if (primary_capabilities.empty()) return ids;
  records().for_each([&](const std::string& id, const McpServiceRecord& record) {
    if (id == primary_id || !record.healthy) return;
    bool shares = false;
    for (const std::string& c : record.capabilities) {
      for (const std::string& p : primary_capabilities) shares = shares || c == p;
      if (shares) break;
    }
    if (shares) ids.push_back(id);
  });
  return ids;
}

// Leaves out last_health_check; only the healthy flag tells of the service's state.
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
