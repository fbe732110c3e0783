/*
 * Reads a transaction node's inputs and configuration by name, giving an empty optional or a
 * default where a value is absent or of the wrong kind. JSON-bound values first pass through
 * json_form, which returns the input itself when everything in it has a JSON form and otherwise
 * rebuilds it with nulls in place of the rest. The remaining helpers supply an action's type, the
 * clock in seconds and the timeout.
 */
#include "nodes/transaction/binding.hpp"

#include <chrono>
#include <cmath>

namespace quorvel::nodes::transaction {

using core::Value;
using core::ValueMap;

std::optional<std::string> bound_string(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  return std::string(v->as_string()->view());
}

std::optional<std::int64_t> bound_integer(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_integer() == nullptr) return std::nullopt;
  return *v->as_integer();
}

namespace {

// The JSON form of a value, built on an explicit work list so a deeply
// nested input cannot overflow the stack.
Value json_form(const Value& root) {
  bool clean = true;
  // Holds pointers into `root`, which stays unchanged during the scan. The visiting order does not
  // matter, since a single Bytes, NaN or infinite value settles the answer.
  std::vector<const Value*> todo{&root};
  while (!todo.empty() && clean) {
    const Value* v = todo.back();
    todo.pop_back();
    if (v->kind() == core::ValueKind::Bytes) clean = false;
    if (const double* d = v->as_float(); d != nullptr && !std::isfinite(*d)) clean = false;
    if (const auto* a = v->as_array()) {
      for (const Value& e : *a) todo.push_back(&e);
    } else if (const auto* m = v->as_object()) {
      for (const auto& [k, e] : *m) todo.push_back(&e);
    }
  }
  if (clean) return root;  // shared, O(1)
  // Rare: rebuild with the values that have no JSON form replaced by null.
  struct Rebuild {
    static Value run(const Value& v, int depth) {
      if (v.kind() == core::ValueKind::Bytes) return Value();
      if (const double* d = v.as_float(); d != nullptr && !std::isfinite(*d)) return Value();
      // Bounds the recursion: the root has depth 0, so whatever sits at depth 257 becomes null in
      // a rebuilt value.
      if (depth > 256) return Value();
      if (const auto* a = v.as_array()) {
        core::Array out;
        for (const Value& e : *a) out.push_back(run(e, depth + 1));
        return Value(std::move(out));
      }
      if (const auto* m = v.as_object()) {
        ValueMap out;
        for (const auto& [k, e] : *m) out.insert(k, run(e, depth + 1));
        return Value(std::move(out));
      }
      return v;
    }
  };
  return Rebuild::run(root, 0);
}

}  // namespace

std::optional<Value> bound_json(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  // An absent input gives no value, whereas an input that is present but Null gives a null value.
  if (v == nullptr) return std::nullopt;
  return json_form(*v);
}

std::optional<std::vector<Value>> bound_list(const ValueMap& inputs, std::string_view name) {
  const Value* v = inputs.get(name);
  if (v == nullptr || v->as_array() == nullptr) return std::nullopt;
  std::vector<Value> out;
  out.reserve(v->as_array()->size());
  // Each element is converted on its own, so one holding Bytes is rebuilt while the others stay
  // shared, and depth is counted from the element.
  for (const Value& e : *v->as_array()) out.push_back(json_form(e));
  return out;
}

std::string action_type(const Value& descriptor) {
  if (const auto* m = descriptor.as_object()) {
    if (const Value* t = m->get("type"); t != nullptr && t->as_string() != nullptr) {
      return std::string(t->as_string()->view());
    }
  }
  // Reached for a descriptor that is no object, or whose "type" is missing or not a string; an
  // empty string is returned as it is.
  return "custom";
}

Value empty_object() { return Value(ValueMap()); }

std::uint64_t unix_now(const core::ExecutionContext& ctx) {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(ctx.clock().system_now().time_since_epoch()).count();
  // A clock before 1970 gives 0; cast directly, -1 would become 18446744073709551615.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// Only an Integer counts, so a Float 30.0 gives the fallback; zero and negative integers pass
// through unchanged.
std::int64_t configured_timeout(const ValueMap& config, std::int64_t fallback) {
  return bound_integer(config, "timeout_seconds").value_or(fallback);
}

}  // namespace quorvel::nodes::transaction
