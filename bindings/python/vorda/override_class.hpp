// Dependency overrides of a Vorda: the map's setters and the context
// manager _VordaOverride that installs one replacement for a with-block.
//
//   with v.override(real, fake):   # fake answers for id(real) inside
//       ...                        # whatever id(real) held before is back after
//
// __enter__ installs the replacement and keeps what it displaced; a second
// __enter__ of one manager is RuntimeError "vorda.override(...) context
// manager already entered; construct a fresh override() per with-block."
// with the map untouched. __exit__(exc_type=None, exc_value=None,
// traceback=None) puts the displaced value back, or removes the entry when
// there was none (also for a manager never entered), and returns False so
// the block's exception propagates; it never fails. Each change logs DEBUG
// (target _quorvel::vorda, field dep_key, the identity):
// "vorda.dependency_overrides.set", "vorda.dependency_overrides.unset"
// (also `removed`), "vorda.override.enter", "vorda.override.exit".
//
// Thread safety: the map and each slot of a manager have their own lock,
// held only to swap references; replacements are released after it.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "frame/frame.hpp"
#include "vorda/vorda_object.hpp"

namespace quorvel::python::platform {

// The key of a dependable: its identity, as id() gives it.
inline std::uint64_t dependency_key(PyObject* real) noexcept {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(real));
}

void set_dependency_override(DependencyOverrides& map, PyObject* real, PyObject* fake);
// True when an entry was removed.
bool clear_dependency_override(DependencyOverrides& map, std::uint64_t key);
// Removes every entry (the map keeps its buckets); gives how many there were.
std::size_t clear_dependency_overrides(DependencyOverrides& map);

struct OverrideState {
  std::shared_ptr<DependencyOverrides> map;
  frame::SharedRef real;  // its identity is the key
  std::uint64_t key = 0;
  std::mutex mu;
  frame::SharedRef replacement;  // emptied by __enter__
  frame::SharedRef prior;        // emptied by __exit__
};

struct VordaOverrideClass {
  using Value = std::unique_ptr<OverrideState>;
  static constexpr const char* kName = "_VordaOverride";
  static frame::ClassSpec spec();
};
using PyVordaOverride = frame::Class<VordaOverrideClass>;

}  // namespace quorvel::python::platform
