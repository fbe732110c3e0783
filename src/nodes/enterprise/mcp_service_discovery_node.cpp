// MCPServiceDiscoveryNode: register, deregister, discover, list and
// health-mark MCP services in the process-wide registry that the tool
// executor reads. The node holds nothing itself; every instance sees the
// same registry. Best match means first visited: there is no ranking.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/value/json.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/enterprise/mcp_registry.hpp"
#include "nodes/security/security_frame.hpp"

namespace quorvel::nodes::enterprise {

namespace discovery_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Only `operation` is marked required here, because what else is needed depends on its value;
// execute checks those inputs branch by branch. The operation names appear in this description, in
// execute's branches and in its closing error text, so a new one has to be added in all three.
EntTypeSpec spec() {
  return {"MCPServiceDiscoveryNode",
          "Service registry with capability-based discovery and health checking",
          {"enterprise", "mcp", "discovery", "service-registry"},
          {
              {"operation", K::String, "Operation: register, deregister, discover, list, health_check", true},
              {"service_name", K::String, "Human-readable service name"},
              {"service_endpoint", K::String, "Endpoint URL or address"},
              {"capabilities", ParamType::array(K::String), "Service capabilities"},
              {"metadata", K::Object, "Additional metadata"},
              {"filter", K::Object, "Discovery filter criteria"},
              {"service_id", K::String, "Service ID for targeted operations"},
          },
          {
              {"registered", K::Boolean, "Whether registration succeeded"},
              {"service_id", K::String, "Service identifier"},
              {"services", ParamType::array(K::Object), "List of matching services"},
              {"best_match", K::Object, "Best matching service"},
          }};
}

// Gives each successful operation the same four keys, so a reader of the result needs no presence
// checks. Operations with nothing to say for a key pass an empty list, an empty id or a null
// Value.
ValueMap outputs(bool registered, std::string service_id, core::Array services, Value best_match) {
  ValueMap out;
  out.insert("best_match", std::move(best_match));
  out.insert("registered", Value(registered));
  out.insert("service_id", Value(service_id));
  out.insert("services", Value(std::move(services)));
  return out;
}

// Folds an absent text and an empty one into nullopt, so service_name "" fails a register with the
// same missing-input error as no name at all.
std::optional<std::string> text_input(const ValueMap& in, std::string_view key) {
  const core::SharedText* s = security::string_input(in, key);
  if (s == nullptr || s->view().empty()) return std::nullopt;
  return s->str();
}

// The JSON form of an input; an empty object when absent.
Value json_input(const ValueMap& in, std::string_view key) {
  const Value* v = in.get(key);
  if (v == nullptr) return Value(ValueMap{});
  return core::json::to_document(*v);
}

// The pointer borrows from `object` and is valid only while that lives. A value that is no object
// gives null just as a missing key does, so callers test once for both.
const Value* member(const Value& object, std::string_view key) {
  const ValueMap* m = object.as_object();
  return m != nullptr ? m->get(key) : nullptr;
}

// The discover entry: the list entry without `registered_at`.
Value discover_entry(const McpServiceRecord& record) {
  // Built from the list entry rather than field by field, so a key added to service_entry_to_value
  // also shows up in discover results unless it is erased here.
  Value entry = service_entry_to_value(record);
  ValueMap map = *entry.as_object();
  map.erase("registered_at");
  return Value(std::move(map));
}

// Reads all inputs first, then runs the one branch that matches. Each branch checks its own
// required inputs before it touches the registry, so a missing-input error leaves the records as
// they were.
Result<ValueMap, NodeError> execute(const ValueMap& in) {
  auto operation = security::required_string(in, "operation");
  if (!operation.ok()) return Err(std::move(operation).error());
  const std::optional<std::string> name = text_input(in, "service_name");
  const std::optional<std::string> endpoint = text_input(in, "service_endpoint");
  std::vector<std::string> capabilities;
  // Elements that are not strings are dropped without an error: ["search", 5, "fetch"] registers
  // as search and fetch.
  if (const core::Array* caps = security::array_input(in, "capabilities")) {
    for (const Value& c : *caps) {
      if (const core::SharedText* s = c.as_string()) capabilities.push_back(s->str());
    }
  }
  Value metadata = json_input(in, "metadata");
  const Value filter = json_input(in, "filter");
  const std::optional<std::string> id = text_input(in, "service_id");
  const std::string_view op = *operation;
  McpServiceRegistry& registry = McpServiceRegistry::instance();

  if (op == "register") {
    if (!name) return Err(NodeError::missing_input("service_name"));
    if (!endpoint) return Err(NodeError::missing_input("service_endpoint"));
    McpServiceRecord record;
    // The id is made here and a `service_id` input is ignored, so registering the same name and
    // endpoint twice gives two separate records.
    record.service_id = new_uuid_v4_string();
    record.service_name = *name;
    record.service_endpoint = *endpoint;
    record.capabilities = std::move(capabilities);
    record.metadata = std::move(metadata);
    // One clock reading serves both fields, so a new record counts as checked at the moment it was
    // registered, and it starts healthy by the record's default.
    record.registered_at = record.last_health_check = enterprise_unix_now();
    // Copied out before the record is moved into the registry; afterwards record.service_id could
    // no longer be relied on for the output.
    std::string new_id = record.service_id;
    registry.insert(std::move(record));
    return outputs(true, std::move(new_id), {}, Value());
  }
  if (op == "deregister") {
    if (!id) return Err(NodeError::missing_input("service_id"));
    const bool removed = registry.remove(*id);
    return outputs(!removed, *id, {}, Value());
  }
  if (op == "discover") {
    std::string capability;
    // A capability that is absent or not a string leaves the text empty, which the loop below
    // takes as no restriction.
    if (const Value* c = member(filter, "capability"); c != nullptr && c->as_string() != nullptr) {
      capability = c->as_string()->str();
    }
    // Unhealthy services are hidden unless the filter holds healthy_only as a boolean false; the
    // string "false" is ignored and the default stays.
    bool healthy_only = true;
    if (const Value* h = member(filter, "healthy_only"); h != nullptr && h->as_bool() != nullptr) {
      healthy_only = *h->as_bool();
    }
    core::Array services;
    for (const McpServiceRecord& record : registry.walk()) {
      // With an empty capability this starts true, so even a service that offers nothing matches.
      // Otherwise one exact match is enough: "search" finds a service with [fetch, search] but not
      // one with [Search].
      bool offers = capability.empty();
      for (const std::string& c : record.capabilities) offers = offers || c == capability;
      if (!offers || (healthy_only && !record.healthy)) continue;
      services.push_back(discover_entry(record));
    }
    // Has to be taken before `services` is moved into the outputs on the next line. With no match
    // it is null, and the operation still succeeds.
    Value best = services.empty() ? Value() : services[0];
    return outputs(false, "", std::move(services), std::move(best));
  }
  if (op == "list") {
    core::Array services;
    // Unhealthy services are listed too, and `filter` has no effect here. The walk hands over
    // copies, so the entries are built without holding up writers.
    for (const McpServiceRecord& record : registry.walk()) services.push_back(service_entry_to_value(record));
    return outputs(false, "", std::move(services), Value());
  }
  if (op == "health_check") {
    if (!id) return Err(NodeError::missing_input("service_id"));
    // The caller reports the state through filter.healthy; without a boolean there, the call marks
    // the service healthy and renews its check time.
    bool healthy = true;
    if (const Value* h = member(filter, "healthy"); h != nullptr && h->as_bool() != nullptr) healthy = *h->as_bool();
    // Lookup and update are one registry call, so a service removed by another thread just before
    // shows up as this error and not as a lost update.
    if (!registry.mark_health(*id, healthy, enterprise_unix_now())) {
      return Err(NodeError::execution_failed("service not found: " + *id));
    }
    return outputs(true, *id, {}, Value());
  }
  return Err(NodeError::invalid_input("operation", "register, deregister, discover, list, or health_check",
                                      std::string(op)));
}

}  // namespace discovery_detail

std::unique_ptr<core::NodeFactory> make_mcp_service_discovery_node_factory() {
  return make_configless_factory(discovery_detail::spec(), &discovery_detail::execute);
}

}  // namespace quorvel::nodes::enterprise
