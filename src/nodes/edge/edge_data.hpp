// EdgeDataNode: keyed JSON entries in one process-wide store (store,
// retrieve, delete, sync, validate, diff, list), each with the SHA-256 of
// its canonical JSON text (the engine's codec: keys in byte order, no
// whitespace) and a version that rises by one on every write of the key.
// A store or sync reads the key's version and writes the entry under one
// hold of the shard's write lock, so two writers never get one version.
#pragma once

#include <memory>
#include <string>

#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::edge {

std::unique_ptr<core::NodeFactory> make_edge_data_factory();

// 64 lowercase hexadecimal digits: SHA-256 of the value's canonical JSON.
std::string canonical_json_hash(const core::Value& value);

}  // namespace quorvel::nodes::edge
