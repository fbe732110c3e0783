// The one prologue of every binding method, so that a caller's mistake gets
// the same answer from every class:
//
//   1. parse:   bind the arguments to the signature (CPython's TypeError
//               texts: missing, unexpected or surplus arguments);
//   2. borrow:  borrow the object, shared or exclusive ("Already mutably
//               borrowed" / "Already borrowed");
//   3. extract: the body converts each argument, whose errors carry the note
//               "while processing '<name>'".
//
// A method is then its signature row plus its body; its method-table entry
// takes the same row, so each parameter name is written once:
//
//   constexpr frame::Param kExtendParams[] = {{"lease"}, {"ttl_secs"}};
//   constexpr frame::Signature kExtendSig{"Lock.extend()", kExtendParams, 2};
//
//   PyObject* lock_extend(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     frame::MethodCall<PyLock, 2> call;
//     if (!call.begin(kExtendSig, self, args, nargs, kwnames)) return nullptr;
//     double ttl = 0;
//     if (!frame::arg_f64(call[1], call.name(1), ttl)) return nullptr;
//     return ...(call.value(), ...);
//   }
//
//   frame::method<&lock_extend>("extend", kExtendSig, "Extends the lease."),
//
// A class whose documented behaviour takes the borrow before looking at the
// arguments says so at the call: `call.begin(sig, ..., Order::borrow_first)`.
// Constructors and module functions have no object to borrow: they use
// `Args<N>` for step 1 and extract the same way.
// Parsing before the borrow means a wrong call shape is reported as such
// even while another caller holds the object; a wrong value only once the
// borrow is taken.
//
// A thread-bound class (thread_bound.hpp) checks the calling thread first,
// before step 1.
//
// Everything here needs the interpreter lock; false means a Python exception
// is set.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <stdexcept>

#include "frame/frame.hpp"

namespace quorvel::python::frame {

// The arguments of one call, bound to a signature of at most N parameters:
// args[i] is borrowed, or nullptr for an omitted optional parameter.
template <std::size_t N = 0>
class Args {
 public:
  bool parse(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // A signature longer than the array is a binding bug, not a caller's
    // mistake: it must not write past the array.
    if (sig.params.size() > N) throw std::logic_error("method signature has more parameters than its call holds");
    sig_ = &sig;
    return parse_args(sig, args, nargs, kwnames, N == 0 ? nullptr : slots_.data());
  }
  PyObject* operator[](std::size_t i) const noexcept { return slots_[i]; }
  // The name of parameter i, for the extractors' "while processing" note.
  const char* name(std::size_t i) const noexcept { return sig_->params[i].name; }
  // All N slots in parameter order, for converters shared by several classes.
  PyObject* const* data() const noexcept { return slots_.data(); }

 private:
  std::array<PyObject*, (N == 0 ? 1 : N)> slots_{};
  const Signature* sig_ = nullptr;
};

// True when an optional argument was given and is not None.
inline bool given(PyObject* o) noexcept { return o != nullptr && o != Py_None; }

enum class Order { parse_first, borrow_first };

// The prologue of a method of class Py: the parsed arguments and the borrow
// of the object, held until the call object goes.
template <class Py, std::size_t N = 0, class Borrow = SharedBorrow>
class MethodCall {
 public:
  using Obj = typename Py::Obj;
  using Value = typename Py::Value;

  bool begin(const Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
             Order order = Order::parse_first) {
    obj_ = Py::of(self);
    // A bound object refuses another thread before anything else is looked at.
    if constexpr (requires { typename Py::Definition; }) {
      using Def = typename Py::Definition;
      if constexpr (detail::ThreadBoundDef<Def>) {
        if (!check_bound_thread(Def::bound_thread(obj_->value), Def::kBoundName)) return false;
      }
    }
    if (order == Order::borrow_first) return borrow_.take(obj_->borrow) && args_.parse(sig, args, nargs, kwnames);
    return args_.parse(sig, args, nargs, kwnames) && borrow_.take(obj_->borrow);
  }

  PyObject* operator[](std::size_t i) const noexcept { return args_[i]; }
  const char* name(std::size_t i) const noexcept { return args_.name(i); }
  PyObject* const* args() const noexcept { return args_.data(); }
  Value& value() const noexcept { return obj_->value; }
  Obj* object() const noexcept { return obj_; }

 private:
  Args<N> args_;
  Borrow borrow_;
  Obj* obj_ = nullptr;
};

// A method that changes its object: the same prologue with the exclusive borrow.
template <class Py, std::size_t N = 0>
using MutatingCall = MethodCall<Py, N, ExclusiveBorrow>;

}  // namespace quorvel::python::frame
