// The CRUD harness, for the tests of a model's List, Count, bulk and upsert
// node types.
#pragma once

#include "crud_node_harness.hpp"
#include "zantoria/nodes/bulk/bulk_nodes.hpp"

namespace quorvel::zantoria::testing {

inline std::shared_ptr<const ModelDefinition> add_bulk_model(
    CrudHarness& h, ModelDefinition model, std::shared_ptr<const crud::CallContextSource> calls = nullptr) {
  return h.add_model(std::move(model), std::move(calls));
}

// The node error of a run expected to fail.
inline core::NodeError node_failure(CrudHarness& h, const std::string& type, ValueMap inputs) {
  auto r = h.run_node(type, std::move(inputs));
  if (r) {
    ADD_FAILURE() << type << " succeeded";
    return core::NodeError::internal("succeeded");
  }
  if (const auto* f = r.error().get<core::RuntimeExecutionError::NodeFailed>()) return f->source;
  ADD_FAILURE() << r.error().to_string();
  return core::NodeError::internal("not a node failure");
}

// The "title" of a record.
inline std::string title_of(const Value& record) { return record.as_object()->get("title")->as_string()->str(); }

// `n` items {"title": "<prefix><i>"}.
inline Value titled_items(const std::string& prefix, int n) {
  core::Array items;
  for (int i = 0; i < n; ++i) items.push_back(obj({{"title", Value(prefix + std::to_string(i))}}));
  return Value(std::move(items));
}

}  // namespace quorvel::zantoria::testing
