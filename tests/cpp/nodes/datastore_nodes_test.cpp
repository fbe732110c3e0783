// Registration of the Redis and Kafka families: records, instance lists and
// one store per registration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/node/node_registry.hpp"
#include "nodes/datastore/kafka/kafka_nodes.hpp"
#include "nodes/datastore/redis/redis_nodes.hpp"
#include "nodes/support/library_factory.hpp"

namespace {

using quorvel::core::NodeRegistry;
using quorvel::core::Value;
namespace redis = quorvel::nodes::redis;
namespace kafka = quorvel::nodes::kafka;

// The registry's record and a created node describe the same input differently: the record leaves
// out the default and the description of "count", while the node's own input_params carries both.
// Inputs are addressed by position, so reordering them breaks this test.
TEST(DatastoreNodes, RecordsAndInstanceLists) {
  NodeRegistry registry;
  redis::register_redis_nodes(registry);
  kafka::register_kafka_nodes(registry);
  // The registry starts empty, so 6 is the sum of both families; adding a node kind to either one
  // changes it.
  EXPECT_EQ(registry.list_types().size(), 6u);
  const auto* stream = registry.get_metadata("RedisStreamNode");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->category, "redis");
  EXPECT_EQ(stream->description, "Read and write Redis Streams with consumer group support");
  EXPECT_EQ(stream->tags, (std::vector<std::string>{"redis", "stream", "xadd", "xread"}));
  ASSERT_EQ(stream->inputs.size(), 5u);
  EXPECT_EQ(stream->inputs[3].name.view(), "count");
  EXPECT_FALSE(stream->inputs[3].default_value.has_value());
  EXPECT_FALSE(stream->inputs[3].description.has_value());
  auto node = registry.create("RedisStreamNode", {});
  ASSERT_TRUE(node.ok());
  // The default is compared as a 64-bit integer Value, and its 10 has to agree with the number in
  // the description text.
  EXPECT_EQ((*node)->input_params()[3].default_value, Value(std::int64_t{10}));
  EXPECT_EQ((*node)->input_params()[3].description, "Max entries to read (default: 10)");
  EXPECT_FALSE((*node)->suspends());

  const auto* consumer = registry.get_metadata("KafkaConsumerNode");
  ASSERT_NE(consumer, nullptr);
  EXPECT_EQ(consumer->category, "kafka");
  EXPECT_TRUE(consumer->inputs[0].required);
  EXPECT_FALSE(consumer->inputs[2].required);
  EXPECT_EQ(consumer->outputs[0].param_type, quorvel::core::ParamType::array(quorvel::core::ParamType::Kind::Object));
}

// The placeholder takes the name first. Registering the family afterwards must neither replace it,
// which the category "mine" shows, nor stop at the clash, which the two remaining kinds show by
// still being creatable.
TEST(DatastoreNodes, ATakenNameLeavesTheOthersRegistered) {
  NodeRegistry registry;
  quorvel::nodes::register_placeholder(registry, "KafkaConsumerNode", "mine");
  kafka::register_kafka_nodes(registry);
  EXPECT_EQ(registry.get_metadata("KafkaConsumerNode")->category, "mine");
  EXPECT_TRUE(registry.create("KafkaProducerNode", {}).ok());
  EXPECT_TRUE(registry.create("KafkaStreamNode", {}).ok());
}

}  // namespace
