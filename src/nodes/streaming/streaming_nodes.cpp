/*
 * Cuts, reduces and reshapes in-memory arrays through three node types and the factories that make
 * them. The producer and transform factories read their config once per node created, skip
 * unusable entries and hand the settings to the constructor; execute_now then checks the run's
 * inputs and returns a fresh ValueMap or a NodeError. Each type's parameter rows come from one
 * function, used for both the registration record and the instance, so the two agree.
 */
#include "nodes/streaming/streaming_nodes.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/nodes/node_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/sort_orders.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::streaming {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kCategory = "streaming";

// Null when the key is absent and also when its value is not an array, so callers answer both
// cases with missing_input. The pointer is borrowed: use it only while `inputs` lives.
const core::Array* array_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  return v == nullptr ? nullptr : v->as_array();
}

const core::SharedText* string_input(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  return v == nullptr ? nullptr : v->as_string();
}

// ---- producer

std::vector<ParamRow> producer_inputs() {
  return {{"data", ParamType::Kind::Array, "Array of values to produce", true},
          {"batch_size", ParamType::Kind::Integer, "Items per batch (overrides config default)"}};
}
std::vector<ParamRow> producer_outputs() {
  return {{"items", ParamType::Kind::Array, "Batched output items"},
          {"total_count", ParamType::Kind::Integer, "Total number of input items"},
          {"batch_count", ParamType::Kind::Integer, "Number of batches produced"}};
}

// Slices the array front to back into runs of the batch size, the last one possibly shorter. With
// a size of 1 the items come out unwrapped, as a plain copy of the input rather than arrays of
// one.
class StreamProducerNode final : public core::nodes::SyncParamListNode {
 public:
  explicit StreamProducerNode(std::int64_t batch_size)
      : core::nodes::SyncParamListNode(instance_params(producer_inputs()), instance_params(producer_outputs())),
        batch_size_(batch_size) {}
  std::string_view type_name() const override { return "StreamProducerNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::Array* data = array_input(inputs, "data");
    if (data == nullptr) return Err(NodeError::missing_input("data"));
    std::int64_t size = batch_size_;
    // An input batch_size wins over the configured one, but only if it is an Integer; any other
    // kind is ignored without an error.
    if (const Value* v = inputs.get("batch_size"); v != nullptr && v->as_integer() != nullptr) size = *v->as_integer();
    // Checked here because either source can supply zero or a negative; it also keeps `per` from
    // being zero in the division below.
    if (size <= 0) return Err(NodeError::invalid_input("batch_size", "positive integer", std::to_string(size)));
    const std::size_t n = data->size();
    core::Array items;
    std::size_t batches = n;
    if (size == 1 || n == 0) {
      items = *data;
    } else {
      const auto per = static_cast<std::size_t>(size);
      // Rounds up: 10 items at 4 per batch give (10 + 3) / 4 = 3 batches, [0,4), [4,8) and [8,10).
      batches = (n + per - 1) / per;
      items.reserve(batches);
      for (std::size_t at = 0; at < n; at += per) {
        const std::size_t end = at + std::min(per, n - at);
        items.push_back(Value(core::Array(data->begin() + at, data->begin() + end)));
      }
    }
    ValueMap out;
    out.insert("items", Value(std::move(items)));
    out.insert("total_count", Value(static_cast<std::int64_t>(n)));
    out.insert("batch_count", Value(static_cast<std::int64_t>(batches)));
    return out;
  }

 private:
  std::int64_t batch_size_;
};

// ---- consumer

std::vector<ParamRow> consumer_inputs() {
  return {{"items", ParamType::Kind::Array, "Array of values to consume", true},
          {"operation", ParamType::Kind::String, "Aggregation operation: collect, count, first, last, sum, flatten",
           true}};
}
std::vector<ParamRow> consumer_outputs() { return {{"result", ParamType::Kind::Any, "Aggregated result"}}; }

// Reduces the whole array to a single value, choosing the operation by exact, case-sensitive name.
// Empty input is no error: count and sum give 0, first and last a default Value, collect and
// flatten an empty array.
class StreamConsumerNode final : public core::nodes::SyncParamListNode {
 public:
  StreamConsumerNode()
      : core::nodes::SyncParamListNode(instance_params(consumer_inputs()), instance_params(consumer_outputs())) {}
  std::string_view type_name() const override { return "StreamConsumerNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::Array* items = array_input(inputs, "items");
    if (items == nullptr) return Err(NodeError::missing_input("items"));
    const core::SharedText* op_text = string_input(inputs, "operation");
    if (op_text == nullptr) return Err(NodeError::missing_input("operation"));
    const std::string_view op = op_text->view();
    Value result;
    if (op == "collect") {
      result = Value(*items);
    } else if (op == "count") {
      result = Value(static_cast<std::int64_t>(items->size()));
    } else if (op == "first") {
      result = items->empty() ? Value() : items->front();
    } else if (op == "last") {
      result = items->empty() ? Value() : items->back();
    } else if (op == "sum") {
      // Unsigned because signed overflow is undefined in C++; the cast back to int64_t waits until
      // the loop is done.
      std::uint64_t whole = 0;  // wraps as two's complement
      // Floats add up apart from integers, so an all-integer sum never passes through double. For
      // 1, 2 and 0.5, `whole` is 3 and `fraction` 0.5, giving the Float 3.5.
      double fraction = 0.0;
      bool saw_float = false;
      for (std::size_t i = 0; i < items->size(); ++i) {
        const Value& v = (*items)[i];
        if (const auto* n = v.as_integer()) {
          whole += static_cast<std::uint64_t>(*n);
        } else if (const auto* f = v.as_float()) {
          fraction += *f;
          saw_float = true;
        } else {
          return Err(NodeError::invalid_input("items[" + std::to_string(i) + "]", "numeric (Integer or Float)",
                                              value_debug_text(v)));
        }
      }
      const auto total = static_cast<std::int64_t>(whole);
      result = saw_float ? Value(static_cast<double>(total) + fraction) : Value(total);
    } else if (op == "flatten") {
      // Opens one level only: [1, [2, [3]]] becomes [1, 2, [3]]. An empty inner array adds
      // nothing.
      std::vector<Value> flat;
      flat.reserve(items->size());
      for (const Value& v : *items) {
        if (const auto* inner = v.as_array()) {
          flat.insert(flat.end(), inner->begin(), inner->end());
        } else {
          flat.push_back(v);
        }
      }
      result = Value(core::Array(std::move(flat)));
    } else {
      return Err(NodeError::invalid_input("operation", "one of: collect, count, first, last, sum, flatten",
                                          std::string(op)));
    }
    return core::nodes::result_of(std::move(result));
  }
};

// ---- transform

std::vector<ParamRow> transform_inputs() {
  return {{"items", ParamType::Kind::Array, "Array of values to transform", true},
          {"operation", ParamType::Kind::String, "Transform operation", true}};
}
std::vector<ParamRow> transform_outputs() { return {{"items", ParamType::Kind::Array, "Transformed items"}}; }

// Settings fixed when the node is made. An empty optional means the config had no usable entry;
// that becomes an error only when an operation that needs it runs.
struct TransformConfig {
  std::optional<std::uint64_t> count;
  std::optional<Value> value;
  std::optional<std::string> field;
  std::optional<std::string> expression;
  bool ascending = true;
};

// Sorts an array of numbers without NaN by their double keys: there the
// order is a strict weak one, so any stable sort gives exactly the library
// sort's result, and comparing plain keys is several times cheaper than
// comparing Values. False, with `out` untouched, for any other array.
bool sort_numbers(const core::Array& items, bool ascending, std::vector<Value>& out) {
  std::vector<std::pair<double, std::uint32_t>> keys;
  // Positions are stored as uint32_t below, so a longer array is left to the general sort.
  if (items.size() > UINT32_MAX) return false;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    double key = 0;
    if (const auto* n = items[i].as_integer()) {
      key = static_cast<double>(*n);
    } else if (const auto* f = items[i].as_float(); f != nullptr && !std::isnan(*f)) {
      key = *f;
    } else {
      // A NaN would break the strict weak order stable_sort requires. One NaN or one non-number
      // sends the whole array to the caller's fallback.
      return false;
    }
    keys.emplace_back(key, static_cast<std::uint32_t>(i));
  }
  if (ascending) {
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  } else {
    // Swaps the comparison instead of reversing an ascending result, so ties keep input order: 1a,
    // 2b, 1c gives 2b, 1a, 1c, where a reversal would give 2b, 1c, 1a.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  }
  // `out` is first touched here, after every item has passed, so the false returns above leave it
  // alone.
  out.reserve(items.size());
  for (const auto& k : keys) out.push_back(items[k.second]);
  return true;
}

NodeError no_field() { return NodeError::invalid_input("field", "field name in config", "none"); }

// Runs one operation over the items and returns a new array. The operation comes with the run's
// inputs but its settings from the config, so one node can serve several operations with the same
// settings.
class StreamTransformNode final : public core::nodes::SyncParamListNode {
 public:
  explicit StreamTransformNode(TransformConfig config)
      : core::nodes::SyncParamListNode(instance_params(transform_inputs()), instance_params(transform_outputs())),
        config_(std::move(config)) {}
  std::string_view type_name() const override { return "StreamTransformNode"; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const core::Array* items = array_input(inputs, "items");
    if (items == nullptr) return Err(NodeError::missing_input("items"));
    const core::SharedText* op_text = string_input(inputs, "operation");
    if (op_text == nullptr) return Err(NodeError::missing_input("operation"));
    const std::string_view op = op_text->view();
    std::vector<Value> out;
    if (op == "map_field") {
      // `field` wins over `expression`, whose text is used as a plain key and not evaluated.
      const std::optional<std::string>& field = config_.field ? config_.field : config_.expression;
      if (!field) return Err(no_field());
      out.reserve(items->size());
      for (const Value& v : *items) {
        // Keeps one output per input: an item that is not an object, or lacks the key, yields a
        // default Value instead of being dropped.
        const Value* entry = v.as_object() != nullptr ? v.as_object()->get(*field) : nullptr;
        out.push_back(entry != nullptr ? *entry : Value());
      }
    } else if (op == "filter_field") {
      if (!config_.field) return Err(no_field());
      if (!config_.value) return Err(NodeError::invalid_input("value", "filter value in config", "none"));
      const Value null;
      for (const Value& v : *items) {
        const Value* entry = v.as_object() != nullptr ? v.as_object()->get(*config_.field) : nullptr;
        // A missing field compares as a default Value, so a config value equal to that also keeps
        // non-objects and items without the field.
        if ((entry != nullptr ? *entry : null) == *config_.value) out.push_back(v);
      }
    } else if (op == "take" || op == "skip") {
      if (!config_.count) return Err(NodeError::invalid_input("count", "count in config", "none"));
      // Clamped so the iterator arithmetic stays in range: count 5 on 3 items gives n = 3, so take
      // returns all and skip none.
      const std::size_t n = *config_.count < items->size() ? static_cast<std::size_t>(*config_.count) : items->size();
      if (op == "take") {
        out.assign(items->begin(), items->begin() + n);
      } else {
        out.assign(items->begin() + n, items->end());
      }
    } else if (op == "reverse") {
      out.assign(items->rbegin(), items->rend());
    } else if (op == "unique") {
      std::unordered_set<std::string> seen;
      for (const Value& v : *items) {
        // Items count as duplicates when value_debug_text renders them the same. insert reports
        // true only for a new text, so the first of each group stays, in input order.
        if (seen.insert(value_debug_text(v)).second) out.push_back(v);
      }
    } else if (op == "sort") {
      const bool ascending = config_.ascending;
      // With a field, items are compared by that entry, so the numeric shortcut is tried only
      // without one.
      if (config_.field) {
        out.assign(items->begin(), items->end());
        const std::string& field = *config_.field;
        stable_sort_by(out, [&](const Value& a, const Value& b) { return field_sort_order(field, ascending, a, b); });
      } else if (!sort_numbers(*items, ascending, out)) {
        out.assign(items->begin(), items->end());
        stable_sort_by(out, [&](const Value& a, const Value& b) { return value_sort_order(ascending, a, b); });
      }
    } else {
      return Err(NodeError::invalid_input("operation", "one of: map_field, filter_field, take, skip, reverse, unique, sort",
                                          std::string(op)));
    }
    ValueMap result;
    result.insert("items", Value(core::Array(std::move(out))));
    return result;
  }

 private:
  TransformConfig config_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_stream_producer_factory() {
  return make_library_factory(
      library_metadata("StreamProducerNode", kCategory, "Produce batched output from an input array",
                       metadata_params(producer_inputs()), metadata_params(producer_outputs()),
                       {"streaming", "producer", "batch"}),
      [](ValueMap config) -> core::NodeResult {
        // Defaults to unbatched output. The range is not checked here: execute_now refuses a size
        // below 1 unless the run supplies its own.
        std::int64_t size = 1;
        if (const Value* v = config.get("batch_size"); v != nullptr && v->as_integer() != nullptr) size = *v->as_integer();
        return std::shared_ptr<const core::Node>(std::make_shared<StreamProducerNode>(size));
      });
}

std::unique_ptr<core::NodeFactory> make_stream_consumer_factory() {
  return make_library_factory(
      library_metadata("StreamConsumerNode", kCategory, "Consume a stream of items with aggregation operations",
                       metadata_params(consumer_inputs()), metadata_params(consumer_outputs()),
                       {"streaming", "consumer", "aggregate"}),
      [](ValueMap) -> core::NodeResult {
        return std::shared_ptr<const core::Node>(std::make_shared<StreamConsumerNode>());
      });
}

std::unique_ptr<core::NodeFactory> make_stream_transform_factory() {
  return make_library_factory(
      library_metadata("StreamTransformNode", kCategory,
                       "Transform stream items with map, filter, and reordering operations",
                       metadata_params(transform_inputs()), metadata_params(transform_outputs()),
                       {"streaming", "transform", "filter", "map"}),
      [](ValueMap config) -> core::NodeResult {
        TransformConfig c;
        // A negative or non-integer count leaves the optional empty: creation succeeds, and take
        // or skip fails later with the `count` error. The sign test also keeps the cast from
        // turning -1 into a huge count.
        if (const Value* v = config.get("count"); v != nullptr && v->as_integer() != nullptr && *v->as_integer() >= 0) {
          c.count = static_cast<std::uint64_t>(*v->as_integer());
        }
        if (const Value* v = config.get("value")) c.value = *v;
        if (const Value* v = config.get("field"); v != nullptr && v->as_string() != nullptr) {
          c.field = v->as_string()->str();
        }
        if (const Value* v = config.get("expression"); v != nullptr && v->as_string() != nullptr) {
          c.expression = v->as_string()->str();
        }
        if (const Value* v = config.get("ascending"); v != nullptr && v->as_bool() != nullptr) c.ascending = *v->as_bool();
        return std::shared_ptr<const core::Node>(std::make_shared<StreamTransformNode>(std::move(c)));
      });
}

// The steps are independent: if one type name is already taken, register_step drops that refusal
// and the others still register.
void register_streaming_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_stream_producer_factory());
  register_step(registry, make_stream_consumer_factory());
  register_step(registry, make_stream_transform_factory());
}

}  // namespace quorvel::nodes::streaming
