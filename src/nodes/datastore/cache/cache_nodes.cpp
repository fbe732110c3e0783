/*
 * Gives workflows three steps over an in-memory key-value cache: look up, store and invalidate.
 * Each node class only hands its inputs and CacheStore::global() to cache_get, cache_set or
 * cache_invalidate, which check the inputs, call the store and build the output map. Entries
 * therefore live in the shared store and not in a node, so a value set by one node is visible to
 * the others. The parameter row functions feed both the node instances and the records that
 * register_cache_nodes puts in the registry.
 */
#include "nodes/datastore/cache/cache_nodes.hpp"

#include <memory>
#include <utility>

#include "core/nodes/node_support.hpp"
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

// An absent value, a non-Integer (Float 5.0 too) and a negative Integer all give none, so callers
// fall back without an error. Zero is kept: 0 gives 0, not none.
std::optional<std::uint64_t> non_negative(const Value* v) {
  const std::int64_t* i = v == nullptr ? nullptr : v->as_integer();
  if (i == nullptr || *i < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*i);
}

// The row functions are called once for the node's own parameters and once for its registry
// record, so a change here reaches both.
std::vector<ParamRow> get_inputs() { return {{"key", Kind::String, "Cache key to look up", true}}; }
std::vector<ParamRow> get_outputs() {
  return {{"value", Kind::Any, "The cached value, or Null if not found"},
          {"hit", Kind::Boolean, "Whether the key was found in the cache"}};
}
std::vector<ParamRow> set_inputs() {
  return {{"key", Kind::String, "Cache key", true},
          {"value", Kind::Any, "Value to cache", true},
          {"ttl_secs", Kind::Integer, "Time-to-live in seconds"}};
}
std::vector<ParamRow> set_outputs() {
  return {{"key", Kind::String, "The key that was set"}, {"success", Kind::Boolean, "Whether the set succeeded"}};
}
std::vector<ParamRow> invalidate_inputs() {
  return {{"key", Kind::String, "Exact key to invalidate"},
          {"pattern", Kind::String, "Pattern to match (only trailing * supported, e.g. user:*)"}};
}
std::vector<ParamRow> invalidate_outputs() {
  return {{"removed_count", Kind::Integer, "Number of entries removed"}};
}

class CacheGetNode final : public core::nodes::SyncParamListNode {
 public:
  CacheGetNode() : core::nodes::SyncParamListNode(instance_params(get_inputs()), instance_params(get_outputs())) {}
  std::string_view type_name() const override { return "CacheGetNode"; }
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return cache_get(CacheStore::global(), inputs);
  }
};

// The default TTL is the only state, fixed at construction, which lets the const execute_now read
// it without a lock.
class CacheSetNode final : public core::nodes::SyncParamListNode {
 public:
  explicit CacheSetNode(std::optional<std::uint64_t> default_ttl)
      : core::nodes::SyncParamListNode(instance_params(set_inputs()), instance_params(set_outputs())),
        default_ttl_(default_ttl) {}
  std::string_view type_name() const override { return "CacheSetNode"; }
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return cache_set(CacheStore::global(), inputs, default_ttl_);
  }

 private:
  std::optional<std::uint64_t> default_ttl_;
};

class CacheInvalidateNode final : public core::nodes::SyncParamListNode {
 public:
  CacheInvalidateNode()
      : core::nodes::SyncParamListNode(instance_params(invalidate_inputs()), instance_params(invalidate_outputs())) {}
  std::string_view type_name() const override { return "CacheInvalidateNode"; }
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return cache_invalidate(CacheStore::global(), inputs);
  }
};

// Converts the concrete node pointer to the base pointer first, so that the factory's return
// converts to NodeResult from exactly that type.
std::shared_ptr<const core::Node> share(std::shared_ptr<const core::Node> node) { return node; }

}  // namespace

Result<ValueMap, NodeError> cache_set(CacheStore& store, const ValueMap& inputs,
                                      std::optional<std::uint64_t> default_ttl) {
  const core::SharedText* key = string_input(inputs, "key");
  if (key == nullptr) return Err(NodeError::missing_input("key"));
  const Value* value = inputs.get("value");
  if (value == nullptr) return Err(NodeError::missing_input("value"));
  // An unusable ttl_secs is ignored, not reported: with a default of 60, an input of -1 gives 60.
  std::optional<std::uint64_t> ttl = non_negative(inputs.get("ttl_secs"));
  // Tests for presence, not for zero. An explicit ttl_secs of 0 overrides the default, and the
  // entry then reads as expired from the next get on.
  if (!ttl) ttl = default_ttl;
  store.set(key->view(), *value, ttl);
  ValueMap out;
  out.insert("key", Value(*key));
  out.insert("success", Value(true));
  return out;
}

Result<ValueMap, NodeError> cache_get(CacheStore& store, const ValueMap& inputs) {
  const core::SharedText* key = string_input(inputs, "key");
  if (key == nullptr) return Err(NodeError::missing_input("key"));
  CacheStore::Lookup found = store.get(key->view());
  ValueMap out;
  // A cached Null and a miss both give a Null value; only "hit" tells them apart.
  out.insert("value", std::move(found.value));
  out.insert("hit", Value(found.hit));
  return out;
}

// The key goes first, so a pattern that also covers it does not count it twice: with "user:1" and
// "user:2" stored, key "user:1" adds 1 and pattern "user:*" adds 1, giving 2. Expired entries that
// are still stored count too.
Result<ValueMap, NodeError> cache_invalidate(CacheStore& store, const ValueMap& inputs) {
  const core::SharedText* key = string_input(inputs, "key");
  const core::SharedText* pattern = string_input(inputs, "pattern");
  if (key == nullptr && pattern == nullptr) {
    return Err(NodeError::execution_failed("at least one of 'key' or 'pattern' must be provided"));
  }
  std::int64_t count = 0;
  if (key != nullptr && store.remove(key->view())) ++count;
  if (pattern != nullptr) {
    const std::string_view p = pattern->view();
    // Only the last character is special. "a*b" is an exact key, "a**" is the prefix "a*", and "*"
    // alone leaves an empty prefix that matches every key. An empty pattern takes the other branch
    // and removes the key "".
    if (!p.empty() && p.back() == '*') {
      // Keys another task removes between the walk and the removal still
      // count: the walk saw them.
      std::vector<std::string> keys = store.keys_with_prefix(p.substr(0, p.size() - 1));
      // The walk has already copied the keys out, so the removals, which take write locks, do not
      // run inside it.
      for (const std::string& k : keys) store.remove(k);
      count += static_cast<std::int64_t>(keys.size());
    } else if (store.remove(p)) {
      ++count;
    }
  }
  ValueMap out;
  out.insert("removed_count", Value(count));
  return out;
}

void register_cache_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_library_factory(
                              library_metadata("CacheGetNode", "cache", "Retrieve a value from the in-memory cache by key",
                                               metadata_params(get_inputs()), metadata_params(get_outputs()),
                                               {"cache", "get", "lookup"}),
                              [](ValueMap) -> core::NodeResult { return share(std::make_shared<CacheGetNode>()); }));
  register_step(registry,
                make_library_factory(
                    library_metadata("CacheSetNode", "cache", "Store a value in the in-memory cache with optional TTL",
                                     metadata_params(set_inputs()), metadata_params(set_outputs()),
                                     {"cache", "set", "store"}),
                    [](ValueMap config) -> core::NodeResult {
                      // The configured default is read once, when the node is made; a negative or
                      // non-Integer setting means no default and does not fail the creation.
                      return share(std::make_shared<CacheSetNode>(non_negative(config.get("default_ttl_secs"))));
                    }));
  register_step(registry, make_library_factory(
                              library_metadata("CacheInvalidateNode", "cache",
                                               "Invalidate cache entries by key or prefix pattern",
                                               metadata_params(invalidate_inputs()), metadata_params(invalidate_outputs()),
                                               {"cache", "invalidate", "evict"}),
                              [](ValueMap) -> core::NodeResult { return share(std::make_shared<CacheInvalidateNode>()); }));
}

}  // namespace quorvel::nodes::datastore
