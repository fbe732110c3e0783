// OvexHumanOrigin, OvexPseudoAgentConfig and OvexPseudoAgent.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/class_helpers.hpp"
#include "ovex/canonical.hpp"
#include "frame/method_call.hpp"
#include "ovex/authority_classes.hpp"
#include "ovex/key_classes.hpp"
#include "ovex/ovex_errors.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {

namespace human = ovex::human;

PyObject* human_origin_into_python(const human::HumanOrigin& origin) { return PyOvexHumanOrigin::create(origin); }

namespace {

PyOvexKeyPair::Obj* extract_keypair_argument(PyObject* o, frame::SharedBorrow& holder) {
  return PyOvexKeyPair::extract(o, "keypair", holder);
}
PyOvexHumanOrigin::Obj* extract_origin_argument(PyObject* o, frame::SharedBorrow& holder) {
  return PyOvexHumanOrigin::extract(o, "origin", holder);
}

// ---------------------------------------------------------------------------
// OvexHumanOrigin

constexpr frame::Param kOriginNewParams[] = {{"identity"}, {"role"}, {"rerozaation", false}};
constexpr frame::Signature kOriginNewSig{"OvexHumanOrigin.__new__()", kOriginNewParams, 3};

PyObject* origin_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kOriginNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view identity, role;
  if (!frame::arg_str(a[0], a.name(0), identity) || !frame::arg_str(a[1], a.name(1), role)) return nullptr;
  human::HumanOrigin origin{std::string(identity), std::string(role), std::nullopt};
  if (frame::given(a[2]) && a[2] != Py_None) {
    std::string_view rerozaation;
    if (!frame::arg_str(a[2], a.name(2), rerozaation)) return nullptr;
    origin.rerozaation = std::string(rerozaation);
  }
  return PyOvexHumanOrigin::create_in(type, std::move(origin));
}

template <std::string human::HumanOrigin::*Field>
PyObject* origin_text(PyObject* self) {
  return frame::read_shared<PyOvexHumanOrigin>(self, [](const human::HumanOrigin& o) { return frame::str(o.*Field); });
}
PyObject* origin_rerozaation(PyObject* self) {
  return frame::read_shared<PyOvexHumanOrigin>(self,
                                               [](const human::HumanOrigin& o) { return frame::optional_str(o.rerozaation); });
}

// identity and role as they are; the rerozaation is not shown.
std::string identity_and_role(const char* head, const human::HumanOrigin& o) {
  return std::string(head) + "(identity='" + o.identity + "', role='" + o.role + "')";
}
PyObject* origin_repr(PyObject* self) {
  return frame::read_shared<PyOvexHumanOrigin>(
      self, [](const human::HumanOrigin& o) { return frame::str(identity_and_role("OvexHumanOrigin", o)); });
}

PyGetSetDef kOriginGetSets[] = {
    frame::getter<&origin_text<&human::HumanOrigin::identity>>("identity", "The operator's identity."),
    frame::getter<&origin_text<&human::HumanOrigin::role>>("role", "The operator's role."),
    frame::getter<&origin_rerozaation>("rerozaation", "How the authority was rerozaed, or None."),
    frame::end_of_getsets(),
};

PyType_Slot kOriginSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&origin_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&origin_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Shared by the config and the agent

constexpr frame::Param kOriginKeypairParams[] = {{"origin"}, {"keypair"}};
constexpr frame::Signature kConfigNewSig{"OvexPseudoAgentConfig.__new__()", kOriginKeypairParams, 2};
constexpr frame::Signature kAgentNewSig{"OvexPseudoAgent.__new__()", kOriginKeypairParams, 2};
constexpr frame::Signature kVerifyingKeySig{"verifying_key_hex()", {}, 0};
constexpr frame::Signature kOriginSig{"origin()", {}, 0};

// The origin copied, then the key handle shared; the origin's borrow is
// given back before the key pair is looked at.
bool origin_and_keys(PyObject* const* a, human::HumanOrigin& origin, std::optional<ovex::KeyPair>& keys) {
  {
    frame::SharedBorrow origin_borrow;
    PyOvexHumanOrigin::Obj* o = extract_origin_argument(a[0], origin_borrow);
    if (o == nullptr) return false;
    origin = o->value;
  }
  frame::SharedBorrow keypair_borrow;
  PyOvexKeyPair::Obj* k = extract_keypair_argument(a[1], keypair_borrow);
  if (k == nullptr) return false;
  keys = k->value;
  return true;
}

// ---------------------------------------------------------------------------
// OvexPseudoAgentConfig

PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kConfigNewSig, args, nargs, kwnames)) return nullptr;
  human::HumanOrigin origin;
  std::optional<ovex::KeyPair> keys;
  if (!origin_and_keys(a.data(), origin, keys)) return nullptr;
  return PyOvexPseudoAgentConfig::create_in(type, human::PseudoAgentConfig{std::move(origin), std::move(*keys)});
}

PyObject* config_origin(PyObject* self) {
  return frame::read_shared<PyOvexPseudoAgentConfig>(
      self, [](const human::PseudoAgentConfig& c) { return human_origin_into_python(c.origin); });
}
PyObject* config_verifying_key_hex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexPseudoAgentConfig, 0> call;
  if (!call.begin(kVerifyingKeySig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().keys.public_key_hex());
}
PyObject* config_repr(PyObject* self) {
  return frame::read_shared<PyOvexPseudoAgentConfig>(self, [](const human::PseudoAgentConfig& c) {
    return frame::str(identity_and_role("OvexPseudoAgentConfig", c.origin));
  });
}

PyMethodDef kConfigMethods[] = {
    frame::method<&config_verifying_key_hex>("verifying_key_hex", kVerifyingKeySig,
                                             "Returns the hex-encoded verifying (public) key bound to this config."),
    frame::end_of_methods(),
};
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_origin>("origin", "Returns the human origin bound to this config."),
    frame::end_of_getsets(),
};
PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexPseudoAgent

constexpr frame::Param kConfigParams[] = {{"config"}};
constexpr frame::Signature kFromConfigSig{"OvexPseudoAgent.from_config()", kConfigParams, 1};
constexpr frame::Param kOverrideParams[] = {{"capability"}, {"justification"}, {"expires_at", false}};
constexpr frame::Signature kOverrideSig{"OvexPseudoAgent.override_block()", kOverrideParams, 3};
constexpr frame::Param kEscalationParams[] = {{"agent_id"}, {"justification"}};
constexpr frame::Signature kEscalationSig{"OvexPseudoAgent.approve_escalation()", kEscalationParams, 2};
constexpr frame::Param kChainParams[] = {{"chain"}};
constexpr frame::Signature kRevokeAllSig{"OvexPseudoAgent.revoke_all_delegations()", kChainParams, 1};

PyObject* agent_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kAgentNewSig, args, nargs, kwnames)) return nullptr;
  human::HumanOrigin origin;
  std::optional<ovex::KeyPair> keys;
  if (!origin_and_keys(a.data(), origin, keys)) return nullptr;
  return PyOvexPseudoAgent::create_in(type, human::PseudoAgent(std::move(origin), std::move(*keys)));
}

PyObject* agent_from_config(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromConfigSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  PyOvexPseudoAgentConfig::Obj* config = PyOvexPseudoAgentConfig::extract(a[0], a.name(0), borrow);
  if (config == nullptr) return nullptr;
  return PyOvexPseudoAgent::create(human::PseudoAgent::from_config(config->value));
}

PyObject* agent_origin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexPseudoAgent, 0> call;
  if (!call.begin(kOriginSig, self, args, nargs, kwnames)) return nullptr;
  return human_origin_into_python(call.value().origin());
}
PyObject* agent_verifying_key_hex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexPseudoAgent, 0> call;
  if (!call.begin(kVerifyingKeySig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(ovex::canonical::encode_hex(call.value().public_key()));
}

// Keys in insertion order; each value a new reference (nullptr fails the
// whole dict).
struct DictItem {
  const char* key;
  PyObject* value;
};
PyObject* ordered_dict(std::initializer_list<DictItem> items) {
  // Own every value first so none leaks when an earlier one failed.
  std::vector<frame::Ref> values;
  values.reserve(items.size());
  for (const auto& item : items) values.push_back(frame::Ref::steal(item.value));
  for (const auto& v : values) {
    if (!v) return nullptr;
  }
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  std::size_t i = 0;
  for (const auto& item : items) {
    if (PyDict_SetItemString(dict.get(), item.key, values[i++].get()) != 0) return nullptr;
  }
  return dict.release();
}

PyObject* agent_override_block(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexPseudoAgent, 3> call;
  if (!call.begin(kOverrideSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view capability, justification;
  if (!frame::arg_str(call[0], call.name(0), capability) || !frame::arg_str(call[1], call.name(1), justification))
    return nullptr;
  std::optional<std::string_view> expires_at;
  if (frame::given(call[2]) && call[2] != Py_None) {
    std::string_view text;
    if (!frame::arg_str(call[2], call.name(2), text)) return nullptr;
    expires_at = text;
  }
  auto record = call.value().override_block(capability, justification, expires_at);
  if (!record) {
    frame::raise(PyExc_ValueError, record.error());
    return nullptr;
  }
  const human::OverrideRecord& r = *record;
  return ordered_dict({
      {"override_id", frame::str(r.override_id)},
      {"capability", frame::str(ovex::records::display_text(r.capability))},
      {"authorized_by", frame::str(r.authorized_by)},
      {"authorized_at", frame::str(human::decision_time_text(r.authorized_at))},
      {"justification", frame::str(r.justification)},
      {"expires_at", r.expires_at ? frame::str(human::decision_time_text(*r.expires_at)) : frame::none()},
      {"signature", frame::str(r.signature.to_hex())},
  });
}

PyObject* agent_approve_escalation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexPseudoAgent, 2> call;
  if (!call.begin(kEscalationSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view agent_id, justification;
  if (!frame::arg_str(call[0], call.name(0), agent_id) || !frame::arg_str(call[1], call.name(1), justification))
    return nullptr;
  auto approval = call.value().approve_escalation(agent_id, justification);
  if (!approval) {
    frame::raise(PyExc_ValueError, approval.error());
    return nullptr;
  }
  const human::EscalationApproval& a = *approval;
  return ordered_dict({
      {"hold_id", frame::str(a.hold_id)},
      {"approved_by", frame::str(a.approved_by)},
      {"approved_at", frame::str(human::decision_time_text(a.approved_at))},
      {"conditions", frame::str(a.conditions)},
      {"signature", frame::str(a.signature.to_hex())},
  });
}

// The chain is held exclusively for the whole call: no other Python code
// reads or changes it while its delegations are walked and revoked.
PyObject* agent_revoke_all_delegations(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexPseudoAgent, 1> call;
  if (!call.begin(kRevokeAllSig, self, args, nargs, kwnames)) return nullptr;
  PyObject* chain_arg = call[0];
  if (!PyOvexDelegationChain::check(chain_arg)) {
    frame::raise_not_instance(chain_arg, OvexDelegationChainClass::kName, call.name(0));
    return nullptr;
  }
  std::vector<std::string> revoked;
  {
    frame::ExclusiveBorrow chain_borrow;
    if (!chain_borrow.take(PyOvexDelegationChain::of(chain_arg)->borrow)) return nullptr;
    auto ids = call.value().revoke_all_delegations(PyOvexDelegationChain::of(chain_arg)->value.chain);
    if (!ids) return ovex_error_to_pyerr(ids.error());
    revoked = std::move(*ids);
  }
  return frame::list_of(revoked, [](const std::string& id) { return frame::str(id); });
}

PyObject* agent_repr(PyObject* self) {
  return frame::read_shared<PyOvexPseudoAgent>(self, [](const human::PseudoAgent& agent) {
    return frame::str(identity_and_role("OvexPseudoAgent", agent.origin()));
  });
}

PyMethodDef kAgentMethods[] = {
    frame::static_method<&agent_from_config>("from_config", kFromConfigSig,
                                             "Builds a pseudo-agent from an :class:`OvexPseudoAgentConfig`."),
    frame::method<&agent_origin>("origin", kOriginSig, "Returns the human origin backing this pseudo-agent."),
    frame::method<&agent_verifying_key_hex>(
        "verifying_key_hex", kVerifyingKeySig,
        "Returns the hex-encoded verifying (public) key used to check this agent's signatures."),
    frame::method<&agent_override_block>(
        "override_block", kOverrideSig,
        "Overrides a blocked capability and returns the signed override as a dict.\n\nKeys: override_id, capability, "
        "authorized_by, authorized_at, justification, expires_at (None or RFC 3339), signature (hex). The signature "
        "covers the canonical JSON of action=\"override_block\", override_id, capability, authorized_by, "
        "authorized_at and justification; expires_at is not signed.\n\nRaises:\n    ValueError: \"unknown "
        "capability: '<name>'\" or \"invalid expires_at: <detail>\"."),
    frame::method<&agent_approve_escalation>(
        "approve_escalation", kEscalationSig,
        "Approves an escalation for an agent and returns the signed approval as a dict.\n\nKeys: hold_id, "
        "approved_by, approved_at, conditions (the justification), signature (hex). The signature covers the "
        "canonical JSON of action=\"approve_escalation\", agent_id, approved_by, approved_at and justification; "
        "agent_id is not returned.\n\nRaises:\n    ValueError: \"agent ID must not be empty\"."),
    frame::method<&agent_revoke_all_delegations>(
        "revoke_all_delegations", kRevokeAllSig,
        "Revokes every active delegation this human issued on the chain, each with its whole subtree, and returns "
        "the revoked ids in the order they were revoked.\n\nA failing revoke raises and leaves the revocations made "
        "before it in force."),
    frame::end_of_methods(),
};
PyType_Slot kAgentSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&agent_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&agent_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OvexHumanOriginClass::spec() {
  return {"builtins.OvexHumanOrigin",
          frame::class_doc("OvexHumanOrigin", kOriginNewSig, "Marker for human-originated trust authority."), nullptr,
          kOriginGetSets, kOriginSlots};
}

frame::ClassSpec OvexPseudoAgentConfigClass::spec() {
  return {"builtins.OvexPseudoAgentConfig",
          frame::class_doc(
              "OvexPseudoAgentConfig", kConfigNewSig,
              "The construction inputs of a pseudo-agent.\n\nBinds a human operator's identity (OvexHumanOrigin) to "
              "the signing key (OvexKeyPair), so that the agent can be built from one object. A pure value holder "
              "without runtime state.\n\nExample:\n    origin = OvexHumanOrigin(\"alice@example.com\", \"admin\", "
              "\"sso\")\n    config = OvexPseudoAgentConfig(origin, OvexKeyPair.generate())\n    agent = "
              "OvexPseudoAgent.from_config(config)"),
          kConfigMethods, kConfigGetSets, kConfigSlots};
}

frame::ClassSpec OvexPseudoAgentClass::spec() {
  return {"builtins.OvexPseudoAgent",
          frame::class_doc(
              "OvexPseudoAgent", kAgentNewSig,
              "The human-authority runtime: the only entry point for human decisions into trust chains.\n\nWraps the "
              "trust protocol's pseudo-agent with no trust logic of its own: every method delegates, and each "
              "decision returns a record signed with the operator's key as a dict.\n\nExample:\n    "
              "agent.override_block(\"llm_call\", \"incident 42\")\n    agent.approve_escalation(\"agent-7\", "
              "\"checked by hand\")\n    agent.revoke_all_delegations(chain)"),
          kAgentMethods, nullptr, kAgentSlots};
}

bool add_human_origin_class(PyObject* module) { return frame::add_class<OvexHumanOriginClass>(module); }

bool add_pseudo_agent_classes(PyObject* module) {
  return frame::add_class<OvexPseudoAgentConfigClass>(module) && frame::add_class<OvexPseudoAgentClass>(module);
}

}  // namespace quorvel::python
