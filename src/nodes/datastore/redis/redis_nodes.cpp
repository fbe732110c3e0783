/*
 * Turns node inputs into argument lists for a shared in-process command store and wraps each reply
 * under "result". A node reads its configuration once, in its constructor; execute_now then
 * prefers the input over the configured value on each run and calls run, the single path to the
 * store. The parameter rows serve twice, as the instance's parameters and as the factory's
 * metadata. register_redis_nodes makes the store, and because the factories pass it on to the
 * nodes they build, data written by one node is visible to the others.
 */
#include "nodes/datastore/redis/redis_nodes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::redis {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Store = StoreHandle<InMemoryRedisStore>;

constexpr std::string_view kCategory = "redis";

// An absent key and a value that is not a String look the same to the caller, which is how a
// configured fallback takes over from an input of the wrong kind. An empty String counts as
// present and does override.
std::optional<std::string> string_at(const ValueMap& map, std::string_view key) {
  const Value* v = map.get(key);
  if (v == nullptr) return std::nullopt;
  const auto* s = v->as_string();
  return s == nullptr ? std::nullopt : std::optional<std::string>(s->str());
}

ValueMap result_map(Value reply) {
  ValueMap out;
  out.insert("result", std::move(reply));
  return out;
}

// A store error becomes the node's error unchanged. The answer for an absent key is still a
// success, so it reaches the output as an ordinary reply.
Result<ValueMap, NodeError> run(InMemoryRedisStore& store, std::string_view command, const std::vector<Value>& args) {
  auto reply = store.execute(command, args);
  if (!reply) return Err(std::move(reply).error());
  return result_map(std::move(reply).value());
}

// ---- RedisCommandNode

std::vector<ParamRow> command_inputs() {
  return {{"command", ParamType::Kind::String, "Redis command (overrides config)"},
          {"args", ParamType::Kind::Array, "Command arguments (overrides config)"}};
}
std::vector<ParamRow> command_outputs() { return {{"result", ParamType::Kind::Any, "The command response"}}; }

// Passes the command through without checking its name or its argument count; the store decides
// both.
class RedisCommandNode final : public core::nodes::SyncParamListNode {
 public:
  RedisCommandNode(const ValueMap& config, Store store)
      : core::nodes::SyncParamListNode(instance_params(command_inputs()), instance_params(command_outputs())),
        store_(std::move(store)),
        command_(string_at(config, "command")) {
    // A value that is not an Array leaves args_ empty, and the command then runs with no arguments
    // unless an input supplies them.
    if (const Value* v = config.get("args"); v != nullptr && v->as_array() != nullptr)
      args_.assign(v->as_array()->begin(), v->as_array()->end());
  }
  std::string_view type_name() const override { return "RedisCommandNode"; }

  // Command and arguments are chosen independently of each other. With GET and [a] configured, an
  // input command of DEL alone runs DEL a.
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    std::optional<std::string> command = string_at(inputs, "command");
    if (!command) command = command_;
    if (!command) return Err(NodeError::missing_input("command"));
    // An empty array is still an input, so it replaces the configured arguments with none.
    if (const Value* v = inputs.get("args"); v != nullptr && v->as_array() != nullptr)
      return run(*store_, *command, std::vector<Value>(v->as_array()->begin(), v->as_array()->end()));
    return run(*store_, *command, args_);
  }

 private:
  Store store_;
  std::optional<std::string> command_;
  std::vector<Value> args_;
};

// ---- RedisPubSubNode

std::vector<ParamRow> pubsub_inputs() {
  return {{"message", ParamType::Kind::Any, "Message to publish (required for publish mode)"},
          {"channel", ParamType::Kind::String, "Channel name (overrides config)"}};
}
std::vector<ParamRow> pubsub_outputs() {
  return {{"result", ParamType::Kind::Any, "Subscriber count (publish) or messages array (subscribe)"}};
}

// Publishing or draining is fixed at construction; inputs can change the channel but not the mode.
class RedisPubSubNode final : public core::nodes::SyncParamListNode {
 public:
  RedisPubSubNode(const ValueMap& config, Store store)
      : core::nodes::SyncParamListNode(instance_params(pubsub_inputs()), instance_params(pubsub_outputs())),
        store_(std::move(store)),
        channel_(string_at(config, "channel")) {
    if (auto mode = string_at(config, "mode")) {
      const std::string word = unicode_lower(*mode);
      subscribe_ = word == "sub" || word == "subscribe";
    }
  }
  std::string_view type_name() const override { return "RedisPubSubNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    std::optional<std::string> channel = string_at(inputs, "channel");
    if (!channel) channel = channel_;
    if (!channel) return Err(NodeError::missing_input("channel"));
    // This does not wait: the store returns what is queued at that moment, perhaps an empty array.
    // The message input is not looked at in this mode.
    if (subscribe_) return run(*store_, "SUBSCRIBE", {Value(*channel)});
    const Value* message = inputs.get("message");
    if (message == nullptr) return Err(NodeError::missing_input("message"));
    // The message keeps its own kind, so a subscriber gets an Integer back as an Integer and not
    // as text.
    return run(*store_, "PUBLISH", {Value(*channel), *message});
  }

 private:
  Store store_;
  std::optional<std::string> channel_;
  bool subscribe_ = false;
};

// ---- RedisStreamNode

enum class StreamOp : std::uint8_t { add, read, create_group, read_group };

std::vector<ParamRow> stream_inputs() {
  return {{"entries", ParamType::Kind::Any, "Entries to add (Object of field-value pairs)"},
          {"group", ParamType::Kind::String, "Consumer group name"},
          {"consumer", ParamType::Kind::String, "Consumer name for read_group"},
          {"count", ParamType::Kind::Integer, "Max entries to read (default: 10)"},
          {"stream", ParamType::Kind::String, "Stream name (overrides config)"}};
}
std::vector<ParamRow> stream_outputs() {
  return {{"result", ParamType::Kind::Any, "Stream entries, entry ID, or acknowledgment"}};
}

std::vector<core::ParamDef> stream_instance_inputs() {
  auto params = instance_params(stream_inputs());
  // Index 3 is the count row of stream_inputs; moving the rows there would put this default on
  // another parameter.
  params[3].default_value = Value(std::int64_t{10});  // only the instance list declares it
  return params;
}

// The words read and xread need no test of their own, since they reach the last return together
// with unknown words.
StreamOp stream_op(const ValueMap& config) {
  auto text = string_at(config, "operation");
  if (!text) return StreamOp::read;
  const std::string word = unicode_lower(*text);
  if (word == "add" || word == "xadd") return StreamOp::add;
  if (word == "create_group" || word == "xgroup_create") return StreamOp::create_group;
  if (word == "read_group" || word == "xreadgroup") return StreamOp::read_group;
  return StreamOp::read;
}

// The 10 repeats the default declared in stream_instance_inputs and must change with it. It also
// covers a count that is not an Integer; zero and negative counts go to the store as they are.
std::int64_t count_input(const ValueMap& inputs) {
  const Value* v = inputs.get("count");
  return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : 10;
}

// The operation is fixed by the configuration. Group and consumer have no configured fallback, so
// they must arrive as inputs on each run that needs them.
class RedisStreamNode final : public core::nodes::SyncParamListNode {
 public:
  RedisStreamNode(const ValueMap& config, Store store)
      : core::nodes::SyncParamListNode(stream_instance_inputs(), instance_params(stream_outputs())),
        store_(std::move(store)),
        op_(stream_op(config)),
        stream_(string_at(config, "stream")) {}
  std::string_view type_name() const override { return "RedisStreamNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    std::optional<std::string> stream = string_at(inputs, "stream");
    if (!stream) stream = stream_;
    if (!stream) return Err(NodeError::missing_input("stream"));
    switch (op_) {
      case StreamOp::add: {
        const Value* entries = inputs.get("entries");
        if (entries == nullptr) return Err(NodeError::missing_input("entries"));
        const ValueMap* fields = entries->as_object();
        if (fields == nullptr)
          return Err(NodeError::invalid_input("entries", "Object (field-value pairs)", value_debug_text(*entries)));
        // An empty object would give XADD two arguments where it demands four, so it is refused
        // here with a message about entries.
        if (fields->empty())
          return Err(NodeError::execution_failed("entries must contain at least one field-value pair"));
        // The list holds the stream, "*" for a generated id, then each name followed by its value.
        // Two fields make 2 + 2 * 2 = 6 arguments, and the total is even for any number of fields,
        // as XADD requires.
        std::vector<Value> args{Value(*stream), Value("*")};
        args.reserve(2 + 2 * fields->size());
        for (const auto& [name, value] : *fields) {
          args.emplace_back(name);
          args.push_back(value);
        }
        return run(*store_, "XADD", args);
      }
      case StreamOp::read:
        // Id 0 starts at the oldest entry and no position is kept between runs, so a second read
        // returns the same first entries again.
        return run(*store_, "XREAD",
                   {Value("COUNT"), Value(count_input(inputs)), Value("STREAMS"), Value(*stream), Value("0")});
      case StreamOp::create_group: {
        auto group = string_at(inputs, "group");
        if (!group) return Err(NodeError::missing_input("group"));
        // Position 0 lies before the first entry, so the group will also receive entries added
        // before it was created. The stream must exist already, or the store answers with an
        // error.
        return run(*store_, "XGROUP", {Value("CREATE"), Value(*stream), Value(*group), Value("0")});
      }
      case StreamOp::read_group: {
        auto group = string_at(inputs, "group");
        if (!group) return Err(NodeError::missing_input("group"));
        auto consumer = string_at(inputs, "consumer");
        if (!consumer) return Err(NodeError::missing_input("consumer"));
        // The id ">" asks for entries after the group's position, and the store moves that
        // position past what it returns, so the next run continues from there.
        return run(*store_, "XREADGROUP",
                   {Value("GROUP"), Value(*group), Value(*consumer), Value("COUNT"), Value(count_input(inputs)),
                    Value("STREAMS"), Value(*stream), Value(">")});
      }
    }
    // Every case above returns, so this line is reached only if op_ holds a value outside the
    // enumeration.
    return Err(NodeError::internal("unknown stream operation"));
  }

 private:
  Store store_;
  StreamOp op_;
  std::optional<std::string> stream_;
};

// The metadata is built once from the rows, while the callback makes a new node for each
// configuration it is given. NodeT must therefore be constructible from a ValueMap and a Store.
template <class NodeT>
std::unique_ptr<core::NodeFactory> factory(std::string_view type, std::string_view description,
                                           const std::vector<ParamRow>& inputs, const std::vector<ParamRow>& outputs,
                                           std::vector<std::string> tags, Store store) {
  return make_store_factory<InMemoryRedisStore>(
      library_metadata(type, kCategory, description, metadata_params(inputs), metadata_params(outputs),
                       std::move(tags)),
      std::move(store), [](ValueMap config, Store handle) -> core::NodeResult {
        // The node constructors skip configuration they cannot use, so this callback returns no
        // error of its own.
        return std::shared_ptr<const core::Node>(std::make_shared<NodeT>(config, std::move(handle)));
      });
}

}  // namespace

std::unique_ptr<core::NodeFactory> make_redis_command_factory(std::shared_ptr<InMemoryRedisStore> store) {
  return factory<RedisCommandNode>("RedisCommandNode", "Execute arbitrary Redis commands", command_inputs(),
                                   command_outputs(), {"redis", "command", "cache"}, std::move(store));
}

std::unique_ptr<core::NodeFactory> make_redis_pubsub_factory(std::shared_ptr<InMemoryRedisStore> store) {
  return factory<RedisPubSubNode>("RedisPubSubNode", "Publish and subscribe to Redis channels", pubsub_inputs(),
                                  pubsub_outputs(), {"redis", "pubsub", "publish", "subscribe"}, std::move(store));
}

std::unique_ptr<core::NodeFactory> make_redis_stream_factory(std::shared_ptr<InMemoryRedisStore> store) {
  return factory<RedisStreamNode>("RedisStreamNode", "Read and write Redis Streams with consumer group support",
                                  stream_inputs(), stream_outputs(), {"redis", "stream", "xadd", "xread"},
                                  std::move(store));
}

void register_redis_nodes(core::NodeRegistry& registry) {
  auto store = std::make_shared<InMemoryRedisStore>();
  register_step(registry, make_redis_command_factory(store));
  register_step(registry, make_redis_pubsub_factory(store));
  // Only the last call may move the pointer; the earlier ones copy it because store is empty
  // afterwards.
  register_step(registry, make_redis_stream_factory(std::move(store)));
}

}  // namespace quorvel::nodes::redis
