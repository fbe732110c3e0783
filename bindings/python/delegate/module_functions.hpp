// The seven module functions of the delegation operations:
//
//   delegate_legal_next(state)                   the next lifecycle state, or None
//   delegate_is_legal_transition(from, to)       the one forward edge?
//   delegate_compile_org(definition)             DelegateCompiledOrg
//   delegate_check_virn_access(role_id, knowledge_item, posture, compiled_org,
//                              clearances, ksps, bridges)
//                                                DelegateAccessDecision (grants only)
//   delegate_effective_multi_role_envelope(roles, task=None)
//                                                DelegateEffectiveEnvelopeSnapshot
//   delegate_verify_genesis(genesis, chain_owner) DelegateRehydrationProof
//   delegate_rooted_genesis(chain_owner, spec_version="delegate-spec-1.0")
//                                                DelegateGenesisRecord
//
// A refusal always raises (a denial, a bad genesis, an empty envelope
// chain), never answers None or False, and every object returned is new.
// Arguments convert in signature order with the frame's extractors; a class
// argument is borrowed shared for the whole call.
//
// A clearance filed in `clearances` under a key other than its own role_id
// counts as absent (the trust gate's rule), so a mislabelled dict never
// lends one role another's clearance: the request fails closed at step 2.
//
// Each runs on the calling thread with the interpreter lock held: nothing
// here waits.
#pragma once

#include <Python.h>

namespace quorvel::python {

enum class DelegateFunction {
  VerifyGenesis,
  RootedGenesis,
  LegalNext,
  IsLegalTransition,
  CompileOrg,
  CheckVirnAccess,
  EffectiveMultiRoleEnvelope,
};

// Adds the function under its name (and to __all__).
bool add_delegate_function(PyObject* module, DelegateFunction function);

}  // namespace quorvel::python
