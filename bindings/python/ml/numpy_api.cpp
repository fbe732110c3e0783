// The one definition of the NumPy function table.
#define QUORVEL_NUMPY_IMPORT
#include "ml/numpy_api.hpp"

namespace quorvel::python::ml {

bool import_numpy() {
  // _import_array, not import_array(): the macro returns from the caller.
  return _import_array() == 0;
}

}  // namespace quorvel::python::ml
