#include "nodes/pending_families.hpp"

#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::pending {

void register_kafka_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "kafka", {"KafkaProducerNode", "KafkaConsumerNode", "KafkaStreamNode"});
}

void register_redis_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "redis", {"RedisCommandNode", "RedisPubSubNode", "RedisStreamNode"});
}

}  // namespace quorvel::nodes::pending
