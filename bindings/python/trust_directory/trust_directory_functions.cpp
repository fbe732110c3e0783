/*
 * Implements the module-level functions that work on a whole trust directory, on a project or on
 * loose envelopes. Each one parses its arguments, converts them to native values, calls the engine
 * once or in a short sequence, and wraps the outcome as an instance or a text. Engine errors
 * arrive as Results and go through trust_error_to_pyerr. Only the audit report works on shared
 * project state, so it alone takes the project's lock and releases the interpreter lock.
 */
#include "trust_directory/trust_directory_functions.hpp"

#include <string>
#include <vector>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "convert/sequence_args.hpp"
#include "trust_directory/conformance_report_class.hpp"
#include "trust_directory/constraint_envelope_class.hpp"
#include "trust_directory/diagnostics_class.hpp"
#include "trust_directory/enforcement_classes.hpp"
#include "trust_directory/intersection_result_class.hpp"
#include "trust_directory/trust_directory_frame.hpp"
#include "zavov_odade/authority.hpp"
#include "zavov_odade/conformance/conformance.hpp"
#include "zavov_odade/migration.hpp"
#include "zavov_odade/project/trust_root.hpp"
#include "zavov_odade/registry/delegation_manager.hpp"
#include "zavov_odade/registry/mirror_manager.hpp"
#include "zavov_odade/report/audit_report.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

// The report's JSON form, in the record file form: two-space indentation,
// an errors list one string a line.
constexpr auto record_fields(std::type_identity<MigrationReport>) {
  using R = MigrationReport;
  using ovex::records::field;
  // The names are the JSON keys and the order here is their order in the text migrate_project
  // returns. The function sits in the engine's namespace so that argument-dependent lookup through
  // type_identity<MigrationReport> can find it.
  return ovex::records::record_table(
      "MigrationReport", field("was_needed", &R::was_needed), field("was_successful", &R::was_successful),
      field("anchors_migrated", &R::anchors_migrated),
      field("parent_chain_reconstructed", &R::parent_chain_reconstructed), field("errors", &R::errors));
}

}  // namespace quorvel::zavov_odade

namespace quorvel::python {

namespace {

namespace zo = zavov_odade;

// The shown default includes its quotation marks and must agree with the initial level_text in
// run_conformance, which is the value really used.
constexpr frame::Param kConformanceParams[] = {{"trust_dir"}, {"level", false, "\"compatible\""}};
constexpr frame::Signature kConformanceSig{"run_conformance()", kConformanceParams, 2};
constexpr frame::Param kTrustDirParams[] = {{"trust_dir"}};
constexpr frame::Signature kMigrateSig{"migrate_project()", kTrustDirParams, 1};
constexpr frame::Param kEnvelopesParams[] = {{"envelopes"}};
constexpr frame::Signature kIntersectSig{"intersect_constraints()", kEnvelopesParams, 1};
constexpr frame::Param kAnalyzeParams[] = {{"envelope"}, {"check_history"}};
constexpr frame::Signature kAnalyzeSig{"analyze_constraints()", kAnalyzeParams, 2};
constexpr frame::Param kProjectParams[] = {{"project"}};
constexpr frame::Signature kReportSig{"generate_audit_report()", kProjectParams, 1};

// Order matters: the level is checked before the disk is touched, the path is resolved before the
// project is loaded, and the signer is bound before the suite runs because its recording tests
// need the key.
PyObject* run_conformance(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kConformanceSig, args, nargs, kwnames)) return nullptr;
  std::string trust_dir;
  std::string_view level_text = "compatible";
  if (!frame::arg_text(a[0], a.name(0), trust_dir)) return nullptr;
  if (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), level_text)) return nullptr;
  zo::ConformanceLevel level{};
  // The default passes through the same reader as a given level, so there is one place that
  // decides which spellings count.
  if (!read_json_enum(level_text, level)) return nullptr;

  const std::optional<zo::TrustRoot>& root = zo::configured_trust_root();
  std::filesystem::path dir = trust_dir;
  // With a configured trust root the given path is resolved against it and may be refused; without
  // one it is used as it stands.
  if (root) {
    auto resolved = zo::resolve_trust_dir(dir, *root, root->multi_project());
    if (!resolved) return trust_error_to_pyerr(resolved.error());
    dir = std::move(resolved).value();
  }
  auto project = zo::TrustProject::load(dir, zo::AuthorityKeySource::variable(zo::kAuthorityPubkeyVariable));
  if (!project) return trust_error_to_pyerr(project.error());
  if (auto bound = project->bind_operational_signer(root, zo::KeySource::environment()); !bound) {
    return trust_error_to_pyerr(bound.error());
  }
  return wrap_value<ConformanceReportClass>(zo::run_conformance_suite(*project, level));
}

// Works from the path alone, without loading a project. The report is turned into text after the
// migration has returned, so an exception from that last step does not mean the directory was left
// unchanged.
PyObject* migrate_project(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kMigrateSig, args, nargs, kwnames)) return nullptr;
  std::string trust_dir;
  if (!frame::arg_text(a[0], a.name(0), trust_dir)) return nullptr;
  auto report = zo::migrate_project_layout(trust_dir);
  if (!report) return trust_error_to_pyerr(report.error());
  auto text = zo::record_file_text(*report);
  if (!text) return trust_error_to_pyerr(text.error());
  return frame::str(*text);
}

// Copies every envelope out of its Python object before intersecting. An empty sequence is not
// refused here: it reaches intersect_envelopes as an empty vector.
PyObject* intersect_constraints(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kIntersectSig, args, nargs, kwnames)) return nullptr;
  const char* param = a.name(0);
  if (!frame::arg_sequence(a[0], param)) return nullptr;
  // Gives a list or tuple whose items can be read by index. Those items are borrowed references,
  // so items must outlive the loop.
  frame::Ref items = frame::Ref::steal(PySequence_Fast(a[0], "envelopes must be a sequence"));
  if (!items) {
    frame::add_param_note(param);
    return nullptr;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  std::vector<tamrix::ConstraintEnvelope> envelopes;
  envelopes.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyConstraintEnvelope::Obj* given = extract_constraint_envelope(PySequence_Fast_GET_ITEM(items.get(), i));
    // Declared inside the loop, so each borrow ends once its envelope has been copied. The null
    // test comes first because the borrow flag lives in the object.
    frame::SharedBorrow borrow;
    if (given == nullptr || !borrow.take(given->borrow)) {
      frame::add_param_note(param);
      return nullptr;
    }
    envelopes.push_back(given->value);
  }
  return wrap_value<IntersectionResultClass>(intersect_envelopes(std::move(envelopes)));
}

PyObject* analyze_constraints(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kAnalyzeSig, args, nargs, kwnames)) return nullptr;
  // Must stay in scope until the return, since analyze reads the envelope in place and not from a
  // copy.
  frame::SharedBorrow envelope_borrow;
  PyConstraintEnvelope::Obj* envelope = PyConstraintEnvelope::extract(a[0], a.name(0), envelope_borrow);
  if (envelope == nullptr) return nullptr;
  std::vector<zo::CheckRecord> records;
  if (!arg_record_list<frame::Class<CheckRecordClass>>(a[1], a.name(1), records)) return nullptr;
  return wrap_value<ConstraintDiagnosticsClass>(zo::ConstraintDiagnostics::analyze(envelope->value, records));
}

// The project's delegates are read afresh under the cell, so a revocation
// another process left half done is finished before it is reported.
PyObject* generate_audit_report(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kReportSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow project_borrow;
  PyTrustProject::Obj* project = extract_trust_project(a[0], project_borrow);
  if (project == nullptr) return nullptr;
  // Holding a shared_ptr of its own keeps the cell alive while the interpreter lock is released.
  std::shared_ptr<TrustProjectCell> cell = project->value;
  // Filled inside the block and read after it: creating a string or an exception needs the
  // interpreter lock, so even a load error is only stored there.
  std::optional<Result<std::string, zo::TrustDirectoryError>> text;
  {
    // Taken while the interpreter lock is held, because a failure raises. On leaving the block
    // nogil is destroyed before held, so the interpreter lock is regained first and the state lock
    // released last.
    StateLock held = lock_state_or_raise(cell->mutex);
    if (!held) return nullptr;
    frame::GilRelease nogil;
    auto delegates = zo::DelegationManager::load(cell->project.trust_dir);
    if (!delegates) {
      text.emplace(Err(std::move(delegates).error()));
    } else {
      text.emplace(zo::render_audit_report(cell->project, zo::MirrorManager(cell->project.trust_dir), *delegates));
    }
  }
  // Both branches above filled text, so the optional can be read without a test.
  return *text ? frame::str(**text) : trust_error_to_pyerr(text->error());
}

// A Python function object keeps a pointer to its PyMethodDef, so this table needs static storage.
PyMethodDef kFunctions[] = {
    frame::function<&run_conformance>(
        "run_conformance", kConformanceSig,
        "Run the conformance tests against a trust directory.\n\n"
        "level is \"compatible\", \"conformant\" or \"complete\". The tests run against the directory itself and "
        "leave what they record there: decisions with their anchors, a milestone, a posture when there was none, "
        "delegates, a hold and mirror records, on every run. The operational signing key comes from "
        "ZAVOV_ODADE_OPERATIONAL_KEY or ZAVOV_ODADE_OPERATIONAL_KEY_FILE; without one the recording tests fail."),
    frame::function<&migrate_project>("migrate_project", kMigrateSig,
                                      "Migrate a trust directory to the current layout; returns the report as "
                                      "JSON text."),
    frame::function<&intersect_constraints>("intersect_constraints", kIntersectSig,
                                            "Intersect several constraint envelopes into the tightest one."),
    frame::function<&analyze_constraints>("analyze_constraints", kAnalyzeSig,
                                          "Analyse constraint effectiveness from historical check records."),
    frame::function<&generate_audit_report>("generate_audit_report", kReportSig,
                                            "Generate the Markdown audit report of a trust project."),
    frame::end_of_methods(),
};

}  // namespace

// Stops at the first failure with the exception set; functions added before it stay on the module.
// The loop relies on the closing row's null name.
bool add_trust_directory_functions(PyObject* module) {
  for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
    if (!frame::add_function(module, def)) return false;
  }
  return true;
}

}  // namespace quorvel::python
