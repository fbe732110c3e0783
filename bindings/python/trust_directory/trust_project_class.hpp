// The Python class TrustProject: one open trust directory, shared by the
// objects that hand it on (verification bundles, audit reports). The value
// is a shared cell whose StateMutex every method holds while it uses the
// project; the class has no constructor (create and load make it).
//
// Interpreter lock: every method waits for the cell and runs its project
// operation with the interpreter lock released, so a wait of up to 10 s
// for the directory's `.lock` (another process recording) never stalls
// the other Python threads; only the conversions and the results hold it.
// Whoever takes the cell waits for it without the interpreter lock
// (lock_state_or_raise), so holding the cell while taking the interpreter
// lock back cannot deadlock.
//
// Errors: a TrustDirectoryError is RuntimeError with its text; an unknown
// review requirement or confidentiality is ValueError with the JSON
// reader's message ("unknown variant `Quick`, expected one of `quick`,
// `standard`, `full` at line 1 column 7"), raised before anything is
// written; an unknown posture target is ValueError "invalid trust level:
// '<target>'; expected one of: untrusted, restricted, supervised,
// autonomous, full". Confidentiality takes the five level names in any
// letter case: a text that names no level is refused rather than recorded
// as Public, since a decision meant to be secret would otherwise leave in
// every public bundle. Key text reaches Python only through
// export_operational_key_hex, whose buffer is wiped over its capacity
// while the cell is held; no message or repr holds a key.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "zavov_odade/project/trust_project.hpp"

namespace quorvel::python {

struct TrustProjectCell {
  explicit TrustProjectCell(zavov_odade::TrustProject p) : project(std::move(p)) {}
  StateMutex mutex;
  zavov_odade::TrustProject project;
};

struct TrustProjectClass {
  using Value = std::shared_ptr<TrustProjectCell>;
  static constexpr const char* kName = "TrustProject";
  static frame::ClassSpec spec();
};
using PyTrustProject = frame::Class<TrustProjectClass>;

}  // namespace quorvel::python
