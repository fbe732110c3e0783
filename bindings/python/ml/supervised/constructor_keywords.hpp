// The keywords of the supervised classes' constructors, converted in
// signature order by one Keywords<N> per call: floats through float(),
// optional floats with None as unset, counts as non-negative ints (index
// conversion; OverflowError when negative or beyond 2^63 - 1, the engine's
// count range), u32 fields through arg_u32, flags as a bool or NumPy bool,
// texts as str, RidgeCV's alpha list. Each conversion's error carries the
// note "while processing '<keyword>'"; the first failure sticks and later
// keywords are not looked at, so a class matches its option texts only
// once ok() holds.
//
// Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::ml {

// The keywords of one constructor call, converted in signature order; the
// first failure sticks and later conversions are skipped. A keyword not
// given leaves its field at the record's default.
template <std::size_t N>
class Keywords {
 public:
  bool parse(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return ok_ = a_.parse(sig, args, nargs, kwnames);
  }
  Keywords& real(std::size_t i, double& field) {
    if (ok_ && a_[i] != nullptr) ok_ = frame::arg_f64(a_[i], a_.name(i), field);
    return *this;
  }
  Keywords& count(std::size_t i, std::int64_t& field) {
    if (!ok_ || a_[i] == nullptr) return *this;
    std::uint64_t v = 0;
    ok_ = frame::arg_u64(a_[i], a_.name(i), v);
    // The engine keeps counts signed; a count it cannot hold is refused here
    // rather than wrapped into a negative one.
    if (ok_ && v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      frame::raise(PyExc_OverflowError, "int too large for a count (at most 2**63 - 1)");
      frame::add_param_note(a_.name(i));
      ok_ = false;
    }
    if (ok_) field = static_cast<std::int64_t>(v);
    return *this;
  }
  Keywords& flag(std::size_t i, bool& field) {
    if (ok_ && a_[i] != nullptr) ok_ = frame::arg_flag(a_[i], a_.name(i), field);
    return *this;
  }
  // A kernel degree and the like: an int from 0 to 2^32 - 1 (arg_u32).
  Keywords& u32(std::size_t i, std::uint32_t& field) {
    if (ok_ && a_[i] != nullptr) ok_ = frame::arg_u32(a_[i], a_.name(i), field);
    return *this;
  }
  // None or absent leaves the field unset; anything else as real() reads it.
  Keywords& optional_real(std::size_t i, std::optional<double>& field) {
    if (!ok_ || a_[i] == nullptr || a_[i] == Py_None) return *this;
    double v = 0.0;
    ok_ = frame::arg_f64(a_[i], a_.name(i), v);
    if (ok_) field = v;
    return *this;
  }
  Keywords& text(std::size_t i, std::string_view& field) {
    if (ok_ && a_[i] != nullptr) ok_ = frame::arg_str(a_[i], a_.name(i), field);
    return *this;
  }
  // RidgeCV's alphas: None or absent leave the default list; a str is
  // refused; any other sequence (or collections.abc.Sequence) is read item
  // by item through float().
  Keywords& float_list(std::size_t i, std::vector<double>& field) {
    if (!ok_ || a_[i] == nullptr || a_[i] == Py_None) return *this;
    ok_ = read_float_list(a_[i], a_.name(i), field);
    return *this;
  }
  bool ok() const noexcept { return ok_; }

 private:
  static bool read_float_list(PyObject* o, const char* param, std::vector<double>& out) {
    if (PyUnicode_Check(o)) {
      frame::raise(PyExc_TypeError, "a str cannot be taken as a list of floats");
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
    std::vector<double> values;
    while (frame::Ref item = frame::Ref::steal(PyIter_Next(it.get()))) {
      double v = 0;
      if (!frame::arg_f64(item.get(), param, v)) return false;
      values.push_back(v);
    }
    if (PyErr_Occurred()) {
      frame::add_param_note(param);
      return false;
    }
    out = std::move(values);
    return true;
  }
  static bool is_abc_sequence(PyObject* o) {
    frame::Ref abc = frame::Ref::steal(PyImport_ImportModule("collections.abc"));
    frame::Ref seq = abc ? frame::Ref::steal(PyObject_GetAttrString(abc.get(), "Sequence")) : frame::Ref();
    const int r = seq ? PyObject_IsInstance(o, seq.get()) : -1;
    if (r < 0) PyErr_Clear();
    return r == 1;
  }

  frame::Args<N> a_;
  bool ok_ = false;
};

}  // namespace quorvel::python::ml
