// VirnGovernanceEngine's explanations and envelope diagnostics: the access
// trace, the envelope chain and address texts, the posture's default
// envelope, the three envelope checks, the role list and the RBAC matrix.
// Nothing here changes the governance state (the matrix's verification
// apart: governance/access/rbac_matrix.hpp); the engine's texts reach
// Python unchanged.
#include <string>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "governance/envelope/envelope_health.hpp"
#include "virn/engine_call.hpp"
#include "virn/engine_methods.hpp"
#include "virn/envelope_json.hpp"
#include "virn/rbac_matrix_classes.hpp"
#include "virn/value_args.hpp"

namespace quorvel::python::virn {
namespace {

// Index order matters to engine_explain_access: 0 is the role, 1 the knowledge item object and 2
// the posture name.
constexpr frame::Param kExplainAccessParams[] = {{"role_id"}, {"knowledge_item"}, {"posture"}};
constexpr frame::Signature kExplainAccessSig{"VirnGovernanceEngine.explain_access()", kExplainAccessParams, 3};
constexpr frame::Param kRoleAddressParams[] = {{"role_address"}};
constexpr frame::Signature kExplainEnvelopeSig{"VirnGovernanceEngine.explain_envelope()", kRoleAddressParams, 1};
constexpr frame::Param kAddressParams[] = {{"address"}};
constexpr frame::Signature kDescribeSig{"VirnGovernanceEngine.describe_address()", kAddressParams, 1};
constexpr frame::Param kPostureParams[] = {{"posture"}};
constexpr frame::Signature kDefaultEnvelopeSig{"VirnGovernanceEngine.default_envelope_for_posture()", kPostureParams,
                                               1};
// Shared by the degenerate and passthrough checks, which differ only in signature and check
// function.
constexpr frame::Param kEnvelopeJsonParams[] = {{"envelope_json"}};
constexpr frame::Signature kDegenerateSig{"VirnGovernanceEngine.check_degenerate_envelope()", kEnvelopeJsonParams, 1};
constexpr frame::Signature kPassthroughSig{"VirnGovernanceEngine.check_passthrough_envelope()", kEnvelopeJsonParams,
                                           1};
constexpr frame::Param kDerelictionParams[] = {{"action_zones"}, {"never_delegated"}};
constexpr frame::Signature kDerelictionSig{"VirnGovernanceEngine.check_gradient_dereliction()", kDerelictionParams, 2};
// No parameters: an empty list and a count of 0, matched by EngineCall<0> in the method. begin
// still runs there, so it sees any arguments that were passed.
constexpr frame::Signature kListRolesSig{"VirnGovernanceEngine.list_roles()", {}, 0};
constexpr frame::Signature kExportSig{"VirnGovernanceEngine.export_rbac_matrix()", {}, 0};

// Common ending of the three envelope checks. An empty vector gives an empty list, so callers can
// loop over the result without testing for None.
PyObject* warning_list(const std::vector<gov::DegenerateWarning>& warnings) {
  return frame::list_of(warnings, [](const gov::DegenerateWarning& w) {
    return PyVirnDegenerateWarning::create(FindingValue{w.dimension, w.message});
  });
}

// The envelope checks' input: the reader's own text, no prefix.
bool read_envelope(std::string_view text, gov::ConstraintEnvelope& out) {
  // Reads through the same reader as validate_envelope_health. out is written only on success.
  auto envelope = ovex::envelope::read_constraint_envelope(text);
  if (!envelope) {
    frame::raise(PyExc_ValueError, envelope_reader_text(envelope.error()));
    return false;
  }
  out = std::move(*envelope);
  return true;
}

// Zone names compared exactly.
bool read_zone(std::string_view text, gov::GradientZone& out) {
  // The one place where zone names are tied to their values.
  static constexpr std::pair<std::string_view, gov::GradientZone> kZones[] = {
      {"auto_approved", gov::GradientZone::AutoApproved},
      {"flagged", gov::GradientZone::Flagged},
      {"held", gov::GradientZone::Held},
      {"blocked", gov::GradientZone::Blocked},
  };
  // No case folding and no trimming: "held" matches, while "Held" and "held " run through the
  // whole table and are refused.
  for (const auto& [name, zone] : kZones) {
    if (text == name) {
      out = zone;
      return true;
    }
  }
  // The names in this message are written out by hand, so a zone added to the table must be added
  // here as well.
  frame::raise(PyExc_ValueError,
               "invalid zone '" + std::string(text) + "': must be one of auto_approved, flagged, held, blocked");
  return false;
}

// One pair as the caller gave it, with the zone still as text. Turning it into a GradientZone is
// left to engine_check_dereliction, after both arguments have been converted.
struct NamedZone {
  std::string action;
  std::string zone;
};

// A sequence (not a str) of tuples of exactly two str.
bool arg_action_zones(PyObject* o, const char* param, std::vector<NamedZone>& out) {
  // Collected in a local vector and handed over only when each item has passed, so a failure
  // halfway leaves out unchanged.
  std::vector<NamedZone> pairs;
  const bool ok = for_each_sequence_item(o, param, [&](PyObject* item) {
    // The type test must come first, because PyTuple_GET_SIZE does not check that it was given a
    // tuple. A list such as ["deploy", "held"] is refused, as is a tuple of three.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
      frame::raise(PyExc_TypeError, "expected a tuple of two str (action, zone), got '" +
                                        std::string(Py_TYPE(item)->tp_name) + "'");
      // Comes after the raise, since a note can only be added to an exception that is already set.
      // The arg_str calls below get the parameter name directly instead.
      frame::add_param_note(param);
      return false;
    }
    std::string_view action, zone;
    if (!frame::arg_str(PyTuple_GET_ITEM(item, 0), param, action) ||
        !frame::arg_str(PyTuple_GET_ITEM(item, 1), param, zone)) {
      return false;
    }
    // Both texts are copied into owned strings, because the views borrow from Python objects that
    // need not outlive this callback.
    pairs.push_back({std::string(action), std::string(zone)});
    return true;
  });
  if (!ok) return false;
  out = std::move(pairs);
  return true;
}

// Errors surface in argument order: role, then item, then the type of posture, and last an unknown
// posture name.
PyObject* engine_explain_access(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<3> call;
  std::string_view role_id, posture_text;
  // Declared at function level so that the borrow lasts until the engine call at the end, which
  // reads item->value. In a narrower scope it would end before that use.
  frame::SharedBorrow item_borrow;
  if (!call.begin(kExplainAccessSig, self, args, nargs, kwnames) || !call.text(0, role_id)) return nullptr;
  // A null item means the argument was not accepted and the exception is set, so it must be tested
  // before anything else is read.
  auto* item = PyVirnKnowledgeItem::extract(call[1], call.name(1), item_borrow);
  if (item == nullptr || !call.text(2, posture_text)) return nullptr;
  gov::TrustPostureLevel posture{};
  if (!read_posture(posture_text, posture)) return nullptr;
  // The call returns the decision itself, not a Result, so a refused access reaches Python as a
  // value with its steps and not as an exception.
  return PyVirnExplainedAccessDecision::create(call.engine().explain_access(role_id, item->value, posture));
}

// Uses call.address where get_role_envelope uses call.text, so a badly shaped address is refused
// with a ValueError before the engine is asked.
PyObject* engine_explain_envelope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view address;
  if (!call.begin(kExplainEnvelopeSig, self, args, nargs, kwnames) || !call.address(0, address)) return nullptr;
  return engine_result(call.engine().explain_envelope(address), [](std::string&& text) { return frame::str(text); });
}

// Same path as explain_envelope with another engine call. The outcomes differ for an address that
// parses but names no role: here it gives a text saying so, there an exception.
PyObject* engine_describe_address(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view address;
  if (!call.begin(kDescribeSig, self, args, nargs, kwnames) || !call.address(0, address)) return nullptr;
  return engine_result(call.engine().describe_address(address), [](std::string&& text) { return frame::str(text); });
}

// The envelope comes from a free function of the posture alone; call.engine() is not used. As each
// result has a fresh envelope_id and issued_at, two calls for the same posture do not give equal
// texts.
PyObject* engine_default_envelope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view text;
  gov::TrustPostureLevel posture{};
  if (!call.begin(kDefaultEnvelopeSig, self, args, nargs, kwnames) || !call.text(0, text) ||
      !read_posture(text, posture)) {
    return nullptr;
  }
  return envelope_text(gov::default_envelope_for_posture(posture), ovex::records::TextLayout::Indented);
}

// Shared body of the two checks that take envelope JSON. The check is a template argument, so
// another function of the same shape needs only a signature and a short wrapper. The signature is
// passed separately and must belong to the same method, because it carries the method's name.
template <std::vector<gov::DegenerateWarning> (*Check)(const gov::ConstraintEnvelope&)>
PyObject* envelope_check(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view text;
  gov::ConstraintEnvelope envelope;
  if (!call.begin(sig, self, args, nargs, kwnames) || !call.text(0, text) || !read_envelope(text, envelope)) {
    return nullptr;
  }
  return warning_list(Check(envelope));
}

// Binds the degenerate check to its own signature; the wrapper gives frame::method a plain
// function to register.
PyObject* engine_check_degenerate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return envelope_check<&gov::check_degenerate_envelope>(kDegenerateSig, self, args, nargs, kwnames);
}

// The passthrough counterpart, with the same parsing and the same errors for bad JSON.
PyObject* engine_check_passthrough(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return envelope_check<&gov::check_passthrough_envelope>(kPassthroughSig, self, args, nargs, kwnames);
}

// Converts in two stages: first both arguments to plain C++ values, then the zone names to
// GradientZone. A wrongly typed never_delegated is therefore reported before an unknown zone name.
PyObject* engine_check_dereliction(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<2> call;
  std::vector<NamedZone> named;
  std::vector<std::string> never_delegated;
  if (!call.begin(kDerelictionSig, self, args, nargs, kwnames) || !arg_action_zones(call[0], call.name(0), named) ||
      !arg_str_list(call[1], call.name(1), never_delegated)) {
    return nullptr;
  }
  std::vector<gov::ActionZone> pairs;
  pairs.reserve(named.size());
  for (NamedZone& n : named) {
    gov::GradientZone zone{};
    // Stops at the first unknown name: [("deploy", "held"), ("pay", "Held")] raises for 'Held',
    // and the pair already converted is dropped with the local vector.
    if (!read_zone(n.zone, zone)) return nullptr;
    // named is local and not read again, so the action text can be moved out of it.
    pairs.push_back({std::move(n.action), zone});
  }
  return warning_list(gov::check_gradient_dereliction(pairs, never_delegated));
}

// Builds one RoleSummary for each listed role, keeping the order in which the engine returns them.
PyObject* engine_list_roles(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<0> call;
  if (!call.begin(kListRolesSig, self, args, nargs, kwnames)) return nullptr;
  // The lambda takes each listing by non-const reference so that its strings can be moved; the
  // vector is a temporary that nobody else reads.
  return frame::list_of(call.engine().list_roles(), [](gov::RoleListing& r) {
    return PyVirnRoleSummary::create(
        RoleSummary{std::move(r.address), std::move(r.role_id), std::move(r.name), std::move(r.department)});
  });
}

// Looks like a query but runs a verification for each cell, so calling it can add held actions
// that then wait for approve_held_action or reject_held_action.
PyObject* engine_export_rbac_matrix(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<0> call;
  if (!call.begin(kExportSig, self, args, nargs, kwnames)) return nullptr;
  return PyRbacMatrix::create(call.engine().export_rbac_matrix());
}

// Lives at namespace scope, so the entries stay in place for as long as Python refers to them.
// Each row must pair a function with the signature that function passes to begin, since the two
// are written separately.
const PyMethodDef kExplanationMethods[] = {
    frame::method<&engine_explain_access>(
        "explain_access", kExplainAccessSig,
        "Explain an access decision step by step through the enforcement phases: preconditions, the public "
        "shortcut, the classification gate, the compartment gate, and the bridge and policy check.\n\nrole_id is "
        "a D/T/R address or a configuration role ID. The steps' texts are the engine's, unchanged.\n\nRaises:\n    ValueError: unknown posture level."),
    frame::method<&engine_explain_envelope>(
        "explain_envelope", kExplainEnvelopeSig,
        "Show a role's ancestor chain, root first, with the envelope stored at each level, and the effective "
        "envelope they compose, as a multi-line text (the engine's, unchanged).\n\nRaises:\n    ValueError: the address shape is refused.\n"
        "    RuntimeError: the address does not parse or names no role."),
    frame::method<&engine_describe_address>(
        "describe_address", kDescribeSig,
        "Render an address in human-readable form: the role, the roles above it nearest first, and the "
        "normalised address; \"<address> (not found in org)\" when no role has it. The engine's text, unchanged.\n\nRaises:\n    ValueError: "
        "the address shape is refused.\n    RuntimeError: the address does not parse."),
    frame::method<&engine_default_envelope>(
        "default_envelope_for_posture", kDefaultEnvelopeSig,
        "The engine's default constraint envelope for a trust posture, as indented JSON.\n\nEach call gives a "
        "fresh envelope_id and the current issued_at.\n\nRaises:\n    ValueError: unknown posture level."),
    frame::method<&engine_check_degenerate>(
        "check_degenerate_envelope", kDegenerateSig,
        "Find dimensions so restrictive that the agent cannot do useful work: a budget under $0.20, fewer than "
        "five allowed or concurrent operations, a window under one hour, or an empty allow-list beside a "
        "non-empty deny-list for data sources or channels. An empty list means the envelope is workable.\n\n"
        "Raises:\n    ValueError: the envelope JSON is invalid (the reader's text)."),
    frame::method<&engine_check_passthrough>(
        "check_passthrough_envelope", kPassthroughSig,
        "Report an envelope that adds no constraint on any dimension (often a misconfigured role).\n\nRaises:\n"
        "    ValueError: the envelope JSON is invalid (the reader's text)."),
    frame::method<&engine_check_dereliction>(
        "check_gradient_dereliction", kDerelictionSig,
        "Report never-delegated actions whose zone is auto_approved or blocked instead of held.\n\naction_zones "
        "is a sequence of (action, zone) tuples; zones are auto_approved, flagged, held or blocked, compared "
        "exactly.\n\nRaises:\n    TypeError: a malformed argument.\n    ValueError: an unknown zone name."),
    frame::method<&engine_list_roles>("list_roles", kListRolesSig,
                                      "Every role of the organisation, sorted by address text."),
    frame::method<&engine_export_rbac_matrix>(
        "export_rbac_matrix", kExportSig,
        "Map every role against every action named in the role envelopes, each cell the role's verdict on it "
        "now, for output as CSV, JSON or Markdown.\n\nEach cell is an ordinary action verification: a held "
        "cell files a held action for review."),
};

}  // namespace

// The array turns into a span that carries its length; there is no closing null entry to search
// for.
std::span<const PyMethodDef> engine_explanation_methods() { return kExplanationMethods; }

}  // namespace quorvel::python::virn
