// The plain setting classes RateLimitConfig (a request count per window)
// and SessionConfig (a session layer's cookie and header settings): values
// Python builds, reads back and passes on; no value is refused.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/session/session.hpp"

namespace quorvel::python::platform {

struct RateLimitConfigClass {
  using Value = vorda::RateLimitConfig;
  static constexpr const char* kName = "RateLimitConfig";
  static frame::ClassSpec spec();
};
using PyRateLimitConfig = frame::Class<RateLimitConfigClass>;

struct SessionConfigClass {
  using Value = vorda::SessionConfig;
  static constexpr const char* kName = "SessionConfig";
  static frame::ClassSpec spec();
};
using PySessionConfig = frame::Class<SessionConfigClass>;

}  // namespace quorvel::python::platform
