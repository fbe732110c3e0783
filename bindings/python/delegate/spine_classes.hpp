// The nineteen wrappers of the delegate runtime spine's values (DelegateId,
// DelegateRole, DelegateMessage, ...) and the ten of the governance values
// the delegation operations take (DelegateOrgDefinition,
// DelegateKnowledgeItem, DelegateVirnBridge, ...): each holds one value, has
// no constructor, and carries the four methods
//
//   from_dict(obj)   static: json.dumps(obj), then read as from_json
//   from_json(s)     static: the value's JSON text ("invalid <Class> json: <why>")
//   to_dict()        json.loads(self.to_json())
//   to_json()        the canonical text (delegate/spine_records.hpp)
//
// and a repr of the class name around the value's debug rendering. Equal
// values are distinct objects: no comparison or hash of their own.
//
// The governance values are read and written by their own member tables
// (governance/model/org_model.hpp, org_definition.hpp, the trust records'
// DelegationScope and the constraint envelope) through the same reader and
// writer. They are checked for form only: an organisation whose role ids
// point nowhere reads (compiling it is what refuses it), an address
// segment's sequence 0 reads, a time window whose start lies after its end
// reads, and a bridge's bare "rejected" is refused (a rejection carries its
// reason).
//
// The conversions are shared with the delegation classes of the other
// binding files: spine_instance_from_text reads any record the spine reader
// knows into a new instance of a class, frame::json_dumps_text is from_dict's
// first step, written_to_dict / written_to_str finish to_dict and to_json.
//
// Everything here needs the interpreter lock and never releases it.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "delegate/spine_records.hpp"
#include "frame/frame.hpp"
#include "governance/model/org_model.hpp"

namespace quorvel::python {

using frame::json_dumps_text;
using frame::json_loads_text;
// ValueError "serialize failed: <why>" for a failed write, else
// json.loads / str of the text.
PyObject* written_to_dict(const Result<std::string, ovex::OvexError>& text);
PyObject* written_to_str(const Result<std::string, ovex::OvexError>& text);

// A new instance of frame::Class<Def> holding Def::Value read from `text`,
// or ValueError "invalid <Def::kName> <form>: <why>" (`form` "json" or
// "dict").
template <class Def>
PyObject* spine_instance_from_text(std::string_view text, const char* form) {
  auto read = delegate::read_spine_json<typename Def::Value>(text);
  if (!read) {
    frame::raise(PyExc_ValueError, std::string("invalid ") + Def::kName + " " + form + ": " + read.error().text);
    return nullptr;
  }
  return frame::Class<Def>::create(std::move(*read));
}

template <class V>
struct SpineDef;

// The classes, one per spine value; `create(value)` gives a new instance.
#define QUORVEL_SPINE_CLASS(Py, V)             \
  template <>                                  \
  struct SpineDef<V> {                         \
    using Value = V;                           \
    static constexpr const char* kName = #Py;  \
    static frame::ClassSpec spec();            \
  };                                           \
  using Py##Class = frame::Class<SpineDef<V>>;
QUORVEL_SPINE_CLASS(DelegateId, delegate::DelegateId)
QUORVEL_SPINE_CLASS(DelegateRoleId, delegate::RoleId)
QUORVEL_SPINE_CLASS(DelegatePrincipal, delegate::Principal)
QUORVEL_SPINE_CLASS(DelegateIntentSource, delegate::IntentSource)
QUORVEL_SPINE_CLASS(DelegatePostureLevel, delegate::PostureLevel)
QUORVEL_SPINE_CLASS(DelegateLifecycleState, delegate::SpineLifecycleState)
QUORVEL_SPINE_CLASS(DelegateRoleLifecycleState, delegate::RoleLifecycleState)
QUORVEL_SPINE_CLASS(DelegateCapabilitySet, delegate::CapabilitySet)
QUORVEL_SPINE_CLASS(DelegateVoiceAttrs, delegate::VoiceAttrs)
QUORVEL_SPINE_CLASS(DelegateRoleScope, delegate::RoleScope)
QUORVEL_SPINE_CLASS(DelegateRole, delegate::Role)
QUORVEL_SPINE_CLASS(DelegateRoleBinding, delegate::RoleBinding)
QUORVEL_SPINE_CLASS(DelegateIdentity, delegate::DelegateIdentity)
QUORVEL_SPINE_CLASS(DelegateIdentityMetadata, delegate::DelegateIdentityMetadata)
QUORVEL_SPINE_CLASS(DelegateMessage, delegate::DelegateMessage)
QUORVEL_SPINE_CLASS(DelegateInboundIntentEnvelope, delegate::InboundIntentEnvelope)
QUORVEL_SPINE_CLASS(DelegateConstraintEnvelope, delegate::DelegateConstraintEnvelope)
QUORVEL_SPINE_CLASS(DelegateGenesisRecord, delegate::DelegateGenesisRecord)
QUORVEL_SPINE_CLASS(DelegateAuditChainRecord, delegate::AuditChainRecord)
QUORVEL_SPINE_CLASS(DelegateOrgDefinition, governance::OrgDefinition)
QUORVEL_SPINE_CLASS(DelegateKnowledgeItem, governance::KnowledgeItem)
QUORVEL_SPINE_CLASS(DelegateRoleClearance, governance::RoleClearance)
QUORVEL_SPINE_CLASS(DelegateTrustPostureLevel, delegate::TrustPostureValue)
QUORVEL_SPINE_CLASS(DelegateKnowledgeSharePolicy, governance::KnowledgeSharePolicy)
QUORVEL_SPINE_CLASS(DelegateVirnBridge, governance::VirnBridge)
QUORVEL_SPINE_CLASS(DelegateRoleEnvelope, governance::RoleEnvelope)
QUORVEL_SPINE_CLASS(DelegateTaskEnvelope, governance::TaskEnvelope)
QUORVEL_SPINE_CLASS(DelegateDelegationScope, ovex::records::DelegationScope)
QUORVEL_SPINE_CLASS(DelegateVirnConstraintEnvelope, ovex::envelope::ConstraintEnvelope)
#undef QUORVEL_SPINE_CLASS

}  // namespace quorvel::python
