/*
 * Provides three nodes over one in-memory message store: one produces a message, one consumes a
 * batch for a group, and one moves messages from a source topic to a target topic, changing case
 * on request. Each execute_now checks its required strings in order, calls the store, and builds
 * its output map by hand. The nodes share no state except the store handle given to their
 * constructors. register_kafka_nodes creates that store and gives it to all three factories, which
 * lets a message sent by one node be read by another.
 */
#include "nodes/datastore/kafka/kafka_nodes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/param_table.hpp"

namespace quorvel::nodes::kafka {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Store = StoreHandle<InMemoryKafkaStore>;

constexpr std::string_view kCategory = "kafka";


// ---- producer

std::vector<ParamRow> producer_inputs() {
  // The rows marked true, topic and value, are the ones execute_now refuses to run without; key
  // and headers may be left out.
  return {{"topic", ParamType::Kind::String, "Target Kafka topic", true},
          {"key", ParamType::Kind::String, "Message key for partitioning"},
          {"value", ParamType::Kind::String, "Message payload", true},
          {"headers", ParamType::Kind::Object, "Message headers as key-value pairs"}};
}
std::vector<ParamRow> producer_outputs() {
  // topic, partition and offset are filled from the store's ProduceResult and not from the inputs.
  return {{"sent", ParamType::Kind::Boolean, "Whether the message was produced successfully"},
          {"topic", ParamType::Kind::String, "Topic the message was sent to"},
          {"partition", ParamType::Kind::Integer, "Partition the message was written to"},
          {"offset", ParamType::Kind::Integer, "Offset assigned to the message"}};
}

// Sends exactly one message per execution. Both required inputs are checked before the store is
// touched, so a rejected call produces nothing.
class KafkaProducerNode final : public core::nodes::SyncParamListNode {
 public:
  explicit KafkaProducerNode(Store store)
      : core::nodes::SyncParamListNode(instance_params(producer_inputs()), instance_params(producer_outputs())),
        store_(std::move(store)) {}
  std::string_view type_name() const override { return "KafkaProducerNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const auto* topic = string_input(inputs, "topic");
    if (topic == nullptr) return Err(NodeError::missing_input("topic"));
    const auto* value = string_input(inputs, "value");
    if (value == nullptr) return Err(NodeError::missing_input("value"));
    // An absent key stays an empty optional, which the store can tell apart from a key that is an
    // empty string.
    std::optional<std::string_view> key;
    if (const auto* k = string_input(inputs, "key")) key = k->view();
    ValueMap headers;
    // A headers input that is not an object is treated like a missing one and leaves the map
    // empty.
    if (const Value* h = inputs.get("headers"); h != nullptr && h->as_object() != nullptr) headers = *h->as_object();
    // The topic, key and value are passed as views into inputs, so inputs must outlive this call.
    // The headers are a local copy and can be moved.
    const ProduceResult r = store_->produce(topic->view(), key, value->view(), std::move(headers));
    ValueMap out;
    // produce gives back a plain result with no error branch, so reaching this line is what makes
    // sent true. Failed checks above return an error instead of sent = false.
    out.insert("sent", Value(true));
    out.insert("topic", Value(r.topic));
    out.insert("partition", Value(r.partition));
    out.insert("offset", Value(static_cast<std::int64_t>(r.offset)));
    return out;
  }

 private:
  Store store_;
};

// ---- consumer

std::vector<ParamRow> consumer_inputs() {
  return {{"topic", ParamType::Kind::String, "Kafka topic to consume from", true},
          {"group_id", ParamType::Kind::String, "Consumer group identifier", true},
          {"max_messages", ParamType::Kind::Integer, "Maximum messages to consume (default: 10)"},
          {"timeout_ms", ParamType::Kind::Integer, "Timeout in milliseconds (default: 5000)"}};
}
std::vector<ParamRow> consumer_outputs() {
  // messages is an array of the objects built by message_object, and count is always its length.
  return {{"messages", ParamType::array(ParamType::Kind::Object), "Array of consumed message objects"},
          {"count", ParamType::Kind::Integer, "Number of messages consumed"},
          {"topic", ParamType::Kind::String, "Topic messages were consumed from"}};
}

// Turns a stored message into the object that flows on to other nodes. The set of fields is not
// fixed: headers appears only when there are some, so readers must allow for its absence.
Value message_object(const KafkaMessage& m) {
  ValueMap out;
  // The key field is present even for a message without a key; it then holds a default Value.
  out.insert("key", m.key ? Value(*m.key) : Value());
  // The payload is decoded leniently, so bytes that are not valid UTF-8 do not make the whole
  // batch fail. What comes out may then differ from the stored bytes.
  out.insert("value", Value(decode_utf8_lossy(m.value.view())));
  out.insert("topic", Value(m.topic));
  out.insert("partition", Value(m.partition));
  out.insert("offset", Value(static_cast<std::int64_t>(m.offset)));
  out.insert("timestamp", Value(m.timestamp));
  if (!m.headers.empty()) out.insert("headers", Value(m.headers));
  return Value(std::move(out));
}

// Takes up to a limit of messages for one group. Finding none is not an error: the outputs then
// hold an empty array and a count of 0.
class KafkaConsumerNode final : public core::nodes::SyncParamListNode {
 public:
  explicit KafkaConsumerNode(Store store)
      : core::nodes::SyncParamListNode(instance_params(consumer_inputs()), instance_params(consumer_outputs())),
        store_(std::move(store)) {}
  std::string_view type_name() const override { return "KafkaConsumerNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const auto* topic = string_input(inputs, "topic");
    if (topic == nullptr) return Err(NodeError::missing_input("topic"));
    const auto* group = string_input(inputs, "group_id");
    if (group == nullptr) return Err(NodeError::missing_input("group_id"));
    // The default of 10 stands when max_messages is missing or is not an integer. Keep it in line
    // with the text in consumer_inputs.
    std::int64_t max = 10;
    if (const Value* v = inputs.get("max_messages"); v != nullptr && v->as_integer() != nullptr) max = *v->as_integer();
    // A negative count takes nothing rather than reading as a huge unsigned one.
    const std::uint64_t limit = max < 0 ? 0 : static_cast<std::uint64_t>(max);
    // The store returns the messages in a vector of its own, so building the outputs afterwards
    // works on local data.
    const std::vector<KafkaMessage> taken = store_->consume(topic->view(), group->view(), limit);
    std::vector<Value> messages;
    messages.reserve(taken.size());
    for (const KafkaMessage& m : taken) messages.push_back(message_object(m));
    ValueMap out;
    out.insert("messages", Value(core::Array(std::move(messages))));
    // Counted from taken, because messages has been moved from by now; the loop added one entry
    // for each taken message, so the numbers agree.
    out.insert("count", Value(static_cast<std::int64_t>(taken.size())));
    out.insert("topic", Value(*topic));
    return out;
  }

 private:
  Store store_;
};

// ---- stream

std::vector<ParamRow> stream_inputs() {
  // transform_expression is the only optional row. Any text other than the two case words has the
  // same effect as leaving it out.
  return {{"source_topic", ParamType::Kind::String, "Topic to consume messages from", true},
          {"target_topic", ParamType::Kind::String, "Topic to produce transformed messages to", true},
          {"group_id", ParamType::Kind::String, "Consumer group identifier", true},
          {"transform_expression", ParamType::Kind::String,
           "Optional transform: uppercase, lowercase, or pass-through"}};
}
std::vector<ParamRow> stream_outputs() {
  return {{"processed_count", ParamType::Kind::Integer, "Number of messages processed"},
          {"source_topic", ParamType::Kind::String, "Source topic name"},
          {"target_topic", ParamType::Kind::String, "Target topic name"}};
}

// Combines consuming and producing in one execution. Unlike the consumer node it has no limit: it
// takes whatever consume_all returns for the group.
class KafkaStreamNode final : public core::nodes::SyncParamListNode {
 public:
  explicit KafkaStreamNode(Store store)
      : core::nodes::SyncParamListNode(instance_params(stream_inputs()), instance_params(stream_outputs())),
        store_(std::move(store)) {}
  std::string_view type_name() const override { return "KafkaStreamNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const auto* source = string_input(inputs, "source_topic");
    if (source == nullptr) return Err(NodeError::missing_input("source_topic"));
    const auto* target = string_input(inputs, "target_topic");
    if (target == nullptr) return Err(NodeError::missing_input("target_topic"));
    const auto* group = string_input(inputs, "group_id");
    if (group == nullptr) return Err(NodeError::missing_input("group_id"));
    // Three states are needed: true for upper case, false for lower case, and empty for passing
    // payloads through. "Uppercase" with a capital letter therefore leaves the payload as it is.
    std::optional<bool> upper;  // the transform words match exactly, case included
    if (const auto* t = string_input(inputs, "transform_expression")) {
      if (t->view() == "uppercase") upper = true;
      if (t->view() == "lowercase") upper = false;
    }
    // The batch is fixed before anything is produced. If source and target are the same topic, the
    // messages written by the loop do not join this run, so the loop ends.
    const std::vector<KafkaMessage> taken = store_->consume_all(source->view(), group->view());
    for (const KafkaMessage& m : taken) {
      std::optional<std::string_view> key;
      // The view borrows from the message in taken, which stays unchanged for the whole loop.
      if (m.key) key = m.key->view();
      if (upper) {
        // Case mapping works on text, so the payload is decoded first, and invalid bytes may be
        // replaced on the way.
        const std::string decoded = decode_utf8_lossy(m.value.view());
        // The size is checked on the decoded text, since decoding can change its length, and
        // before the mapping starts. A payload that does not fit ends the execution with that
        // error.
        if (auto fits = check_case_mapping_size(decoded.size()); !fits) return Err(std::move(fits).error());
        const std::string text = *upper ? unicode_upper(decoded) : unicode_lower(decoded);
        store_->produce(target->view(), key, text, m.headers);
      } else {
        // Without a transform the payload skips decoding, so its bytes reach the target exactly as
        // stored. Key and headers are carried over in both branches.
        store_->produce(target->view(), key, m.value.view(), m.headers);
      }
    }
    ValueMap out;
    // This line is reached only after the loop has produced every taken message, so the size is
    // also the number written to the target.
    out.insert("processed_count", Value(static_cast<std::int64_t>(taken.size())));
    out.insert("source_topic", Value(*source));
    out.insert("target_topic", Value(*target));
    return out;
  }

 private:
  Store store_;
};

// Shared by the three factories below, which differ only in node type, texts and rows. NodeT must
// be constructible from a Store handle and derive from core::Node.
template <class NodeT>
std::unique_ptr<core::NodeFactory> factory(std::string_view type, std::string_view description,
                                           const std::vector<ParamRow>& inputs, const std::vector<ParamRow>& outputs,
                                           std::vector<std::string> tags, Store store) {
  // The lambda ignores the ValueMap it is given, so nodes of one type differ in nothing but their
  // inputs at run time. It captures nothing and receives the store as an argument, from which each
  // new node gets its handle.
  return make_store_factory<InMemoryKafkaStore>(
      library_metadata(type, kCategory, description, metadata_params(inputs), metadata_params(outputs),
                       std::move(tags)),
      std::move(store), [](ValueMap, Store handle) -> core::NodeResult {
        return std::shared_ptr<const core::Node>(std::make_shared<NodeT>(std::move(handle)));
      });
}

}  // namespace

// The caller chooses the store. Factories that are to exchange messages must be given the same
// one, as register_kafka_nodes does.
std::unique_ptr<core::NodeFactory> make_kafka_producer_factory(std::shared_ptr<InMemoryKafkaStore> store) {
  return factory<KafkaProducerNode>("KafkaProducerNode", "Produce messages to a Kafka topic", producer_inputs(),
                                    producer_outputs(), {"kafka", "producer", "messaging"}, std::move(store));
}

std::unique_ptr<core::NodeFactory> make_kafka_consumer_factory(std::shared_ptr<InMemoryKafkaStore> store) {
  return factory<KafkaConsumerNode>("KafkaConsumerNode", "Consume messages from a Kafka topic", consumer_inputs(),
                                    consumer_outputs(), {"kafka", "consumer", "messaging"}, std::move(store));
}

// Source and target topics live in the one store passed here, as KafkaStreamNode holds a single
// handle for both reading and writing.
std::unique_ptr<core::NodeFactory> make_kafka_stream_factory(std::shared_ptr<InMemoryKafkaStore> store) {
  return factory<KafkaStreamNode>("KafkaStreamNode", "Stream-process messages from source to target Kafka topic",
                                  stream_inputs(), stream_outputs(), {"kafka", "stream", "messaging", "etl"},
                                  std::move(store));
}

void register_kafka_nodes(core::NodeRegistry& registry) {
  // Created once per call, so registries set up by separate calls do not see each other's
  // messages. The shared pointer keeps the store alive for as long as a holder of it remains.
  auto store = std::make_shared<InMemoryKafkaStore>();
  register_step(registry, make_kafka_producer_factory(store));
  register_step(registry, make_kafka_consumer_factory(store));
  // The local pointer may be moved only in this last registration; the two before it need their
  // own copies. A factory added later must go above this line or take over the move.
  register_step(registry, make_kafka_stream_factory(std::move(store)));
}

}  // namespace quorvel::nodes::kafka
