/*
 * Gives Python its view of verification reports, their issues, repair reports, project manifests
 * and verification bundles. The first four are plain data with getter tables and a repr; the
 * bundle has methods only. A bundle is made either by create(), which builds it from a project
 * under that project's state lock with the interpreter lock released, or by from_json(), which
 * parses and then verifies it; both end in wrap_value. Failures from the C++ side arrive as Result
 * values and become Python exceptions through trust_error_to_pyerr, while a null return tells
 * Python that an exception is set.
 */
#include "trust_directory/report_classes.hpp"

#include <memory>
#include <optional>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/trust_directory_frame.hpp"

namespace quorvel::python {
namespace {

using zavov_odade::ProjectManifest;
using zavov_odade::RepairReport;
using zavov_odade::VerificationBundle;
using zavov_odade::VerificationIssue;
using zavov_odade::VerificationReport;

using PyReport = frame::Class<VerificationReportClass>;
using PyIssue = frame::Class<VerificationIssueClass>;
using PyRepair = frame::Class<RepairReportClass>;
using PyManifest = frame::Class<ProjectManifestClass>;
using PyBundle = frame::Class<VerificationBundleClass>;

// Used for the counters of reports, repairs and manifests. Python integers have no upper bound, so
// the full 64-bit unsigned range goes through without wrapping or turning negative.
PyObject* count(std::uint64_t n) { return PyLong_FromUnsignedLongLong(n); }

PyObject* report_valid(const VerificationReport& r) { return frame::boolean(r.is_valid); }
// The list is made anew from the stored issues at each read, so code that loops over it many times
// does better to keep it in a variable.
PyObject* report_issues(const VerificationReport& r) { return records_to_pylist<VerificationIssueClass>(r.issues); }
PyObject* report_decisions(const VerificationReport& r) { return count(r.decisions_checked); }
PyObject* report_milestones(const VerificationReport& r) { return count(r.milestones_checked); }
PyObject* report_anchors(const VerificationReport& r) { return count(r.anchors_checked); }

// The same severity text appears in the repr, so a value copied from there can be compared with
// this attribute.
PyObject* issue_severity(const VerificationIssue& i) { return frame::str(severity_to_json_string(i.severity)); }
PyObject* issue_type(const VerificationIssue& i) { return frame::str(i.issue_type); }
PyObject* issue_description(const VerificationIssue& i) { return frame::str(i.description); }
PyObject* issue_file(const VerificationIssue& i) { return frame::optional_str(i.file); }

PyObject* repair_found(const RepairReport& r) { return count(r.issues_found); }
PyObject* repair_fixed(const RepairReport& r) { return count(r.issues_fixed); }
// Builds the list by hand, in record order, since the items are plain texts and not wrapped
// records. Three details give a list of length three with slots 0, 1 and 2 filled in turn; no
// details give an empty list, not None.
PyObject* repair_details(const RepairReport& r) {
  // PyList_New leaves its slots null, so the list must not reach Python code before the loop has
  // filled them. The Ref owns it until then.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(r.details.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < r.details.size(); ++i) {
    PyObject* text = frame::str(r.details[i]);
    // Returning here lets the Ref drop the partly filled list; CPython accepts null slots when it
    // frees a list, and the texts already stored go with it.
    if (text == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to text, so there is no release after it. It does
    // not release an earlier item either, which is right only because each slot of this new list
    // is written once.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text);
  }
  // release() hands the one owned reference to the caller; returning list.get() instead would give
  // back an object that the Ref is about to drop.
  return list.release();
}

PyObject* manifest_name(const ProjectManifest& m) { return frame::str(m.project_name); }
PyObject* manifest_author(const ProjectManifest& m) { return frame::str(m.author); }
PyObject* manifest_created(const ProjectManifest& m) { return instant_text(m.created_at); }
PyObject* manifest_updated(const ProjectManifest& m) { return instant_text(m.updated_at); }
PyObject* manifest_version(const ProjectManifest& m) { return frame::str(m.version); }
PyObject* manifest_decisions(const ProjectManifest& m) { return count(m.decision_count); }
PyObject* manifest_milestones(const ProjectManifest& m) { return count(m.milestone_count); }
PyObject* manifest_anchors(const ProjectManifest& m) { return count(m.anchor_count); }
PyObject* manifest_last_anchor(const ProjectManifest& m) { return frame::optional_str(m.last_anchor_id); }
PyObject* manifest_posture(const ProjectManifest& m) { return frame::optional_str(m.trust_posture); }

// The wording comes from the record's own to_string(), so a change to the text belongs there and
// not in this binding. repair_repr works the same way.
PyObject* report_repr(PyObject* self) {
  return frame::read_shared<PyReport>(self, [](const VerificationReport& r) { return frame::str(r.to_string()); });
}
PyObject* issue_repr(PyObject* self) {
  return frame::read_shared<PyIssue>(self, [](const VerificationIssue& i) {
    return frame::str("VerificationIssue(severity='" + severity_to_json_string(i.severity) + "', type='" +
                      i.issue_type + "', desc='" + i.description + "')");
  });
}
PyObject* repair_repr(PyObject* self) {
  return frame::read_shared<PyRepair>(self, [](const RepairReport& r) { return frame::str(r.to_string()); });
}
PyObject* manifest_repr(PyObject* self) {
  return frame::read_shared<PyManifest>(self, [](const ProjectManifest& m) {
    // A manifest named "demo" by "ops" with 2 decisions, 1 milestone and 3 anchors reads
    // ProjectManifest(name='demo', author='ops', decisions=2, milestones=1, anchors=3). The
    // numbers are the manifest's stored counters; nothing is counted again here.
    return frame::str("ProjectManifest(name='" + m.project_name + "', author='" + m.author +
                      "', decisions=" + std::to_string(m.decision_count) + ", milestones=" +
                      std::to_string(m.milestone_count) + ", anchors=" + std::to_string(m.anchor_count) + ")");
  });
}

constexpr frame::Signature kToJsonSig{"VerificationBundle.to_json()", {}, 0};
constexpr frame::Signature kVerifySig{"VerificationBundle.verify()", {}, 0};
constexpr frame::Signature kHtmlSig{"VerificationBundle.create_html()", {}, 0};

// The common ending of to_json() and create_html(): the text on success, otherwise the library's
// error raised as a Python exception.
PyObject* text_or_raise(const Result<std::string, zavov_odade::TrustDirectoryError>& text) {
  if (!text) return trust_error_to_pyerr(text.error());
  return frame::str(*text);
}

// The default is written in two places: the text here belongs to the signature, while the value
// really used is set in bundle_create. Change both together, and keep the count 2 equal to the
// size of Args there.
constexpr frame::Param kCreateParams[] = {{"project"}, {"confidentiality", false, "\"public\""}};
constexpr frame::Signature kCreateSig{"VerificationBundle.create()", kCreateParams, 2};
constexpr frame::Param kFromJsonParams[] = {{"s"}};
constexpr frame::Signature kFromJsonSig{"VerificationBundle.from_json()", kFromJsonParams, 1};

// A level named exactly as the record spells it, after JSON string
// escapes; any other text, lower-case names included, is Public.
ovex::records::ConfidentialityLevel lenient_level(std::string_view text) {
  // The text is wrapped in quotes to make a one-value JSON document, so the level names are known
  // only to the record reader and not listed here again. The two extra bytes are the quotes:
  // "Public" has 6 characters and needs 8.
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  // read_document drives the parse and the lambda passes its reader on to read_member, which fills
  // in the level.
  auto read = core::json::read_document<ovex::records::ConfidentialityLevel>(
      quoted, [](core::json::Reader& r, ovex::records::ConfidentialityLevel& e) {
        return ovex::records::read_member(r, e);
      });
  return read ? *read : ovex::records::ConfidentialityLevel::Public;
}

// Everything that touches Python objects, argument parsing, the project borrow and the level text,
// is done before the locked section; building the bundle then needs only C++ state. The unnamed
// first parameter is the self slot, unused in a static method.
PyObject* bundle_create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kCreateSig, args, nargs, kwnames)) return nullptr;
  // Declared at function level so that the borrow filled in by extract_trust_project lasts until
  // the function returns, not just for the call.
  frame::SharedBorrow project_borrow;
  PyTrustProject::Obj* project = extract_trust_project(a[0], project_borrow);
  if (project == nullptr) return nullptr;
  // This stays in place when the argument is left out, since a[1] is then null and arg_str is
  // skipped. Being lower case, it is not a level name as the record spells it; lenient_level
  // arrives at Public through its fallback.
  std::string_view confidentiality = "public";
  if (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), confidentiality)) return nullptr;
  // Converted to a plain enum value now, so the section without the interpreter lock does not read
  // the Python string's memory.
  const auto level = lenient_level(confidentiality);
  // This copy keeps the mutex and the project alive while other Python threads run. It is declared
  // outside the block below, so it also outlives the lock held on that mutex.
  std::shared_ptr<TrustProjectCell> cell = project->value;
  // The result is created inside the locked block but read after it, and the optional gives it a
  // place without first needing some placeholder result.
  std::optional<Result<VerificationBundle, zavov_odade::TrustDirectoryError>> made;
  {
    // Taken while the interpreter lock is still held, because a failure here has to leave a Python
    // exception set. An empty lock means just that, and nothing has been built yet.
    StateLock held = lock_state_or_raise(cell->mutex);
    if (!held) return nullptr;
    // No Python call may be made from here to the end of the block. Locals are destroyed in
    // reverse order, so the interpreter lock is taken back first and the state lock is released
    // after it.
    frame::GilRelease nogil;
    made.emplace(VerificationBundle::create(cell->project, level));
  }
  // The error is converted only here, outside the block, because setting a Python exception needs
  // the interpreter lock again.
  if (!*made) return trust_error_to_pyerr(made->error());
  return wrap_value<VerificationBundleClass>(std::move(*made).value());
}

// Runs in three stages, parse, verify, wrap, and each failure raises before a Python object
// exists. Unlike create(), it keeps the interpreter lock throughout, and text is a view that
// relies on the argument staying alive during the call.
PyObject* bundle_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  if (!frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto read = VerificationBundle::from_json(text);
  if (!read) return trust_error_to_pyerr(read.error());
  // A bundle is taken in only when its records still give its hash.
  if (auto checked = read->verify(); !checked) return trust_error_to_pyerr(checked.error());
  return wrap_value<VerificationBundleClass>(std::move(read).value());
}

PyObject* bundle_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBundle> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return text_or_raise(call.value().serialize());
}

// The result is True or an exception, never False. Callers must therefore catch the error to learn
// of a mismatch; testing the return value tells them nothing.
PyObject* bundle_verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBundle> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  auto checked = call.value().verify();
  if (!checked) return trust_error_to_pyerr(checked.error());
  Py_RETURN_TRUE;
}

PyObject* bundle_html(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyBundle> call;
  if (!call.begin(kHtmlSig, self, args, nargs, kwnames)) return nullptr;
  return text_or_raise(call.value().to_html());
}

PyGetSetDef kReportAttrs[] = {
    frame::getter<&field<PyReport, &report_valid>>("is_valid",
                                                   "Whether the project passed all critical and high severity checks."),
    frame::getter<&field<PyReport, &report_issues>>("issues", "All issues found."),
    frame::getter<&field<PyReport, &report_decisions>>("decisions_checked", "Number of decisions checked."),
    frame::getter<&field<PyReport, &report_milestones>>("milestones_checked", "Number of milestones checked."),
    frame::getter<&field<PyReport, &report_anchors>>("anchors_checked", "Number of anchors checked."),
    frame::end_of_getsets(),
};
PyGetSetDef kIssueAttrs[] = {
    frame::getter<&field<PyIssue, &issue_severity>>("severity", "Severity: critical, high, medium or low."),
    frame::getter<&field<PyIssue, &issue_type>>("issue_type", "Machine-readable issue type."),
    frame::getter<&field<PyIssue, &issue_description>>("description", "Human-readable description."),
    frame::getter<&field<PyIssue, &issue_file>>("file", "The file concerned, if any."),
    frame::end_of_getsets(),
};
PyGetSetDef kRepairAttrs[] = {
    frame::getter<&field<PyRepair, &repair_found>>("issues_found", "Total number of issues found."),
    frame::getter<&field<PyRepair, &repair_fixed>>("issues_fixed", "Number of issues fixed (0 for a dry run)."),
    frame::getter<&field<PyRepair, &repair_details>>("details", "One text per issue, in the order found."),
    frame::end_of_getsets(),
};
// These rows read the manifest as it is stored. The adjacent string pieces under last_anchor_id
// join into one docstring, so each piece needs its own trailing space where a word break falls.
PyGetSetDef kManifestAttrs[] = {
    frame::getter<&field<PyManifest, &manifest_name>>("project_name", "Project name."),
    frame::getter<&field<PyManifest, &manifest_author>>("author", "Project author."),
    frame::getter<&field<PyManifest, &manifest_created>>("created_at", "When the project was created (ISO 8601)."),
    frame::getter<&field<PyManifest, &manifest_updated>>("updated_at",
                                                         "When the manifest was last updated (ISO 8601)."),
    frame::getter<&field<PyManifest, &manifest_version>>("version", "Current project version string."),
    frame::getter<&field<PyManifest, &manifest_decisions>>("decision_count", "Number of decisions recorded."),
    frame::getter<&field<PyManifest, &manifest_milestones>>("milestone_count", "Number of milestones recorded."),
    frame::getter<&field<PyManifest, &manifest_anchors>>("anchor_count", "Number of anchors recorded."),
    frame::getter<&field<PyManifest, &manifest_last_anchor>>(
        "last_anchor_id",
        "The manifest's cached last anchor id. The authoritative chain tip is derived from the signed anchors on "
        "disk: a project whose manifest disagrees still loads, verify() reports \"manifest_tip_mismatch\", and new "
        "anchors link to the derived tip."),
    frame::getter<&field<PyManifest, &manifest_posture>>("trust_posture", "Current trust posture name, if set."),
    frame::end_of_getsets(),
};

// create and from_json are static and act as the constructors, called on the class without an
// instance. The Python names differ from the C++ ones: to_json() runs serialize(), and
// create_html() runs to_html().
PyMethodDef kBundleMethods[] = {
    frame::static_method<&bundle_create>("create", kCreateSig, "Create a verification bundle from a trust project."),
    frame::method<&bundle_to_json>("to_json", kToJsonSig, "Serialise to JSON."),
    frame::static_method<&bundle_from_json>("from_json", kFromJsonSig, "Deserialise from JSON."),
    frame::method<&bundle_verify>("verify", kVerifySig, "Verify the bundle's integrity."),
    frame::method<&bundle_html>("create_html", kHtmlSig, "Export as standalone HTML."),
    frame::end_of_methods(),
};

PyType_Slot kReportSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&report_repr>)},
                              {0, nullptr}};
PyType_Slot kIssueSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&issue_repr>)},
                             {0, nullptr}};
PyType_Slot kRepairSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&repair_repr>)},
                              {0, nullptr}};
PyType_Slot kManifestSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manifest_repr>)},
                                {0, nullptr}};

}  // namespace

frame::ClassSpec VerificationReportClass::spec() {
  return {"builtins.VerificationReport", "Report from project integrity verification.", nullptr, kReportAttrs,
          kReportSlots};
}
frame::ClassSpec VerificationIssueClass::spec() {
  return {"builtins.VerificationIssue", "A single issue from verification.", nullptr, kIssueAttrs, kIssueSlots};
}
frame::ClassSpec RepairReportClass::spec() {
  return {"builtins.RepairReport", "Report from project repair.", nullptr, kRepairAttrs, kRepairSlots};
}
frame::ClassSpec ProjectManifestClass::spec() {
  return {"builtins.ProjectManifest", "The central bookkeeping structure for a trust project.", nullptr,
          kManifestAttrs, kManifestSlots};
}
// Attributes and slots are both null: Python code gets at a bundle's content through to_json() or
// create_html(), and this description supplies no repr of its own.
frame::ClassSpec VerificationBundleClass::spec() {
  return {"builtins.VerificationBundle", "A verification bundle for export.", kBundleMethods, nullptr, nullptr};
}

}  // namespace quorvel::python
