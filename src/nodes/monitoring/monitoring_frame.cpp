#include "nodes/monitoring/monitoring_frame.hpp"

#include <utility>

#include "core/nodes/node_support.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::NodeError;
using core::ParamDef;
using core::Value;
using core::ValueMap;

std::vector<ParamDef> registered_params(const std::vector<MonitorParam>& rows) {
  std::vector<ParamDef> out;
  for (const MonitorParam& r : rows) {
    if (!r.registered) continue;
    out.push_back(ParamDef{r.type, std::nullopt, std::nullopt, core::SharedText(r.name), r.required});
  }
  return out;
}

class PureMonitorNode final : public core::nodes::SyncParamListNode {
 public:
  PureMonitorNode(std::string_view type_name, std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
                  MonitorCompute compute)
      : core::nodes::SyncParamListNode(std::move(inputs), std::move(outputs)),
        type_name_(type_name),
        compute_(compute) {}

  std::string_view type_name() const override { return type_name_; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return compute_(inputs);
  }

 private:
  std::string type_name_;
  MonitorCompute compute_;
};

const Value* find(const ValueMap& m, std::string_view key) noexcept { return m.get(key); }

}  // namespace

core::NodeMetadata monitor_metadata(const MonitorTypeSpec& spec) {
  return library_metadata(spec.type_name, spec.category, spec.description, registered_params(spec.inputs),
                          registered_params(spec.outputs), spec.tags);
}

std::vector<ParamDef> monitor_instance_params(const std::vector<MonitorParam>& rows) {
  std::vector<ParamDef> out;
  out.reserve(rows.size());
  for (const MonitorParam& r : rows) {
    out.push_back(ParamDef{r.type, std::string(r.description), std::nullopt, core::SharedText(r.name), r.required});
  }
  return out;
}

const core::Array* array_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = find(m, key);
  return v != nullptr ? v->as_array() : nullptr;
}

const ValueMap* object_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = find(m, key);
  return v != nullptr ? v->as_object() : nullptr;
}

const core::SharedText* string_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = find(m, key);
  return v != nullptr ? v->as_string() : nullptr;
}

const std::int64_t* integer_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = find(m, key);
  return v != nullptr ? v->as_integer() : nullptr;
}

const double* float_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = find(m, key);
  return v != nullptr ? v->as_float() : nullptr;
}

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
  if (*v < 0) return Err(negative_integer(key, *v));
  return static_cast<std::uint64_t>(*v);
}

std::unique_ptr<core::NodeFactory> make_pure_monitor_factory(MonitorTypeSpec spec, MonitorCompute compute) {
  core::NodeMetadata metadata = monitor_metadata(spec);
  auto shared = std::make_shared<const MonitorTypeSpec>(std::move(spec));
  return make_library_factory(std::move(metadata), [shared, compute](ValueMap) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<PureMonitorNode>(
        shared->type_name, monitor_instance_params(shared->inputs), monitor_instance_params(shared->outputs),
        compute));
  });
}

}  // namespace quorvel::nodes::monitoring
