/*
 * Runs one named operation on numbers and returns a single result. The name is looked up in a
 * table whose entry also says which inputs to read: two operands, one, or an array. The operands
 * are converted to double, the operation works on doubles, and the outcome is turned back into an
 * Integer where it is integral and in range. A missing or wrongly typed input, an unknown name, a
 * zero divisor and an empty array for average, min or max end in an error instead of a result.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "core/nodes/transform/math_array_nodes.hpp"
#include "core/nodes/transform/pure_node.hpp"

namespace quorvel::core::nodes {
namespace math_operations_node_detail {

// Shown only in the error for an unknown operation. Lookup goes through kTable, so a name added to
// one must be added to the other by hand.
constexpr std::string_view kOperations =
    "one of: add, subtract, multiply, divide, modulo, power, abs, ceil, floor, round, negate, sum, average, "
    "min, max, count";

enum class Op { Add, Subtract, Multiply, Divide, Modulo, Power, Abs, Ceil, Floor, Round, Negate, Sum, Average, Min, Max, Count };
// Decides which inputs execute_math reads. Inputs outside the chosen shape are not looked at, so a
// stray `array` next to `add` is harmless.
enum class Operands { Two, One, Array };

struct OpEntry {
  std::string_view name;
  Op op;
  Operands operands;
};

// A new row also needs its own case in execute_math. The inner switches end in a default that
// stands for power, negate or max, so an operation without a case would silently compute one of
// those.
constexpr OpEntry kTable[] = {
    {"add", Op::Add, Operands::Two},           {"subtract", Op::Subtract, Operands::Two},
    {"multiply", Op::Multiply, Operands::Two}, {"divide", Op::Divide, Operands::Two},
    {"modulo", Op::Modulo, Operands::Two},     {"power", Op::Power, Operands::Two},
    {"abs", Op::Abs, Operands::One},           {"ceil", Op::Ceil, Operands::One},
    {"floor", Op::Floor, Operands::One},       {"round", Op::Round, Operands::One},
    {"negate", Op::Negate, Operands::One},     {"sum", Op::Sum, Operands::Array},
    {"average", Op::Average, Operands::Array}, {"min", Op::Min, Operands::Array},
    {"max", Op::Max, Operands::Array},         {"count", Op::Count, Operands::Array},
};

// Integers beyond 2^53 lose their low digits here; everything computes in double.
std::optional<double> as_number(const Value& v) noexcept {
  if (const std::int64_t* i = v.as_integer()) return static_cast<double>(*i);
  // Tried second, so an Integer has already been converted. A value of any other kind falls
  // through to nullopt, which the callers turn into a type error.
  if (const double* d = v.as_float()) return *d;
  return std::nullopt;
}

Result<double, NodeError> read_number(const ValueMap& inputs, std::string_view name) {
  QV_TRY_ASSIGN(const Value* v, require_input(inputs, name));
  std::optional<double> d = as_number(*v);
  if (!d) return Err(invalid_type(name, "number", *v));
  return *d;
}

// Converts the whole array before anything is computed. The first element that is not a number
// stops the read, and the error names its position, such as array[2] for the third one.
Result<std::vector<double>, NodeError> read_numbers(const ValueMap& inputs) {
  QV_TRY_ASSIGN(const Array* array, require_array(inputs, "array"));
  std::vector<double> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    std::optional<double> d = as_number((*array)[i]);
    if (!d) return Err(invalid_type("array[" + std::to_string(i) + "]", "number", (*array)[i]));
    out.push_back(*d);
  }
  return out;
}

// Integral results within ±2^63 become Integers (saturating, so 2^63 gives
// INT64_MAX and -0.0 gives 0); fractions, non-finite and larger values stay Floats.
Value number_value(double r) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // With 6 / 2 the result 3.0 has no fraction and becomes Integer 3, while 7 / 2 gives 3.5 and
  // stays a Float. A result such as 1e300 is integral but too large, so it stays a Float too.
  if (std::isfinite(r) && r - std::trunc(r) == 0.0 && std::fabs(r) <= kTwo63) {
    return Value(saturating_to_int64(r));
  }
  return Value(r);
}

NodeError empty_array(std::string_view what) {
  return NodeError::execution_failed("cannot compute " + std::string(what) + " of empty array");
}

Result<ValueMap, NodeError> execute_math(ValueMap& inputs) {
  QV_TRY_ASSIGN(std::string_view operation, require_string(inputs, "operation"));
  const OpEntry* entry = nullptr;
  for (const OpEntry& e : kTable) {
    // Names in the table are distinct, so at most one row matches and the missing break changes
    // nothing.
    if (e.name == operation) entry = &e;
  }
  if (entry == nullptr) return Err(unknown_operation(kOperations, operation));

  double r = 0.0;
  switch (entry->operands) {
    case Operands::Two: {
      QV_TRY_ASSIGN(double a, read_number(inputs, "a"));
      QV_TRY_ASSIGN(double b, read_number(inputs, "b"));
      switch (entry->op) {
        case Op::Add: r = a + b; break;
        case Op::Subtract: r = a - b; break;
        case Op::Multiply: r = a * b; break;
        case Op::Divide:
        case Op::Modulo:
          // -0.0 == 0.0 holds; a NaN divisor is not zero.
          if (b == 0.0) return Err(NodeError::execution_failed("division by zero"));
          // fmod takes the sign of the dividend, so -7 modulo 3 gives -1, not 2.
          r = entry->op == Op::Divide ? a / b : std::fmod(a, b);
          break;
        default: r = std::pow(a, b); break;
      }
      break;
    }
    case Operands::One: {
      QV_TRY_ASSIGN(double a, read_number(inputs, "a"));
      switch (entry->op) {
        case Op::Abs: r = std::fabs(a); break;
        case Op::Ceil: r = std::ceil(a); break;
        case Op::Floor: r = std::floor(a); break;
        // So 2.5 gives 3 and -2.5 gives -3.
        case Op::Round: r = std::round(a); break;  // halves away from zero
        default: r = -a; break;
      }
      break;
    }
    case Operands::Array: {
      QV_TRY_ASSIGN(std::vector<double> xs, read_numbers(inputs));
      switch (entry->op) {
        // Returns directly, past number_value, since the size is already an integer. The elements
        // were still read as numbers, so counting an array that holds a string fails.
        case Op::Count: return result_of(Value(static_cast<std::int64_t>(xs.size())));
        case Op::Sum:
        case Op::Average: {
          // Only average rejects an empty array, as it would divide by zero. An empty sum keeps
          // its start value and comes out as Integer 0.
          if (entry->op == Op::Average && xs.empty()) return Err(empty_array("average"));
          // -0.0 is the additive identity, so the sum of [-0.0] stays -0.0.
          r = -0.0;
          for (double x : xs) r += x;
          if (entry->op == Op::Average) r /= static_cast<double>(xs.size());
          break;
        }
        case Op::Min:
          if (xs.empty()) return Err(empty_array("min"));
          // Starting from infinity lets the first finite element replace it without a special case
          // for index 0. The max branch mirrors this with negative infinity.
          r = std::numeric_limits<double>::infinity();
          for (double x : xs) {
            if (x < r) r = x;  // NaN never compares less: passed over
          }
          break;
        default:
          if (xs.empty()) return Err(empty_array("max"));
          r = -std::numeric_limits<double>::infinity();
          for (double x : xs) {
            if (x > r) r = x;
          }
          break;
      }
      break;
    }
  }
  return result_of(number_value(r));
}

}  // namespace math_operations_node_detail

std::unique_ptr<NodeFactory> make_math_operations_node_factory() {
  PureNodeSpec spec;
  spec.type_name = "MathOperationsNode";
  spec.description = "Arithmetic and statistical operations";
  spec.tags = {"transform", "math", "arithmetic"};
  spec.inputs = {
      param("operation", ParamType::Kind::String, true, "The operation to perform"),
      param("a", ParamType::Kind::Any, false, "First operand"),
      param("b", ParamType::Kind::Any, false, "Second operand"),
      param("array", ParamType::array(ParamType::Kind::Any), false, "Array of numbers"),
  };
  spec.outputs = {param("result", ParamType::Kind::Any, false, "The result")};
  return make_pure_transform_factory(std::move(spec), &math_operations_node_detail::execute_math);
}

}  // namespace quorvel::core::nodes
