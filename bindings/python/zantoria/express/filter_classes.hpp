// The Python class FilterCondition: one predicate of a query's WHERE clause
// (column, canonical operator, operand values), immutable once built.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "zantoria/express/filter.hpp"

namespace quorvel::python {

struct FilterConditionClass {
  using Value = ::quorvel::zantoria::express::FilterCondition;
  static constexpr const char* kName = "FilterCondition";
  static frame::ClassSpec spec();
};
using PyFilterCondition = frame::Class<FilterConditionClass>;

// The canonical operator name the `operator` getter shows: "eq", "gte",
// "in", "is_null", ...
std::string_view filter_operator_text(::quorvel::zantoria::express::FilterOperator op) noexcept;

// The values in the value debug notation: `[Integer(18), String("x")]`.
std::string value_list_notation(const std::vector<core::Value>& values);

}  // namespace quorvel::python
