// DataLineageNode: records data entities with their parents in the
// process-wide lineage store and walks the recorded graph towards parents
// (ancestry with its transform chain) or children (impact). Both walks run
// on explicit stacks with visited sets, so cycles, self-references and deep
// chains end normally and never grow the machine stack.
#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "nodes/enterprise/enterprise_frame.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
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

common::async::ShardedMap<RecordPtr>& lineage_store() {
  static common::async::ShardedMap<RecordPtr> store;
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

// The parent-to-child edges of every recorded entity, kept beside the
// record store so that an impact walk visits only what it reaches instead
// of copying and indexing the whole store per execution. Identifiers are
// numbered once; the walk compares integers and hands out shared texts.
// Every record is written under this index's write lock (the index first,
// then one shard of the record store, always in that order), so the two
// always agree on a record's parents.
class ImpactIndex {
 public:
  void record(std::string_view id, const std::vector<std::string>& parents, RecordPtr rec) {
    std::unique_lock lock(mutex_);
    const std::uint32_t x = intern(id);
    for (const std::uint32_t p : parents_[x]) {
      auto& list = children_[p];
      const auto at = std::find(list.begin(), list.end(), x);
      if (at != list.end()) {
        *at = list.back();
        list.pop_back();
      }
    }
    std::vector<std::uint32_t> distinct;
    for (const std::string& parent : parents) {
      const std::uint32_t p = intern(parent);
      if (std::find(distinct.begin(), distinct.end(), p) != distinct.end()) continue;
      distinct.push_back(p);
      children_[p].push_back(x);
    }
    parents_[x] = std::move(distinct);
    lineage_store().insert(std::string(id), std::move(rec));
  }

  // Every entity reached from `start` along child edges, depth first on an
  // explicit stack, each once; `start` itself never.
  std::vector<core::SharedText> descendants(std::string_view start) const {
    std::vector<core::SharedText> out;
    std::shared_lock lock(mutex_);
    const auto found = number_.find(start);
    if (found == number_.end()) return out;
    std::vector<std::uint8_t> visited(names_.size(), 0);
    visited[found->second] = 1;
    std::vector<std::uint32_t> stack{found->second};
    while (!stack.empty()) {
      const std::uint32_t id = stack.back();
      stack.pop_back();
      for (const std::uint32_t child : children_[id]) {
        if (visited[child] != 0) continue;
        visited[child] = 1;
        out.push_back(names_[child]);
        stack.push_back(child);
      }
    }
    return out;
  }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  std::uint32_t intern(std::string_view id) {
    const auto found = number_.find(id);
    if (found != number_.end()) return found->second;
    const auto n = static_cast<std::uint32_t>(names_.size());
    number_.emplace(std::string(id), n);
    names_.emplace_back(id);
    parents_.emplace_back();
    children_.emplace_back();
    return n;
  }

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> number_;
  std::vector<core::SharedText> names_;
  std::vector<std::vector<std::uint32_t>> parents_;
  std::vector<std::vector<std::uint32_t>> children_;
};

ImpactIndex& impact_index() {
  static ImpactIndex index;
  return index;
}

ValueMap get_impact(const std::string& start) {
  std::vector<core::SharedText> found = impact_index().descendants(start);
  core::Array descendants;
  descendants.reserve(found.size());
  for (core::SharedText& t : found) descendants.push_back(Value(std::move(t)));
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
    impact_index().record(data_id, rec->source_ids, rec);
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
