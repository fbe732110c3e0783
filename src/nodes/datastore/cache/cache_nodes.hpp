// CacheGetNode, CacheSetNode and CacheInvalidateNode on the process-wide
// CacheStore, and their bodies over any store (for tests on a manual clock).
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/node/node_registry.hpp"
#include "core/value/value.hpp"
#include "nodes/datastore/cache/cache_store.hpp"

namespace quorvel::nodes::datastore {

// Registers CacheGetNode, CacheSetNode and CacheInvalidateNode, in that
// order (category "cache"); their factories hold only the record.
void register_cache_nodes(core::NodeRegistry& registry);

// {"key", "success"}; `key` a String and `value` present, else
// MissingInput. ttl_secs: the input when an Integer >= 0, else
// `default_ttl`, else none.
Result<core::ValueMap, core::NodeError> cache_set(CacheStore& store, const core::ValueMap& inputs,
                                                  std::optional<std::uint64_t> default_ttl);
// {"value", "hit"}; `key` must be a String.
Result<core::ValueMap, core::NodeError> cache_get(CacheStore& store, const core::ValueMap& inputs);
// {"removed_count"}: the exact `key`, then `pattern` (a trailing "*" makes
// the rest a prefix, anything else is one exact key).
Result<core::ValueMap, core::NodeError> cache_invalidate(CacheStore& store, const core::ValueMap& inputs);

}  // namespace quorvel::nodes::datastore
