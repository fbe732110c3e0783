/*
 * Reads the `ungoverned` keyword and turns a refusal by the common gate functions into a Python
 * error. The three gates differ only in which decision they ask for; each ends in raise_refusal.
 */
#include "governance/governance_gate.hpp"

#include "frame/frame.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

bool raise_refusal(const Result<void, std::string>& decision) {
  if (decision) return true;
  frame::raise(PyExc_ValueError, decision.error());
  return false;
}

}  // namespace

bool arg_ungoverned(PyObject* o, const char* param, common::UngovernedChoice& out) {
  // Resetting overwrites whatever the caller's variable held, and nullopt stays distinct from an
  // explicit False.
  if (!frame::given(o)) {
    out.reset();
    return true;
  }
  // Converted into a local first, so a failed conversion leaves `out` unchanged.
  bool value = false;
  if (!frame::arg_bool(o, param, value)) return false;
  out = value;
  return true;
}

bool enforce_governance_gate(common::UngovernedChoice ungoverned, bool exempt, bool also_exempt,
                             std::string_view constructor) {
  return raise_refusal(common::governance_gate(ungoverned, exempt, also_exempt, constructor));
}

bool enforce_governance_gate_for_client(common::UngovernedChoice ungoverned) {
  return raise_refusal(common::governance_gate_for_client(ungoverned));
}

bool enforce_governance_gate_for_distiller(common::UngovernedChoice ungoverned) {
  return raise_refusal(common::governance_gate_for_distiller(ungoverned));
}

}  // namespace quorvel::python
