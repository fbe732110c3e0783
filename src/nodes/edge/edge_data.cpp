#include "nodes/edge/edge_data.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "core/value/json.hpp"
#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/sharded_registry.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::edge {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

struct DataEntry {
  std::string key;
  std::string hash;
  Value data;  // the JSON form: no Bytes, no non-finite floats
  std::uint64_t version = 0;
};

ShardedRegistry<DataEntry>& entries() { return process_registry<DataEntry>(); }

const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "EdgeDataNode",
      "Data synchronization, replication, and validation",
      {"data", "sync", "edge"},
      {
          {"operation", K::String, "Operation: store, retrieve, delete, sync, validate, diff, list", true},
          {"key", K::String, "Data key"},
          {"data", K::Any, "Data to store"},
          {"source_key", K::String, "Source key for sync/diff", false, false},
          {"target_key", K::String, "Target key for sync/diff", false, false},
      },
      {
          {"data", K::Any, "Retrieved data"},
          {"hash", K::String, "Data hash", false, false},
          {"version", K::Integer, "Data version", false, false},
          {"success", K::Boolean, "Operation success"},
          {"message", K::String, "Result message", false, false},
          {"valid", K::Boolean, "Validation result", false, false},
          {"keys", ParamType::array(K::String), "List of keys", false, false},
          {"diff", K::Object, "Diff result", false, false},
      }};
  return s;
}

// True when `value` holds Bytes or a non-finite float, the two kinds whose
// JSON form differs from the value itself. Walks an explicit work list, so
// deep values never overflow the stack.
bool differs_from_json_form(const Value& value) {
  std::vector<const Value*> work{&value};
  while (!work.empty()) {
    const Value* v = work.back();
    work.pop_back();
    if (v->as_bytes() != nullptr) return true;
    if (const double* d = v->as_float(); d != nullptr && !std::isfinite(*d)) return true;
    if (const core::Array* a = v->as_array()) {
      for (const Value& e : *a) work.push_back(&e);
    } else if (const ValueMap* m = v->as_object()) {
      for (const auto& entry : *m) work.push_back(&entry.second);
    }
  }
  return false;
}

// The JSON form of `value`: shared as it is when it already is one (values
// are immutable once shared), converted otherwise.
Value json_form(const Value& value) {
  return differs_from_json_form(value) ? core::json::to_document(value) : value;
}

Value version_value(std::uint64_t v) { return Value(static_cast<std::int64_t>(v)); }

// Writes the entry under `key`, one version above the one there (1 for a
// new key), reading the version and writing under one hold of the shard's
// write lock; gives the version. The replaced value is released after the
// lock is let go, since freeing a large value is not O(1).
std::uint64_t put(const std::string& key, std::string hash, Value data) {
  Value replaced;
  const std::uint64_t version = entries().write(key, [&](auto& table) {
    auto [it, fresh] = table.try_emplace(key);
    DataEntry& e = it->second;
    const std::uint64_t v = fresh ? 1 : e.version + 1;
    e.key = key;
    e.hash = std::move(hash);
    replaced = std::exchange(e.data, std::move(data));
    e.version = v;
    return v;
  });
  return version;
}

Result<ValueMap, NodeError> store(const ValueMap& in) {
  auto key = require_string_input(in, "key");
  if (!key.ok()) return Err(std::move(key).error());
  const Value* given = in.get("data");
  Value data = given != nullptr ? json_form(*given) : Value();
  std::string hash = canonical_json_hash(data);
  const std::uint64_t version = put(*key, hash, std::move(data));
  return outputs({{"key", Value(*key)},
                  {"hash", Value(std::move(hash))},
                  {"version", version_value(version)},
                  {"success", Value(true)},
                  {"message", Value("Data stored successfully")}});
}

// The entry under `key` (copied out of the read lock), or nothing.
std::optional<DataEntry> find(const std::string& key) {
  return entries().read_table(key, [&](const auto& table) -> std::optional<DataEntry> {
    auto it = table.find(key);
    if (it == table.end()) return std::nullopt;
    return it->second;
  });
}

Result<ValueMap, NodeError> retrieve(const ValueMap& in) {
  auto key = require_string_input(in, "key");
  if (!key.ok()) return Err(std::move(key).error());
  std::optional<DataEntry> e = find(*key);
  if (!e) return Err(NodeError::execution_failed("key '" + *key + "' not found"));
  return outputs({{"data", std::move(e->data)},
                  {"hash", Value(std::move(e->hash))},
                  {"version", version_value(e->version)},
                  {"success", Value(true)},
                  {"message", Value("Retrieved data for key '" + *key + "'")}});
}

Result<ValueMap, NodeError> remove(const ValueMap& in) {
  auto key = require_string_input(in, "key");
  if (!key.ok()) return Err(std::move(key).error());
  // The removed value is released after the lock is let go.
  std::optional<DataEntry> gone = entries().write(*key, [&](auto& table) -> std::optional<DataEntry> {
    auto it = table.find(*key);
    if (it == table.end()) return std::nullopt;
    DataEntry e = std::move(it->second);
    table.erase(it);
    return e;
  });
  if (!gone) return outputs({{"success", Value(false)}, {"message", Value("Key '" + *key + "' not found")}});
  return outputs({{"success", Value(true)}, {"message", Value("Deleted key '" + *key + "'")}});
}

Result<std::pair<std::string, std::string>, NodeError> key_pair(const ValueMap& in) {
  auto source = require_string_input(in, "source_key");
  if (!source.ok()) return Err(std::move(source).error());
  auto target = require_string_input(in, "target_key");
  if (!target.ok()) return Err(std::move(target).error());
  return std::pair{std::move(*source), std::move(*target)};
}

Result<ValueMap, NodeError> sync(const ValueMap& in) {
  auto keys = key_pair(in);
  if (!keys.ok()) return Err(std::move(keys).error());
  const auto& [source, target] = *keys;
  std::optional<DataEntry> src = find(source);
  if (!src) return Err(NodeError::execution_failed("source key '" + source + "' not found"));
  put(target, std::move(src->hash), std::move(src->data));
  return outputs({{"source_key", Value(source)},
                  {"target_key", Value(target)},
                  {"success", Value(true)},
                  {"message", Value("Data synchronized successfully")}});
}

Result<ValueMap, NodeError> validate(const ValueMap& in) {
  auto key = require_string_input(in, "key");
  if (!key.ok()) return Err(std::move(key).error());
  std::optional<DataEntry> e = find(*key);
  if (!e) return Err(NodeError::execution_failed("key '" + *key + "' not found"));
  std::string computed = canonical_json_hash(e->data);
  const bool valid = computed == e->hash;
  return outputs({{"valid", Value(valid)},
                  {"stored_hash", Value(std::move(e->hash))},
                  {"computed_hash", Value(std::move(computed))},
                  {"success", Value(true)},
                  {"message", Value(valid ? "Data integrity verified" : "Data integrity check FAILED")}});
}

Result<ValueMap, NodeError> diff(const ValueMap& in) {
  auto keys = key_pair(in);
  if (!keys.ok()) return Err(std::move(keys).error());
  const auto& [source, target] = *keys;
  auto head = [](const std::string& key) {
    return entries().read_table(key, [&](const auto& table) -> std::optional<std::pair<std::string, std::uint64_t>> {
      auto it = table.find(key);
      if (it == table.end()) return std::nullopt;
      return std::pair{it->second.hash, it->second.version};
    });
  };
  auto s = head(source);
  if (!s) return Err(NodeError::execution_failed("source key '" + source + "' not found"));
  auto t = head(target);
  if (!t) return Err(NodeError::execution_failed("target key '" + target + "' not found"));
  const bool identical = s->first == t->first;
  ValueMap d{{"source_key", Value(source)},
             {"target_key", Value(target)},
             {"source_hash", Value(s->first)},
             {"target_hash", Value(t->first)},
             {"source_version", version_value(s->second)},
             {"target_version", version_value(t->second)},
             {"identical", Value(identical)}};
  return outputs({{"diff", Value(std::move(d))},
                  {"identical", Value(identical)},
                  {"success", Value(true)},
                  {"message", Value(identical ? "Data entries are identical" : "Data entries differ")}});
}

Result<ValueMap, NodeError> list() {
  core::Array keys;
  entries().for_each([&](const std::string& key, const DataEntry&) { keys.push_back(Value(key)); });
  return outputs({{"keys", Value(std::move(keys))}, {"success", Value(true)}, {"message", Value("Listed all keys")}});
}

class EdgeDataNode final : public EdgeNode {
 public:
  EdgeDataNode() : EdgeNode(type_spec()) {}

  Result<ValueMap, NodeError> execute_now(ValueMap in, const core::ExecutionContext&) const override {
    auto op = choose_operation(in, {"store", "retrieve", "delete", "sync", "validate", "diff", "list"});
    if (!op.ok()) return Err(std::move(op).error());
    switch (*op) {
      case 0: return store(in);
      case 1: return retrieve(in);
      case 2: return remove(in);
      case 3: return sync(in);
      case 4: return validate(in);
      case 5: return diff(in);
      default: return list();
    }
  }
};

}  // namespace

std::string canonical_json_hash(const Value& value) {
  std::string text;
  core::json::write(text, value);
  return common::sha256_hex(text);
}

std::unique_ptr<core::NodeFactory> make_edge_data_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<EdgeDataNode>());
  });
}

}  // namespace quorvel::nodes::edge
