// TrustProject's type: the class the `project` arguments are checked
// against. Its factories and methods join its method table.
#include "trust_directory/trust_project_class.hpp"

namespace quorvel::python {

frame::ClassSpec TrustProjectClass::spec() {
  return {"builtins.TrustProject",
          "A trust project backed by a directory on disk; mutating methods are serialised by an in-process lock "
          "and a file lock.",
          nullptr, nullptr, nullptr};
}

}  // namespace quorvel::python
