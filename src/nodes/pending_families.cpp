#include "nodes/pending_families.hpp"

#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::pending {

void register_kafka_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "kafka", {"KafkaProducerNode", "KafkaConsumerNode", "KafkaStreamNode"});
}

void register_cache_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "cache", {"CacheGetNode", "CacheSetNode", "CacheInvalidateNode"});
}

void register_redis_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "redis", {"RedisCommandNode", "RedisPubSubNode", "RedisStreamNode"});
}

void register_vector_upsert_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "VectorUpsertNode", "vector");
}

void register_vector_query_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "VectorQueryNode", "vector");
}

void register_vector_delete_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "VectorDeleteNode", "vector");
}

void register_graph_db_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "GraphDatabaseNode", "graph_db");
}

void register_document_store_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "DocumentStoreNode", "document_store");
}

}  // namespace quorvel::nodes::pending
