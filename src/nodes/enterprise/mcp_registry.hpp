// The process-wide registry of MCP services: written by the discovery node
// (register, deregister, health marks), read by the tool executor (lookups
// and the failover walk). Records live in memory until the process ends.
//
// The records live in a common::async::ShardedMap by service id; an
// operation holds one shard's lock only while it copies or changes one
// record, a walk holds one shard's read lock at a time (so it is no snapshot
// of the whole registry), and no lock is held across a wait or a call out.
//
// Thread-safe: every function may be called from any thread.
//
// Health is never probed: a dead service stays healthy until a health_check
// marks it. A second deregister of an id reports registered true. The
// executor reports only the primary's error text; candidates' are dropped.
// The batch node: failed items never fail the execution, tasks still
// running on "stop" finish unobserved, and a run within one millisecond
// reports an infinite throughput.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::nodes::enterprise {

struct McpServiceRecord {
  std::string service_id;
  std::string service_name;
  std::string service_endpoint;
  std::vector<std::string> capabilities;  // input order, duplicates kept
  core::Value metadata;                   // JSON document form; never returned
  std::int64_t registered_at = 0;
  std::int64_t last_health_check = 0;
  bool healthy = true;
};

class McpServiceRegistry {
 public:
  // The one registry of the process, made on first use.
  static McpServiceRegistry& instance();

  void insert(McpServiceRecord record);
  // True when a record was removed.
  bool remove(std::string_view service_id);
  std::optional<McpServiceRecord> find(std::string_view service_id) const;
  // Sets `healthy` and `last_health_check` under the shard's write lock;
  // false when no record has the id.
  bool mark_health(std::string_view service_id, bool healthy, std::int64_t now);
  // Every record, one shard at a time, in the registry's iteration order.
  std::vector<McpServiceRecord> walk() const;

 private:
  McpServiceRegistry() = default;
};

// The ids of every other healthy service sharing at least one capability
// (byte for byte) with `primary_capabilities`, in the registry's iteration
// order; none when the primary has no capabilities.
std::vector<std::string> find_failover_services(std::string_view primary_id,
                                                const std::vector<std::string>& primary_capabilities);

// A record as an output object: service_id, service_name, service_endpoint,
// capabilities, healthy and registered_at (metadata and the health-check
// time stay inside).
core::Value service_entry_to_value(const McpServiceRecord& record);

}  // namespace quorvel::nodes::enterprise
