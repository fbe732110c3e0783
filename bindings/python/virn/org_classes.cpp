// VirnCompiledOrg, VirnOrgNode, VirnRoleSummary and VirnGovernanceContext:
// the organisation and the frozen context as Python reads them.
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/records/spellings.hpp"
#include "virn/value_args.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {

// Both the `posture` getter and the context's repr take their text from here, so the two cannot
// spell the same posture differently.
std::string_view posture_name(gov::TrustPostureLevel posture) noexcept { return ovex::records::word(posture); }

// Looks up the text as given against the keys of `org.nodes`. It has external linkage, unlike the
// helpers in the anonymous namespace below, so a change to its signature or its None result can
// reach callers beyond `get_node`.
PyObject* org_node_or_none(const gov::CompiledOrg& org, std::string_view address_text) {
  auto it = org.nodes.find(address_text);
  // A miss is an ordinary answer: None is returned and no exception is set. A null return would
  // tell CPython that an error had been raised, so the two must not be mixed up.
  if (it == org.nodes.end()) return frame::none();
  return PyVirnOrgNode::create(it->second);
}

// Same contract as the address lookup, but the search is left to the organisation itself, which
// reports a miss as a null pointer.
PyObject* org_node_by_role_id_or_none(const gov::CompiledOrg& org, std::string_view role_id) {
  const gov::OrgNode* node = org.node_by_role_id(role_id);
  // The null test has to come before the dereference below; it is also what turns an unknown role
  // ID into None.
  if (node == nullptr) return frame::none();
  return PyVirnOrgNode::create(*node);
}

namespace {

using frame::read_shared;
using frame::str;

// Kept as a plain function so that `node_children` can pass it by name to `list_of`, while the
// single-address getters call it directly.
PyObject* address_text(const gov::Address& a) { return str(a.render()); }

// ---------------------------------------------------------------------------
// VirnCompiledOrg

std::size_t role_count(const gov::CompiledOrg& org) {
  // The count is not cached: each call walks all nodes and adds 1 for a Role and 0 for any other
  // type. With two Department nodes and three Role nodes it adds 0 twice and 1 three times, giving
  // 3.
  std::size_t n = 0;
  for (const auto& [key, node] : org.nodes) n += node.node_type == gov::NodeType::Role ? 1 : 0;
  return n;
}

// The one entry here corresponds to the 1 in `MethodCall<PyVirnCompiledOrg, 1>` and to the read of
// `call[0]`. Adding a parameter means changing all of these together.
constexpr frame::Param kAddressParams[] = {{"address"}};
constexpr frame::Signature kOrgGetNodeSig{"VirnCompiledOrg.get_node()", kAddressParams, 1};
constexpr frame::Param kRoleIdParams[] = {{"role_id"}};
constexpr frame::Signature kOrgGetNodeByRoleIdSig{"VirnCompiledOrg.get_node_by_role_id()", kRoleIdParams, 1};
constexpr frame::Signature kNodeCountSig{"VirnCompiledOrg.node_count()", {}, 0};
constexpr frame::Signature kRoleCountSig{"VirnCompiledOrg.role_count()", {}, 0};

PyObject* org_get_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnCompiledOrg, 1> call;
  std::string_view address;
  // The order matters: `call[0]` may be read only after `begin` has accepted the arguments, and
  // `||` stops at the first failure. Either failure ends in the null return that CPython takes as
  // "exception raised".
  if (!call.begin(kOrgGetNodeSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), address)) {
    return nullptr;
  }
  // The class holds its organisation behind a pointer-like handle, hence the extra dereference;
  // the governance context further down is used directly from `call.value()`.
  return org_node_or_none(*call.value(), address);
}

// Follows the same steps as `org_get_node` but searches by configuration ID, so an address passed
// here is compared with role IDs, not with the map's keys.
PyObject* org_get_node_by_role_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnCompiledOrg, 1> call;
  std::string_view role_id;
  if (!call.begin(kOrgGetNodeByRoleIdSig, self, args, nargs, kwnames) ||
      !frame::arg_str(call[0], call.name(0), role_id)) {
    return nullptr;
  }
  return org_node_by_role_id_or_none(*call.value(), role_id);
}

// Takes no arguments, yet still goes through `begin`, which must succeed before `call.value()` is
// used. The size covers nodes of every type, not just roles.
PyObject* org_node_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnCompiledOrg> call;
  if (!call.begin(kNodeCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(call.value()->nodes.size());
}

PyObject* org_role_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnCompiledOrg> call;
  if (!call.begin(kRoleCountSig, self, args, nargs, kwnames)) return nullptr;
  // Recounts on every call, so a Python loop that asks repeatedly pays for a full walk of the
  // nodes each time.
  return PyLong_FromSize_t(role_count(*call.value()));
}

// The lambda receives the shared handle rather than the organisation, which is why the members are
// reached with `->` here and with `.` in the node getters.
PyObject* org_id(PyObject* self) {
  return read_shared<PyVirnCompiledOrg>(self, [](const auto& org) { return str(org->org_id); });
}
PyObject* org_name(PyObject* self) {
  return read_shared<PyVirnCompiledOrg>(self, [](const auto& org) { return str(org->name); });
}
// An organisation "acme" with five nodes, three of them roles, shows as
// VirnCompiledOrg(org_id='acme', nodes=5, roles=3). The role figure comes from the same walk as
// `role_count()`, so the repr also costs time in proportion to the nodes.
PyObject* org_repr(PyObject* self) {
  return read_shared<PyVirnCompiledOrg>(self, [](const auto& org) {
    return str("VirnCompiledOrg(org_id='" + org->org_id + "', nodes=" + std::to_string(org->nodes.size()) +
               ", roles=" + std::to_string(role_count(*org)) + ")");
  });
}

// The closing entry marks the end of the table for CPython, so new methods go above it. The table
// needs static storage because method descriptors keep pointing into it after the class is made.
PyMethodDef kOrgMethods[] = {
    frame::method<&org_get_node>("get_node", kOrgGetNodeSig,
                                 "Get a node by its D/T/R address text, matched byte for byte (no parsing or case "
                                 "folding). Returns None when there is none."),
    frame::method<&org_get_node_by_role_id>("get_node_by_role_id", kOrgGetNodeByRoleIdSig,
                                            "Get a node by its configuration role ID. Returns None when there is "
                                            "none."),
    frame::method<&org_node_count>("node_count", kNodeCountSig, "Number of nodes in the organisation."),
    frame::method<&org_role_count>("role_count", kRoleCountSig, "Number of role nodes in the organisation."),
    frame::end_of_methods(),
};
PyGetSetDef kOrgGetSets[] = {
    frame::getter<&org_id>("org_id", "Organization ID."),
    frame::getter<&org_name>("name", "Organization name."),
    frame::end_of_getsets(),
};
// The zero entry ends the slot list; a slot placed after it would be ignored.
PyType_Slot kOrgSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&org_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnOrgNode

template <class F>
PyObject* read_node(PyObject* self, F f) {
  // Fixes the Python class in one place, so that each getter below is only a lambda from a const
  // node to a new Python object.
  return read_shared<PyVirnOrgNode>(self, f);
}
// The node stores a structured address, not text, so the string is rendered afresh on each read.
PyObject* node_address(PyObject* self) {
  return read_node(self, [](const gov::OrgNode& n) { return address_text(n.address); });
}
PyObject* node_name(PyObject* self) {
  return read_node(self, [](const gov::OrgNode& n) { return str(n.name); });
}
PyObject* node_id(PyObject* self) {
  return read_node(self, [](const gov::OrgNode& n) { return str(n.node_id); });
}
PyObject* node_is_vacant(PyObject* self) {
  return read_node(self, [](const gov::OrgNode& n) { return frame::boolean(n.is_vacant); });
}
PyObject* node_is_external(PyObject* self) {
  return read_node(self, [](const gov::OrgNode& n) { return frame::boolean(n.is_external); });
}
PyObject* node_parent_address(PyObject* self) {
  // The parent is optional and must be tested before it is dereferenced; a node without one reads
  // as None, not as an empty string.
  return read_node(
      self, [](const gov::OrgNode& n) { return n.parent_address ? address_text(*n.parent_address) : frame::none(); });
}
// Gives the children's address texts, not node objects. The list is built for this read, so a
// script that edits it does not alter the node.
PyObject* node_children(PyObject* self) {
  return read_node(self, [](const gov::OrgNode& n) { return frame::list_of(n.children, address_text); });
}
// Shows address and name only, for example VirnOrgNode(address='D1-R1', name='Head'). The vacancy
// and external flags have to be read from their own getters.
PyObject* node_repr(PyObject* self) {
  return read_node(self, [](const gov::OrgNode& n) {
    return str("VirnOrgNode(address='" + n.address.render() + "', name='" + n.name + "')");
  });
}

PyGetSetDef kNodeGetSets[] = {
    frame::getter<&node_address>("address", "The D/T/R address of this node."),
    frame::getter<&node_name>("name", "Human-readable name."),
    frame::getter<&node_id>("node_id", "Original config ID."),
    frame::getter<&node_is_vacant>("is_vacant", "Whether this is a vacant role."),
    frame::getter<&node_is_external>("is_external", "Whether this is an external role."),
    frame::getter<&node_parent_address>("parent_address", "Parent address, or None."),
    frame::getter<&node_children>("children", "Child addresses."),
    frame::end_of_getsets(),
};
PyType_Slot kNodeSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&node_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnRoleSummary

PyObject* summary_address(PyObject* self) {
  // A summary already carries its address as text, so nothing is rendered here, unlike the address
  // of a node.
  return read_shared<PyVirnRoleSummary>(self, [](const RoleSummary& s) { return str(s.address); });
}
PyObject* summary_role_id(PyObject* self) {
  return read_shared<PyVirnRoleSummary>(self, [](const RoleSummary& s) { return str(s.role_id); });
}
PyObject* summary_name(PyObject* self) {
  return read_shared<PyVirnRoleSummary>(self, [](const RoleSummary& s) { return str(s.name); });
}
// The department is a plain text in the summary, so Python gets a str here and never None.
PyObject* summary_department(PyObject* self) {
  return read_shared<PyVirnRoleSummary>(self, [](const RoleSummary& s) { return str(s.department); });
}
// The department is left out, so two summaries that differ only in department have the same repr.
PyObject* summary_repr(PyObject* self) {
  return read_shared<PyVirnRoleSummary>(self, [](const RoleSummary& s) {
    return str("VirnRoleSummary(address='" + s.address + "', role_id='" + s.role_id + "', name='" + s.name + "')");
  });
}

PyGetSetDef kSummaryGetSets[] = {
    frame::getter<&summary_address>("address", "The D/T/R address of this role (e.g., \"D1-R1-T1-R1\")."),
    frame::getter<&summary_role_id>("role_id", "The original config role ID (e.g., \"head1\")."),
    frame::getter<&summary_name>("name", "Human-readable name of the role."),
    frame::getter<&summary_department>("department", "Human-readable name of the department this role belongs to."),
    frame::end_of_getsets(),
};
PyType_Slot kSummarySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&summary_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnGovernanceContext

PyObject* context_role_address(PyObject* self) {
  // The stored role address is structured and is rendered on each read, as for a node.
  return read_shared<PyVirnGovernanceContext>(
      self, [](const gov::GovernanceContext& c) { return address_text(c.role_address); });
}
PyObject* context_org_id(PyObject* self) {
  return read_shared<PyVirnGovernanceContext>(self, [](const gov::GovernanceContext& c) { return str(c.org_id); });
}
PyObject* context_posture(PyObject* self) {
  return read_shared<PyVirnGovernanceContext>(
      self, [](const gov::GovernanceContext& c) { return str(posture_name(c.posture)); });
}
PyObject* context_repr(PyObject* self) {
  // `posture_name` returns a view, which is copied into a std::string because `+` between a
  // std::string and a string_view is not available before C++26.
  return read_shared<PyVirnGovernanceContext>(self, [](const gov::GovernanceContext& c) {
    return str("VirnGovernanceContext(role='" + c.role_address.render() + "', org='" + c.org_id + "', posture='" +
               std::string(posture_name(c.posture)) + "')");
  });
}

constexpr frame::Param kActionParams[] = {{"action"}};
// The qualified method name belongs to the signature, so each of the three checks needs its own
// even though all take a single argument.
constexpr frame::Signature kIsActionAllowedSig{"VirnGovernanceContext.is_action_allowed()", kActionParams, 1};
constexpr frame::Param kCompartmentParams[] = {{"compartment"}};
constexpr frame::Signature kHasCompartmentSig{"VirnGovernanceContext.has_compartment()", kCompartmentParams, 1};
constexpr frame::Param kLevelParams[] = {{"level"}};
constexpr frame::Signature kHasClearanceSig{"VirnGovernanceContext.has_clearance_for()", kLevelParams, 1};

// The frozen snapshot answers alone: none of these goes back to the engine.
PyObject* context_is_action_allowed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernanceContext, 1> call;
  std::string_view action;
  // A bad argument returns null, while an action that is not allowed returns False; callers in
  // Python can therefore tell a misuse from a refusal.
  if (!call.begin(kIsActionAllowedSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), action)) {
    return nullptr;
  }
  return frame::boolean(call.value().is_action_allowed(action));
}
PyObject* context_has_compartment(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernanceContext, 1> call;
  std::string_view compartment;
  // The text is passed on unchanged, with no trimming or case folding at this layer.
  if (!call.begin(kHasCompartmentSig, self, args, nargs, kwnames) ||
      !frame::arg_str(call[0], call.name(0), compartment)) {
    return nullptr;
  }
  return frame::boolean(call.value().has_compartment(compartment));
}
PyObject* context_has_clearance_for(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernanceContext, 1> call;
  std::string_view text;
  // The initial value is only a placeholder. It is never compared, because the function returns
  // before using it unless `read_classification` succeeds.
  gov::ClassificationLevel level{};
  // The three steps depend on each other: `begin` supplies `call[0]`, `arg_str` fills `text`, and
  // `read_classification` turns it into `level`. An unknown name stops here as an error and so
  // does not come back as False.
  if (!call.begin(kHasClearanceSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), text) ||
      !read_classification(text, level)) {
    return nullptr;
  }
  return frame::boolean(call.value().has_clearance_for(level));
}

// Each entry repeats the signature constant that its function passes to `begin`; the pair must
// stay matched, or the declared and the parsed arguments would differ.
PyMethodDef kContextMethods[] = {
    frame::method<&context_is_action_allowed>(
        "is_action_allowed", kIsActionAllowedSig,
        "Whether the context's allowed actions hold exactly this text (case-sensitive)."),
    frame::method<&context_has_clearance_for>(
        "has_clearance_for", kHasClearanceSig,
        "Whether the effective clearance (the lower of the role's clearance and the posture's ceiling) reaches "
        "`level`, a classification name in any case. A role without a clearance has none.\n\nRaises:\n    "
        "ValueError: an unknown level name."),
    frame::method<&context_has_compartment>("has_compartment", kHasCompartmentSig,
                                            "Whether the role's clearance holds this compartment (exact text)."),
    frame::end_of_methods(),
};

PyGetSetDef kContextGetSets[] = {
    frame::getter<&context_role_address>("role_address", "Role address this context was created for."),
    frame::getter<&context_org_id>("org_id", "Organization ID."),
    frame::getter<&context_posture>("posture",
                                    "Trust posture level as a lowercase string (e.g. \"supervised\", \"delegated\")."),
    frame::end_of_getsets(),
};
PyType_Slot kContextSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&context_repr>)},
    {0, nullptr},
};

}  // namespace

// The fields are name, docstring, methods, getters and slots, in that order. In CPython type specs
// the part of the name before the last dot becomes the class's `__module__`.
frame::ClassSpec VirnCompiledOrgClass::spec() {
  return {"builtins.VirnCompiledOrg",
          "An immutable, validated, address-assigned organizational structure.\n\nThe repr shows its texts as stored: "
          "a quote inside one is not escaped.",
          kOrgMethods, kOrgGetSets, kOrgSlots};
}

// The null pointer stands in the methods position: a node offers getters and a repr but no
// methods.
frame::ClassSpec VirnOrgNodeClass::spec() {
  return {"builtins.VirnOrgNode",
          "A node in a compiled organizational tree.\n\nThe repr shows its texts as stored: a quote inside one is not "
          "escaped.",
          nullptr, kNodeGetSets, kNodeSlots};
}

// Like the node class, it passes null for methods, and the getters carry the whole content.
frame::ClassSpec VirnRoleSummaryClass::spec() {
  return {"builtins.VirnRoleSummary",
          "Summary information about one role of the compiled organisation.\n\nReturned by "
          "`VirnGovernanceEngine.list_roles()` as a quick overview of all roles with their D/T/R addresses.\n\nThe "
          "repr shows its texts as stored: a quote inside one is not escaped.",
          nullptr, kSummaryGetSets, kSummarySlots};
}

// The methods table holds only the three checks, each of which reads the snapshot and returns a
// bool.
frame::ClassSpec VirnGovernanceContextClass::spec() {
  return {"builtins.VirnGovernanceContext",
          "A frozen, read-only governance context.\n\nIt has no mutating methods: a context cannot change after "
          "creation. Obtained from the engine's `get_context()`.\n\nThe repr shows its texts as stored: a quote inside "
          "one is not escaped.",
          kContextMethods, kContextGetSets, kContextSlots};
}

}  // namespace quorvel::python::virn
