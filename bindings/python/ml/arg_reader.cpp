/*
 * Reads Python arguments for the ml bindings: counts, byte-sized counts, tree settings and lists
 * of these or of floats. The list readers share arg_list_of, which walks the Python iterator and
 * hands each item to a single-value reader. Results are built in locals and stored in the out
 * parameter only on success, so a failed call leaves the caller's value as it was.
 */
#include "ml/arg_reader.hpp"

#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "ml/ensemble/voting.hpp"

namespace quorvel::python::ml {

namespace {

// Accepts classes merely registered as a Sequence, which PySequence_Check can miss. A failed
// import, lookup or instance check is cleared and counts as no.
bool is_abc_sequence(PyObject* o) {
  frame::Ref abc = frame::Ref::steal(PyImport_ImportModule("collections.abc"));
  frame::Ref seq = abc ? frame::Ref::steal(PyObject_GetAttrString(abc.get(), "Sequence")) : frame::Ref();
  const int r = seq ? PyObject_IsInstance(o, seq.get()) : -1;
  if (r < 0) PyErr_Clear();
  return r == 1;
}

}  // namespace

// Accepts up to 2**63 - 1; 2**63 still fits the unsigned read and is caught by the range check.
bool arg_count(PyObject* o, const char* param, std::int64_t& out) {
  std::uint64_t v = 0;
  if (!frame::arg_u64(o, param, v)) return false;
  // The engine keeps counts signed; a count it cannot hold is refused here
  // rather than wrapped into a negative one.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    frame::raise(PyExc_OverflowError, "int too large for a count (at most 2**63 - 1)");
    frame::add_param_note(param);
    return false;
  }
  out = static_cast<std::int64_t>(v);
  return true;
}

bool arg_byte_count(PyObject* o, const char* param, std::int64_t& out) {
  std::int64_t v = 0;
  if (!frame::arg_i64(o, param, v)) return false;
  // 0 and 255 pass; -1 and 256 raise OverflowError, although the result is stored in 64 bits.
  if (v < 0 || v > 255) {
    frame::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    frame::add_param_note(param);
    return false;
  }
  out = v;
  return true;
}

namespace {

// A sequence other than a str, read item by item with `item`; `what` names
// the list in the str refusal.
template <class T, class Item>
bool arg_list_of(PyObject* o, const char* param, const char* what, std::vector<T>& out, Item item) {
  // A str is itself a sequence and would otherwise be read character by character.
  if (PyUnicode_Check(o)) {
    frame::raise(PyExc_TypeError, std::string("a str cannot be taken as a list of ") + what);
    frame::add_param_note(param);
    return false;
  }
  if (!PySequence_Check(o) && !is_abc_sequence(o)) {
    if (!PyErr_Occurred()) frame::raise_not_instance(o, "Sequence", param);
    return false;
  }
  frame::Ref it = frame::Ref::steal(PyObject_GetIter(o));
  if (!it) {
    frame::add_param_note(param);
    return false;
  }
  std::vector<T> values;
  while (frame::Ref next = frame::Ref::steal(PyIter_Next(it.get()))) {
    T v{};
    if (!item(next.get(), param, v)) return false;
    values.push_back(v);
  }
  // PyIter_Next returns null both at the end and on an error; only this test keeps a failed
  // iteration from passing as a shorter list.
  if (PyErr_Occurred()) {
    frame::add_param_note(param);
    return false;
  }
  out = std::move(values);
  return true;
}

bool count_item(PyObject* o, const char* param, std::size_t& out) {
  std::int64_t v = 0;
  if (!arg_count(o, param, v)) return false;
  // The cast cannot meet a negative number, since arg_count has refused those.
  out = static_cast<std::size_t>(v);
  return true;
}

}  // namespace

bool arg_tree_spec(PyObject* o, const char* param, quorvel::ml::ensemble::TreeSpec& out) {
  if (!PyTuple_Check(o)) {
    frame::raise_not_instance(o, "tuple", param);
    return false;
  }
  if (PyTuple_GET_SIZE(o) != 2) {
    frame::raise(PyExc_TypeError, "expected a tuple of 2 items (max_depth, min_samples_split), got " +
                                      std::to_string(PyTuple_GET_SIZE(o)) + " items");
    frame::add_param_note(param);
    return false;
  }
  quorvel::ml::ensemble::TreeSpec spec;
  PyObject* depth = PyTuple_GET_ITEM(o, 0);
  // None is allowed for the depth only: (None, 2) leaves max_depth at TreeSpec's initial value and
  // sets min_samples_split to 2.
  if (depth != Py_None) {
    std::int64_t d = 0;
    if (!arg_count(depth, param, d)) return false;
    spec.max_depth = d;
  }
  if (!arg_count(PyTuple_GET_ITEM(o, 1), param, spec.min_samples_split)) return false;
  out = spec;
  return true;
}

bool extract_tree_configs(PyObject* o, const char* param, std::vector<quorvel::ml::ensemble::TreeSpec>& out) {
  return arg_list_of(o, param, "(max_depth, min_samples_split) tuples", out, &arg_tree_spec);
}

bool arg_float_list(PyObject* o, const char* param, std::vector<double>& out) {
  return arg_list_of(o, param, "floats", out, &frame::arg_f64);
}

// Differs from arg_float_list only in the text that refuses a str, so that test has to run before
// the call.
bool arg_f64_sequence(PyObject* o, const char* param, std::vector<double>& out) {
  if (PyUnicode_Check(o)) {
    frame::raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    frame::add_param_note(param);
    return false;
  }
  return arg_float_list(o, param, out);
}

bool arg_count_list(PyObject* o, const char* param, std::vector<std::size_t>& out) {
  return arg_list_of(o, param, "counts", out, &count_item);
}

}  // namespace quorvel::python::ml
