// InMemoryVectorStore: the vector collections behind VectorUpsertNode,
// VectorQueryNode and VectorDeleteNode.
//
// Each registry makes one store and hands it to all three node types, so a
// query sees what an upsert of the same registry wrote (and nothing another
// registry wrote). Collections live in a common::async::ShardedMap by name, each a list
// of records in the order their ids were first stored; a collection exists
// from its first upsert on and is never removed.
//
// Scores are computed in 32-bit floats with every sum taken in ascending
// index order. Different lengths (or an empty embedding) score 0 for cosine
// and dot product and the lowest finite float for euclidean. Ranking is a
// stable merge sort, highest score first: equal scores keep stored order and
// a NaN score is neither before nor after any other.
//
// Thread safety: every member may be called from any thread. upsert and
// remove hold the collection shard's write lock for the whole call, query
// its read lock (scoring and ranking included), so a query never sees a
// record half written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"
#include "common/async/sharded_map.hpp"

namespace quorvel::nodes::datastore {

enum class VectorMetric { Cosine = 0, Euclidean = 1, DotProduct = 2 };

struct VectorRecord {
  std::string id;
  std::vector<float> embedding;
  core::ValueMap metadata;  // empty when none was given
};

struct VectorMatch {
  std::string id;
  core::ValueMap metadata;
  float score = 0.0f;
};

// The metric named by `text` after full Unicode lower-casing: "cosine",
// "euclidean", "dotproduct"/"dot_product"; else InvalidInput("metric",
// "cosine, euclidean, or dot_product", <lower-cased text>).
Result<VectorMetric, core::NodeError> parse_vector_metric(std::string_view text);

// The score of `stored` against `query` under `metric`.
float vector_score(std::span<const float> stored, std::span<const float> query, VectorMetric metric) noexcept;

// Every filter entry present in `metadata` with an equal value (same
// variant; Integer 1 is not Float 1.0). An empty filter matches everything.
bool metadata_matches_filter(const core::ValueMap& metadata, const core::ValueMap& filter);

// One element of a query vector as the nearest float, or
// InvalidInput("query_vector[<position>]", "float", <debug text>).
Result<float, core::NodeError> query_vector_element(std::size_t position, const core::Value& element);

// One element of an upsert's `vectors` input checked and converted.
Result<VectorRecord, core::NodeError> parse_vector_record(const core::Value& element,
                                                         std::optional<std::int64_t> dimension);

class InMemoryVectorStore {
 public:
  // Replaces records of an existing id in place and appends new ones; gives
  // the ids in input order.
  std::vector<std::string> upsert(std::string_view collection, std::vector<VectorRecord> records);
  std::vector<VectorMatch> query(std::string_view collection, std::span<const float> query_vector,
                                 std::uint64_t top_k, VectorMetric metric,
                                 const std::optional<core::ValueMap>& filter) const;
  // Removes records whose id is listed or whose metadata matches the filter.
  std::uint64_t remove(std::string_view collection, const std::optional<std::vector<std::string>>& ids,
                       const std::optional<core::ValueMap>& filter);

 private:
  // The records in first-stored order and where each id stands, so an
  // upsert finds an existing id without scanning.
  struct Collection {
    std::vector<VectorRecord> records;
    std::unordered_map<std::string, std::size_t> positions;
  };
  common::async::ShardedMap<Collection> collections_;
};

}  // namespace quorvel::nodes::datastore
