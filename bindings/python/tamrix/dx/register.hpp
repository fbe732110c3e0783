// The developer-experience classes' registration, a row of register_tamrix:
// adds JourneyStep, JourneyResult, JourneyOrchestrator, UXHelper,
// UnifiedMemory, AgentInterrupt and DxTrustManager in that order. False
// with the Python error set at the first failure, adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python::tamrix_area {

bool register_dx_classes(PyObject* module);

}  // namespace quorvel::python::tamrix_area
