// The keywords of one estimator constructor call, converted in signature
// order into the engine record's fields; the first failure sticks (its
// Python error set, noted "while processing '<name>'") and later
// conversions are skipped. A keyword not given leaves its field at the
// record's default.
//
//   real            float() of anything (None refused)
//   count           an int through the index protocol, 0 .. 2^63 - 1: the
//                   engine keeps counts signed, so a larger one is an
//                   OverflowError rather than a negative count
//   optional_count  None unsets it, otherwise as count
//   seed            None unsets it, otherwise any unsigned 64-bit int
//   byte_count      an int read as a signed 64-bit value, kept only within
//                   0 .. 255 (OverflowError "out of range integral type
//                   conversion attempted" otherwise)
//   flag, text      a bool (or NumPy bool), a str
//   float_list      None leaves the default; any sequence but a str, item
//                   by item through float()
//
// Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/method_call.hpp"

namespace quorvel::python::ml {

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
    if (ok_ && a_[i] != nullptr) ok_ = read_count(a_[i], a_.name(i), field);
    return *this;
  }
  Keywords& optional_count(std::size_t i, std::optional<std::int64_t>& field) {
    return optional(i, field, &read_count);
  }
  Keywords& seed(std::size_t i, std::optional<std::uint64_t>& field) { return optional(i, field, &frame::arg_u64); }
  Keywords& byte_count(std::size_t i, std::int64_t& field) {
    if (!ok_ || a_[i] == nullptr) return *this;
    std::int64_t v = 0;
    ok_ = frame::arg_i64(a_[i], a_.name(i), v);
    if (ok_ && (v < 0 || v > 255)) {
      frame::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
      frame::add_param_note(a_.name(i));
      ok_ = false;
    }
    if (ok_) field = v;
    return *this;
  }
  Keywords& flag(std::size_t i, bool& field) {
    if (ok_ && a_[i] != nullptr) ok_ = frame::arg_flag(a_[i], a_.name(i), field);
    return *this;
  }
  Keywords& text(std::size_t i, std::string_view& field) {
    if (ok_ && a_[i] != nullptr) ok_ = frame::arg_str(a_[i], a_.name(i), field);
    return *this;
  }
  Keywords& float_list(std::size_t i, std::vector<double>& field) {
    if (!ok_ || a_[i] == nullptr || a_[i] == Py_None) return *this;
    ok_ = read_float_list(a_[i], a_.name(i), field);
    return *this;
  }
  bool ok() const noexcept { return ok_; }

 private:
  // None unsets the field; any other value goes through read.
  template <class T>
  Keywords& optional(std::size_t i, std::optional<T>& field, bool (*read)(PyObject*, const char*, T&)) {
    if (!ok_ || a_[i] == nullptr) return *this;
    if (a_[i] == Py_None) {
      field.reset();
      return *this;
    }
    T v{};
    ok_ = read(a_[i], a_.name(i), v);
    if (ok_) field = v;
    return *this;
  }
  static bool read_count(PyObject* o, const char* param, std::int64_t& out) {
    std::uint64_t v = 0;
    if (!frame::arg_u64(o, param, v)) return false;
    if (v > static_cast<std::uint64_t>(INT64_MAX)) {
      frame::raise(PyExc_OverflowError, "int too large for a count (at most 2**63 - 1)");
      frame::add_param_note(param);
      return false;
    }
    out = static_cast<std::int64_t>(v);
    return true;
  }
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
