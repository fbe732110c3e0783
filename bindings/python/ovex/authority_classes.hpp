// Who the trust chains belong to, as Python classes:
//
//   OvexOrgId / OvexAgentId       OvexOrgId(id): a non-empty identifier text
//                                 (ValueError otherwise); as_str, str, repr;
//                                 equal by text within one class only
//   OvexOrganizationalAuthority   OvexOrganizationalAuthority(org_id, public_key_hex,
//                                 capabilities=None) or from_chain(chain): the
//                                 genesis binding of an organisation to a key;
//                                 has_capability; equal by org id and key
//   OvexAuthorityRegistry         OvexAuthorityRegistry(): register, replace,
//                                 lookup, unregister, in, len, list_orgs over
//                                 ovex/authority/authority_registry.hpp
//   OvexHumanOrigin               OvexHumanOrigin(identity, role, rerozaation=None)
//   OvexPseudoAgentConfig         OvexPseudoAgentConfig(origin, keypair): origin
//                                 (a getter), verifying_key_hex
//   OvexPseudoAgent               OvexPseudoAgent(origin, keypair) or
//                                 from_config(config): origin() (a method),
//                                 verifying_key_hex, override_block,
//                                 approve_escalation, revoke_all_delegations
//
// Registry failures raise OvexAuthorityError with their whole text; an empty
// org id is refused with OvexValidationError by every registry method except
// register (whose core call checks no id). The registry methods keep the
// interpreter lock: each core call is one short critical section that never
// calls back into Python, and the objects they return are built after it.
// Configs and agents share the key object of the OvexKeyPair they were made
// from. The pseudo agent's decisions run on the calling thread: texts of the
// core's input refusals are ValueErrors, a chain's revoke failure goes
// through ovex_error_to_pyerr and leaves the revocations made before it.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "frame/frame.hpp"
#include "ovex/authority/authority_registry.hpp"
#include "ovex/human/pseudo_agent.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {

struct IdentifierText {
  std::string text;
  friend bool operator==(const IdentifierText&, const IdentifierText&) = default;
};

struct OvexOrgIdClass {
  using Value = IdentifierText;
  static constexpr const char* kName = "OvexOrgId";
  static frame::ClassSpec spec();
};
using PyOvexOrgId = frame::Class<OvexOrgIdClass>;

struct OvexAgentIdClass {
  using Value = IdentifierText;
  static constexpr const char* kName = "OvexAgentId";
  static frame::ClassSpec spec();
};
using PyOvexAgentId = frame::Class<OvexAgentIdClass>;

// Two authorities are the same binding when org id and key agree; the
// capabilities do not take part.
struct HeldAuthority {
  ovex::authority::OrganizationalAuthority authority;
  friend bool operator==(const HeldAuthority& a, const HeldAuthority& b) {
    return a.authority.org_id == b.authority.org_id && a.authority.public_key_hex == b.authority.public_key_hex;
  }
};
struct OvexOrganizationalAuthorityClass {
  using Value = HeldAuthority;
  static constexpr const char* kName = "OvexOrganizationalAuthority";
  static frame::ClassSpec spec();
};
using PyOvexOrganizationalAuthority = frame::Class<OvexOrganizationalAuthorityClass>;

struct OvexAuthorityRegistryClass {
  using Value = std::unique_ptr<ovex::authority::AuthorityRegistry>;
  static constexpr const char* kName = "OvexAuthorityRegistry";
  static frame::ClassSpec spec();
};
using PyOvexAuthorityRegistry = frame::Class<OvexAuthorityRegistryClass>;

struct OvexHumanOriginClass {
  using Value = ovex::human::HumanOrigin;
  static constexpr const char* kName = "OvexHumanOrigin";
  static frame::ClassSpec spec();
};
using PyOvexHumanOrigin = frame::Class<OvexHumanOriginClass>;

struct OvexPseudoAgentConfigClass {
  using Value = ovex::human::PseudoAgentConfig;
  static constexpr const char* kName = "OvexPseudoAgentConfig";
  static frame::ClassSpec spec();
};
using PyOvexPseudoAgentConfig = frame::Class<OvexPseudoAgentConfigClass>;

struct OvexPseudoAgentClass {
  using Value = ovex::human::PseudoAgent;
  static constexpr const char* kName = "OvexPseudoAgent";
  static frame::ClassSpec spec();
};
using PyOvexPseudoAgent = frame::Class<OvexPseudoAgentClass>;

// A new OvexOrganizationalAuthority holding `authority`.
PyObject* authority_into_python(ovex::authority::OrganizationalAuthority authority);
// The authority a chain's genesis block binds, as a new
// OvexOrganizationalAuthority: from_chain and the trust operations'
// establish. OvexAuthorityError "chain consumed" or "chain has no genesis
// block — cannot derive authority".
PyObject* authority_of_chain(const HeldTulmChain& held);
// A new OvexHumanOrigin holding a copy of `origin`.
PyObject* human_origin_into_python(const ovex::human::HumanOrigin& origin);

// Each adds its classes in the order named.
bool add_identifier_classes(PyObject* module);  // OvexOrgId, OvexAgentId
bool add_authority_classes(PyObject* module);   // OvexOrganizationalAuthority, OvexAuthorityRegistry
bool add_human_origin_class(PyObject* module);  // OvexHumanOrigin
bool add_pseudo_agent_classes(PyObject* module);  // OvexPseudoAgentConfig, OvexPseudoAgent

}  // namespace quorvel::python
