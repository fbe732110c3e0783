/*
 * Runs one graph operation per execution on an in-memory property graph. execute_now matches the
 * operation name exactly, pulls out and checks the inputs that operation needs, and calls one
 * store method, which does its own locking. The two searches, query and match, finish through
 * array_outputs, which counts the hits; the other operations report a count of 1. Store errors are
 * passed on unchanged. The row functions describe the same parameters to the node's constructor
 * and to the registry metadata.
 */
#include <memory>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "nodes/datastore/graph/graph_nodes.hpp"
#include "nodes/datastore/graph/graph_store.hpp"
#include "nodes/datastore/store_node_frame.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/param_table.hpp"

namespace quorvel::nodes::datastore {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Kind = ParamType::Kind;

std::vector<ParamRow> graph_inputs() {
  // Only operation is marked true, because the other inputs matter to some operations and not to
  // others. execute_now therefore tests them branch by branch.
  return {{"operation", Kind::String, "Operation: query, create_node, create_relationship, delete_node, match", true},
          {"query", Kind::String, "Cypher-like query string"},
          {"labels", ParamType::array(Kind::String), "Labels for node creation"},
          {"properties", Kind::Object, "Properties for node/relationship"},
          {"node_id", Kind::String, "Node ID for delete operation"},
          {"from_id", Kind::String, "Source node ID for relationships"},
          {"to_id", Kind::String, "Target node ID for relationships"},
          {"relationship_type", Kind::String, "Relationship type string"},
          {"filter", Kind::Object, "Property filter for match operations"}};
}

std::vector<ParamRow> graph_outputs() {
  // execute_now adds node_id only after create_node. The count is the number of matches for a
  // search and 1 for a create or delete.
  return {{"result", Kind::Any, "Query/operation result"},
          {"success", Kind::Boolean, "Whether the operation succeeded"},
          {"node_id", Kind::String, "ID of the created node"},
          {"count", Kind::Integer, "Number of results returned"}};
}

// For optional object inputs: a missing value and one of another type both give an empty map. The
// map is returned as a copy, so the store can keep it without touching inputs.
ValueMap object_or_empty(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  return v != nullptr && v->as_object() != nullptr ? *v->as_object() : ValueMap{};
}

// Meant for outcomes that hold an Array when they succeed, as query and match_nodes do through
// match_locked. Outcomes such as the Bool from delete_node must not come here, because as_array is
// dereferenced unchecked.
Result<ValueMap, NodeError> array_outputs(InMemoryGraphStore::Outcome outcome) {
  if (!outcome) return Err(std::move(outcome).error());
  // The size has to be read before the next line moves the value away.
  const auto n = static_cast<std::int64_t>(outcome->as_array()->size());
  return operation_outputs(std::move(*outcome), n);
}

// The store handle is the only member besides the base class, so the graph built by one execution
// is there for the next.
class GraphDatabaseNode final : public core::nodes::SyncParamListNode {
 public:
  explicit GraphDatabaseNode(StoreHandle<InMemoryGraphStore> store)
      : core::nodes::SyncParamListNode(instance_params(graph_inputs()), instance_params(graph_outputs())),
        store_(std::move(store)) {}

  std::string_view type_name() const override { return "GraphDatabaseNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::SharedText* operation = string_input(inputs, "operation");
    if (operation == nullptr) return Err(NodeError::missing_input("operation"));
    const std::string_view op = operation->view();
    if (op == "query") {
      const core::SharedText* q = string_input(inputs, "query");
      if (q == nullptr) return Err(NodeError::missing_input("query"));
      return array_outputs(store_->query(q->view()));
    }
    if (op == "create_node") {
      const Value* l = inputs.get("labels");
      // An empty array passes this check and creates a node without labels, which match_locked
      // then never returns, as it requires a label to be equal.
      if (l == nullptr || l->as_array() == nullptr) return Err(NodeError::missing_input("labels"));
      std::vector<std::string> labels;
      for (const Value& v : *l->as_array()) {
        // Elements that are not strings are skipped: "Person", 7 and "Admin" give the labels
        // Person and Admin.
        if (const core::SharedText* s = v.as_string()) labels.push_back(s->str());
      }
      auto id = store_->create_node(std::move(labels), object_or_empty(inputs, "properties"));
      if (!id) return Err(std::move(id).error());
      ValueMap out = operation_outputs(Value(), 1);
      // The id is a String such as node_1, and later calls hand it back as from_id, to_id or
      // node_id.
      out.insert("node_id", std::move(*id));
      return out;
    }
    if (op == "create_relationship") {
      // The ends are checked in the order from, to, type, and the first one missing is the one
      // reported. Whether the nodes exist is left to the store, which looks both up under its
      // lock.
      const core::SharedText* from = string_input(inputs, "from_id");
      if (from == nullptr) return Err(NodeError::missing_input("from_id"));
      const core::SharedText* to = string_input(inputs, "to_id");
      if (to == nullptr) return Err(NodeError::missing_input("to_id"));
      const core::SharedText* type = string_input(inputs, "relationship_type");
      if (type == nullptr) return Err(NodeError::missing_input("relationship_type"));
      auto r = store_->create_relationship(from->view(), to->view(), type->str(), object_or_empty(inputs, "properties"));
      if (!r) return Err(std::move(r).error());
      return operation_outputs(std::move(*r), 1);
    }
    if (op == "delete_node") {
      const core::SharedText* id = string_input(inputs, "node_id");
      if (id == nullptr) return Err(NodeError::missing_input("node_id"));
      auto r = store_->delete_node(id->view());
      if (!r) return Err(std::move(r).error());
      return operation_outputs(std::move(*r), 1);
    }
    if (op == "match") {
      const Value* l = inputs.get("labels");
      const core::Array* labels = l == nullptr ? nullptr : l->as_array();
      // The tests must run in this order: the first element may be touched only once the array is
      // known to exist and to be non-empty.
      if (labels == nullptr || labels->empty() || (*labels)[0].as_string() == nullptr) {
        return Err(NodeError::missing_input("labels"));
      }
      // Only the first label takes part in the search, so Person and Admin look for Person. The
      // temporary filter map lives until the call returns, which is long enough for the reference
      // match_nodes takes.
      return array_outputs(store_->match_nodes((*labels)[0].as_string()->view(), object_or_empty(inputs, "filter")));
    }
    return Err(NodeError::invalid_input("operation", "query, create_node, create_relationship, delete_node, or match",
                                        std::string(op)));
  }

 private:
  StoreHandle<InMemoryGraphStore> store_;
};

}  // namespace

void register_graph_db_node(core::NodeRegistry& registry) {
  // Ties the store type to the node type that receives its handle. The metadata uses the same row
  // functions as the constructor, so a changed row reaches both.
  register_fresh_store_node<InMemoryGraphStore, GraphDatabaseNode>(
      registry, library_metadata("GraphDatabaseNode", "graph_db",
                                 "Execute graph database operations (create, query, delete nodes and relationships)",
                                 metadata_params(graph_inputs()), metadata_params(graph_outputs()),
                                 {"graph", "database", "neo4j", "cypher"}));
}

}  // namespace quorvel::nodes::datastore
