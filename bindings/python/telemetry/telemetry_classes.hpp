// The classes of the telemetry binding area: tracing settings and workflow
// counters that Python code holds and feeds itself; nothing in the module
// reads them. Each adder adds its classes in order and returns false with
// the Python error set at the first failure.
#pragma once

#include <Python.h>

namespace quorvel::python {

bool add_telemetry_classes(PyObject* module);  // ExporterType, TracingConfig, TelemetryMetrics

}  // namespace quorvel::python
