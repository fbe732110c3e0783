// The constructor arguments of the ML classes: bound to the constructor's
// signature, then converted in signature order by the kind of the field
// each fills; the first failure sticks (its exception carries the note
// "while processing '<param>'") and later conversions are skipped. An
// argument not given leaves its field at the record's default.
//
//   count       std::int64_t: an int (or __index__) from 0 to 2^63 - 1, the
//               engine's count range; a negative value or a non-integer
//               fails as the unsigned conversion fails, one above the range
//               raises OverflowError "int too large for a count (at most
//               2**63 - 1)" rather than wrapping into a negative count
//   opt_count   std::optional<std::int64_t>: None, or as count
//   seed        std::optional<std::uint64_t>: None, or any unsigned 64-bit int
//   byte_count  std::int64_t kept within 0 .. 255 (a tree's depth and the
//               like): an int read as a signed 64-bit value, one outside
//               the range raising OverflowError "out of range integral type
//               conversion attempted"
//   u32         std::uint32_t (a kernel degree and the like): an int from 0
//               to 2^32 - 1 (frame::arg_u32)
//   real        double: an exact float as is, else float(); NaN and inf pass
//   opt_real    std::optional<double>: None, or as real
//   flag        bool: True / False or a NumPy bool
//   text        std::string_view: a str (valid for the call)
//   float_list  std::vector<double>: None or absent keep the default; a str
//               is refused; any other sequence (or collections.abc.Sequence)
//               is read item by item through float()
//   count_list  std::vector<std::size_t>: as float_list, each item as count
//   tree_spec   ensemble::TreeSpec: None keeps the default; else a tuple of
//               exactly two items, (None or a count, a count)
//   tree_specs  std::vector<ensemble::TreeSpec>: as float_list, each item a
//               tree_spec tuple (None as an item is refused)
//
// read(i, field) picks the conversion by the field's type (all but text and
// float_list), for constructors written as a list of fields.
//
// Choice words (a norm, a strategy, a score function): choose matches the
// converted text exactly and case-sensitively against a Choices table; any
// other word raises ValueError "Unknown <what>: '<word>'. Use <accepted>.".
//
// Needs the interpreter lock; false means a Python error is set.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/method_call.hpp"

namespace quorvel::ml::ensemble {
struct TreeSpec;
}

namespace quorvel::python::ml {

bool arg_count(PyObject* o, const char* param, std::int64_t& out);
bool arg_byte_count(PyObject* o, const char* param, std::int64_t& out);
bool arg_float_list(PyObject* o, const char* param, std::vector<double>& out);
// float_list without its None rule, for a required list of numbers: a str
// is TypeError "Can't extract `str` to `Vec`" (the text other sequence
// arguments give), anything else as float_list reads it.
bool arg_f64_sequence(PyObject* o, const char* param, std::vector<double>& out);
bool arg_count_list(PyObject* o, const char* param, std::vector<std::size_t>& out);
bool arg_tree_spec(PyObject* o, const char* param, quorvel::ml::ensemble::TreeSpec& out);
bool extract_tree_configs(PyObject* o, const char* param, std::vector<quorvel::ml::ensemble::TreeSpec>& out);

template <std::size_t N>
class ArgReader {
 public:
  bool parse(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return ok_ = a_.parse(sig, args, nargs, kwnames);
  }
  ArgReader& count(std::size_t i, std::int64_t& field) { return plain(i, field, &arg_count); }
  ArgReader& byte_count(std::size_t i, std::int64_t& field) { return plain(i, field, &arg_byte_count); }
  ArgReader& u32(std::size_t i, std::uint32_t& field) { return plain(i, field, &frame::arg_u32); }
  ArgReader& real(std::size_t i, double& field) { return plain(i, field, &frame::arg_f64); }
  ArgReader& flag(std::size_t i, bool& field) { return plain(i, field, &frame::arg_flag); }
  ArgReader& text(std::size_t i, std::string_view& field) { return plain(i, field, &frame::arg_str); }
  ArgReader& opt_count(std::size_t i, std::optional<std::int64_t>& field) { return optional(i, field, &arg_count); }
  ArgReader& seed(std::size_t i, std::optional<std::uint64_t>& field) { return optional(i, field, &frame::arg_u64); }
  ArgReader& opt_real(std::size_t i, std::optional<double>& field) { return optional(i, field, &frame::arg_f64); }
  ArgReader& float_list(std::size_t i, std::vector<double>& field) {
    if (ok_ && a_[i] != nullptr && a_[i] != Py_None) ok_ = arg_float_list(a_[i], a_.name(i), field);
    return *this;
  }
  ArgReader& count_list(std::size_t i, std::vector<std::size_t>& field) {
    if (ok_ && a_[i] != nullptr && a_[i] != Py_None) ok_ = arg_count_list(a_[i], a_.name(i), field);
    return *this;
  }

  ArgReader& tree_spec(std::size_t i, quorvel::ml::ensemble::TreeSpec& field) {
    if (ok_ && a_[i] != nullptr && a_[i] != Py_None) ok_ = arg_tree_spec(a_[i], a_.name(i), field);
    return *this;
  }
  ArgReader& tree_specs(std::size_t i, std::vector<quorvel::ml::ensemble::TreeSpec>& field) {
    if (ok_ && a_[i] != nullptr && a_[i] != Py_None) ok_ = extract_tree_configs(a_[i], a_.name(i), field);
    return *this;
  }
  // None or absent leaves the field unset.
  ArgReader& opt_float_list(std::size_t i, std::optional<std::vector<double>>& field) {
    if (!ok_ || a_[i] == nullptr || a_[i] == Py_None) return *this;
    std::vector<double> v;
    ok_ = arg_float_list(a_[i], a_.name(i), v);
    if (ok_) field = std::move(v);
    return *this;
  }

  ArgReader& read(std::size_t i, std::int64_t& field) { return count(i, field); }
  ArgReader& read(std::size_t i, std::uint32_t& field) { return u32(i, field); }
  ArgReader& read(std::size_t i, double& field) { return real(i, field); }
  ArgReader& read(std::size_t i, bool& field) { return flag(i, field); }
  ArgReader& read(std::size_t i, std::optional<std::int64_t>& field) { return opt_count(i, field); }
  ArgReader& read(std::size_t i, std::optional<std::uint64_t>& field) { return seed(i, field); }
  ArgReader& read(std::size_t i, std::optional<double>& field) { return opt_real(i, field); }

  bool ok() const noexcept { return ok_; }

 private:
  template <class T>
  ArgReader& plain(std::size_t i, T& field, bool (*convert)(PyObject*, const char*, T&)) {
    if (ok_ && a_[i] != nullptr) ok_ = convert(a_[i], a_.name(i), field);
    return *this;
  }
  template <class T>
  ArgReader& optional(std::size_t i, std::optional<T>& field, bool (*convert)(PyObject*, const char*, T&)) {
    if (!ok_ || a_[i] == nullptr) return *this;
    if (a_[i] == Py_None) {
      field.reset();
      return *this;
    }
    T v{};
    ok_ = convert(a_[i], a_.name(i), v);
    if (ok_) field = v;
    return *this;
  }

  frame::Args<N> a_;
  bool ok_ = false;
};

template <class E, std::size_t N>
struct Choices {
  const char* what;      // "norm"
  const char* accepted;  // "'l1', 'l2', or 'max'"
  std::array<std::pair<std::string_view, E>, N> words;
};

template <class E, std::size_t N>
bool choose(const Choices<E, N>& choices, std::string_view given, E& out) {
  for (const auto& [word, value] : choices.words) {
    if (word == given) {
      out = value;
      return true;
    }
  }
  frame::raise(PyExc_ValueError, std::string("Unknown ") + choices.what + ": '" + std::string(given) + "'. Use " +
                                     choices.accepted + ".");
  return false;
}

}  // namespace quorvel::python::ml
