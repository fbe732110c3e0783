// The Python classes ScopeProjection, ContextScope and MergeResult: the
// glob projections that decide which context keys a scope reads and
// writes, the tree of context scopes itself, and what a merge did.
// Each object owns one core value (tamrix/l3/scope_projection.hpp,
// context_scope.hpp). A projection never changes after construction; a
// scope changes only under the exclusive borrow (create_child, set, remove,
// merge_child_results). Core scope errors are raised as ValueError with the
// core message; a bad owner id ValueError "invalid UUID: <why>".
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "tamrix/l3/context_scope.hpp"
#include "tamrix/l3/scope_projection.hpp"

namespace quorvel::python {

struct ScopeProjectionClass {
  using Value = tamrix::l3::ScopeProjection;
  static constexpr const char* kName = "ScopeProjection";
  static frame::ClassSpec spec();
};
using PyScopeProjection = frame::Class<ScopeProjectionClass>;

struct ContextScopeClass {
  using Value = tamrix::l3::ContextScope;
  static constexpr const char* kName = "ContextScope";
  static frame::ClassSpec spec();
};
using PyContextScope = frame::Class<ContextScopeClass>;

struct MergeResultClass {
  using Value = tamrix::l3::MergeResult;
  static constexpr const char* kName = "MergeResult";
  static frame::ClassSpec spec();
};
using PyMergeResult = frame::Class<MergeResultClass>;

}  // namespace quorvel::python
