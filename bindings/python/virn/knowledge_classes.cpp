// VirnBridge, VirnKnowledgeItem and VirnKnowledgeSharePolicy: the records
// of cross-boundary access, as values Python builds and the engine hands back.
#include <string>

#include "common/case_mapping.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "governance/decision/bridges.hpp"
#include "governance/envelope/envelope_health.hpp"
#include "ovex/records/spellings.hpp"
#include "virn/value_args.hpp"
#include "virn/virn_classes.hpp"

namespace quorvel::python::virn {
namespace {

using frame::read_shared;
using frame::str;
using ovex::records::word;

PyObject* address_text(const gov::Address& a) { return str(a.render()); }

// ---------------------------------------------------------------------------
// VirnBridge

constexpr frame::Param kBridgeNewParams[] = {{"id"},
                                             {"role_a_address"},
                                             {"role_b_address"},
                                             {"bridge_type", false, "\"Standing\""},
                                             {"bilateral", false, "True"},
                                             {"max_classification", false, "\"Confidential\""}};
constexpr frame::Signature kBridgeNewSig{"VirnBridge.__new__()", kBridgeNewParams, 6};

bool read_bridge_type(std::string_view text, gov::BridgeType& out) {
  const std::string folded = common::unicode_lower(text);
  if (folded == "standing") {
    out = gov::BridgeType::Standing;
  } else if (folded == "scoped") {
    out = gov::BridgeType::Scoped;
  } else if (folded == "adhoc" || folded == "ad_hoc") {
    out = gov::BridgeType::AdHoc;
  } else {
    frame::raise(PyExc_ValueError, "unknown bridge type: '" + std::string(text) + "'");
    return false;
  }
  return true;
}

// The addresses are parsed without the shape check the engine methods
// apply, so " d1-r1" and "D+1-R1" are accepted as the parser reads them.
PyObject* bridge_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kBridgeNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view id, role_a, role_b, bridge_type = "Standing", max_classification = "Confidential";
  bool bilateral = true;
  if (!frame::arg_str(a[0], a.name(0), id) || !frame::arg_str(a[1], a.name(1), role_a) ||
      !frame::arg_str(a[2], a.name(2), role_b) || (a[3] && !frame::arg_str(a[3], a.name(3), bridge_type)) ||
      (a[4] && !frame::arg_bool(a[4], a.name(4), bilateral)) ||
      (a[5] && !frame::arg_str(a[5], a.name(5), max_classification))) {
    return nullptr;
  }
  gov::VirnBridge bridge;
  bridge.id = std::string(id);
  if (!parse_address_value(role_a, bridge.role_a_address) || !parse_address_value(role_b, bridge.role_b_address) ||
      !read_bridge_type(bridge_type, bridge.bridge_type) ||
      !read_classification(max_classification, bridge.max_classification)) {
    return nullptr;
  }
  bridge.bilateral = bilateral;
  bridge.active = true;
  bridge.approval_status = gov::BridgeApprovalStatus::approved();
  return PyVirnBridge::create_in(type, std::move(bridge));
}

constexpr frame::Param kPathParams[] = {{"path"}};
constexpr frame::Signature kReadPathSig{"VirnBridge.path_allowed_for_read()", kPathParams, 1};
constexpr frame::Signature kWritePathSig{"VirnBridge.path_allowed_for_write()", kPathParams, 1};
constexpr frame::Signature kOverdueSig{"VirnBridge.is_review_overdue()", {}, 0};
constexpr frame::Signature kUsableSig{"VirnBridge.is_usable()", {}, 0};
constexpr frame::Signature kOneTimeSig{"VirnBridge.is_one_time_expired()", {}, 0};

template <const frame::Signature& Sig, bool (*Test)(const gov::VirnBridge&, std::string_view)>
PyObject* bridge_path_test(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnBridge, 1> call;
  std::string_view path;
  if (!call.begin(Sig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), path)) return nullptr;
  return frame::boolean(Test(call.value(), path));
}

PyObject* bridge_is_review_overdue(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnBridge> call;
  if (!call.begin(kOverdueSig, self, args, nargs, kwnames)) return nullptr;
  const auto& next = call.value().next_review_at;
  return frame::boolean(next && *next < utc_now());
}
PyObject* bridge_is_usable(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnBridge> call;
  if (!call.begin(kUsableSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(gov::is_bridge_usable(call.value(), utc_now()));
}
PyObject* bridge_is_one_time_expired(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnBridge> call;
  if (!call.begin(kOneTimeSig, self, args, nargs, kwnames)) return nullptr;
  return frame::boolean(call.value().one_time_use && call.value().used_at.has_value());
}

template <class F>
PyObject* read_bridge(PyObject* self, F f) {
  return read_shared<PyVirnBridge>(self, f);
}
PyObject* bridge_id(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return str(b.id); });
}
PyObject* bridge_role_a(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return address_text(b.role_a_address); });
}
PyObject* bridge_role_b(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return address_text(b.role_b_address); });
}
PyObject* bridge_bilateral(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return frame::boolean(b.bilateral); });
}
PyObject* bridge_active(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return frame::boolean(b.active); });
}
PyObject* bridge_type_name(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) {
    switch (b.bridge_type) {
      case gov::BridgeType::Standing: return str("standing");
      case gov::BridgeType::Scoped: return str("scoped");
      case gov::BridgeType::AdHoc: break;
    }
    return str("ad_hoc");
  });
}
PyObject* bridge_approval_status(PyObject* self) {
  return read_bridge(self,
                     [](const gov::VirnBridge& b) { return PyVirnBridgeApprovalStatus::create(b.approval_status); });
}
PyObject* bridge_approved_by(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return frame::optional_str(b.approved_by); });
}
PyObject* bridge_approved_at(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return optional_instant(b.approved_at); });
}
PyObject* bridge_lca_address(PyObject* self) {
  return read_bridge(
      self, [](const gov::VirnBridge& b) { return b.lca_address ? address_text(*b.lca_address) : frame::none(); });
}
PyObject* scope_list(const std::optional<std::vector<std::string>>& scope) {
  if (!scope) return frame::none();
  return frame::list_of(*scope, [](const std::string& s) { return str(s); });
}
PyObject* bridge_read_paths(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return scope_list(b.read_paths); });
}
PyObject* bridge_write_paths(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return scope_list(b.write_paths); });
}
// The value is converted before the exclusive borrow is asked for, so a
// refused value, like a refused borrow, leaves the old scope whole.
template <std::optional<std::vector<std::string>> gov::VirnBridge::*Scope>
int bridge_set_scope(PyObject* self, PyObject* value) {
  std::optional<std::vector<std::string>> scope;
  if (!arg_optional_str_list(value, "paths", scope)) return -1;
  return frame::write_exclusive<PyVirnBridge>(self, [&](gov::VirnBridge& b) {
    b.*Scope = std::move(scope);
    return true;
  });
}
PyObject* bridge_one_time_use(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return frame::boolean(b.one_time_use); });
}
PyObject* bridge_review_interval_days(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) {
    return b.review_interval_days ? PyLong_FromUnsignedLong(*b.review_interval_days) : frame::none();
  });
}
PyObject* bridge_last_reviewed_at(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) { return optional_instant(b.last_reviewed_at); });
}
PyObject* bridge_repr(PyObject* self) {
  return read_bridge(self, [](const gov::VirnBridge& b) {
    return str("VirnBridge(id='" + b.id + "', bilateral=" + bool_word(b.bilateral) + ", active=" + bool_word(b.active) +
               ", status='" + gov::approval_status_text(b.approval_status) + "')");
  });
}

PyMethodDef kBridgeMethods[] = {
    frame::method<&bridge_is_review_overdue>(
        "is_review_overdue", kOverdueSig,
        "Whether a periodic review is due: True when next_review_at is set and already past."),
    frame::method<&bridge_is_one_time_expired>("is_one_time_expired", kOneTimeSig,
                                               "Whether this is a one-time bridge that has been used."),
    frame::method<&bridge_is_usable>(
        "is_usable", kUsableSig,
        "Whether the bridge can be used now: active and approved, not expired, not a used one-time bridge, and "
        "not suspended for an overdue review. An expiry or review time equal to now is not yet past."),
    frame::method<&bridge_path_test<kReadPathSig, &gov::bridge_path_allowed_for_read>>(
        "path_allowed_for_read", kReadPathSig,
        "Whether `path` may be read through this bridge.\n\nA path with a \"..\" piece (split on \"/\") is "
        "refused; without read_paths every other path is allowed; otherwise a pattern must match the whole path "
        "(\"**\" any run including \"/\", \"*\" any run without \"/\"), so an empty scope refuses every path."),
    frame::method<&bridge_path_test<kWritePathSig, &gov::bridge_path_allowed_for_write>>(
        "path_allowed_for_write", kWritePathSig,
        "Whether `path` may be written through this bridge; the rules of path_allowed_for_read over "
        "write_paths."),
    frame::end_of_methods(),
};
PyGetSetDef kBridgeGetSets[] = {
    frame::getter<&bridge_id>("id", nullptr),
    frame::getter<&bridge_role_a>("role_a_address", nullptr),
    frame::getter<&bridge_role_b>("role_b_address", nullptr),
    frame::getter<&bridge_bilateral>("bilateral", nullptr),
    frame::getter<&bridge_active>("active", nullptr),
    frame::getter<&bridge_type_name>("bridge_type", "\"standing\", \"scoped\" or \"ad_hoc\"."),
    frame::getter<&bridge_approval_status>("approval_status", "The approval status of this bridge."),
    frame::getter<&bridge_approved_by>("approved_by", "Who approved this bridge (if approved)."),
    frame::getter<&bridge_approved_at>("approved_at", "When this bridge was approved (ISO 8601, if approved)."),
    frame::getter<&bridge_lca_address>("lca_address", "The lowest common ancestor address (if computed)."),
    frame::property<&bridge_read_paths, &bridge_set_scope<&gov::VirnBridge::read_paths>>(
        "read_paths",
        "Glob patterns restricting read access paths, or None if no read scope is configured.\n\nNone: not "
        "path-scoped. []: a configured scope that permits nothing. A non-empty list: an allowlist of patterns "
        "such as \"/data/**\". Assign None to remove the scope, [] to permit nothing; the two differ. "
        "Assigning needs the bridge unborrowed."),
    frame::property<&bridge_write_paths, &bridge_set_scope<&gov::VirnBridge::write_paths>>(
        "write_paths",
        "Glob patterns restricting write access paths, or None if no write scope is configured; the three "
        "states are those of read_paths."),
    frame::getter<&bridge_one_time_use>("one_time_use", "Whether this bridge can only be used once."),
    frame::getter<&bridge_review_interval_days>("review_interval_days",
                                                "Review interval in days, or None if no periodic review is required."),
    frame::getter<&bridge_last_reviewed_at>("last_reviewed_at",
                                            "Timestamp of the last review, or None if never reviewed."),
    frame::end_of_getsets(),
};
PyType_Slot kBridgeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&bridge_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&bridge_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnKnowledgeItem

constexpr frame::Param kItemNewParams[] = {
    {"id"},
    {"owner_address"},
    {"classification"},
    {"compartments", false},
    {"org_id", false, "\"default\""},
    {"name", false},
    {"path", false},
    {"knowledge_type", false},
};
constexpr frame::Signature kItemNewSig{"VirnKnowledgeItem.__new__()", kItemNewParams, 8};

bool optional_str_arg(PyObject* o, const char* param, std::optional<std::string>& out) {
  if (!frame::given(o)) return true;
  std::string_view s;
  if (!frame::arg_str(o, param, s)) return false;
  out = std::string(s);
  return true;
}

PyObject* item_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<8> a;
  if (!a.parse(kItemNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view id, owner, classification, org_id = "default";
  std::optional<std::vector<std::string>> compartments;
  gov::KnowledgeItem item;
  if (!frame::arg_str(a[0], a.name(0), id) || !frame::arg_str(a[1], a.name(1), owner) ||
      !frame::arg_str(a[2], a.name(2), classification) || !arg_optional_str_list(a[3], a.name(3), compartments) ||
      (a[4] && !frame::arg_str(a[4], a.name(4), org_id)) || !optional_str_arg(a[5], a.name(5), item.name) ||
      !optional_str_arg(a[6], a.name(6), item.path) || !optional_str_arg(a[7], a.name(7), item.knowledge_type)) {
    return nullptr;
  }
  if (!parse_address_value(owner, item.owner_address) || !read_classification(classification, item.classification)) {
    return nullptr;
  }
  item.id = std::string(id);
  if (compartments) item.compartments.insert(compartments->begin(), compartments->end());
  item.org_id = std::string(org_id);
  item.created_at = utc_now();
  item.lifecycle = gov::KnowledgeLifecycle::Published;
  return PyVirnKnowledgeItem::create_in(type, std::move(item));
}

template <class F>
PyObject* read_item(PyObject* self, F f) {
  return read_shared<PyVirnKnowledgeItem>(self, f);
}
PyObject* text_set(const std::set<std::string>& set) {
  return frame::list_of(set, [](const std::string& s) { return str(s); });
}
PyObject* item_id(PyObject* self) {
  return read_item(self, [](const gov::KnowledgeItem& i) { return str(i.id); });
}
PyObject* item_owner(PyObject* self) {
  return read_item(self, [](const gov::KnowledgeItem& i) { return address_text(i.owner_address); });
}
PyObject* item_classification(PyObject* self) {
  return read_item(self,
                   [](const gov::KnowledgeItem& i) { return PyVirnClassificationLevel::create(i.classification); });
}
PyObject* item_compartments(PyObject* self) {
  return read_item(self, [](const gov::KnowledgeItem& i) { return text_set(i.compartments); });
}
PyObject* item_org_id(PyObject* self) {
  return read_item(self, [](const gov::KnowledgeItem& i) { return str(i.org_id); });
}
PyObject* item_path(PyObject* self) {
  return read_item(self, [](const gov::KnowledgeItem& i) { return frame::optional_str(i.path); });
}
PyObject* item_knowledge_type(PyObject* self) {
  return read_item(self, [](const gov::KnowledgeItem& i) { return frame::optional_str(i.knowledge_type); });
}
PyObject* item_repr(PyObject* self) {
  return read_item(self, [](const gov::KnowledgeItem& i) {
    return str("VirnKnowledgeItem(id='" + i.id +
               "', classification=" + std::to_string(static_cast<int>(i.classification)) + ")");
  });
}

PyGetSetDef kItemGetSets[] = {
    frame::getter<&item_id>("id", nullptr),
    frame::getter<&item_owner>("owner_address", nullptr),
    frame::getter<&item_classification>("classification", nullptr),
    frame::getter<&item_compartments>("compartments", nullptr),
    frame::getter<&item_org_id>("org_id", nullptr),
    frame::getter<&item_path>("path", nullptr),
    frame::getter<&item_knowledge_type>("knowledge_type", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kItemSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&item_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&item_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnKnowledgeSharePolicy

template <class F>
PyObject* read_policy(PyObject* self, F f) {
  return read_shared<PyVirnKnowledgeSharePolicy>(self, f);
}
PyObject* policy_id(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) { return str(p.id); });
}
PyObject* policy_source(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) { return address_text(p.source_unit_address); });
}
PyObject* policy_target(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) { return address_text(p.target_unit_address); });
}
PyObject* policy_max_classification(PyObject* self) {
  return read_policy(
      self, [](const gov::KnowledgeSharePolicy& p) { return PyVirnClassificationLevel::create(p.max_classification); });
}
PyObject* policy_is_active(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) { return frame::boolean(p.is_active); });
}
PyObject* policy_shared_paths(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) {
    return frame::list_of(p.shared_paths, [](const std::string& s) { return str(s); });
  });
}
PyObject* policy_shared_types(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) { return text_set(p.shared_types); });
}
PyObject* policy_shared_classifications(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) {
    return frame::list_of_new<PyVirnClassificationLevel>(p.shared_classifications);
  });
}
PyObject* policy_min_clearance(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) {
    return p.min_clearance ? PyVirnClassificationLevel::create(*p.min_clearance) : frame::none();
  });
}
PyObject* policy_min_authority(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) {
    return p.min_authority_level ? str(posture_name(*p.min_authority_level)) : frame::none();
  });
}
PyObject* policy_time_window(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) -> PyObject* {
    if (!p.conditions || !p.conditions->time_window) return frame::none();
    const gov::KspTimeWindow& w = *p.conditions->time_window;
    frame::Ref before = frame::Ref::steal(optional_instant(w.not_before));
    frame::Ref after = frame::Ref::steal(optional_instant(w.not_after));
    if (!before || !after) return nullptr;
    return PyTuple_Pack(2, before.get(), after.get());
  });
}
PyObject* policy_repr(PyObject* self) {
  return read_policy(self, [](const gov::KnowledgeSharePolicy& p) {
    return str("VirnKnowledgeSharePolicy(id='" + p.id + "', active=" + bool_word(p.is_active) + ")");
  });
}

PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_id>("id", nullptr),
    frame::getter<&policy_source>("source_unit_address", nullptr),
    frame::getter<&policy_target>("target_unit_address", nullptr),
    frame::getter<&policy_max_classification>("max_classification", nullptr),
    frame::getter<&policy_is_active>("is_active", nullptr),
    frame::getter<&policy_shared_paths>("shared_paths", "Path prefixes this policy is scoped to; empty matches all."),
    frame::getter<&policy_shared_types>("shared_types", "Knowledge types this policy is scoped to; empty matches all."),
    frame::getter<&policy_shared_classifications>(
        "shared_classifications",
        "The exact set of classifications this policy authorizes; empty falls back to the max_classification "
        "ceiling."),
    frame::getter<&policy_min_clearance>("min_clearance", "The recipient's clearance floor, or None if unset."),
    frame::getter<&policy_min_authority>(
        "min_authority_level",
        "The recipient's authority (trust-posture) floor name, or None if unset: \"pseudo_agent\", "
        "\"supervised\", \"shared_planning\", \"continuous_insight\" or \"delegated\"."),
    frame::getter<&policy_time_window>(
        "time_window",
        "The time-window condition, or None if the policy carries no conditions.time_window.\n\nReturns "
        "(not_before, not_after) as RFC 3339 strings; either bound may be None (open on that side). The share is "
        "active only when the request time satisfies not_before <= now <= not_after, which the engine enforces "
        "in check_access and check_access_with_env."),
    frame::end_of_getsets(),
};
PyType_Slot kPolicySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec VirnBridgeClass::spec() {
  static const char* const doc = frame::class_doc(
      "VirnBridge", kBridgeNewSig,
      "A cross-boundary access bridge between roles.\n\nA bridge made here is active and already approved, "
      "unscoped, never reviewed and not one-time; the engine's request_bridge is the road for one that needs "
      "approval. The addresses are parsed as the address parser reads them (\"d1-r1\" is stored as "
      "\"D1-R1\").\n\nRaises:\n    ValueError: an address is invalid, or bridge_type (\"Standing\", "
      "\"Scoped\", \"AdHoc\", in any case) or max_classification is unknown.");
  return {"builtins.VirnBridge", doc, kBridgeMethods, kBridgeGetSets, kBridgeSlots};
}

frame::ClassSpec VirnKnowledgeItemClass::spec() {
  static const char* const doc = frame::class_doc(
      "VirnKnowledgeItem", kItemNewSig,
      "A knowledge item protected by governance.\n\nThe subject of check_access; compartments are kept as a "
      "sorted set.\n\nRaises:\n    ValueError: the owner address or the classification is invalid.");
  return {"builtins.VirnKnowledgeItem", doc, nullptr, kItemGetSets, kItemSlots};
}

frame::ClassSpec VirnKnowledgeSharePolicyClass::spec() {
  return {"builtins.VirnKnowledgeSharePolicy", "A policy authorizing cross-unit knowledge sharing.", nullptr,
          kPolicyGetSets, kPolicySlots};
}

}  // namespace quorvel::python::virn
