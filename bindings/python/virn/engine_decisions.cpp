// VirnGovernanceEngine's decisions: action verdicts, knowledge access, bridge
// access, vacancy and suspension, the frozen context, and the vacancy
// designations. Every method is the EngineCall frame plus one engine call.
#include <string>

#include "frame/class_helpers.hpp"
#include "virn/engine_call.hpp"
#include "virn/engine_methods.hpp"
#include "virn/value_args.hpp"

namespace quorvel::python::virn {
namespace {

// Keeps three answers apart: True, False, and None for an address without a node. The test is on
// whether a value is present, so a present false gives False and not None. Python callers need `is
// None` to tell the last two apart.
PyObject* optional_bool(std::optional<bool> b) { return b ? frame::boolean(*b) : frame::none(); }

// A `false` after the name marks a parameter that may be omitted. The count of 4 in the signature
// includes the optional ones.
constexpr frame::Param kVerifyActionParams[] = {{"role_address"}, {"action"}, {"context", false}, {"resource", false}};
constexpr frame::Signature kVerifyActionSig{"VirnGovernanceEngine.verify_action()", kVerifyActionParams, 4};
// Two signatures share this array, and check_access takes its first three entries as a span. `now`
// must therefore stay last, and a new parameter placed before it would appear in both methods.
constexpr frame::Param kCheckAccessParams[] = {{"role_id"}, {"knowledge_item"}, {"posture"}, {"now", false}};
// check_access takes the first three.
constexpr frame::Signature kCheckAccessSig{"VirnGovernanceEngine.check_access()",
                                           std::span<const frame::Param>(kCheckAccessParams, 3), 3};
constexpr frame::Signature kCheckAccessWithEnvSig{"VirnGovernanceEngine.check_access_with_env()", kCheckAccessParams,
                                                  4};
constexpr frame::Param kBridgeAccessParams[] = {{"source_address"}, {"target_address"}, {"action"}};
constexpr frame::Signature kBridgeAccessSig{"VirnGovernanceEngine.verify_bridge_access()", kBridgeAccessParams, 3};
constexpr frame::Param kRoleAddressParams[] = {{"role_address"}};
constexpr frame::Signature kIsVacantSig{"VirnGovernanceEngine.is_role_vacant()", kRoleAddressParams, 1};
constexpr frame::Signature kIsSuspendedSig{"VirnGovernanceEngine.is_role_suspended()", kRoleAddressParams, 1};
constexpr frame::Param kGetContextParams[] = {{"role_address"}, {"posture"}};
constexpr frame::Signature kGetContextSig{"VirnGovernanceEngine.get_context()", kGetContextParams, 2};
// The "24" here is only text. The value used when the argument is omitted is the initialiser of
// `hours` in engine_set_vacancy_designation, so the two have to be changed together.
constexpr frame::Param kSetDesignationParams[] = {
    {"role_address"}, {"acting_occupant"}, {"designated_by"}, {"expiry_hours", false, "24"}};
constexpr frame::Signature kSetDesignationSig{"VirnGovernanceEngine.set_vacancy_designation()", kSetDesignationParams,
                                              4};
constexpr frame::Signature kGetDesignationSig{"VirnGovernanceEngine.get_vacancy_designation()", kRoleAddressParams, 1};
constexpr frame::Signature kRemoveDesignationSig{"VirnGovernanceEngine.remove_vacancy_designation()",
                                                 kRoleAddressParams, 1};
constexpr frame::Signature kVacancyStatusSig{"VirnGovernanceEngine.get_vacancy_status()", {}, 0};

// Shared by verify_action and verify_bridge_access. A blocked outcome arrives here as a value and
// becomes an ordinary object; only an engine error raises.
PyObject* new_verdict(gov::GovernanceVerdict&& v) { return PyVirnGovernanceVerdict::create(std::move(v)); }

// The role address goes to the engine unchecked: the engine decides an
// unknown or malformed one (a blocked verdict), as callers rely on.
PyObject* engine_verify_action(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<4> call;
  std::string_view role, action;
  // Stays empty when `context` is omitted or None, so the engine receives an empty map in both
  // cases.
  gov::Context context;
  std::optional<std::string_view> resource;
  // The context is converted only if given, and a failed conversion ends the chain before
  // `resource` is looked at. optional_text keeps an undeclared resource apart from an empty one:
  // None leaves it absent, while "" is passed on as a present, empty text.
  if (!call.begin(kVerifyActionSig, self, args, nargs, kwnames) || !call.text(0, role) || !call.text(1, action) ||
      (frame::given(call[2]) && !arg_context(call[2], call.name(2), context)) || !call.optional_text(3, resource)) {
    return nullptr;
  }
  // The fourth argument has no Python counterpart and is always passed as absent from here.
  return engine_result(call.engine().verify_action(role, action, context, std::nullopt, resource), new_verdict);
}

// The steps both access checks share: role, item (borrowed for the call),
// posture; then the engine at `now`.
PyObject* check_access_at(EngineCall<4>& call, bool with_env) {
  // The caller must already have run call.begin(), since this function only reads the filled
  // slots. It returns a new object, or nullptr with the exception set, so both callers can return
  // its result directly.
  std::string_view role_id, posture_text;
  std::optional<std::string_view> now_text;
  // Holds the knowledge item's borrow until the function returns. item->value is read by the
  // engine call on the last line, so the borrow must not end any earlier.
  frame::SharedBorrow item_borrow;
  if (!call.text(0, role_id)) return nullptr;
  auto* item = PyVirnKnowledgeItem::extract(call[1], call.name(1), item_borrow);
  if (item == nullptr || !call.text(2, posture_text)) return nullptr;
  // The check_access signature has no fourth parameter, so slot 3 is read only for the variant
  // that declares it. For check_access now_text stays absent and the engine uses its own clock.
  if (with_env && !call.optional_text(3, now_text)) return nullptr;
  gov::TrustPostureLevel posture{};
  // All argument types are checked before any text is interpreted, and the posture is interpreted
  // before the time. An unknown posture with an unparsable `now` reports the posture, but a `now`
  // that is not a str is a TypeError ahead of both.
  if (!read_posture(posture_text, posture)) return nullptr;
  // Without a request time the engine reads its own clock, the wall clock.
  std::optional<UtcDateTime> now;
  if (now_text) {
    // A time that was given but cannot be parsed is an error. Falling back to the wall clock would
    // answer for another moment than the one asked about.
    auto parsed = UtcDateTime::parse_rfc3339(*now_text);
    if (!parsed) {
      frame::raise(PyExc_ValueError, "invalid RFC3339 `now` request time: " + parsed.error());
      return nullptr;
    }
    now = *parsed;
  }
  // check_access returns the decision itself and not a Result, so there is no error branch: a
  // denial is wrapped and returned like a permission.
  return PyVirnAccessDecision::create(call.engine().check_access(role_id, item->value, posture, now));
}

PyObject* engine_check_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Four slots although the signature declares three parameters, so that check_access_at can take
  // the same EngineCall type from both methods.
  EngineCall<4> call;
  if (!call.begin(kCheckAccessSig, self, args, nargs, kwnames)) return nullptr;
  return check_access_at(call, false);
}

PyObject* engine_check_access_with_env(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<4> call;
  if (!call.begin(kCheckAccessWithEnvSig, self, args, nargs, kwnames)) return nullptr;
  // The `true` makes the helper read `now`. If it is omitted or None, the call follows the same
  // path as check_access.
  return check_access_at(call, true);
}

PyObject* engine_verify_bridge_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<3> call;
  std::string_view source, target, action;
  // The first pass checks only that all three arguments are strings. A malformed source address
  // together with an action that is not a str therefore raises the TypeError, not the ValueError.
  if (!call.begin(kBridgeAccessSig, self, args, nargs, kwnames) || !call.text(0, source) || !call.text(1, target) ||
      !call.text(2, action)) {
    return nullptr;
  }
  // The second pass applies the address shape check to the two addresses, source first, and writes
  // the same views again. The action is no address and goes to the engine as it is.
  if (!arg_address_text(call[0], call.name(0), source) || !arg_address_text(call[1], call.name(1), target)) {
    return nullptr;
  }
  return engine_result(call.engine().verify_bridge_access(source, target, action), new_verdict);
}

PyObject* engine_is_role_vacant(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view role;
  if (!call.begin(kIsVacantSig, self, args, nargs, kwnames) || !call.address(0, role)) return nullptr;
  // The engine gives an optional and not a Result here. Malformed text has already been refused
  // with a ValueError, so None is left to mean a well-formed address that no node has.
  return optional_bool(call.engine().is_role_vacant(role));
}

PyObject* engine_is_role_suspended(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view role;
  if (!call.begin(kIsSuspendedSig, self, args, nargs, kwnames) || !call.address(0, role)) return nullptr;
  // Suspension is a separate question from vacancy: it comes from a vacant parent, so a caller who
  // wants to know whether a role is blocked has to ask both methods.
  return optional_bool(call.engine().is_role_suspended(role));
}

PyObject* engine_get_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<2> call;
  std::string_view role, posture_text;
  gov::TrustPostureLevel posture{};
  // Both texts are read first, then the address shape is checked, then the posture name. With a
  // bad address and a bad posture the caller sees the address error.
  if (!call.begin(kGetContextSig, self, args, nargs, kwnames) || !call.text(0, role) || !call.text(1, posture_text) ||
      !arg_address_text(call[0], call.name(0), role) || !read_posture(posture_text, posture)) {
    return nullptr;
  }
  // An unknown role is found only by the engine and so raises a RuntimeError, unlike the vacancy
  // and suspension queries, which answer None.
  return engine_result(call.engine().get_context(role, posture),
                       [](gov::GovernanceContext&& c) { return PyVirnGovernanceContext::create(std::move(c)); });
}

PyObject* engine_set_vacancy_designation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<4> call;
  std::string_view role, acting, by;
  // The value used when expiry_hours is omitted, since the read below is then skipped and leaves
  // it untouched.
  std::int64_t hours = 24;
  // The slot is tested directly, not with frame::given, so only an omitted argument takes the
  // default. An explicit None goes on to the integer reader instead of counting as 24.
  if (!call.begin(kSetDesignationSig, self, args, nargs, kwnames) || !call.text(0, role) || !call.text(1, acting) ||
      !call.text(2, by) || (call[3] && !frame::arg_i64(call[3], call.name(3), hours))) {
    return nullptr;
  }
  gov::VacancyDesignation d;
  // The address is parsed into its normalised form before the hours are looked at, so a bad
  // address is reported first. The expiry is counted from the current time: 24 gives this time
  // tomorrow, -1 an hour ago. Hours that lead outside the representable range fail here, before
  // anything is stored.
  if (!parse_address_value(role, d.role_address) || !expiry_after_hours(hours, utc_now(), d.expires_at)) {
    return nullptr;
  }
  d.designated_at = utc_now();
  // Copied because the designation stays in the engine's store after this call, while `acting` and
  // `by` only view the arguments' text.
  d.acting_occupant = std::string(acting);
  d.designated_by = std::string(by);
  // Whether the role exists, is vacant or suspended, and has a known acting occupant is left to
  // the engine. Those refusals surface here as RuntimeError.
  return engine_result(call.engine_to_change().set_vacancy_designation(std::move(d)), [] { return frame::none(); });
}

PyObject* engine_get_vacancy_designation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view role;
  if (!call.begin(kGetDesignationSig, self, args, nargs, kwnames) || !call.text(0, role)) return nullptr;
  // Two layers are unpacked: an engine error raises, an empty optional becomes None, and a stored
  // designation becomes a new object. An expired one is not filtered out, so the caller has to
  // look at its expiry.
  return engine_result(call.engine().get_vacancy_designation(role), [](std::optional<gov::VacancyDesignation>&& d) {
    return d ? PyVirnVacancyDesignation::create(std::move(*d)) : frame::none();
  });
}

PyObject* engine_remove_vacancy_designation(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view role;
  if (!call.begin(kRemoveDesignationSig, self, args, nargs, kwnames) || !call.text(0, role)) return nullptr;
  // The text is used as the key without being normalised. After a designation was set for "d1-r1",
  // which is stored as "D1-R1", removing "d1-r1" succeeds but leaves it in place.
  return engine_result(call.engine().remove_vacancy_designation(role), [] { return frame::none(); });
}

PyObject* engine_get_vacancy_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The empty template argument list takes the default N of 0, the same as EngineCall<0>.
  EngineCall<> call;
  if (!call.begin(kVacancyStatusSig, self, args, nargs, kwnames)) return nullptr;
  // The status comes back as a plain value, so it is wrapped directly, without engine_result.
  return PyVirnVacancyStatus::create(call.engine().vacancy_status());
}

}  // namespace

// The table is a function-local static, so the returned span stays valid after the call. It holds
// no terminating entry: engine_methods copies the rows into the type's table and adds one at the
// end.
std::span<const PyMethodDef> engine_decision_methods() {
  static const PyMethodDef kMethods[] = {
      frame::method<&engine_verify_action>(
          "verify_action", kVerifyActionSig,
          "Verify an action against the governance gradient.\n\n`context` holds numeric values only (for "
          "example {\"cost_usd\": 500}), because the engine's map is from text to float; ints and bools are read "
          "as floats and non-finite values are passed on (the engine blocks them). `resource` names the data "
          "source or resource path for the data-access dimension and is checked against the effective "
          "envelope's allowed and denied data sources. None means nothing was declared, which is not \"any\": "
          "under a restrictive allow-list the action is blocked (fail-closed), while an envelope with only a "
          "deny-list allows it, so a caller acting on a data source must declare it.\n\nThe role address is "
          "passed to the engine unchecked. A held or blocked action is a verdict, not an error.\n\nRaises:\n    "
          "RuntimeError: the action text is unusable (\"action refused: ...\") or the engine fails."),
      frame::method<&engine_check_access>(
          "check_access", kCheckAccessSig,
          "Check whether a role can read a knowledge item under a posture.\n\n`role_id` is a D/T/R address or a "
          "configuration role ID; `posture` is a posture name in any case (\"supervised\", "
          "\"shared_planning\", ...). Policies are judged at the current wall-clock time. A denial is a decision "
          "with allowed False.\n\nRaises:\n    ValueError: an unknown posture name."),
      frame::method<&engine_check_access_with_env>(
          "check_access_with_env", kCheckAccessWithEnvSig,
          "check_access with policy time windows judged at `now` (RFC 3339 with an offset, e.g. "
          "\"2026-06-18T09:00:00Z\") instead of the wall clock; None behaves exactly as check_access.\n\n`now` "
          "must be a server-trusted time, never a value passed through from an untrusted client: a "
          "forward-dated value could make an expired policy evaluate as live.\n\nRaises:\n    ValueError: an "
          "unknown posture name (checked first), or `now` is not RFC 3339."),
      frame::method<&engine_verify_bridge_access>(
          "verify_bridge_access", kBridgeAccessSig,
          "Verify a cross-boundary action between two roles.\n\nActions within one department are "
          "auto-approved; actions across departments need the lowest common ancestor's role envelope to allow "
          "bridges, and are blocked fail-closed otherwise.\n\nRaises:\n    ValueError: an address violates the "
          "shape contract."),
      frame::method<&engine_is_role_vacant>(
          "is_role_vacant", kIsVacantSig,
          "Whether the role is vacant: marked vacant in the organisation and not covered by an active "
          "(unexpired) vacancy designation. The text is matched exactly; None when no node has that address."),
      frame::method<&engine_is_role_suspended>(
          "is_role_suspended", kIsSuspendedSig,
          "Whether the role is suspended because a parent is vacant with auto_suspend_on_vacancy; a suspended "
          "role is blocked whatever its own vacancy or designations. None when no node has that address."),
      frame::method<&engine_get_context>(
          "get_context", kGetContextSig,
          "A frozen governance context for a role under a posture.\n\nRaises:\n    ValueError: the address "
          "violates the shape contract, or an unknown posture name.\n    RuntimeError: the role is not found."),
      frame::method<&engine_get_vacancy_status>("get_vacancy_status", kVacancyStatusSig,
                                                "The organisation's vacancy status (designations do not change it)."),
      frame::method<&engine_set_vacancy_designation>(
          "set_vacancy_designation", kSetDesignationSig,
          "Set a vacancy designation for a vacant or suspended role.\n\n`acting_occupant` and `designated_by` "
          "are role IDs; the designation expires `expiry_hours` hours from now (24 by default; zero or negative "
          "gives one that is already inactive). The address is stored normalised (\"d1-r1\" as \"D1-R1\"); a "
          "designation for the same address replaces the earlier one, and the store keeps at most 10,000, "
          "dropping the one saved longest ago.\n\nRaises:\n    ValueError: the address is invalid, or "
          "expiry_hours is beyond the representable time range.\n    RuntimeError: the role address does not "
          "exist in the organisation, is neither vacant nor suspended, or the acting occupant is not a known "
          "role."),
      frame::method<&engine_get_vacancy_designation>(
          "get_vacancy_designation", kGetDesignationSig,
          "The current designation for a role, or None.\n\nThe text is looked up exactly as passed, not parsed: "
          "\"d1-r1\" does not find the designation stored as \"D1-R1\". An expired designation is returned too."),
      frame::method<&engine_remove_vacancy_designation>(
          "remove_vacancy_designation", kRemoveDesignationSig,
          "Remove the designation stored under this exact text; idempotent."),
  };
  return kMethods;
}

}  // namespace quorvel::python::virn
