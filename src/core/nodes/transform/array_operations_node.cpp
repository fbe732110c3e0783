/*
 * Applies one named operation to an array and returns the outcome as `result`. execute_array()
 * checks the array and the operation name, moves the array out of the inputs and then compares the
 * name against one branch after another. Sorting and removing duplicates are delegated to
 * sort_values() and unique_values(). A new operation needs a branch, an entry in kOperations and,
 * if it reads further inputs, a parameter in the factory's spec.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "core/nodes/transform/array_sort_unique.hpp"
#include "core/nodes/transform/math_array_nodes.hpp"
#include "core/nodes/transform/pure_node.hpp"

namespace quorvel::core::nodes {
namespace array_operations_node_detail {

// Serves only as the expected text of the unknown-operation error; the branches in execute_array()
// decide what is accepted.
constexpr std::string_view kOperations =
    "one of: length, reverse, flatten, first, last, unique, sort, filter_null, slice";

// Opens one level only: [1, [2, [3]], []] becomes [1, 2, [3]]. The first pass counts the output
// size, here 1 + 2 + 0 = 3, so that one reservation covers it.
Array flatten(Array items) {
  Array out;
  std::size_t n = 0;
  for (const Value& v : items) n += v.as_array() ? v.as_array()->size() : 1;
  out.reserve(n);
  for (Value& v : items) {
    if (Array* inner = v.as_array()) {
      for (Value& e : *inner) out.push_back(std::move(e));
    } else {
      out.push_back(std::move(v));
    }
  }
  return out;
}

Array slice(Array items, std::int64_t start, std::optional<std::int64_t> end) {
  // Read as unsigned: a negative start is past any array, a negative end means "to the end".
  const std::uint64_t n = items.size();
  const std::uint64_t s = static_cast<std::uint64_t>(start);
  // With n = 5, an end of 9 is cut to 5; -1 wraps to 2^64 - 1 and is cut to 5 as well.
  const std::uint64_t e = end ? std::min(static_cast<std::uint64_t>(*end), n) : n;
  // Also catches a reversed range. Past this check s < e <= n, so both iterator offsets stay
  // inside the array.
  if (s >= e) return {};
  return Array(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(s)),
               std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(e)));
}

Result<ValueMap, NodeError> execute_array(ValueMap& inputs) {
  // Run for its check alone: it yields a const pointer, while the move below needs mutable access
  // and relies on this check for its dereference.
  QV_TRY(require_array(inputs, "array"));
  QV_TRY_ASSIGN(std::string_view operation, require_string(inputs, "operation"));
  // The inputs belong to this execution: take the array instead of copying it.
  Array items = std::move(*inputs.get("array")->as_array());

  if (operation == "length") return result_of(Value(static_cast<std::int64_t>(items.size())));
  if (operation == "reverse") {
    std::reverse(items.begin(), items.end());
    return result_of(std::move(items));
  }
  if (operation == "flatten") return result_of(flatten(std::move(items)));
  // An empty array gives a default-constructed Value, not an error; `last` does the same.
  if (operation == "first") return result_of(items.empty() ? Value() : std::move(items.front()));
  if (operation == "last") return result_of(items.empty() ? Value() : std::move(items.back()));
  if (operation == "unique") return result_of(unique_values(std::move(items)));
  if (operation == "sort") return result_of(sort_values(std::move(items)));
  if (operation == "filter_null") {
    // Looks at the top level only and keeps the order: [null, [null], 1] becomes [[null], 1].
    erase_if(items, [](const Value& v) { return v.is_null(); });
    return result_of(std::move(items));
  }
  if (operation == "slice") {
    // Declared optional in the spec because the other operations do not read it; a slice without
    // it fails here.
    QV_TRY_ASSIGN(std::int64_t start, require_integer(inputs, "start"));
    return result_of(slice(std::move(items), start, optional_integer(inputs, "end")));
  }
  // Names match exactly, so "Sort" ends here. The array has already been moved out of `inputs` by
  // then.
  return Err(unknown_operation(kOperations, operation));
}

}  // namespace array_operations_node_detail

std::unique_ptr<NodeFactory> make_array_operations_node_factory() {
  PureNodeSpec spec;
  spec.type_name = "ArrayOperationsNode";
  spec.description = "Array manipulation operations";
  spec.tags = {"transform", "array", "collection"};
  spec.inputs = {
      param("array", ParamType::array(ParamType::Kind::Any), true, "The array to operate on"),
      param("operation", ParamType::Kind::String, true, "The operation to perform"),
      param("start", ParamType::Kind::Integer, false, "Start index (for slice)"),
      param("end", ParamType::Kind::Integer, false, "End index (for slice, exclusive)"),
  };
  spec.outputs = {param("result", ParamType::Kind::Any, false, "Array or single value depending on operation")};
  spec.cpu_heavy = true;
  return make_pure_transform_factory(std::move(spec), &array_operations_node_detail::execute_array);
}

}  // namespace quorvel::core::nodes
