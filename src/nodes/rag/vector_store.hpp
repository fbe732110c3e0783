// RAGVectorStore: the in-memory vector store the retrieval nodes share.
//
// One store lives for the whole process (global()): every registry, runtime,
// workflow and node instance that names a collection reads and writes the
// same entries, and nothing is ever persisted, deleted or expired. A
// collection maps to its entries in the order their ids were first stored;
// replacing an entry keeps its place. A collection exists from its first
// stored entry on; searching an unknown name creates nothing.
//
// Thread safety: every member may be called from any thread. Each
// collection has a reader-writer lock. upsert holds the write lock for one
// entry (the id lookup and the replacement or append), so concurrent writers
// interleave entry by entry and each entry is visible as soon as it is
// written; search holds the read lock from its lookup until its hits are
// ranked and cut. No call holds two collections' locks at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::nodes::rag {

// One stored chunk.
struct VectorEntry {
  std::string id;
  std::vector<double> embedding;
  core::SharedText content;
  core::ValueMap metadata;
};

// One search hit: copies of the entry's id, content and metadata, and its
// cosine score against the query.
struct ScoredEntry {
  std::string id;
  core::SharedText content;
  double score = 0.0;
  core::ValueMap metadata;
};

// The cosine similarity of `entry` and `query`: the dot product over the
// product of the square roots of both sums of squares, every sum taken in
// index order. 0.0 when the lengths differ, the vectors are empty or either
// is all zeros.
double cosine_score(std::span<const double> entry, std::span<const double> query) noexcept;

class RAGVectorStore {
 public:
  RAGVectorStore();
  ~RAGVectorStore();
  RAGVectorStore(const RAGVectorStore&) = delete;
  RAGVectorStore& operator=(const RAGVectorStore&) = delete;

  // The process-wide store, made on first use (safe under concurrent first
  // use) and never destroyed.
  static RAGVectorStore& global();

  // Stores `entry` into `collection`, creating the collection: an entry of
  // the same id is replaced in place, else the entry is appended.
  void upsert(std::string_view collection, VectorEntry entry);

  // Every entry of `collection` scored by cosine_score against `query`,
  // highest first, equal scores in stored order (a hit moves ahead only on
  // a strictly greater score; a NaN score is never greater nor smaller),
  // cut to `top_k`. An unknown collection gives no hits.
  std::vector<ScoredEntry> search(std::string_view collection, std::span<const double> query,
                                  std::uint64_t top_k) const;

  // Copies of the entries of `collection` in stored order (empty when
  // unknown), taken under its read lock.
  std::vector<VectorEntry> entries(std::string_view collection) const;

  // Whether `collection` exists.
  bool contains(std::string_view collection) const;

 private:
  struct Collection;
  std::shared_ptr<Collection> find(std::string_view name) const;

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  mutable std::shared_mutex mutex_;  // guards the map, never held with a collection's lock
  std::unordered_map<std::string, std::shared_ptr<Collection>, NameHash, std::equal_to<>> collections_;
};

}  // namespace quorvel::nodes::rag
