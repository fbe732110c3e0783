#include "ml/unsupervised/unsupervised_frame.hpp"

#include <deque>
#include <mutex>

namespace quorvel::python::ml::unsupervised_detail {

const char* intern(std::string text) {
  // Names are made while types are made and signatures first used; a deque
  // never moves what it holds, so the pointers stay good.
  static std::mutex mutex;
  static std::deque<std::string> texts;
  std::lock_guard lock(mutex);
  return texts.emplace_back(std::move(text)).c_str();
}

PyObject* raise_not_fitted_method(const char* cls) {
  frame::raise(PyExc_RuntimeError, std::string(cls) + " is not fitted yet -- call fit() first");
  return nullptr;
}

PyObject* raise_not_fitted_attribute(const char* cls) {
  frame::raise(PyExc_RuntimeError, std::string(cls) + " is not fitted yet");
  return nullptr;
}

}  // namespace quorvel::python::ml::unsupervised_detail
