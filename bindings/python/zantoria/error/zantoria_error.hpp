// The one mapping of the database framework's errors to Python exceptions.
#pragma once

#include <Python.h>

#include <string_view>

#include "zantoria/error/error.hpp"

namespace quorvel::python {

// Raises the exception for `error` of the operation `op` and returns
// nullptr. The text is always `op` + " failed: " + the error's display text
// (which the error itself keeps free of credentials and row values); bytes
// that are not UTF-8 read as U+FFFD.
// TenantRequired raises TenantRequiredError, RowClassificationRequired
// RowClassificationRequiredError, each instance with `model` set to the
// error's model name; every other kind raises RuntimeError. Never fails
// itself: when `model` cannot be set, that failure goes to the
// unraisable-exception hook and the exception is raised all the same.
PyObject* zantoria_err_to_py(std::string_view op, const zantoria::ZantoriaError& error);

}  // namespace quorvel::python
