/*
 * Turns two optional Python arguments into an interceptor handle in two stages.
 * convert_governance_args checks the types and copies the values out, after which
 * interceptor_from_pair works on plain C++ values, applies the both-or-neither rule and builds the
 * interceptor. Callers run them in that order and stop at the first false.
 */
#include "tamrix/governance_pair/governance_pair.hpp"

#include <memory>
#include <utility>

#include "common/white_space.hpp"
#include "frame/method_call.hpp"
#include "tamrix/agent/governance_interceptor.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::tamrix_area {

bool convert_governance_args(PyObject* governance, PyObject* role_address, GovernancePairArgs& out) {
  if (frame::given(governance)) {
    frame::SharedBorrow borrow;
    auto* engine = virn::PyVirnGovernanceEngine::extract(governance, "governance", borrow);
    if (engine == nullptr) return false;
    out.engine = engine->value;  // a handle: the copy shares the engine's state
  }
  if (frame::given(role_address)) {
    std::string_view text;
    if (!frame::arg_str(role_address, "role_address", text)) return false;
    out.role_address = std::string(text);
  }
  return true;
}

bool interceptor_from_pair(const GovernancePairArgs& args, tamrix::executor::InterceptorHandle& out) {
  if (!args.engine && !args.role_address) {
    // Clears the handle, so an interceptor it held before is not kept.
    out.reset();
    return true;
  }
  if (!args.engine || !args.role_address) {
    frame::raise(PyExc_ValueError, "governance and role_address must be provided together (or both omitted)");
    return false;
  }
  // The view points into args, which outlives it here; a string of blanks trims to nothing and is
  // refused.
  const std::string_view address = common::trim_white_space(*args.role_address);
  if (address.empty()) {
    frame::raise(PyExc_ValueError, "role_address must be a non-empty D/T/R address when governance is provided");
    return false;
  }
  out = std::make_shared<const tamrix::agent::GovernanceInterceptor>(
      std::string(address), std::make_shared<const governance::GovernanceEngine>(*args.engine));
  return true;
}

}  // namespace quorvel::python::tamrix_area
