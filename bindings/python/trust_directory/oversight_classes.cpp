/*
 * Exposes the oversight records, the competency summary, the mirror manager and the template
 * registry to Python. Small typed readers turn one field into a Python object, and templates wrap
 * them into getters, reprs and hash methods that the attribute and slot tables collect for each
 * class's spec. The mirror manager object holds just the directory text and builds a native
 * manager for each operation, whereas the registry object holds its templates itself and is
 * changed in place. Methods parse their arguments and reach the held value through a call object
 * whose begin() must succeed first; native errors become Python exceptions at the end of the call.
 */
#include "trust_directory/oversight_classes.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "common/float_text.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/envelope_values.hpp"
#include "trust_directory/trust_directory_frame.hpp"
#include "zavov_odade/registry/mirror_manager.hpp"

namespace quorvel::python {

using zavov_odade::CompetencyMap;
using zavov_odade::Delegate;
using zavov_odade::DelegateStatus;
using zavov_odade::EscalationRecord;
using zavov_odade::ExecutionRecord;
using zavov_odade::HoldRecord;
using zavov_odade::HoldStatus;
using zavov_odade::InterventionRecord;
using zavov_odade::MirrorRecords;
using zavov_odade::TemplateRegistry;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a status is added. The strings are literals with static lifetime, so the returned pointer
// needs no owner.
const char* status_text(HoldStatus status) noexcept {
  switch (status) {
    case HoldStatus::Pending: return "pending";
    case HoldStatus::Approved: return "approved";
    case HoldStatus::Denied: return "denied";
  }
  return "pending";
}

// Overload resolution picks this version from the enum type, which lets the hold and delegate
// readers call the same name.
const char* status_text(DelegateStatus status) noexcept {
  switch (status) {
    case DelegateStatus::Active: return "active";
    case DelegateStatus::Revoked: return "revoked";
    case DelegateStatus::Expired: return "expired";
  }
  return "active";
}

// The vector is taken by value and moved on, so a caller that passes a temporary or moves its list
// in avoids copying the records at this step.
PyObject* delegates_to_pylist(std::vector<Delegate> delegates) {
  return records_to_pylist<DelegateClass>(std::move(delegates));
}
PyObject* hold_records_to_pylist(std::vector<HoldRecord> holds) {
  return records_to_pylist<HoldRecordClass>(std::move(holds));
}

namespace {

using PyExecution = frame::Class<TrustExecutionRecordClass>;
using PyEscalation = frame::Class<EscalationRecordClass>;
using PyIntervention = frame::Class<InterventionRecordClass>;
using PyMirrorRecords = frame::Class<MirrorRecordsClass>;
using PyCompetencyMap = frame::Class<CompetencyMapClass>;
using PyHold = frame::Class<HoldRecordClass>;
using PyDelegate = frame::Class<DelegateClass>;
using PyMirrorManager = frame::Class<MirrorManagerClass>;
using PyTemplateRegistry = frame::Class<TemplateRegistryClass>;

// Getters, reprs and dictionary keys take their category text from here, so one category is
// spelled the same in each of them.
std::string category_text(ovex::records::CompetencyCategory c) { return enum_text(ovex::records::word(c)); }

// One body serves the three record classes. The signature is a reference template parameter
// because the finished function must be a plain function pointer in a method table, with no place
// for extra state. The hash is asked of the record on each call; nothing is cached here.
template <class Py, const frame::Signature& Sig>
PyObject* content_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().content_hash());
}

// Adapts a function from record to std::string into a Python repr. The record type is taken from
// the class wrapper, so pairing a wrapper with the repr function of another record type normally
// fails to compile.
template <class Py, auto Repr>
PyObject* repr(PyObject* self) {
  return frame::read_shared<Py>(self, [](const typename Py::Value& r) { return frame::str(Repr(r)); });
}

// ---------------------------------------------------------------------------
// The mirror records.

PyObject* exec_id(const ExecutionRecord& r) { return frame::str(r.id); }
PyObject* exec_action(const ExecutionRecord& r) { return frame::str(r.action); }
PyObject* exec_outcome(const ExecutionRecord& r) { return frame::str(r.outcome); }
PyObject* exec_category(const ExecutionRecord& r) { return frame::str(category_text(r.competency_category)); }
PyObject* exec_notes(const ExecutionRecord& r) { return frame::optional_str(r.notes); }
PyObject* exec_created_at(const ExecutionRecord& r) { return instant_text(r.created_at); }
// The text starts with ExecutionRecord although the class is registered as TrustExecutionRecord,
// so code that matches the repr must expect the shorter name. A record e1 with action deploy
// begins ExecutionRecord(id='e1', action='deploy'. Outcome, notes and time are left out.
std::string exec_repr(const ExecutionRecord& r) {
  return "ExecutionRecord(id='" + r.id + "', action='" + r.action + "', competency='" +
         category_text(r.competency_category) + "')";
}

PyObject* esc_id(const EscalationRecord& r) { return frame::str(r.id); }
PyObject* esc_reason(const EscalationRecord& r) { return frame::str(r.reason); }
// The resolution is the one optional field of an escalation; the reason and the target are plain
// strings that exist on each record.
PyObject* esc_resolution(const EscalationRecord& r) { return frame::optional_str(r.resolution); }
PyObject* esc_escalated_to(const EscalationRecord& r) { return frame::str(r.escalated_to); }
PyObject* esc_created_at(const EscalationRecord& r) { return instant_text(r.created_at); }
// Shows the identifying fields and omits the resolution, so two records that differ just in how
// they were resolved can be told apart by the getter but not by this text.
std::string esc_repr(const EscalationRecord& r) {
  return "EscalationRecord(id='" + r.id + "', reason='" + r.reason + "', escalated_to='" + r.escalated_to + "')";
}

PyObject* int_id(const InterventionRecord& r) { return frame::str(r.id); }
// The field is action_taken, both here and in the attribute table, but the repr labels it action.
PyObject* int_action(const InterventionRecord& r) { return frame::str(r.action_taken); }
PyObject* int_context(const InterventionRecord& r) { return frame::str(r.context); }
PyObject* int_outcome(const InterventionRecord& r) { return frame::optional_str(r.outcome); }
PyObject* int_category(const InterventionRecord& r) { return frame::str(category_text(r.competency_category)); }
PyObject* int_created_at(const InterventionRecord& r) { return instant_text(r.created_at); }
std::string int_repr(const InterventionRecord& r) {
  return "InterventionRecord(id='" + r.id + "', action='" + r.action_taken + "', competency='" +
         category_text(r.competency_category) + "')";
}

// These signatures are template arguments of content_hash, passed by reference, so they must be
// objects with static storage and not locals or temporaries.
constexpr frame::Signature kExecHashSig{"TrustExecutionRecord.content_hash()", {}, 0};
constexpr frame::Signature kEscHashSig{"EscalationRecord.content_hash()", {}, 0};
constexpr frame::Signature kIntHashSig{"InterventionRecord.content_hash()", {}, 0};

// field<> joins a class wrapper with a typed reader and getter<> makes the table entry. To expose
// another field, add a reader above and an entry before the end marker, since CPython stops
// reading the table at that marker.
PyGetSetDef kExecAttrs[] = {
    frame::getter<&field<PyExecution, &exec_id>>("id", nullptr),
    frame::getter<&field<PyExecution, &exec_action>>("action", nullptr),
    frame::getter<&field<PyExecution, &exec_outcome>>("outcome", nullptr),
    frame::getter<&field<PyExecution, &exec_category>>("competency_category", nullptr),
    frame::getter<&field<PyExecution, &exec_notes>>("notes", nullptr),
    frame::getter<&field<PyExecution, &exec_created_at>>("created_at", nullptr),
    frame::end_of_getsets(),
};
PyGetSetDef kEscAttrs[] = {
    frame::getter<&field<PyEscalation, &esc_id>>("id", nullptr),
    frame::getter<&field<PyEscalation, &esc_reason>>("reason", nullptr),
    frame::getter<&field<PyEscalation, &esc_resolution>>("resolution", nullptr),
    frame::getter<&field<PyEscalation, &esc_escalated_to>>("escalated_to", nullptr),
    frame::getter<&field<PyEscalation, &esc_created_at>>("created_at", nullptr),
    frame::end_of_getsets(),
};
PyGetSetDef kIntAttrs[] = {
    frame::getter<&field<PyIntervention, &int_id>>("id", nullptr),
    frame::getter<&field<PyIntervention, &int_action>>("action_taken", nullptr),
    frame::getter<&field<PyIntervention, &int_context>>("context", nullptr),
    frame::getter<&field<PyIntervention, &int_outcome>>("outcome", nullptr),
    frame::getter<&field<PyIntervention, &int_category>>("competency_category", nullptr),
    frame::getter<&field<PyIntervention, &int_created_at>>("created_at", nullptr),
    frame::end_of_getsets(),
};
// The signature appears twice: once as the template argument used for parsing and once as the
// argument that describes the method. Both must name the same object, or the described and the
// parsed form would differ.
PyMethodDef kExecMethods[] = {
    frame::method<&content_hash<PyExecution, kExecHashSig>>("content_hash", kExecHashSig, ""),
    frame::end_of_methods(),
};
PyMethodDef kEscMethods[] = {
    frame::method<&content_hash<PyEscalation, kEscHashSig>>("content_hash", kEscHashSig, ""),
    frame::end_of_methods(),
};
PyMethodDef kIntMethods[] = {
    frame::method<&content_hash<PyIntervention, kIntHashSig>>("content_hash", kIntHashSig, ""),
    frame::end_of_methods(),
};

// ---------------------------------------------------------------------------
// MirrorRecords and CompetencyMap.

PyObject* mr_executions(const MirrorRecords& r) { return records_to_pylist<TrustExecutionRecordClass>(r.executions); }
// The held vector is passed without a move, unlike in the list functions at the top, because the
// MirrorRecords object must keep its records for later reads.
PyObject* mr_escalations(const MirrorRecords& r) { return records_to_pylist<EscalationRecordClass>(r.escalations); }
PyObject* mr_interventions(const MirrorRecords& r) {
  return records_to_pylist<InterventionRecordClass>(r.interventions);
}
// The total is summed from the three vectors on each read, so there is no stored count to keep in
// step. With 3 executions, 1 escalation and 2 interventions it is 6.
PyObject* mr_total(const MirrorRecords& r) {
  return PyLong_FromSize_t(r.executions.size() + r.escalations.size() + r.interventions.size());
}
std::string mr_repr(const MirrorRecords& r) {
  return "MirrorRecords(executions=" + std::to_string(r.executions.size()) +
         ", escalations=" + std::to_string(r.escalations.size()) +
         ", interventions=" + std::to_string(r.interventions.size()) + ")";
}

// Unlike the total of MirrorRecords, this number is a stored field of the map and is not
// recomputed from the counts here.
PyObject* cm_total(const CompetencyMap& m) { return PyLong_FromUnsignedLongLong(m.total); }
// The optional is tested before it is dereferenced; a map with no dominant category gives None.
PyObject* cm_dominant(const CompetencyMap& m) {
  return m.dominant ? frame::str(category_text(*m.dominant)) : frame::none();
}
PyObject* cm_rate(const CompetencyMap& m) { return PyFloat_FromDouble(m.autonomy_rate); }
// A present dominant category is written as Some("...") and an absent one as None, so the text is
// not a Python expression. The rate is formatted with a precision of 2, while the getter returns
// the stored double; use the getter where exact values matter.
std::string cm_repr(const CompetencyMap& m) {
  const std::string dominant = m.dominant ? "Some(\"" + category_text(*m.dominant) + "\")" : std::string("None");
  return "CompetencyMap(total=" + std::to_string(m.total) + ", dominant=" + dominant +
         ", autonomy_rate=" + common::fixed_float(m.autonomy_rate, 2) + ")";
}

constexpr frame::Signature kDistributionSig{"CompetencyMap.distribution()", {}, 0};
constexpr frame::Signature kMarkdownSig{"CompetencyMap.to_markdown()", {}, 0};

// Builds a new dict on each call, so changes made to it in Python do not reach the map. The total
// is not among the keys, in contrast to the dict that MirrorManager.competency_map() returns.
PyObject* distribution(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCompetencyMap> call;
  if (!call.begin(kDistributionSig, self, args, nargs, kwnames)) return nullptr;
  // The owning reference frees a half-filled dict on the early returns below; release() hands it
  // to the caller once the loop has finished.
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [category, count] : call.value().counts) {
    frame::Ref n = frame::Ref::steal(PyLong_FromUnsignedLongLong(count));
    // PyDict_SetItemString takes its own reference to the value, so `n` keeps ownership of the
    // original one and drops it at the end of each pass. The null test comes first because a
    // failed integer conversion must not be handed to the dict. The temporary key string lives
    // until the call returns.
    if (!n || PyDict_SetItemString(dict.get(), category_text(category).c_str(), n.get()) < 0) return nullptr;
  }
  return dict.release();
}
PyObject* to_markdown(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCompetencyMap> call;
  if (!call.begin(kMarkdownSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().to_markdown());
}

PyGetSetDef kMirrorRecordsAttrs[] = {
    frame::getter<&field<PyMirrorRecords, &mr_executions>>("executions", "Execution records."),
    frame::getter<&field<PyMirrorRecords, &mr_escalations>>("escalations", "Escalation records."),
    frame::getter<&field<PyMirrorRecords, &mr_interventions>>("interventions", "Intervention records."),
    frame::getter<&field<PyMirrorRecords, &mr_total>>("total", "Total number of records."),
    frame::end_of_getsets(),
};
// The Python names differ from the native fields: total_records reads total, dominant_category
// reads dominant and ai_autonomy_rate reads autonomy_rate. Renaming a native field therefore need
// not change the Python interface.
PyGetSetDef kCompetencyAttrs[] = {
    frame::getter<&field<PyCompetencyMap, &cm_total>>("total_records", "Total number of records analyzed."),
    frame::getter<&field<PyCompetencyMap, &cm_dominant>>("dominant_category",
                                                         "The most frequently occurring competency category."),
    frame::getter<&field<PyCompetencyMap, &cm_rate>>("ai_autonomy_rate",
                                                     "Ratio of autonomous (execution) records to total records."),
    frame::end_of_getsets(),
};
PyMethodDef kCompetencyMethods[] = {
    frame::method<&distribution>("distribution", kDistributionSig,
                                 "Distribution as a dict with competency categories as keys and counts as values."),
    frame::method<&to_markdown>("to_markdown", kMarkdownSig, "Format as a Markdown summary."),
    frame::end_of_methods(),
};

// ---------------------------------------------------------------------------
// HoldRecord and Delegate.

PyObject* hold_id(const HoldRecord& r) { return frame::str(r.hold_id); }
PyObject* hold_action(const HoldRecord& r) { return frame::str(r.action); }
PyObject* hold_dimension(const HoldRecord& r) { return frame::str(r.dimension); }
PyObject* hold_reason(const HoldRecord& r) { return frame::str(r.reason); }
// The status crosses as one of the words from status_text, not as a number, so Python code
// compares it with text such as "pending".
PyObject* hold_status(const HoldRecord& r) { return frame::str(status_text(r.status)); }
PyObject* hold_resource(const HoldRecord& r) { return frame::optional_str(r.resource); }
// The resolver and its reason are separate optionals. They are passed on independently of the
// status, and nothing here checks that a decided hold has them.
PyObject* hold_resolved_by(const HoldRecord& r) { return frame::optional_str(r.resolved_by); }
PyObject* hold_resolved_reason(const HoldRecord& r) { return frame::optional_str(r.resolved_reason); }
std::string hold_repr(const HoldRecord& r) {
  return "HoldRecord(id='" + r.hold_id + "', action='" + r.action + "', status='" + status_text(r.status) + "')";
}

PyObject* del_id(const Delegate& d) { return frame::str(d.delegate_id); }
PyObject* del_name(const Delegate& d) { return frame::str(d.name); }
// text_list builds a new list on each read, so appending to it in Python does not change the
// delegate.
PyObject* del_dimensions(const Delegate& d) { return text_list(d.dimensions); }
PyObject* del_depth(const Delegate& d) { return PyLong_FromUnsignedLong(d.depth); }
PyObject* del_status(const Delegate& d) { return frame::str(status_text(d.status)); }
PyObject* del_parent(const Delegate& d) { return frame::optional_str(d.parent_id); }
// The depth is a number and stands without quotes, unlike the other three parts: Delegate(id='d1',
// name='ops', status='active', depth=2). The parent is left out.
std::string del_repr(const Delegate& d) {
  return "Delegate(id='" + d.delegate_id + "', name='" + d.name + "', status='" + status_text(d.status) +
         "', depth=" + std::to_string(d.depth) + ")";
}

PyGetSetDef kHoldAttrs[] = {
    frame::getter<&field<PyHold, &hold_id>>("hold_id", nullptr),
    frame::getter<&field<PyHold, &hold_action>>("action", nullptr),
    frame::getter<&field<PyHold, &hold_dimension>>("dimension", nullptr),
    frame::getter<&field<PyHold, &hold_reason>>("reason", nullptr),
    frame::getter<&field<PyHold, &hold_status>>("status", nullptr),
    frame::getter<&field<PyHold, &hold_resource>>("resource", nullptr),
    frame::getter<&field<PyHold, &hold_resolved_by>>("resolved_by", nullptr),
    frame::getter<&field<PyHold, &hold_resolved_reason>>("resolved_reason", nullptr),
    frame::end_of_getsets(),
};
// Delegates and holds have attributes but no methods here, which is why their specs pass a null
// method table.
PyGetSetDef kDelegateAttrs[] = {
    frame::getter<&field<PyDelegate, &del_id>>("delegate_id", nullptr),
    frame::getter<&field<PyDelegate, &del_name>>("name", nullptr),
    frame::getter<&field<PyDelegate, &del_dimensions>>("dimensions", nullptr),
    frame::getter<&field<PyDelegate, &del_depth>>("depth", nullptr),
    frame::getter<&field<PyDelegate, &del_status>>("status", nullptr),
    frame::getter<&field<PyDelegate, &del_parent>>("parent_id", nullptr),
    frame::end_of_getsets(),
};

// ---------------------------------------------------------------------------
// MirrorManager and TemplateRegistry: constructors and the listing.

constexpr frame::Param kTrustDir[] = {{"trust_dir"}};
// The last number counts the entries of the parameter array, and the argument holder in the
// function is sized to match: 1 here and Args<1> in mirror_manager_new.
constexpr frame::Signature kMirrorManagerNew{"MirrorManager.__new__()", kTrustDir, 1};
constexpr frame::Signature kRegistryNew{"TemplateRegistry.__new__()", {}, 0};
constexpr frame::Signature kListTemplatesSig{"TemplateRegistry.list_templates()", {}, 0};
constexpr frame::Param kGetTemplateParams[] = {{"name"}, {"author"}};
constexpr frame::Signature kGetTemplateSig{"TemplateRegistry.get_template()", kGetTemplateParams, 2};
constexpr frame::Param kRegisterParams[] = {{"json"}};
constexpr frame::Signature kRegisterSig{"TemplateRegistry.register()", kRegisterParams, 1};

// Construction stores the path text and does nothing else with it: it neither opens nor creates
// the directory at this point. Passing `type` on, instead of a fixed class, lets a Python subclass
// get an instance of its own type.
PyObject* mirror_manager_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kMirrorManagerNew, args, nargs, kwnames)) return nullptr;
  std::string trust_dir;
  if (!frame::arg_text(a[0], a.name(0), trust_dir)) return nullptr;
  return PyMirrorManager::create_in(type, std::move(trust_dir));
}

// The record methods: the competency is read before the time is taken and
// before anything is written.
constexpr frame::Param kExecutionParams[] = {{"action"}, {"outcome"}, {"competency"}, {"notes", false}};
// The count of 4 includes the optional notes, which are marked by the false in the parameter
// array. Changing the array means changing this count, the size given to MethodCall and the
// call[i] indexes together.
constexpr frame::Signature kRecordExecutionSig{"MirrorManager.record_execution()", kExecutionParams, 4};
constexpr frame::Param kEscalationParams[] = {{"reason"}, {"escalated_to"}, {"resolution", false}};
constexpr frame::Signature kRecordEscalationSig{"MirrorManager.record_escalation()", kEscalationParams, 3};
constexpr frame::Param kInterventionParams[] = {{"action_taken"}, {"context"}, {"competency"}, {"outcome", false}};
constexpr frame::Signature kRecordInterventionSig{"MirrorManager.record_intervention()", kInterventionParams, 4};
constexpr frame::Signature kCompetencyMapSig{"MirrorManager.competency_map()", {}, 0};

// Takes the current UTC time from the system clock. The three record methods use it, so a record's
// time is the moment of its creation here and cannot be supplied from Python.
common::time::UtcDateTime now() { return common::time::UtcDateTime::from_system(std::chrono::system_clock::now()); }

// Common ending of the three record methods: a successful write gives Python the id as a str, and
// a failed one sets the exception that matches the native error.
PyObject* written_id(const Result<std::string, zavov_odade::TrustDirectoryError>& id) {
  return id ? frame::str(*id) : trust_error_to_pyerr(id.error());
}

// Reads the four arguments, turns the competency text into a category, creates the record and
// writes it. The id handed back comes from the native write, not from the caller.
PyObject* record_execution(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMirrorManager, 4> call;
  if (!call.begin(kRecordExecutionSig, self, args, nargs, kwnames)) return nullptr;
  // Action and outcome are owned strings because they are moved into the record. The competency
  // can stay a view, as it is needed just until the category has been read from it.
  std::string action, outcome;
  std::string_view competency;
  std::optional<std::string> notes;
  // The || chain stops at the first argument that fails to convert, so the exception set is about
  // that one and later arguments are not looked at.
  if (!frame::arg_text(call[0], call.name(0), action) || !frame::arg_text(call[1], call.name(1), outcome) ||
      !frame::arg_str(call[2], call.name(2), competency) || !frame::arg_optional_str(call[3], call.name(3), notes)) {
    return nullptr;
  }
  ovex::records::CompetencyCategory category{};
  if (!read_json_enum(competency, category)) return nullptr;
  auto record = ExecutionRecord::create(std::move(action), std::move(outcome), category, std::move(notes), now());
  // A native manager is built from the stored directory for this one call and dropped afterwards;
  // the Python object carries no manager state from one write to the next.
  return written_id(zavov_odade::MirrorManager(call.value()).record_execution(std::move(record)));
}

// Escalations carry no competency, so the enum step of the other two record methods is absent and
// the record is created right after the arguments convert.
PyObject* record_escalation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMirrorManager, 3> call;
  if (!call.begin(kRecordEscalationSig, self, args, nargs, kwnames)) return nullptr;
  std::string reason, escalated_to;
  std::optional<std::string> resolution;
  if (!frame::arg_text(call[0], call.name(0), reason) || !frame::arg_text(call[1], call.name(1), escalated_to) ||
      !frame::arg_optional_str(call[2], call.name(2), resolution)) {
    return nullptr;
  }
  // The order differs from the Python signature: Python gives reason, escalated_to, resolution,
  // while create() takes the resolution second. Swapping them by position would put the target in
  // the wrong field.
  auto record = EscalationRecord::create(std::move(reason), std::move(resolution), std::move(escalated_to), now());
  return written_id(zavov_odade::MirrorManager(call.value()).record_escalation(std::move(record)));
}

// Follows the same steps as record_execution, with the optional outcome in the place of the notes.
PyObject* record_intervention(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMirrorManager, 4> call;
  if (!call.begin(kRecordInterventionSig, self, args, nargs, kwnames)) return nullptr;
  std::string action_taken, context;
  std::string_view competency;
  std::optional<std::string> outcome;
  if (!frame::arg_text(call[0], call.name(0), action_taken) || !frame::arg_text(call[1], call.name(1), context) ||
      !frame::arg_str(call[2], call.name(2), competency) || !frame::arg_optional_str(call[3], call.name(3), outcome)) {
    return nullptr;
  }
  ovex::records::CompetencyCategory category{};
  if (!read_json_enum(competency, category)) return nullptr;
  // create() takes the optional outcome before the category, whereas Python passes the competency
  // third and the outcome last.
  auto record = InterventionRecord::create(std::move(action_taken), std::move(context), std::move(outcome), category,
                                           now());
  return written_id(zavov_odade::MirrorManager(call.value()).record_intervention(std::move(record)));
}

// Returns a plain dict and not a CompetencyMap object, so the dominant category and the autonomy
// rate are not part of it. The records are loaded again on each call, so records written since the
// previous call can be counted.
PyObject* competency_map(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMirrorManager> call;
  if (!call.begin(kCompetencyMapSig, self, args, nargs, kwnames)) return nullptr;
  const CompetencyMap map = CompetencyMap::from_records(zavov_odade::MirrorManager(call.value()).load_records());
  DictWriter dict;
  for (const auto& [category, count] : map.counts) {
    const std::string key = category_text(category);
    dict.set(key.c_str(), PyLong_FromUnsignedLongLong(count));
  }
  // The total goes in after the categories, beside them in the same dict: counts of 2 and 1 with a
  // total of 3 give three keys. Code that sums the values must leave total_records out, or it gets
  // 6.
  return dict.set("total_records", PyLong_FromUnsignedLongLong(map.total)).done();
}

PyMethodDef kMirrorManagerMethods[] = {
    frame::method<&record_execution>("record_execution", kRecordExecutionSig, "Record an execution event."),
    frame::method<&record_escalation>("record_escalation", kRecordEscalationSig, "Record an escalation event."),
    frame::method<&record_intervention>("record_intervention", kRecordInterventionSig,
                                        "Record a human intervention event."),
    frame::method<&competency_map>("competency_map", kCompetencyMapSig,
                                   "Build a competency map from all mirror records."),
    frame::end_of_methods(),
};

// Each construction calls with_builtins() and stores the result in the new object, so a template
// registered later goes into that object's own registry.
PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kRegistryNew, args, nargs, kwnames)) return nullptr;
  return PyTemplateRegistry::create_in(type, TemplateRegistry::with_builtins());
}

PyObject* list_templates(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTemplateRegistry> call;
  if (!call.begin(kListTemplatesSig, self, args, nargs, kwnames)) return nullptr;
  // The list holds pointers to templates, which are turned into text while the call object still
  // gives access to the registry. A template baseline by ops is listed as "baseline (by ops)";
  // get_template() needs those two parts as separate arguments, not this combined text.
  return frame::list_of(call.value().list(), [](const zavov_odade::ConstraintTemplate* t) {
    return frame::str(t->name + " (by " + t->author + ")");
  });
}

PyObject* get_template(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyTemplateRegistry, 2> call;
  // The registry is borrowed before the arguments are converted, in the same order as in
  // register_template below, so a conflict over the registry is reported ahead of a bad argument.
  if (!call.begin(kGetTemplateSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  std::string_view name, author;
  if (!frame::arg_str(call[0], call.name(0), name) || !frame::arg_str(call[1], call.name(1), author)) return nullptr;
  // The result is a bare pointer that this function does not own. It is used while `call` is still
  // in scope and is turned into text before the return.
  const zavov_odade::ConstraintTemplate* found = call.value().get(name, author);
  // An unknown name and author pair is an ordinary answer, None; an exception is kept for a
  // failure to write the JSON.
  if (found == nullptr) return frame::none();
  auto text = zavov_odade::write_template_json(*found, ovex::records::TextLayout::Indented);
  return text ? frame::str(*text) : trust_error_to_pyerr(text.error());
}

// The registry is borrowed before the text is looked at, so a call made
// while another holds it fails on the borrow whatever it was given.
PyObject* register_template(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Registration changes the held registry, so it uses MutatingCall where the two reading methods
  // use MethodCall.
  frame::MutatingCall<PyTemplateRegistry, 1> call;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  std::string_view json;
  if (!frame::arg_str(call[0], call.name(0), json)) return nullptr;
  auto read = zavov_odade::read_template_json(json);
  // Malformed JSON ends here as a ValueError, before the registry has been changed. A template
  // that parses but is refused by the registry takes the other path, through trust_error_to_pyerr,
  // so the two failures can look different to Python.
  if (!read) return json_error_to_value_error(read.error());
  // Moving the result first makes value() yield the template as an rvalue, so it can be moved into
  // the registry; `read` must not be used after this line.
  auto added = call.value().register_template(std::move(read).value());
  return added ? frame::none() : trust_error_to_pyerr(added.error());
}

PyMethodDef kRegistryMethods[] = {
    frame::method<&list_templates>("list_templates", kListTemplatesSig, "List all template names."),
    frame::method<&get_template>("get_template", kGetTemplateSig, "Get a template as JSON by name and author."),
    frame::method<&register_template>("register", kRegisterSig, "Register a template from its JSON text."),
    frame::end_of_methods(),
};

// A macro is used because an array needs a braced initializer, which a function cannot return. It
// expands to a slot list with the repr entry and the zero entry that ends it, and is undefined
// again after the seven tables that use it.
#define QV_REPR_SLOTS(Py, fn) \
  {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&repr<Py, &fn>>)}, {0, nullptr}}

PyType_Slot kExecSlots[] = QV_REPR_SLOTS(PyExecution, exec_repr);
PyType_Slot kEscSlots[] = QV_REPR_SLOTS(PyEscalation, esc_repr);
PyType_Slot kIntSlots[] = QV_REPR_SLOTS(PyIntervention, int_repr);
PyType_Slot kMirrorRecordsSlots[] = QV_REPR_SLOTS(PyMirrorRecords, mr_repr);
PyType_Slot kCompetencySlots[] = QV_REPR_SLOTS(PyCompetencyMap, cm_repr);
PyType_Slot kHoldSlots[] = QV_REPR_SLOTS(PyHold, hold_repr);
PyType_Slot kDelegateSlots[] = QV_REPR_SLOTS(PyDelegate, del_repr);

#undef QV_REPR_SLOTS

// The two classes with a constructor in this table style supply Py_tp_new and no repr, the reverse
// of the record classes above.
PyType_Slot kMirrorManagerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&mirror_manager_new>)},
    {0, nullptr},
};
PyType_Slot kRegistrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {0, nullptr},
};

}  // namespace

// The spec hands out pointers to the tables above, which have static storage and so outlive the
// returned object. The order is name, doc, methods, attributes, slots; a null stands where a class
// has no methods or no attributes.
frame::ClassSpec TrustExecutionRecordClass::spec() {
  return {"builtins.TrustExecutionRecord", "A mirror record for a human execution event in the trust plane.",
          kExecMethods, kExecAttrs, kExecSlots};
}
frame::ClassSpec EscalationRecordClass::spec() {
  return {"builtins.EscalationRecord", "A mirror record for an escalation event.", kEscMethods, kEscAttrs,
          kEscSlots};
}
frame::ClassSpec InterventionRecordClass::spec() {
  return {"builtins.InterventionRecord", "A mirror record for a human intervention.", kIntMethods, kIntAttrs,
          kIntSlots};
}
frame::ClassSpec MirrorRecordsClass::spec() {
  return {"builtins.MirrorRecords", "Aggregated mirror records from all three categories.", nullptr,
          kMirrorRecordsAttrs, kMirrorRecordsSlots};
}
frame::ClassSpec CompetencyMapClass::spec() {
  return {"builtins.CompetencyMap", "Distribution of human competency categories across mirror records.",
          kCompetencyMethods, kCompetencyAttrs, kCompetencySlots};
}
frame::ClassSpec HoldRecordClass::spec() {
  return {"builtins.HoldRecord", "A hold record.", nullptr, kHoldAttrs, kHoldSlots};
}
frame::ClassSpec DelegateClass::spec() {
  return {"builtins.Delegate", "A delegate record.", nullptr, kDelegateAttrs, kDelegateSlots};
}
// class_doc receives the constructor's signature together with the description, so the documented
// parameters come from the same object that parses them. The attribute table is null: the stored
// directory is not readable from Python through this class.
frame::ClassSpec MirrorManagerClass::spec() {
  return {"builtins.MirrorManager",
          frame::class_doc("MirrorManager", kMirrorManagerNew,
                           "Manages mirror records (execution, escalation, intervention)."),
          kMirrorManagerMethods, nullptr, kMirrorManagerSlots};
}
frame::ClassSpec TemplateRegistryClass::spec() {
  return {"builtins.TemplateRegistry",
          frame::class_doc("TemplateRegistry", kRegistryNew, "Registry of constraint templates."), kRegistryMethods,
          nullptr, kRegistrySlots};
}

}  // namespace quorvel::python
