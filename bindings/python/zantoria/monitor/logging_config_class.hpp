// LoggingConfig: a logging preset of the database framework
// (zantoria/observability/logging_config.hpp) as an immutable Python value,
// made only by its four static methods. apply() announces it as one log
// event and changes nothing else.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "zantoria/observability/logging_config.hpp"

namespace quorvel::python::zantoria_area {

struct LoggingConfigClass {
  using Value = ::quorvel::zantoria::LoggingConfig;
  static constexpr const char* kName = "LoggingConfig";
  static frame::ClassSpec spec();
};
using PyLoggingConfig = frame::Class<LoggingConfigClass>;

}  // namespace quorvel::python::zantoria_area
