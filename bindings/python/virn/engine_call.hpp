// The frame every VirnGovernanceEngine method follows, so each method is its
// signature row, its argument reads and one engine call:
//
//   1. a shared borrow of the engine object (no method takes it exclusively,
//      so calls never conflict), held until the call object goes;
//   2. the arguments in signature order, by position or keyword (TypeError
//      naming the parameter; no later argument is looked at);
//   3. address arguments checked with the shape check (address_args.hpp)
//      only where the method's contract says so: `address(i, out)`;
//   4. the engine call on the calling thread with the interpreter lock held
//      (the engine is internally synchronised and never waits on I/O);
//   5. a VirnError raised as RuntimeError with its display text
//      (raise_virn_error); faults the binding finds before the call are
//      ValueError, raised by the step that finds them;
//   6. the result converted to new Python objects.
//
//   constexpr frame::Param kGetNodeParams[] = {{"address"}};
//   constexpr frame::Signature kGetNodeSig{"VirnGovernanceEngine.get_node()", kGetNodeParams, 1};
//
//   PyObject* engine_get_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
//     EngineCall<1> call;
//     std::string_view address;
//     if (!call.begin(kGetNodeSig, self, args, nargs, kwnames) || !call.address(0, address)) return nullptr;
//     return org_node_or_none(call.engine().compiled_org(), address);
//   }
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "frame/method_call.hpp"
#include "virn/address_args.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {

template <std::size_t N = 0>
class EngineCall : public frame::MethodCall<PyVirnGovernanceEngine, N> {
  using Base = frame::MethodCall<PyVirnGovernanceEngine, N>;

 public:
  const gov::GovernanceEngine& engine() const noexcept { return this->value(); }
  // For the engine's mutations: the handle's state takes its own locks, so
  // the shared borrow of the Python object is still the right one.
  gov::GovernanceEngine& engine_to_change() const noexcept { return this->value(); }

  // Argument i as a str.
  bool text(std::size_t i, std::string_view& out) const { return frame::arg_str((*this)[i], this->name(i), out); }
  // Argument i as a str, absent when omitted or None.
  bool optional_text(std::size_t i, std::optional<std::string_view>& out) const {
    if (!frame::given((*this)[i])) {
      out.reset();
      return true;
    }
    std::string_view s;
    if (!text(i, s)) return false;
    out = s;
    return true;
  }
  // Argument i as a str that passes the address shape check under its own name.
  bool address(std::size_t i, std::string_view& out) const { return arg_address_text((*this)[i], this->name(i), out); }
};

// Raises RuntimeError with the error's display text; returns nullptr.
PyObject* raise_virn_error(const gov::VirnError& error);

// `convert(value)` for a success, the RuntimeError of the error otherwise.
template <class T, class Convert>
PyObject* engine_result(Result<T, gov::VirnError>&& result, Convert convert) {
  if (!result) return raise_virn_error(result.error());
  if constexpr (std::is_void_v<T>) {
    return convert();
  } else {
    return convert(std::move(*result));
  }
}

}  // namespace quorvel::python::virn
