// MiddlewareConfig: the platform's middleware stack as a Python value
// (body limit, rate limit, CORS, the enterprise layers, the fixed security
// headers, logging), built empty, from a preset name, or step by step.
//
// Each builder method (with_*, enable_*) takes the exclusive borrow
// ("Already borrowed" while another call holds the object), changes the
// object, then returns a new object over a deep copy, so a chain acts on
// the copy the call before returned. A refused call changes nothing: its
// ValueError carries the platform's text ("origin: ...", "rate_limit: ...",
// "body_limit: ..."). Getters and repr borrow shared ("Already mutably
// borrowed" meanwhile). Every consumer (Vorda.set_middleware,
// Vorda.add_middleware, VordaEngineBuilder.middleware) copies the record.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "vorda/middleware/config/middleware_config.hpp"

namespace quorvel::python::platform {

struct MiddlewareConfigClass {
  using Value = vorda::MiddlewareConfig;
  static constexpr const char* kName = "MiddlewareConfig";
  static frame::ClassSpec spec();
};
using PyMiddlewareConfig = frame::Class<MiddlewareConfigClass>;

}  // namespace quorvel::python::platform
