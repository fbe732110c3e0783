/*
 * Presents a finished conformance report to Python as attributes, a results method and a repr,
 * without changing it. Each access borrows the object shared and builds fresh Python values from
 * the stored record. The counts come from the report's own fields and are not recomputed from the
 * result list, while two text helpers fix the spelling of levels and verdicts.
 */
#include "trust_directory/conformance_report_class.hpp"

#include <string>

#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

namespace {

using PyConformanceReport = frame::Class<ConformanceReportClass>;
using zavov_odade::ConformanceOutcome;
using zavov_odade::ConformanceReport;

// Used by both the level attribute and the repr, so the two cannot disagree about a report without
// a level.
std::string level_text(const ConformanceReport& r) {
  return r.level ? std::string(zavov_odade::level_name(*r.level)) : std::string("NotAchieved");
}

// These strings are what Python callers compare against, so changing one changes the interface.
// Undetermined is spelled "no_basis", unlike the attribute that counts such tests.
const char* verdict_text(ConformanceOutcome outcome) noexcept {
  switch (outcome) {
    case ConformanceOutcome::Passed:
      return "passed";
    case ConformanceOutcome::Failed:
      return "failed";
    case ConformanceOutcome::Undetermined:
      return "no_basis";
  }
  // Reached only by a value outside the three enumerators; it reads as a failure, so an unknown
  // outcome cannot pass for success.
  return "failed";
}

// f runs while the shared borrow is held and returns a new reference, or nullptr with the Python
// error set. It must not keep the report reference beyond the call.
template <class F>
PyObject* read(PyObject* self, F f) {
  return frame::read_shared<PyConformanceReport>(self, f);
}

PyObject* level(PyObject* self) {
  return read(self, [](const ConformanceReport& r) { return frame::str(level_text(r)); });
}
PyObject* total(PyObject* self) {
  // The counts go through the unsigned 64-bit conversion, so a large one cannot turn negative in
  // Python.
  return read(self, [](const ConformanceReport& r) { return PyLong_FromUnsignedLongLong(r.total); });
}
PyObject* passed(PyObject* self) {
  return read(self, [](const ConformanceReport& r) { return PyLong_FromUnsignedLongLong(r.passed); });
}
PyObject* failed(PyObject* self) {
  return read(self, [](const ConformanceReport& r) { return PyLong_FromUnsignedLongLong(r.failed); });
}
PyObject* undetermined(PyObject* self) {
  return read(self, [](const ConformanceReport& r) { return PyLong_FromUnsignedLongLong(r.undetermined); });
}

constexpr frame::Signature kResultsSig{"ConformanceReport.results()", {}, 0};

// Each call builds a new list of new dicts, so a caller may edit them without affecting the report
// or a later call.
PyObject* results(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyConformanceReport> call;
  if (!call.begin(kResultsSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value().results, [](const zavov_odade::ConformanceResult& r) {
    return DictWriter()
        .set("name", frame::str(r.name))
        .set("passed", frame::boolean(r.outcome == ConformanceOutcome::Passed))
        .set("verdict", frame::str(verdict_text(r.outcome)))
        .set("message", frame::str(r.message))
        .done();
  });
}

// With no level and 10 tests, of which 7 passed, 2 failed and 1 was undetermined, the text is
// ConformanceReport(level=NotAchieved, passed=7/10, failed=2, undetermined=1).
PyObject* report_repr(PyObject* self) {
  return read(self, [](const ConformanceReport& r) {
    return frame::str("ConformanceReport(level=" + level_text(r) + ", passed=" + std::to_string(r.passed) + "/" +
                      std::to_string(r.total) + ", failed=" + std::to_string(r.failed) +
                      ", undetermined=" + std::to_string(r.undetermined) + ")");
  });
}

// Getter entries only, so Python cannot assign to these attributes.
PyGetSetDef kGetSets[] = {
    frame::getter<&level>("level",
                          "The level achieved (\"Compatible\", \"Conformant\" or \"Complete\"), or \"NotAchieved\" "
                          "when the project earned no level; \"NotAchieved\" is distinct from \"Compatible\"."),
    frame::getter<&total>("total", "Total tests run."),
    frame::getter<&passed>("passed", "Tests that were checked and passed."),
    frame::getter<&failed>("failed", "Tests that were checked and failed."),
    frame::getter<&undetermined>("undetermined",
                                 "Tests that found NO subject to check. They are neither passes nor failures: a "
                                 "caller gating on this report must require passed == total, not failed == 0."),
    frame::end_of_getsets(),
};

PyMethodDef kMethods[] = {
    frame::method<&results>("results", kResultsSig,
                            "Detailed results as list of dicts.\n\n"
                            "Each has \"name\", \"passed\", \"verdict\" and \"message\". \"passed\" is True only for "
                            "a checked test whose requirement held; \"verdict\" carries the three-way distinction "
                            "\"passed\", \"failed\", \"no_basis\"."),
    frame::end_of_methods(),
};

// Only the repr is supplied; no constructor is listed, as a report comes from a run rather than
// from Python arguments.
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&report_repr>)},
    {0, nullptr},
};

}  // namespace

// The tables are referred to, not built per call, and stay alive for the life of the process.
frame::ClassSpec ConformanceReportClass::spec() {
  return {"builtins.ConformanceReport", "Result from running conformance tests.", kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
