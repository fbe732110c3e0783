/*
 * Stores, searches and deletes vectors through three node classes working on one in-memory store.
 * Registration creates that store and hands it to all three factories, so nodes naming the same
 * collection work on the same data. Collection, dimension and metric are read from the config when
 * a node is built, while vectors, limits and filters arrive as inputs on each run. A run checks
 * and converts its inputs before it calls the store, so a rejected input changes nothing there.
 * The row functions feed both the registry metadata and the node instances, which keeps the two
 * descriptions in step.
 */
#include "nodes/datastore/vector/vector_nodes.hpp"

#include <memory>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "nodes/datastore/vector/vector_store.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::datastore {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Kind = ParamType::Kind;
using Store = StoreHandle<InMemoryVectorStore>;

// A missing entry and one that is not a String both give "default" without an error, so
// {"collection": 5} selects "default". An empty string is a String and is kept as it is.
std::string collection_config(const ValueMap& config) {
  const Value* v = config.get("collection");
  const core::SharedText* s = v == nullptr ? nullptr : v->as_string();
  return s != nullptr ? s->str() : std::string("default");
}

// Input of another type counts as absent instead of failing. An empty object still comes back as a
// present, empty map, a difference VectorDeleteNode relies on when it checks that it has something
// to go by. The result is a copy, so `inputs` stays intact.
std::optional<ValueMap> optional_object(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_object() == nullptr) return std::nullopt;
  return *v->as_object();
}

// Turns the derived pointer into the base pointer while passing the argument. The factory lambdas'
// return then has just the step to NodeResult left, as C++ allows only one user-defined conversion
// in an implicit chain.
std::shared_ptr<const core::Node> share(std::shared_ptr<const core::Node> node) { return node; }

// --- VectorUpsertNode --------------------------------------------------------

std::vector<ParamRow> upsert_inputs() {
  return {{"vectors", ParamType::array(Kind::Object), "Array of objects with id, embedding, and metadata fields", true}};
}
std::vector<ParamRow> upsert_outputs() {
  return {{"upserted_count", Kind::Integer, "Number of vectors upserted"},
          {"ids", ParamType::array(Kind::String), "IDs of the upserted vectors"}};
}

class VectorUpsertNode final : public core::nodes::SyncParamListNode {
 public:
  VectorUpsertNode(Store store, std::string collection, std::optional<std::int64_t> dimension)
      : core::nodes::SyncParamListNode(instance_params(upsert_inputs()), instance_params(upsert_outputs())),
        store_(std::move(store)),
        collection_(std::move(collection)),
        dimension_(dimension) {}

  std::string_view type_name() const override { return "VectorUpsertNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* v = inputs.get("vectors");
    // Absent and not an array are reported alike, as a missing input. An empty array passes and
    // reaches the store as an empty batch.
    if (v == nullptr || v->as_array() == nullptr) return Err(NodeError::missing_input("vectors"));
    std::vector<VectorRecord> records;
    records.reserve(v->as_array()->size());
    // The whole batch is parsed before the store sees any of it: if the second of three elements
    // is bad, its error is returned and the first is not stored either.
    for (const Value& element : *v->as_array()) {
      auto record = parse_vector_record(element, dimension_);
      if (!record) return Err(std::move(record).error());
      records.push_back(std::move(*record));
    }
    std::vector<std::string> ids = store_->upsert(collection_, std::move(records));
    ValueMap out;
    // Counted from the ids the store returned, since `records` was moved into the call above and
    // can no longer be asked for its size.
    out.insert("upserted_count", Value(static_cast<std::int64_t>(ids.size())));
    out.insert("ids", Value(string_array(ids)));
    return out;
  }

 private:
  // The fields are set at construction and only read by execute_now; what changes from run to run
  // lives in the store behind the handle.
  Store store_;
  std::string collection_;
  // Empty when the config held no Integer; passed on in that form to parse_vector_record with each
  // element.
  std::optional<std::int64_t> dimension_;
};

// --- VectorQueryNode ---------------------------------------------------------

std::vector<ParamRow> query_inputs() {
  // The default of 10 named here is only text; the value that applies is in execute_now, so change
  // both together.
  return {{"query_vector", ParamType::array(Kind::Float), "Query embedding vector", true},
          {"top_k", Kind::Integer, "Maximum number of results (default 10)"},
          {"filter", Kind::Object, "Metadata field matches to filter candidates"}};
}
std::vector<ParamRow> query_outputs() {
  return {{"results", ParamType::array(Kind::Object), "Matching entries with id, score, and metadata"}};
}

class VectorQueryNode final : public core::nodes::SyncParamListNode {
 public:
  VectorQueryNode(Store store, std::string collection, VectorMetric metric)
      : core::nodes::SyncParamListNode(instance_params(query_inputs()), instance_params(query_outputs())),
        store_(std::move(store)),
        collection_(std::move(collection)),
        metric_(metric) {}

  std::string_view type_name() const override { return "VectorQueryNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* v = inputs.get("query_vector");
    if (v == nullptr || v->as_array() == nullptr) return Err(NodeError::missing_input("query_vector"));
    // Refers into `inputs`, which this call owns, so `inputs` must not be moved from or changed
    // until the loop is done.
    const Array& elements = *v->as_array();
    std::vector<float> query;
    query.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
      // The first element that fails to convert ends the run with its error, before any search
      // starts.
      auto f = query_vector_element(i, elements[i]);
      if (!f) return Err(std::move(f).error());
      query.push_back(*f);
    }
    const Value* k = inputs.get("top_k");
    // Stays null both when the count is absent and when it is not an Integer, and either way the
    // limit becomes 10. A count of 0 is passed on as 0, and -1 turns into 18446744073709551615.
    const std::int64_t* top_k = k == nullptr ? nullptr : k->as_integer();
    // A negative count, read as unsigned, lists every match.
    const std::uint64_t limit = top_k != nullptr ? static_cast<std::uint64_t>(*top_k) : 10;
    std::vector<VectorMatch> matches =
        store_->query(collection_, query, limit, metric_, optional_object(inputs, "filter"));
    std::vector<Value> results;
    results.reserve(matches.size());
    // Keeps the order in which the store returned the matches. The reference is non-const so that
    // the metadata can be moved out; `matches` is local and not read again afterwards.
    for (VectorMatch& m : matches) {
      ValueMap item;
      item.insert("id", Value(std::string_view(m.id)));
      item.insert("score", Value(static_cast<double>(m.score)));
      item.insert("metadata", Value(std::move(m.metadata)));
      results.emplace_back(std::move(item));
    }
    ValueMap out;
    out.insert("results", Value(Array(std::move(results))));
    return out;
  }

 private:
  Store store_;
  std::string collection_;
  VectorMetric metric_;
};

// --- VectorDeleteNode --------------------------------------------------------

std::vector<ParamRow> delete_inputs() {
  // Neither row carries the trailing true that "vectors" and "query_vector" have, because either
  // input is enough alone; execute_now checks that at least one is present.
  return {{"ids", ParamType::array(Kind::String), "IDs of vectors to delete"},
          {"filter", Kind::Object, "Metadata field matches to select vectors for deletion"}};
}
std::vector<ParamRow> delete_outputs() { return {{"deleted_count", Kind::Integer, "Number of vectors deleted"}}; }

class VectorDeleteNode final : public core::nodes::SyncParamListNode {
 public:
  VectorDeleteNode(Store store, std::string collection)
      : core::nodes::SyncParamListNode(instance_params(delete_inputs()), instance_params(delete_outputs())),
        store_(std::move(store)),
        collection_(std::move(collection)) {}

  std::string_view type_name() const override { return "VectorDeleteNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    // Optional so that "no list given" stays distinct from "a list with nothing in it"; the check
    // below and the store both receive that difference.
    std::optional<std::vector<std::string>> ids;
    if (const Value* v = inputs.get("ids"); v != nullptr && v->as_array() != nullptr) {
      ids.emplace();
      for (const Value& item : *v->as_array()) {
        // Elements that are not Strings are skipped without an error: [1, "a"] becomes ["a"], and
        // [1, 2] becomes an empty list that still counts as given.
        if (const core::SharedText* s = item.as_string()) ids->push_back(s->str());
      }
    }
    std::optional<ValueMap> filter = optional_object(inputs, "filter");
    // Stops a request that names nothing to delete before it reaches the store. When both are
    // present, both are passed on and the store decides how they combine.
    if (!ids && !filter) return Err(NodeError::missing_input("ids or filter"));
    const std::uint64_t n = store_->remove(collection_, ids, filter);
    ValueMap out;
    out.insert("deleted_count", Value(static_cast<std::int64_t>(n)));
    return out;
  }

 private:
  Store store_;
  std::string collection_;
};

}  // namespace

void register_vector_nodes(core::NodeRegistry& registry) {
  // Made once per call, so registering into two registries gives each its own separate data.
  auto store = std::make_shared<InMemoryVectorStore>();
  register_step(registry, make_store_factory<InMemoryVectorStore>(
                              library_metadata("VectorUpsertNode", "vector",
                                               "Insert or update vectors with metadata in a collection",
                                               metadata_params(upsert_inputs()), metadata_params(upsert_outputs()),
                                               {"vector", "database", "upsert", "embedding"}),
                              store, [](ValueMap config, Store s) -> core::NodeResult {
                                const Value* d = config.get("dimension");
                                std::optional<std::int64_t> dimension;
                                // A dimension that is not an Integer is treated as not configured,
                                // and the node is still built.
                                if (d != nullptr && d->as_integer() != nullptr) dimension = *d->as_integer();
                                return share(std::make_shared<VectorUpsertNode>(std::move(s), collection_config(config),
                                                                                dimension));
                              }));
  register_step(registry, make_store_factory<InMemoryVectorStore>(
                              library_metadata("VectorQueryNode", "vector",
                                               "Similarity search with optional metadata filters",
                                               metadata_params(query_inputs()), metadata_params(query_outputs()),
                                               {"vector", "database", "search", "similarity", "query"}),
                              store, [](ValueMap config, Store s) -> core::NodeResult {
                                const Value* m = config.get("metric");
                                const core::SharedText* text = m == nullptr ? nullptr : m->as_string();
                                // A metric that is absent or not a String falls back to "cosine",
                                // but a String the parser rejects makes node creation fail, so the
                                // mistake shows before any query runs.
                                auto metric = parse_vector_metric(text != nullptr ? text->view() : "cosine");
                                if (!metric) return Err(std::move(metric).error());
                                return share(std::make_shared<VectorQueryNode>(std::move(s), collection_config(config),
                                                                               *metric));
                              }));
  // The last registration takes over the local pointer, where the two above pass it by copy. A
  // registration added after this one must not use `store` unless the move goes with it.
  register_step(registry, make_store_factory<InMemoryVectorStore>(
                              library_metadata("VectorDeleteNode", "vector",
                                               "Delete vectors by ID or metadata filter from a collection",
                                               metadata_params(delete_inputs()), metadata_params(delete_outputs()),
                                               {"vector", "database", "delete"}),
                              std::move(store), [](ValueMap config, Store s) -> core::NodeResult {
                                return share(std::make_shared<VectorDeleteNode>(std::move(s), collection_config(config)));
                              }));
}

}  // namespace quorvel::nodes::datastore
