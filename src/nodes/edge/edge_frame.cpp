#include "nodes/edge/edge_frame.hpp"

#include <chrono>

#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::edge {

using core::NodeError;
using core::ParamDef;
using core::Value;
using core::ValueMap;

Result<std::string, NodeError> require_string_input(const ValueMap& inputs, std::string_view key) {
  const Value* v = inputs.get(key);
  const core::SharedText* s = v != nullptr ? v->as_string() : nullptr;
  if (s == nullptr) return Err(NodeError::missing_input(std::string(key)));
  return s->str();
}

std::optional<std::string> optional_string_input(const ValueMap& inputs, std::string_view key) {
  const Value* v = inputs.get(key);
  const core::SharedText* s = v != nullptr ? v->as_string() : nullptr;
  if (s == nullptr) return std::nullopt;
  return s->str();
}

Result<std::size_t, NodeError> choose_operation(const ValueMap& inputs,
                                                std::initializer_list<std::string_view> operations) {
  auto op = require_string_input(inputs, "operation");
  if (!op.ok()) return Err(std::move(op).error());
  std::size_t i = 0;
  for (std::string_view name : operations) {
    if (name == *op) return i;
    ++i;
  }
  std::string expected;
  for (std::string_view name : operations) {
    if (!expected.empty()) expected += ", ";
    expected += name;
  }
  return Err(NodeError::invalid_input("operation", std::move(expected), std::move(*op)));
}

namespace {

std::vector<ParamDef> registered_params(const std::vector<EdgeParam>& rows) {
  std::vector<ParamDef> out;
  for (const EdgeParam& r : rows) {
    if (!r.registered) continue;
    out.push_back(ParamDef{r.type, std::nullopt, std::nullopt, core::SharedText(r.name), r.required});
  }
  return out;
}

}  // namespace

core::NodeMetadata edge_metadata(const EdgeTypeSpec& spec) {
  return library_metadata(spec.type_name, kEdgeCategory, spec.description, registered_params(spec.inputs),
                          registered_params(spec.outputs), spec.tags);
}

std::vector<ParamDef> edge_instance_params(const std::vector<EdgeParam>& rows) {
  std::vector<ParamDef> out;
  out.reserve(rows.size());
  for (const EdgeParam& r : rows) {
    out.push_back(ParamDef{r.type, std::string(r.description), std::nullopt, core::SharedText(r.name), r.required});
  }
  return out;
}

ValueMap outputs(std::initializer_list<std::pair<std::string_view, Value>> entries) { return ValueMap(entries); }

std::uint64_t unix_seconds_now() noexcept {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

}  // namespace quorvel::nodes::edge
