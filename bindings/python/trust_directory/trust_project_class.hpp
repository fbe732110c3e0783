// The Python class TrustProject: one open trust directory, shared by the
// objects that hand it on (verification bundles, audit reports). The value
// is a shared cell whose StateMutex every method holds while it uses the
// project; the class has no constructor (its static factories make it).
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
