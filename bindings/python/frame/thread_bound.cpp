/*
 * Compares the calling thread with the recorded owner; a mismatch becomes either an exception the
 * caller must pass on or a warning it never sees.
 */
#include "frame/thread_bound.hpp"

#include <string>

#include "frame/frame.hpp"

namespace quorvel::python::frame {

bool check_bound_thread(const BoundThread& owner, const char* bound_name) noexcept {
  if (owner.is_current()) return true;
  const std::string what = std::string(bound_name) + " is unsendable, but sent to another thread";
  detail::raise_panic(what.c_str());
  return false;
}

void report_dropped_off_thread(const char* bound_name) noexcept {
  PyObject *type, *value, *tb;
  // PyErr_SetString would replace an exception already pending, so it is set aside here and
  // PyErr_Restore takes the three references back.
  PyErr_Fetch(&type, &value, &tb);
  const std::string what = std::string(bound_name) + " is unsendable, but is being dropped on another thread";
  PyErr_SetString(PyExc_RuntimeWarning, what.c_str());
  PyErr_WriteUnraisable(nullptr);
  PyErr_Restore(type, value, tb);
}

}  // namespace quorvel::python::frame
