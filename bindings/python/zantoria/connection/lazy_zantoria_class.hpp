// LazyZantoria: a database URL that connects on the first get()
// (zantoria/lazy/lazy_zantoria.hpp), on the database runtime. One connection
// attempt runs at a time; concurrent callers wait with the interpreter lock
// released and share the one database object once an attempt succeeds. A
// failed attempt is forgotten: the next get() tries afresh.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "zantoria/lazy/lazy_zantoria.hpp"

namespace quorvel::python::zantoria_area {

// The runtime's handle owns nothing: the database object, once connected,
// stops its tasks there as it goes.
struct LazyZantoriaState {
  GuardedRuntime runtime;
  std::shared_ptr<::quorvel::zantoria::LazyZantoria> inner;
};

struct LazyZantoriaClass : LeakedAfterFork {
  using Value = LazyZantoriaState;
  static constexpr const char* kName = "LazyZantoria";
  static frame::ClassSpec spec();
};
using PyLazyZantoria = frame::Class<LazyZantoriaClass>;

}  // namespace quorvel::python::zantoria_area
