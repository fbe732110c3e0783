// The Python class Vorda: a VordaObject behind the borrow counter. Most
// methods borrow the object shared (the core's own lock orders them), so
// they may run while another thread serves from the same object; endpoint,
// register_websocket and register_sse borrow it exclusively
// (vorda_methods.hpp).
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "bridge/call.hpp"
#include "frame/frame.hpp"
#include "vorda/vorda_object.hpp"

namespace quorvel::python::platform {

struct VordaClass {
  using Value = std::unique_ptr<VordaObject>;
  static constexpr const char* kName = "Vorda";
  static frame::ClassSpec spec();
  // Made before a fork: what it holds belongs to the parent's threads.
  static bool leaked_when_dropped(const Value& value) noexcept { return value && value->runtime.forked_away(); }
};
using PyVorda = frame::Class<VordaClass>;

// Every wait of a Vorda for its Python caller runs on the calling thread's
// own loop (on the object's runtime where the thread cannot drive one), with
// the interpreter lock released; Ctrl-C leaves the operation to end by
// itself, as it owns what it uses.
inline bridge::Policy platform_calls(AsyncRuntime& runtime) {
  return {bridge::here(runtime), bridge::Interrupted::leave};
}

}  // namespace quorvel::python::platform
