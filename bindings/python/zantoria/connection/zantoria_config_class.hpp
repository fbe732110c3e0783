// ZantoriaConfig: the read-only configuration record a Zantoria object
// connects from. The constructor checks and normalises its arguments and
// maps the deprecated pool arguments onto their replacements, warning for
// each; a Python callable given as credential_provider becomes the record's
// credential source.
//
// Everything here needs the interpreter lock; nullptr/false means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <optional>

#include "frame/frame.hpp"
#include "zantoria/connection/config.hpp"

namespace quorvel::python {

struct ZantoriaConfigClass {
  using Value = ::quorvel::zantoria::ZantoriaConfig;
  static constexpr const char* kName = "ZantoriaConfig";
  static frame::ClassSpec spec();
};
using PyZantoriaConfig = frame::Class<ZantoriaConfigClass>;

// An optional configuration argument: None or absent (nullptr) leaves `out`
// empty; a ZantoriaConfig's record is copied into `out` under a shared hold
// for the copy. Anything else raises TypeError "'<type>' object is not an
// instance of 'ZantoriaConfig'" with the note naming `param`.
bool arg_optional_config(PyObject* o, const char* param, std::optional<::quorvel::zantoria::ZantoriaConfig>& out);

// A new ZantoriaConfig object holding a copy of `config`.
PyObject* config_to_py(const ::quorvel::zantoria::ZantoriaConfig& config);

}  // namespace quorvel::python
