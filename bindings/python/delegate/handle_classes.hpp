// The five handles of the delegation operations. None can be called, and
// none has from_dict / from_json: each exists only because the operation
// that makes it succeeded (module_functions.hpp), so holding one is the
// proof.
//
//   DelegateTrustKeyPair            generate() from the OS random source (an
//                                   RFC 8032 Ed25519 seed); public_key_hex()
//   DelegateRehydrationProof        verified_genesis_owner(), spec_version()
//   DelegateCompiledOrg             org_id()
//   DelegateAccessDecision          allowed, reason, step_reached, access_path,
//                                   audit_details(), to_json()
//   DelegateEffectiveEnvelopeSnapshot envelope_to_json(), chain(),
//                                   version_hash_hex(), computed_at(), to_json()
//
// A key pair's secret never reaches Python: its repr shows the public key
// only, it cannot be copied or pickled, and the signing library wipes the
// expanded secret (seed included) when the last reference to the pair goes;
// generate wipes its copy of the seed at once.
//
// Reading a compiled organisation, a decision or an envelope back from text
// is not offered on purpose: a value read from an untrusted store would
// skip the validation of the operation that makes it.
//
// Everything here needs the interpreter lock and never releases it; the
// handles are immutable, read under a shared borrow.
#pragma once

#include <Python.h>

#include "delegate/genesis_rooting.hpp"
#include "frame/frame.hpp"
#include "governance/access/access_records.hpp"
#include "governance/engine/compiled_org.hpp"
#include "governance/envelope/composition.hpp"
#include "ovex/keys.hpp"

namespace quorvel::python {

#define QUORVEL_DELEGATE_HANDLE(Py, V)        \
  struct Py##Def {                            \
    using Value = V;                          \
    static constexpr const char* kName = #Py; \
    static frame::ClassSpec spec();           \
  };                                          \
  using Py##Class = frame::Class<Py##Def>;
QUORVEL_DELEGATE_HANDLE(DelegateTrustKeyPair, ovex::KeyPair)
QUORVEL_DELEGATE_HANDLE(DelegateRehydrationProof, delegate::RehydrationProof)
QUORVEL_DELEGATE_HANDLE(DelegateCompiledOrg, governance::CompiledOrg)
QUORVEL_DELEGATE_HANDLE(DelegateAccessDecision, governance::KnowledgeAccessDecision)
QUORVEL_DELEGATE_HANDLE(DelegateEffectiveEnvelopeSnapshot, governance::EffectiveEnvelopeSnapshot)
#undef QUORVEL_DELEGATE_HANDLE

}  // namespace quorvel::python
