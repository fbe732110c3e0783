/*
 * Wraps a plain compute function as a node and offers typed lookups on a ValueMap. The lookups
 * come in two forms: the `_input` ones return a pointer that may be null, and the `_or` ones
 * replace null with the caller's fallback.
 */
#include "nodes/support/param_table.hpp"

#include <string>
#include <utility>

#include "core/nodes/node_support.hpp"

namespace quorvel::nodes {

namespace {

using core::NodeError;
using core::ParamDef;
using core::Value;
using core::ValueMap;

// Adapts a PureCompute to the node interface. The function receives only the input map, not the
// execution context, and its result or error is returned unchanged.
class PureNode final : public core::nodes::SyncParamListNode {
 public:
  PureNode(std::string_view type_name, std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
           PureCompute compute, bool cpu_heavy)
      : core::nodes::SyncParamListNode(std::move(inputs), std::move(outputs)),
        type_name_(type_name),
        compute_(compute),
        cpu_heavy_(cpu_heavy) {}

  std::string_view type_name() const override { return type_name_; }
  bool cpu_heavy() const noexcept override { return cpu_heavy_; }

  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    return compute_(inputs);
  }

 private:
  // An owned copy, because type_name() returns a view into it that must outlast the string passed
  // to the constructor.
  std::string type_name_;
  PureCompute compute_;
  bool cpu_heavy_;
};

}  // namespace

// The inputs are not checked against `inputs` in execute_now, so `compute` should handle absent or
// wrongly typed values itself, for instance with the lookups below.
std::shared_ptr<const core::Node> make_pure_node(std::string_view type_name, std::vector<ParamDef> inputs,
                                                 std::vector<ParamDef> outputs, PureCompute compute,
                                                 bool cpu_heavy) {
  return std::make_shared<PureNode>(type_name, std::move(inputs), std::move(outputs), compute, cpu_heavy);
}

// Null means either no such key or a value of another kind; a caller that must tell them apart has
// to look at the map itself. The pointer is borrowed, so don't use it after `m` is changed or
// gone.
const core::SharedText* string_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_string() : nullptr;
}

const core::Array* array_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_array() : nullptr;
}

const ValueMap* object_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_object() : nullptr;
}

const std::int64_t* integer_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_integer() : nullptr;
}

const double* float_input(const ValueMap& m, std::string_view key) noexcept {
  const Value* v = m.get(key);
  return v != nullptr ? v->as_float() : nullptr;
}

// The test is on the pointer, not the number, so a stored 0 is returned as 0 and not replaced by
// the fallback.
std::int64_t integer_or(const core::ValueMap& m, std::string_view key, std::int64_t fallback) noexcept {
  const std::int64_t* i = integer_input(m, key);
  return i != nullptr ? *i : fallback;
}

double float_or(const core::ValueMap& m, std::string_view key, double fallback) noexcept {
  const double* d = float_input(m, key);
  return d != nullptr ? *d : fallback;
}

bool bool_or(const core::ValueMap& m, std::string_view key, bool fallback) noexcept {
  const core::Value* v = m.get(key);
  // Checks for presence first, then reads the value, so a stored false wins over a fallback of
  // true.
  return v != nullptr && v->as_bool() != nullptr ? *v->as_bool() : fallback;
}

}  // namespace quorvel::nodes
