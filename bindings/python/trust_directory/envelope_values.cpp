/*
 * Converts the field values of an envelope between C++ and Python. The outbound functions build
 * Python objects and turn an empty optional into None; the inbound ones take None or a null
 * argument as an empty optional. Inbound values are first read into a local and assigned to the
 * caller's variable after the whole conversion has succeeded. The hour window pair adds shape
 * checks on top of this pattern, since a window is a two-item tuple and not a single value.
 */
#include "trust_directory/envelope_values.hpp"

#include <string>
#include <utility>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"

namespace quorvel::python {

using tamrix::HourWindow;
using tamrix::TextList;

PyObject* text_list(const TextList& list) {
  return frame::list_of(list, [](const std::string& s) { return frame::str(s); });
}

// An engaged but empty list becomes [] and an absent one becomes None, so Python can tell the two
// apart.
PyObject* optional_text_list(const std::optional<TextList>& list) { return list ? text_list(*list) : frame::none(); }

PyObject* optional_float(const std::optional<double>& v) { return v ? PyFloat_FromDouble(*v) : frame::none(); }

PyObject* optional_u64(const std::optional<std::uint64_t>& v) {
  return v ? PyLong_FromUnsignedLongLong(*v) : frame::none();
}

PyObject* hour_windows(const std::optional<std::vector<HourWindow>>& hours) {
  if (!hours) return frame::none();
  return frame::list_of(*hours, [](const HourWindow& w) {
    return Py_BuildValue("(ii)", int{w.first}, int{w.second});
  });
}

bool arg_optional_float(PyObject* o, const char* param, std::optional<double>& out) {
  if (o == nullptr || o == Py_None) {
    out.reset();
    return true;
  }
  // A Python 0 ends as an engaged optional holding 0.0, which stays distinct from the empty
  // optional that None gives.
  double v = 0;
  if (!frame::arg_f64(o, param, v)) return false;
  out = v;
  return true;
}

bool arg_optional_u64(PyObject* o, const char* param, std::optional<std::uint64_t>& out) {
  if (o == nullptr || o == Py_None) {
    out.reset();
    return true;
  }
  std::uint64_t v = 0;
  if (!frame::arg_u64(o, param, v)) return false;
  out = v;
  return true;
}

bool arg_optional_text_list(PyObject* o, const char* param, std::optional<TextList>& out) {
  if (o == nullptr || o == Py_None) {
    out.reset();
    return true;
  }
  TextList list;
  if (!arg_str_list(o, param, list)) return false;
  out = std::move(list);
  return true;
}

bool arg_hour_windows(PyObject* o, const char* param, std::optional<std::vector<HourWindow>>& out) {
  if (o == nullptr || o == Py_None) {
    out.reset();
    return true;
  }
  // Windows gather here so that two good items followed by a bad third leave the caller's value as
  // it was.
  std::vector<HourWindow> windows;
  const bool ok = for_each_sequence_item(o, param, [&](PyObject* item) {
    if (!PyTuple_Check(item)) {
      frame::raise_not_instance(item, "tuple", param);
      return false;
    }
    const Py_ssize_t n = PyTuple_GET_SIZE(item);
    if (n != 2) {
      // The note is added to the exception already pending, so the raise has to come first. For
      // (9, 17, 0), n is 3 and the tuple is refused before its hours are read.
      frame::raise(PyExc_ValueError, "expected tuple of length 2, but got tuple of length " + std::to_string(n));
      frame::add_param_note(param);
      return false;
    }
    HourWindow w;
    if (!arg_byte(PyTuple_GET_ITEM(item, 0), param, w.first) ||
        !arg_byte(PyTuple_GET_ITEM(item, 1), param, w.second)) {
      return false;
    }
    windows.push_back(w);
    return true;
  });
  if (!ok) return false;
  out = std::move(windows);
  return true;
}

}  // namespace quorvel::python
