// The process-wide record maps of the edge family (state machines, data
// entries, migrations, clusters): the node library's common sharded map
// (common/async/sharded_map.hpp), whose keyed shard choice and
// writer-preferring shard locks keep chosen keys from piling into one shard
// and a stream of reads from starving a write. Its rules hold here: one
// shard lock at a time, callbacks never wait, and a walk is no snapshot.
#pragma once

#include "common/async/sharded_map.hpp"

namespace quorvel::nodes::edge {

template <class Record>
using ShardedRegistry = common::async::ShardedMap<Record>;

// The one registry of `Record`s of the process: made on first use (a
// function-local static, so exactly once) and never destroyed, so executions
// still running while the process exits never see it go.
template <class Record>
ShardedRegistry<Record>& process_registry() {
  static ShardedRegistry<Record>* const registry = new ShardedRegistry<Record>();
  return *registry;
}

}  // namespace quorvel::nodes::edge
