/*
 * Runs one document operation per execution against an in-memory collection store and turns the
 * outcome into node outputs. execute_now picks a branch by the exact operation name, checks the
 * further inputs that branch needs, and calls the matching store method. A filter or pipeline the
 * store rejects comes back as an invalid-input error, while a good result passes through
 * operation_outputs with its count. The two row functions feed both the node's own parameters and
 * the registered metadata, so the two descriptions stay in step.
 */
#include <memory>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "nodes/datastore/document/document_nodes.hpp"
#include "nodes/datastore/document/document_store.hpp"
#include "nodes/datastore/store_node_frame.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/param_table.hpp"

namespace quorvel::nodes::datastore {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Kind = ParamType::Kind;

// A filter the store cannot compile, named by the input that carried it.
NodeError unusable_filter(std::string_view input, FilterError error) {
  // The error is taken by value so that its message can be moved into the NodeError. execute_now
  // passes "filter" for find, count, update and delete, and "pipeline" for aggregate.
  return NodeError::invalid_input(std::string(input), "a valid $regex pattern", std::move(error.message));
}

std::vector<ParamRow> document_inputs() {
  // The two rows marked true are the inputs that execute_now demands whatever the operation. The
  // others depend on the operation, so each branch checks for those it needs.
  return {{"operation", Kind::String, "Operation: insert, find, update, delete, aggregate, count", true},
          {"collection", Kind::String, "Target collection name", true},
          {"document", Kind::Object, "Document to insert"},
          {"filter", Kind::Object, "Query filter"},
          {"update", Kind::Object, "Fields to update"},
          {"pipeline", ParamType::array(Kind::Object), "Aggregation pipeline stages"}};
}

std::vector<ParamRow> document_outputs() {
  // document_id is added in the insert branch of execute_now alone, so readers of the outputs must
  // not count on it after other operations.
  return {{"result", Kind::Any, "Query/operation result"},
          {"success", Kind::Boolean, "Whether the operation succeeded"},
          {"count", Kind::Integer, "Number of affected/returned documents"},
          {"document_id", Kind::String, "ID of the inserted document"}};
}

class DocumentStoreNode final : public core::nodes::SyncParamListNode {
 public:
  explicit DocumentStoreNode(StoreHandle<InMemoryDocumentStore> store)
      : core::nodes::SyncParamListNode(instance_params(document_inputs()), instance_params(document_outputs())),
        store_(std::move(store)) {}

  std::string_view type_name() const override { return "DocumentStoreNode"; }

  // The method is const although insert, update and delete change documents: constness covers the
  // handle, not the store it points to.
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::SharedText* operation = string_input(inputs, "operation");
    if (operation == nullptr) return Err(NodeError::missing_input("operation"));
    const core::SharedText* collection_text = string_input(inputs, "collection");
    if (collection_text == nullptr) return Err(NodeError::missing_input("collection"));
    // Both are views rather than copies, so inputs must stay alive and unchanged until the last
    // branch is done with them.
    const std::string_view op = operation->view();
    const std::string_view collection = collection_text->view();
    const ValueMap* filter = object_input(inputs, "filter");
    // Being static, the empty map is built once, on first use, and can be bound by reference below
    // without a copy.
    static const ValueMap kEmpty;

    if (op == "find" || op == "count") {
      // A missing filter is allowed for these two read operations and stands for an empty one;
      // delete and update insist on having it.
      const ValueMap& f = filter != nullptr ? *filter : kEmpty;
      if (op == "count") {
        auto counted = store_->count(collection, f);
        if (!counted) return Err(unusable_filter("filter", std::move(counted).error()));
        const auto n = static_cast<std::int64_t>(*counted);
        return operation_outputs(Value(n), n);
      }
      auto docs = store_->find(collection, f);
      if (!docs) return Err(unusable_filter("filter", std::move(docs).error()));
      std::vector<Value> items;
      items.reserve(docs->size());
      // docs is a local result that is not read again, so each map can be moved out instead of
      // copied.
      for (ValueMap& d : *docs) items.emplace_back(std::move(d));
      // Taken before items is moved into the Array below, since its size afterwards could not be
      // relied on.
      const auto n = static_cast<std::int64_t>(items.size());
      return operation_outputs(Value(Array(std::move(items))), n);
    }
    if (op == "insert") {
      const ValueMap* document = object_input(inputs, "document");
      if (document == nullptr) return Err(NodeError::missing_input("document"));
      Value id = store_->insert(collection, *document);
      // The count is fixed at 1 for the single document; its id travels in document_id and the
      // result stays a default Value.
      ValueMap out = operation_outputs(Value(), 1);
      out.insert("document_id", std::move(id));
      return out;
    }
    if (op == "delete") {
      // Only absence is refused here. A filter object with no entries is still a filter and goes
      // on to the store.
      if (filter == nullptr) return Err(NodeError::missing_input("filter"));
      auto removed = store_->remove(collection, *filter);
      if (!removed) return Err(unusable_filter("filter", std::move(removed).error()));
      return operation_outputs(Value(), static_cast<std::int64_t>(*removed));
    }
    if (op == "update") {
      if (filter == nullptr) return Err(NodeError::missing_input("filter"));
      const ValueMap* update = object_input(inputs, "update");
      // Checked after the filter, so when both are missing the error names the filter.
      if (update == nullptr) return Err(NodeError::missing_input("update"));
      auto updated = store_->update(collection, *filter, *update);
      if (!updated) return Err(unusable_filter("filter", std::move(updated).error()));
      return operation_outputs(Value(), static_cast<std::int64_t>(*updated));
    }
    if (op == "aggregate") {
      const Value* p = inputs.get("pipeline");
      if (p == nullptr || p->as_array() == nullptr) return Err(NodeError::missing_input("pipeline"));
      std::vector<ValueMap> stages;
      for (const Value& stage : *p->as_array()) {
        // Elements that are not objects are left out and the order of the rest is kept: an object,
        // the number 5 and another object give two stages.
        if (const ValueMap* m = stage.as_object()) stages.push_back(*m);
      }
      auto result = store_->aggregate(collection, stages);
      if (!result) return Err(unusable_filter("pipeline", std::move(result).error()));
      // Read before the result is moved on the next line. The dereference relies on a successful
      // aggregate holding an Array.
      const auto n = static_cast<std::int64_t>(result->as_array()->size());
      return operation_outputs(std::move(*result), n);
    }
    // Reached when no branch matched. The comparison is case-sensitive, so "Find" ends here, and
    // the text is copied because op is only a view.
    return Err(NodeError::invalid_input("operation", "insert, find, update, delete, count, or aggregate", std::string(op)));
  }

 private:
  StoreHandle<InMemoryDocumentStore> store_;
};

}  // namespace

void register_document_store_node(core::NodeRegistry& registry) {
  register_fresh_store_node<InMemoryDocumentStore, DocumentStoreNode>(
      registry, library_metadata("DocumentStoreNode", "document_store",
                                 "Execute document database operations (insert, find, update, delete, aggregate)",
                                 metadata_params(document_inputs()), metadata_params(document_outputs()),
                                 {"document", "database", "mongodb", "nosql"}));
}

}  // namespace quorvel::nodes::datastore
