// The test hooks of the trust-directory classes, built only with the
// module's test hooks: most record classes have no producer in Python yet,
// so tests wrap records read from their file form through this.
//
//   _trust_directory_wrap(kind, text)
//       kind "DecisionRecord", "MilestoneRecord", "AnchorRecord",
//       "TrustExecutionRecord", "EscalationRecord", "InterventionRecord",
//       "HoldRecord", "Delegate", "ProjectManifest", "VerificationBundle":
//       the record read from `text` (its file form, a bundle's hash not
//       checked); "MirrorRecords" / "CompetencyMap": from {"executions": [...],
//       "escalations": [...], "interventions": [...]} (the map counted from
//       those records); "IntersectionResult": the fold of {"envelopes":
//       [...]}; "ConformanceReport": the report of {"results": [{"name",
//       "message", "duration_ms", "outcome" ("Passed", "Failed",
//       "Undetermined")}], "total", "passed", "failed", "undetermined",
//       "skipped", "level" (null or "compatible", ...)}, taken unchanged;
//       "broken": a value of a class whose type cannot be made.
//       A text that does not read is ValueError; an unknown kind KeyError.
//   _trust_directory_records(kind, text)
//       "Delegate" / "HoldRecord": the record-list conversion of
//       {"items": [...]}.
//   _trust_directory_create_project(trust_dir, name, envelope=None)
//       creates a trust project (signed by fresh keys, with the
//       ConstraintEnvelope when given) and returns its operational key as
//       64 hexadecimal digits; RuntimeError when creation fails.
//   _trust_directory_take_project(project)
//       None once `project` passed extract_trust_project (its errors else).
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/conformance_report_class.hpp"
#include "trust_directory/constraint_envelope_class.hpp"
#include "trust_directory/intersection_result_class.hpp"
#include "trust_directory/oversight_classes.hpp"
#include "trust_directory/record_classes.hpp"
#include "trust_directory/report_classes.hpp"
#include "trust_directory/trust_directory_frame.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

// File forms of the hook's own inputs.
namespace spelling_tables {
using std::string_view_literals::operator""sv;
inline constexpr auto kConformanceOutcome = ovex::records::spelled_as_written(
    "ConformanceOutcome",
    std::array{ConformanceOutcome::Passed, ConformanceOutcome::Failed, ConformanceOutcome::Undetermined},
    std::array{"Passed"sv, "Failed"sv, "Undetermined"sv});
}  // namespace spelling_tables
constexpr const auto& spellings(std::type_identity<ConformanceOutcome>) { return spelling_tables::kConformanceOutcome; }

constexpr auto record_fields(std::type_identity<ConformanceResult>) {
  using R = ConformanceResult;
  using ovex::records::field;
  return ovex::records::record_table("ConformanceResult", field("name", &R::name), field("message", &R::message),
                                     field("duration_ms", &R::duration_ms), field("outcome", &R::outcome));
}
constexpr auto record_fields(std::type_identity<ConformanceReport>) {
  using R = ConformanceReport;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table("ConformanceReport", field("results", &R::results), field("total", &R::total),
                                     field("passed", &R::passed), field("failed", &R::failed),
                                     field("undetermined", &R::undetermined), field("skipped", &R::skipped),
                                     field("level", &R::level, Presence::NullWhenAbsent));
}

struct EnvelopeList {
  std::vector<ConstraintEnvelope> envelopes;
};
template <class R>
struct ItemList {
  std::vector<R> items;
};

constexpr auto record_fields(std::type_identity<MirrorRecords>) {
  using R = MirrorRecords;
  using ovex::records::field;
  return ovex::records::record_table("MirrorRecords", field("executions", &R::executions).or_default(),
                                     field("escalations", &R::escalations).or_default(),
                                     field("interventions", &R::interventions).or_default());
}
constexpr auto record_fields(std::type_identity<EnvelopeList>) {
  return ovex::records::record_table("EnvelopeList", ovex::records::field("envelopes", &EnvelopeList::envelopes));
}
template <class R>
constexpr auto record_fields(std::type_identity<ItemList<R>>) {
  return ovex::records::record_table("ItemList", ovex::records::field("items", &ItemList<R>::items));
}

}  // namespace quorvel::zavov_odade

namespace quorvel::python {

namespace {

// A class whose spec names a slot CPython does not have, so that making its
// type fails.
struct BrokenClass {
  using Value = int;
  static constexpr const char* kName = "BrokenTrustClass";
  static frame::ClassSpec spec() {
    static PyType_Slot slots[] = {{9999, nullptr}, {0, nullptr}};
    return {"builtins.BrokenTrustClass", "", nullptr, nullptr, slots};
  }
};

template <class Def, class R = typename Def::Value>
PyObject* wrap_read(std::string_view text) {
  auto record = zavov_odade::parse_record_file<R>(text);
  if (!record) return json_error_to_value_error(record.error());
  return wrap_value<Def>(std::move(record).value());
}

constexpr frame::Param kParams[] = {{"kind"}, {"text"}};
constexpr frame::Signature kWrapSig{"_trust_directory_wrap()", kParams, 2};
constexpr frame::Signature kRecordsSig{"_trust_directory_records()", kParams, 2};

PyObject* wrap(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kWrapSig, args, nargs, kwnames)) return nullptr;
  std::string_view kind, text;
  if (!frame::arg_str(a[0], a.name(0), kind) || !frame::arg_str(a[1], a.name(1), text)) return nullptr;
  if (kind == "DecisionRecord") return wrap_read<DecisionRecordClass>(text);
  if (kind == "MilestoneRecord") return wrap_read<MilestoneRecordClass>(text);
  if (kind == "AnchorRecord") return wrap_read<AnchorRecordClass>(text);
  if (kind == "TrustExecutionRecord") return wrap_read<TrustExecutionRecordClass>(text);
  if (kind == "EscalationRecord") return wrap_read<EscalationRecordClass>(text);
  if (kind == "InterventionRecord") return wrap_read<InterventionRecordClass>(text);
  if (kind == "HoldRecord") return wrap_read<HoldRecordClass>(text);
  if (kind == "Delegate") return wrap_read<DelegateClass>(text);
  if (kind == "ProjectManifest") return wrap_read<ProjectManifestClass>(text);
  if (kind == "VerificationBundle") return wrap_read<VerificationBundleClass>(text);
  if (kind == "MirrorRecords") return wrap_read<MirrorRecordsClass>(text);
  if (kind == "CompetencyMap") {
    auto records = zavov_odade::parse_record_file<zavov_odade::MirrorRecords>(text);
    if (!records) return json_error_to_value_error(records.error());
    return wrap_value<CompetencyMapClass>(zavov_odade::CompetencyMap::from_records(*records));
  }
  if (kind == "IntersectionResult") {
    auto list = zavov_odade::parse_record_file<zavov_odade::EnvelopeList>(text);
    if (!list) return json_error_to_value_error(list.error());
    return wrap_value<IntersectionResultClass>(intersect_envelopes(std::move(list->envelopes)));
  }
  if (kind == "ConformanceReport") return wrap_read<ConformanceReportClass>(text);
  if (kind == "broken") return wrap_value<BrokenClass>(0);
  frame::raise(PyExc_KeyError, std::string(kind));
  return nullptr;
}

PyObject* records(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kRecordsSig, args, nargs, kwnames)) return nullptr;
  std::string_view kind, text;
  if (!frame::arg_str(a[0], a.name(0), kind) || !frame::arg_str(a[1], a.name(1), text)) return nullptr;
  if (kind == "Delegate") {
    auto list = zavov_odade::parse_record_file<zavov_odade::ItemList<zavov_odade::Delegate>>(text);
    if (!list) return json_error_to_value_error(list.error());
    return delegates_to_pylist(std::move(list->items));
  }
  if (kind == "HoldRecord") {
    auto list = zavov_odade::parse_record_file<zavov_odade::ItemList<zavov_odade::HoldRecord>>(text);
    if (!list) return json_error_to_value_error(list.error());
    return hold_records_to_pylist(std::move(list->items));
  }
  frame::raise(PyExc_KeyError, std::string(kind));
  return nullptr;
}

constexpr frame::Param kProjectParams[] = {{"project"}};
constexpr frame::Signature kTakeProjectSig{"_trust_directory_take_project()", kProjectParams, 1};

PyObject* take_project(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kTakeProjectSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  if (extract_trust_project(a[0], borrow) == nullptr) return nullptr;
  return frame::none();
}

constexpr frame::Param kCreateParams[] = {{"trust_dir"}, {"name"}, {"envelope", false}};
constexpr frame::Signature kCreateSig{"_trust_directory_create_project()", kCreateParams, 3};

PyObject* create_project(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kCreateSig, args, nargs, kwnames)) return nullptr;
  std::string trust_dir, name;
  if (!frame::arg_text(a[0], a.name(0), trust_dir) || !frame::arg_text(a[1], a.name(1), name)) return nullptr;
  std::optional<tamrix::ConstraintEnvelope> envelope;
  if (a[2] != nullptr && a[2] != Py_None) {
    PyConstraintEnvelope::Obj* given = extract_constraint_envelope(a[2]);
    if (given == nullptr) return nullptr;
    envelope = given->value;
  }
  auto project = zavov_odade::TrustProject::create(trust_dir, name, "tests", std::move(envelope));
  if (!project) return trust_error_to_pyerr(project.error());
  return frame::str(project->export_operational_key_hex().value_or(""));
}

PyMethodDef kHooks[] = {
    frame::function<&wrap>("_trust_directory_wrap", kWrapSig, ""),
    frame::function<&records>("_trust_directory_records", kRecordsSig, ""),
    frame::function<&create_project>("_trust_directory_create_project", kCreateSig, ""),
    frame::function<&take_project>("_trust_directory_take_project", kTakeProjectSig, ""),
    frame::end_of_methods(),
};

}  // namespace

bool add_trust_directory_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
