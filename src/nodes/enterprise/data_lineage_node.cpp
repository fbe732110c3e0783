// DataLineageNode: records data entities with their parents in the
// process-wide lineage store and walks the recorded graph towards parents
// (ancestry with its transform chain) or children (impact). Both walks run
// on explicit stacks with visited sets, so cycles, self-references and deep
// chains end normally and never grow the machine stack.
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/enterprise/sharded_map.hpp"
#include "nodes/security/security_frame.hpp"

namespace quorvel::nodes::enterprise {

namespace data_lineage_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;
using security::string_input;

struct LineageRecord {
  std::string data_id;
  std::vector<std::string> source_ids;
  std::string transform_type;
  Value metadata;
  std::int64_t created_at = 0;
};

// Records are immutable once stored and held by shared pointers, so a walk's
// copy of the store costs one pointer per record.
using RecordPtr = std::shared_ptr<const LineageRecord>;

ShardedMap<std::string, RecordPtr>& lineage_store() {
  static ShardedMap<std::string, RecordPtr> store;
  return store;
}

EntTypeSpec spec() {
  return {"DataLineageNode",
          "DAG-based data lineage tracking with ancestry traversal and impact analysis",
          {"enterprise", "lineage", "governance", "data"},
          {
              {"operation", K::String, "Operation: record_transform, record_source, get_lineage, get_impact", true},
              {"data_id", K::String, "Data entity identifier"},
              {"source_ids", ParamType::array(K::String), "Parent data entity IDs"},
              {"transform_type", K::String, "Type of transformation applied"},
              {"metadata", K::Object, "Additional metadata"},
          },
          {
              {"lineage_id", K::String, "ID of the lineage record"},
              {"ancestry", ParamType::array(K::String), "List of ancestor data IDs"},
              {"descendants", ParamType::array(K::String), "List of descendant data IDs"},
              {"transform_chain", ParamType::array(K::Object), "Ordered chain of transforms to this node"},
          }};
}

core::Array texts(const std::vector<std::string>& items) {
  core::Array out;
  out.reserve(items.size());
  for (const std::string& s : items) out.push_back(Value(s));
  return out;
}

ValueMap outputs(const std::string& id, core::Array ancestry, core::Array descendants, core::Array chain) {
  ValueMap out;
  out.insert("ancestry", Value(std::move(ancestry)));
  out.insert("descendants", Value(std::move(descendants)));
  out.insert("lineage_id", Value(id));
  out.insert("transform_chain", Value(std::move(chain)));
  return out;
}

ValueMap get_lineage(const std::string& start) {
  core::Array ancestry;
  core::Array chain;
  std::vector<std::string> stack{start};
  std::unordered_set<std::string> visited{start};
  while (!stack.empty()) {
    const std::string id = std::move(stack.back());
    stack.pop_back();
    const std::optional<RecordPtr> found = lineage_store().find(id);
    if (!found) continue;
    const RecordPtr& rec = *found;
    if (id != start) ancestry.push_back(Value(id));
    ValueMap entry;
    entry.insert("data_id", Value(id));
    entry.insert("source_ids", Value(texts(rec->source_ids)));
    entry.insert("transform_type", Value(rec->transform_type));
    chain.push_back(Value(std::move(entry)));
    for (const std::string& parent : rec->source_ids) {
      if (visited.insert(parent).second) stack.push_back(parent);
    }
  }
  return outputs(start, std::move(ancestry), {}, std::move(chain));
}

// The children of every entity, each list in the copy's order, built once
// from one copy of the store: a record is a child of each distinct parent it
// names, which is what scanning the whole copy for each visited entity
// would find, at the cost of one pass instead of one per visit.
ValueMap get_impact(const std::string& start) {
  std::vector<RecordPtr> copy;
  lineage_store().for_each([&copy](const std::string&, const RecordPtr& rec) { copy.push_back(rec); });
  std::unordered_map<std::string_view, std::vector<std::string_view>> children;
  children.reserve(copy.size());
  for (const RecordPtr& rec : copy) {
    // A record is one child of each parent, however often it lists it.
    const std::vector<std::string>& parents = rec->source_ids;
    if (parents.size() <= 8) {
      for (std::size_t i = 0; i < parents.size(); ++i) {
        bool repeated = false;
        for (std::size_t j = 0; j < i && !repeated; ++j) repeated = parents[j] == parents[i];
        if (!repeated) children[parents[i]].push_back(rec->data_id);
      }
    } else {
      std::unordered_set<std::string_view> seen;
      for (const std::string& parent : parents) {
        if (seen.insert(parent).second) children[parent].push_back(rec->data_id);
      }
    }
  }
  core::Array descendants;
  std::vector<std::string_view> stack{start};
  std::unordered_set<std::string_view> visited{start};
  while (!stack.empty()) {
    const std::string_view id = stack.back();
    stack.pop_back();
    const auto it = children.find(id);
    if (it == children.end()) continue;
    for (const std::string_view child : it->second) {
      if (!visited.insert(child).second) continue;
      descendants.push_back(Value(child));
      stack.push_back(child);
    }
  }
  return outputs(start, {}, std::move(descendants), {});
}

Result<ValueMap, NodeError> execute(const ValueMap& in) {
  auto operation = security::required_string(in, "operation");
  if (!operation.ok()) return Err(std::move(operation).error());
  const core::SharedText* given_id = string_input(in, "data_id");
  const std::string data_id = given_id != nullptr ? given_id->str() : new_uuid_v4_string();
  std::vector<std::string> sources;
  if (const core::Array* items = security::array_input(in, "source_ids")) {
    for (const Value& item : *items) {
      if (const core::SharedText* s = item.as_string()) sources.push_back(s->str());
    }
  }
  const core::SharedText* given_type = string_input(in, "transform_type");
  const std::string transform_type = given_type != nullptr ? given_type->str() : "unknown";
  const Value* given_metadata = in.get("metadata");
  Value metadata = given_metadata != nullptr ? core::json::to_document(*given_metadata) : Value();

  const std::string_view op = *operation;
  if (op == "record_transform" || op == "record_source") {
    const bool source = op == "record_source";
    if (!source && sources.empty()) {
      return Err(NodeError::invalid_input("source_ids", "non-empty array of source IDs", "empty array"));
    }
    auto rec = std::make_shared<const LineageRecord>(
        LineageRecord{data_id, source ? std::vector<std::string>{} : std::move(sources),
                      source ? std::string("source") : transform_type, std::move(metadata), enterprise_unix_now()});
    lineage_store().insert(data_id, std::move(rec));
    return outputs(data_id, {}, {}, {});
  }
  if (op == "get_lineage") return get_lineage(data_id);
  if (op == "get_impact") return get_impact(data_id);
  return Err(NodeError::invalid_input("operation", "record_transform, record_source, get_lineage, or get_impact",
                                      std::string(op)));
}

}  // namespace data_lineage_detail

std::unique_ptr<core::NodeFactory> make_data_lineage_node_factory() {
  return make_configless_factory(data_lineage_detail::spec(), &data_lineage_detail::execute);
}

}  // namespace quorvel::nodes::enterprise
