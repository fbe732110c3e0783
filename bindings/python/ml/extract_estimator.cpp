#include "ml/extract_estimator.hpp"

#include "frame/frame.hpp"
#include "ml/py_estimator_adapter.hpp"

namespace quorvel::python::ml {

std::unique_ptr<quorvel::ml::DynEstimator> extract_estimator(PyObject* estimator) {
  std::string name = frame::type_name(estimator);  // empty, with nothing left set, when unreadable
  if (name.empty()) name = "<custom>";
  return std::make_unique<PyEstimatorAdapter>(estimator, std::move(name));
}

}  // namespace quorvel::python::ml
