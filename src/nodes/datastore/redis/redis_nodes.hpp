// The Redis node family: RedisCommandNode (any supported command),
// RedisPubSubNode (publish to or drain a channel) and RedisStreamNode (append
// to and read streams, with consumer groups), all answered by one
// InMemoryRedisStore (redis_store.hpp) per registry.
//
// Configuration (keys matched exactly; a value of another kind, or an
// unrecognised word, silently leaves the fallback):
//   RedisCommandNode: "command" (String), "args" (Array).
//   RedisPubSubNode: "mode" (String, Unicode lower-cased: pub/publish,
//     sub/subscribe; otherwise publish), "channel" (String).
//   RedisStreamNode: "operation" (String, lower-cased: add/xadd, read/xread,
//     create_group/xgroup_create, read_group/xreadgroup; otherwise read),
//     "stream" (String).
// Inputs override the configured command, args, channel and stream. Each
// node outputs {"result": the store's reply} or the store's error.
//
// Kept by design: EXPIRE records nothing and TTL answers -1 for every present
// key; each published message goes to the first SUBSCRIBE only and PUBLISH
// always answers 1; DEL and MSET keep what they did before an argument that
// is not text; MGET reads a non-String argument as the empty key; a negative
// XREAD/XREADGROUP COUNT means no limit; neither store ever shrinks.
#pragma once

#include <memory>
#include <string_view>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "nodes/datastore/redis/redis_store.hpp"

namespace quorvel::nodes::redis {

// Creates one store and registers RedisCommandNode, RedisPubSubNode and
// RedisStreamNode, in that order, each factory holding a handle on it; a
// refused registration is dropped.
void register_redis_nodes(core::NodeRegistry& registry);

// The three factories over a given store (registration builds them; tests
// share one store between factories).
std::unique_ptr<core::NodeFactory> make_redis_command_factory(std::shared_ptr<InMemoryRedisStore> store);
std::unique_ptr<core::NodeFactory> make_redis_pubsub_factory(std::shared_ptr<InMemoryRedisStore> store);
std::unique_ptr<core::NodeFactory> make_redis_stream_factory(std::shared_ptr<InMemoryRedisStore> store);

}  // namespace quorvel::nodes::redis
