// The Kafka node family over one InMemoryKafkaStore (kafka_store.hpp) per
// registry: KafkaProducerNode appends a message, KafkaConsumerNode reads a
// group's next messages, KafkaStreamNode copies all of a group's pending
// messages to another topic, optionally upper- or lower-casing each text.
// None reads configuration.
//
//   producer: topic, value (Strings, required), key (String), headers
//     (Object) -> sent, topic, partition, offset.
//   consumer: topic, group_id (Strings, required), max_messages (Integer,
//     default 10; a negative count takes nothing and leaves the position),
//     timeout_ms (declared, never read: nothing waits) -> messages, count,
//     topic.
//   stream: source_topic, target_topic, group_id (Strings, required),
//     transform_expression (exactly "uppercase" or "lowercase": Unicode full
//     case mapping of the text; anything else copies the bytes unchanged)
//     -> processed_count, source_topic, target_topic. A text too long for
//     the case mapping (check_case_mapping_size) fails the node.
#pragma once

#include <memory>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "nodes/datastore/kafka/kafka_store.hpp"

namespace quorvel::nodes::kafka {

// Creates one store and registers KafkaProducerNode, KafkaConsumerNode and
// KafkaStreamNode, in that order, each factory holding it; a refused
// registration is dropped.
void register_kafka_nodes(core::NodeRegistry& registry);

std::unique_ptr<core::NodeFactory> make_kafka_producer_factory(std::shared_ptr<InMemoryKafkaStore> store);
std::unique_ptr<core::NodeFactory> make_kafka_consumer_factory(std::shared_ptr<InMemoryKafkaStore> store);
std::unique_ptr<core::NodeFactory> make_kafka_stream_factory(std::shared_ptr<InMemoryKafkaStore> store);

}  // namespace quorvel::nodes::kafka
