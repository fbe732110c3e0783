/*
 * Builds the Python type descriptions for the decision, milestone and anchor records: getter
 * tables, method tables and repr slots, joined at the end by the three spec() functions. An
 * attribute read enters through a table entry whose field<> wrapper calls a small accessor with
 * the C++ record, and the accessor returns a new Python object. Reprs reach the record through
 * frame::read_shared, and content_hash reaches it through frame::MethodCall. The accessors, reprs
 * and hash take the record as const or only read it, so the functions share no changing state.
 * Python calls run here, so the interpreter lock must be held throughout.
 */
#include "trust_directory/record_classes.hpp"

#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/envelope_values.hpp"
#include "trust_directory/trust_directory_frame.hpp"

namespace quorvel::python {
namespace {

using zavov_odade::AnchorRecord;
using zavov_odade::DecisionRecord;
using zavov_odade::MilestoneRecord;

using PyDecision = frame::Class<DecisionRecordClass>;
using PyMilestone = frame::Class<MilestoneRecordClass>;
using PyAnchor = frame::Class<AnchorRecordClass>;

// Shared by the decision_type attribute and the repr, so both show the same spelling. It returns a
// std::string because the repr joins it with other text.
std::string decision_type_text(const DecisionRecord& r) { return enum_text(r.decision_type.text()); }

// The accessors below share one shape, a const record in and a Python object out, because field<>
// takes them as template arguments. A new attribute needs an accessor of this shape and a row in
// its class's table.
PyObject* decision_id(const DecisionRecord& r) { return frame::str(r.id); }
PyObject* decision_text(const DecisionRecord& r) { return frame::str(r.decision); }
PyObject* decision_rationale(const DecisionRecord& r) { return frame::str(r.rationale); }
PyObject* decision_type(const DecisionRecord& r) { return frame::str(decision_type_text(r)); }
PyObject* decision_confidence(const DecisionRecord& r) { return optional_float(r.confidence); }
// The list is built from the record's texts at each read, so Python code that appends to it
// changes its own list and leaves the record as it was.
PyObject* decision_alternatives(const DecisionRecord& r) { return text_list(r.alternatives); }
PyObject* decision_risks(const DecisionRecord& r) { return text_list(r.risks); }
PyObject* decision_related(const DecisionRecord& r) { return text_list(r.related_decisions); }
PyObject* decision_evidence(const DecisionRecord& r) { return text_list(r.evidence); }
PyObject* decision_created_at(const DecisionRecord& r) { return instant_text(r.created_at); }
// The requirement needs one step more than the decision type: word() first gives the text for the
// enumerated value, then enum_text puts it in the form shown to Python.
PyObject* decision_review(const DecisionRecord& r) {
  return frame::str(enum_text(ovex::records::word(r.review_requirement)));
}

PyObject* milestone_id(const MilestoneRecord& r) { return frame::str(r.id); }
PyObject* milestone_version(const MilestoneRecord& r) { return frame::str(r.version); }
PyObject* milestone_description(const MilestoneRecord& r) { return frame::str(r.description); }
PyObject* milestone_file_path(const MilestoneRecord& r) { return frame::optional_str(r.file_path); }
PyObject* milestone_file_hash(const MilestoneRecord& r) { return frame::optional_str(r.file_hash); }
PyObject* milestone_created_at(const MilestoneRecord& r) { return instant_text(r.created_at); }

PyObject* anchor_id(const AnchorRecord& r) { return frame::str(r.anchor_id); }
PyObject* anchor_type(const AnchorRecord& r) { return frame::str(r.anchor_type); }
// A first anchor in a chain has no parent to name, hence optional_str where the other identifiers
// use plain str.
PyObject* anchor_parent(const AnchorRecord& r) { return frame::optional_str(r.parent_anchor_id); }
PyObject* anchor_record_id(const AnchorRecord& r) { return frame::str(r.record_id); }
PyObject* anchor_record_hash(const AnchorRecord& r) { return frame::str(r.record_hash); }
PyObject* anchor_signature(const AnchorRecord& r) { return frame::str(r.signature); }
PyObject* anchor_created_at(const AnchorRecord& r) { return instant_text(r.created_at); }

// These stand at namespace scope because content_hash takes its signature as a reference template
// argument, which must name an object with static storage. The empty parameter list and the count
// 0 belong together.
constexpr frame::Signature kDecisionHashSig{"DecisionRecord.content_hash()", {}, 0};
constexpr frame::Signature kMilestoneHashSig{"MilestoneRecord.content_hash()", {}, 0};

// One body serves both hash methods: Py selects the record class and Sig the signature that the
// arguments are checked against. Each pair used in a method table becomes a function of its own,
// with the fastcall-with-keywords parameters that CPython passes.
template <class Py, const frame::Signature& Sig>
PyObject* content_hash(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // begin() has to succeed before value() is used; when it returns false the method ends at once
  // with null. The hash is asked of the record on each call, and no result is kept here.
  frame::MethodCall<Py> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().content_hash());
}

// Texts go in as they are: a quote inside a field is not escaped.
PyObject* decision_repr(PyObject* self) {
  // The whole text is joined inside the callback, so no reference to the record is needed after
  // read_shared returns. A record with id "d1", type "process_change" and decision "Use tabs"
  // reads DecisionRecord(id='d1', type='process_change', decision='Use tabs').
  return frame::read_shared<PyDecision>(self, [](const DecisionRecord& r) {
    return frame::str("DecisionRecord(id='" + r.id + "', type='" + decision_type_text(r) + "', decision='" +
                      r.decision + "')");
  });
}
PyObject* milestone_repr(PyObject* self) {
  // The label in the text is desc, while the attribute is called description; code that matches on
  // the repr depends on the short form.
  return frame::read_shared<PyMilestone>(self, [](const MilestoneRecord& r) {
    return frame::str("MilestoneRecord(id='" + r.id + "', version='" + r.version + "', desc='" + r.description +
                      "')");
  });
}
PyObject* anchor_repr(PyObject* self) {
  // Only three fields are shown. The parent, hash, signature and time are left to the attributes.
  return frame::read_shared<PyAnchor>(self, [](const AnchorRecord& r) {
    return frame::str("AnchorRecord(id='" + r.anchor_id + "', type='" + r.anchor_type + "', record_id='" +
                      r.record_id + "')");
  });
}

// CPython walks this array until it meets the closing entry, so end_of_getsets() must stay last.
// The type's descriptors keep pointing into the array, which is why it has static storage and is
// not built inside spec().
PyGetSetDef kDecisionAttrs[] = {
    frame::getter<&field<PyDecision, &decision_id>>("id", "Auto-generated decision ID."),
    frame::getter<&field<PyDecision, &decision_text>>("decision", "The decision that was made."),
    frame::getter<&field<PyDecision, &decision_rationale>>("rationale", "Rationale for the decision."),
    frame::getter<&field<PyDecision, &decision_type>>("decision_type", "Classification of the decision."),
    frame::getter<&field<PyDecision, &decision_confidence>>("confidence", "Confidence level (0.0 to 1.0)."),
    frame::getter<&field<PyDecision, &decision_alternatives>>("alternatives", "Alternative options considered."),
    frame::getter<&field<PyDecision, &decision_risks>>("risks", "Known risks."),
    frame::getter<&field<PyDecision, &decision_related>>("related_decisions", "IDs of related decisions."),
    frame::getter<&field<PyDecision, &decision_evidence>>("evidence", "Supporting evidence references."),
    frame::getter<&field<PyDecision, &decision_created_at>>("created_at",
                                                            "When the decision was recorded (ISO 8601)."),
    frame::getter<&field<PyDecision, &decision_review>>("review_requirement", "Level of review required."),
    frame::end_of_getsets(),
};
PyGetSetDef kMilestoneAttrs[] = {
    frame::getter<&field<PyMilestone, &milestone_id>>("id", nullptr),
    frame::getter<&field<PyMilestone, &milestone_version>>("version", nullptr),
    frame::getter<&field<PyMilestone, &milestone_description>>("description", nullptr),
    frame::getter<&field<PyMilestone, &milestone_file_path>>("file_path", nullptr),
    frame::getter<&field<PyMilestone, &milestone_file_hash>>("file_hash", nullptr),
    frame::getter<&field<PyMilestone, &milestone_created_at>>("created_at", nullptr),
    frame::end_of_getsets(),
};
PyGetSetDef kAnchorAttrs[] = {
    frame::getter<&field<PyAnchor, &anchor_id>>("anchor_id", "Unique anchor ID."),
    frame::getter<&field<PyAnchor, &anchor_type>>("anchor_type",
                                                  "Type of operation (\"decision\", \"milestone\", etc.)."),
    frame::getter<&field<PyAnchor, &anchor_parent>>("parent_anchor_id", "ID of the parent anchor, if any."),
    frame::getter<&field<PyAnchor, &anchor_record_id>>("record_id", "ID of the associated record."),
    frame::getter<&field<PyAnchor, &anchor_record_hash>>("record_hash",
                                                         "SHA-256 content hash of the associated record."),
    frame::getter<&field<PyAnchor, &anchor_signature>>("signature",
                                                       "Hex-encoded Ed25519 signature over the record hash."),
    frame::getter<&field<PyAnchor, &anchor_created_at>>("created_at", "When this anchor was created (ISO 8601)."),
    frame::end_of_getsets(),
};

// The signature is named twice and both must be the same object: the template argument is what the
// call is parsed with, the function argument is what the table entry is made from.
PyMethodDef kDecisionMethods[] = {
    frame::method<&content_hash<PyDecision, kDecisionHashSig>>("content_hash", kDecisionHashSig,
                                                               "SHA-256 content hash."),
    frame::end_of_methods(),
};
PyMethodDef kMilestoneMethods[] = {
    frame::method<&content_hash<PyMilestone, kMilestoneHashSig>>("content_hash", kMilestoneHashSig, ""),
    frame::end_of_methods(),
};

// A slot holds its function as void*, hence the cast, and the {0, nullptr} entry ends the list.
// unary_trampoline adapts the one-argument repr function to the form stored in the slot.
PyType_Slot kDecisionSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&decision_repr>)},
                                {0, nullptr}};
PyType_Slot kMilestoneSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&milestone_repr>)},
                                 {0, nullptr}};
PyType_Slot kAnchorSlots[] = {{Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&anchor_repr>)},
                              {0, nullptr}};

}  // namespace

// The fields go in the order name, docstring, methods, attributes, slots. In CPython's type-name
// form the part before the last dot is the module, so the prefix is visible to Python.
frame::ClassSpec DecisionRecordClass::spec() {
  return {"builtins.DecisionRecord", "A recorded decision with rationale and classification.", kDecisionMethods,
          kDecisionAttrs, kDecisionSlots};
}
frame::ClassSpec MilestoneRecordClass::spec() {
  return {"builtins.MilestoneRecord", "A recorded milestone (version checkpoint).", kMilestoneMethods,
          kMilestoneAttrs, kMilestoneSlots};
}
// The method table is null because anchors offer no content_hash(); the record_hash attribute
// instead returns the hash stored for the record the anchor refers to.
frame::ClassSpec AnchorRecordClass::spec() {
  return {"builtins.AnchorRecord", "An audit anchor -- a signed checkpoint in the trust chain.", nullptr,
          kAnchorAttrs, kAnchorSlots};
}

}  // namespace quorvel::python
