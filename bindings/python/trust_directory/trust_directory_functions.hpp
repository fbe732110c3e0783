// The trust directory's module functions:
//
//   run_conformance(trust_dir, level="compatible")  -> ConformanceReport
//   migrate_project(trust_dir)                      -> str (the report as JSON)
//   intersect_constraints(envelopes)                -> IntersectionResult
//   analyze_constraints(envelope, check_history)    -> ConstraintDiagnostics
//   generate_audit_report(project)                  -> str (Markdown)
//
// The first three keep the interpreter lock for their whole run, file I/O
// and the waits for a project's `.lock` included; analyze_constraints is a
// short computation. generate_audit_report holds the project's cell (waited
// for without the interpreter lock) and reads the directory with the
// interpreter lock released; its delegates are loaded afresh each call. Errors: TypeError for an
// argument of the wrong type or shape, naming it; ValueError with the JSON
// reader's text for a level that is not one of its three words, before
// anything is read; RuntimeError with a TrustDirectoryError's text for a
// trust-root refusal, a project that does not open, a refused key or a
// failed migration.
//
// run_conformance writes into the directory it checks (decisions, a
// milestone, a posture, delegates, a hold and mirror records each run);
// migrate_project is not confined to the trust root.
//
// Needs the interpreter lock.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds the five functions; false with a Python error set on failure.
bool add_trust_directory_functions(PyObject* module);

}  // namespace quorvel::python
