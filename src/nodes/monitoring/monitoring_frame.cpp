/*
 * Turns one parameter table into the two descriptions a node type needs, and builds the factories
 * of pure types. The registration metadata is derived once, when the factory is made, while the
 * instance lists are built anew from the kept table at each create. The input helpers fall back
 * when a value is absent or of another kind; only a negative setting is refused.
 */
#include "nodes/monitoring/monitoring_frame.hpp"

#include <utility>

#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_table.hpp"

namespace quorvel::nodes::monitoring {

using core::NodeError;
using core::ParamDef;
using core::Value;
using core::ValueMap;

core::NodeMetadata monitor_metadata(const MonitorTypeSpec& spec) {
  return library_metadata(spec.type_name, spec.category, spec.description, registered_param_rows(spec.inputs),
                          registered_param_rows(spec.outputs), spec.tags);
}

std::vector<ParamDef> monitor_instance_params(const std::vector<MonitorParam>& rows) {
  std::vector<ParamDef> out;
  out.reserve(rows.size());
  for (const MonitorParam& r : rows) {
    out.push_back(ParamDef{r.type, std::string(r.description), std::nullopt, core::SharedText(r.name), r.required});
  }
  return out;
}

// The result borrows from `m` or from `fallback`, so both must outlive it. An empty string that is
// present is returned as it is.
std::string_view string_or(const ValueMap& m, std::string_view key, std::string_view fallback) noexcept {
  const core::SharedText* s = string_input(m, key);
  return s != nullptr ? s->view() : fallback;
}

NodeError negative_integer(std::string_view name, std::int64_t value) {
  return NodeError::invalid_input(std::string(name), "non-negative integer", std::to_string(value));
}

Result<std::uint64_t, NodeError> non_negative_setting(const ValueMap& config, std::string_view key,
                                                      std::uint64_t fallback) {
  const std::int64_t* v = integer_input(config, key);
  if (v == nullptr) return fallback;
  // Must come before the cast, which would turn -1 into 2^64 - 1.
  if (*v < 0) return Err(negative_integer(key, *v));
  return static_cast<std::uint64_t>(*v);
}

std::unique_ptr<core::NodeFactory> make_pure_monitor_factory(MonitorTypeSpec spec, MonitorCompute compute) {
  // Read from `spec` before the next line moves it away.
  core::NodeMetadata metadata = monitor_metadata(spec);
  // Shared ownership keeps the table alive for as long as the callable exists, and copies of the
  // callable use the same table.
  auto shared = std::make_shared<const MonitorTypeSpec>(std::move(spec));
  return make_library_factory(std::move(metadata), [shared, compute](ValueMap) -> core::NodeResult {
    return make_pure_node(shared->type_name, monitor_instance_params(shared->inputs),
                          monitor_instance_params(shared->outputs), compute);
  });
}

}  // namespace quorvel::nodes::monitoring
