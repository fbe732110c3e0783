/*
 * Presents a computed diagnostics value to Python: attribute readers and two methods convert its
 * C++ members into new Python objects on each access, and spec() hands the tables to the class
 * frame. Plain members go through field<> with a small converter, while utilization and
 * to_markdown first pass their call through MethodCall, which gives access to the value. No
 * constructor slot is listed, and nothing here writes to the wrapped value.
 */
#include "trust_directory/diagnostics_class.hpp"

#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/trust_directory_frame.hpp"

namespace quorvel::python {
namespace {

using zavov_odade::ConstraintDiagnostics;
using PyDiagnostics = frame::Class<ConstraintDiagnosticsClass>;

// Builds a new list per call, so a Python caller that appends to the result changes its own list
// and not the diagnostics.
PyObject* texts(const std::vector<std::string>& list) {
  return frame::list_of(list, [](const std::string& s) { return frame::str(s); });
}

PyObject* score(const ConstraintDiagnostics& d) { return PyLong_FromUnsignedLong(d.quality_score); }
PyObject* level(const ConstraintDiagnostics& d) {
  return frame::str(zavov_odade::quality_level_text(d.quality_level));
}
PyObject* pressure(const ConstraintDiagnostics& d) { return texts(d.boundary_pressure); }
PyObject* uncovered(const ConstraintDiagnostics& d) { return texts(d.uncovered_dimensions); }
PyObject* suggestions(const ConstraintDiagnostics& d) { return texts(d.suggestions); }

constexpr frame::Signature kUtilizationSig{"ConstraintDiagnostics.utilization()", {}, 0};
constexpr frame::Signature kMarkdownSig{"ConstraintDiagnostics.to_markdown()", {}, 0};

// An empty map gives an empty dict. A failure part way drops the half-filled dict through its Ref,
// so the caller never sees a partial result.
PyObject* utilization(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDiagnostics> call;
  if (!call.begin(kUtilizationSig, self, args, nargs, kwnames)) return nullptr;
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [dimension, share] : call.value().utilization) {
    // PyDict_SetItemString takes its own reference to the value, so the one held by Ref must still
    // be released at the end of each turn.
    frame::Ref value = frame::Ref::steal(PyFloat_FromDouble(share));
    if (!value || PyDict_SetItemString(dict.get(), dimension.c_str(), value.get()) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* to_markdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDiagnostics> call;
  if (!call.begin(kMarkdownSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().to_markdown());
}

// Lists appear as their lengths only: two dimensions under pressure and none uncovered end the
// text with "pressure=2, uncovered=0)".
PyObject* repr(PyObject* self) {
  return frame::read_shared<PyDiagnostics>(self, [](const ConstraintDiagnostics& d) {
    return frame::str("ConstraintDiagnostics(quality_score=" + std::to_string(d.quality_score) + ", level='" +
                      std::string(zavov_odade::quality_level_text(d.quality_level)) +
                      "', pressure=" + std::to_string(d.boundary_pressure.size()) +
                      ", uncovered=" + std::to_string(d.uncovered_dimensions.size()) + ")");
  });
}

// CPython keeps pointers into this table rather than copying it, so it must have static storage
// and end with the sentinel entry.
PyMethodDef kMethods[] = {
    frame::method<&utilization>("utilization", kUtilizationSig, "Utilization of each dimension (0.0 to 1.0)."),
    frame::method<&to_markdown>("to_markdown", kMarkdownSig, "The diagnostics as a Markdown report."),
    frame::end_of_methods(),
};
PyGetSetDef kAttrs[] = {
    frame::getter<&field<PyDiagnostics, &score>>("quality_score", nullptr),
    frame::getter<&field<PyDiagnostics, &level>>("quality_level", nullptr),
    frame::getter<&field<PyDiagnostics, &pressure>>("boundary_pressure", nullptr),
    frame::getter<&field<PyDiagnostics, &uncovered>>("uncovered_dimensions", nullptr),
    frame::getter<&field<PyDiagnostics, &suggestions>>("suggestions", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ConstraintDiagnosticsClass::spec() {
  return {"builtins.ConstraintDiagnostics", "Diagnostics of how well an envelope's constraints are tuned.", kMethods,
          kAttrs, kSlots};
}

}  // namespace quorvel::python
