// The Python classes AggregateOp (one aggregate function, made only by its
// five static methods) and AggregateSpec (an operation over a field under
// an optional alias), both immutable; what the express aggregate methods
// take.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "zantoria/express/aggregate_statements.hpp"

namespace quorvel::python {

struct AggregateOpClass {
  using Value = ::quorvel::zantoria::express::AggregateOp;
  static constexpr const char* kName = "AggregateOp";
  static frame::ClassSpec spec();
};
using PyAggregateOp = frame::Class<AggregateOpClass>;

struct AggregateSpecClass {
  using Value = ::quorvel::zantoria::express::AggregateSpec;
  static constexpr const char* kName = "AggregateSpec";
  static frame::ClassSpec spec();
};
using PyAggregateSpec = frame::Class<AggregateSpecClass>;

}  // namespace quorvel::python
