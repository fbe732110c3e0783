// InMemoryDocumentStore: the document database behind DocumentStoreNode.
//
// Named collections of documents (ValueMaps) in insertion order, kept in a
// common::async::ShardedMap by collection name. A collection exists from its first
// insert on and is never removed; an emptied one stays, empty. Nothing is
// persisted and the store never shrinks its map. Each registry makes one
// store at registration and every DocumentStoreNode of that registry shares
// it.
//
// Filters: every entry of the filter must hold for a top-level key of the
// document (no dotted paths). An Object condition with at least one key that
// begins with "$" is an operator object ($eq $ne $gt $gte $lt $lte $in
// $regex; any other key fails); any other condition is a literal compared by
// structural equality (same variant, equal contents: Integer 1 is not Float
// 1.0). Ordering compares numbers as doubles and Strings bytewise; other
// pairings and NaN fail. A $regex pattern is compiled (RE2) once per
// operation; an operand that is not a String or does not compile fails the
// operation (FilterError) rather than silently matching nothing.
//
// Updates are applied literally: each key of the update map is written as a
// field of the matching documents ("$set" becomes a field named "$set").
//
// Thread safety: every member may be called from any thread. find, find_one
// and count hold the collection shard's read lock while they scan; insert,
// update and delete hold its write lock for the whole operation; aggregate
// copies the collection under the read lock and runs its stages on the copy.
// Only a filter that cannot be compiled fails an operation, before any
// document is looked at.
//
// A $sort uses only the smallest key of its specification, and only a
// negative Integer sorts descending.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::datastore {

// The texts of document keys, one shared copy each: documents of a store
// share their key texts, so a scan compares keys that are already in cache
// (and equal keys by address). Never shrinks. Thread-safe.
class KeyTexts {
 public:
  // The shared copy of `key`, made on first sight.
  core::SharedText intern(const core::SharedText& key);
  // The shared copy of `key` if there is one, else `key` itself.
  core::SharedText find(const core::SharedText& key) const;
  // `map` rebuilt on the shared key copies.
  core::ValueMap intern_keys(const core::ValueMap& map);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    std::size_t operator()(const core::SharedText& s) const noexcept { return (*this)(s.view()); }
  };
  struct Eq {
    using is_transparent = void;
    bool operator()(const core::SharedText& a, const core::SharedText& b) const noexcept { return a.view() == b.view(); }
    bool operator()(std::string_view a, const core::SharedText& b) const noexcept { return a == b.view(); }
    bool operator()(const core::SharedText& a, std::string_view b) const noexcept { return a.view() == b; }
  };
  mutable std::mutex mutex_;
  std::unordered_set<core::SharedText, Hash, Eq> texts_;
};

// Why a filter cannot be used: "$regex of field 'name': ...".
struct FilterError {
  std::string message;
};

// A filter prepared once for one operation (patterns compiled).
class DocumentFilter {
 public:
  static Result<DocumentFilter, FilterError> compile(const core::ValueMap& filter, const KeyTexts* keys = nullptr);
  ~DocumentFilter();
  DocumentFilter(DocumentFilter&&) noexcept;
  DocumentFilter& operator=(DocumentFilter&&) noexcept;

  bool matches(const core::ValueMap& document) const;

 private:
  DocumentFilter();
  struct Condition;
  std::vector<Condition> conditions_;
};

// Whether `document` satisfies `filter` (compiles the filter each call).
Result<bool, FilterError> matches_filter(const core::ValueMap& document, const core::ValueMap& filter);

class InMemoryDocumentStore {
 public:
  // Stores a copy of `document` under a fresh v4 UUID "_id" (replacing any
  // given one) at the end of `collection`, creating it; gives the id.
  core::Value insert(std::string_view collection, const core::ValueMap& document);
  Result<std::vector<core::ValueMap>, FilterError> find(std::string_view collection,
                                                       const core::ValueMap& filter) const;
  Result<std::optional<core::ValueMap>, FilterError> find_one(std::string_view collection,
                                                             const core::ValueMap& filter) const;
  // Writes every entry of `update` into every matching document; gives the
  // number of matching documents.
  Result<std::uint64_t, FilterError> update(std::string_view collection, const core::ValueMap& filter,
                                            const core::ValueMap& update);
  // Removes the matching documents, keeping the others in order.
  Result<std::uint64_t, FilterError> remove(std::string_view collection, const core::ValueMap& filter);
  Result<std::uint64_t, FilterError> count(std::string_view collection, const core::ValueMap& filter) const;
  // Runs the stages ($match, $group, $sort, $limit, $count; the first that
  // applies decides a stage) over a copy of the collection; an Array of
  // Objects.
  Result<core::Value, FilterError> aggregate(std::string_view collection,
                                             const std::vector<core::ValueMap>& pipeline) const;

 private:
  KeyTexts keys_;
  common::async::ShardedMap<std::vector<core::ValueMap>> collections_;
};

}  // namespace quorvel::nodes::datastore
