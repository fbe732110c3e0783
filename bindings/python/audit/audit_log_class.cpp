// AuditLog: the append-only, hash-chained log, with its retention, legal
// holds and compliance reports. Changing methods take the object
// exclusively, reading ones shared; a conflict fails at once.
#include <string>
#include <utility>
#include <vector>

#include "audit/audit_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using frame::read_shared;
using frame::Ref;

// Takes no borrow itself, so a caller must already hold one on self, as log_length does.
stores::AuditLog& log_of(PyObject* self) { return PyAuditLog::of(self)->value; }

constexpr frame::Signature kNewSig{"AuditLog.__new__()", {}, 0};

// Builds an empty log; parsing against a signature without parameters is what rejects stray
// arguments.
PyObject* log_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // type is the class being instantiated, which is the subclass when Python code derives from
  // AuditLog, so it is passed on rather than fixed to the base class.
  return PyAuditLog::create_in(type, stores::AuditLog());
}

// ---------------------------------------------------------------------------
// append and the reads

constexpr frame::Param kAppendParams[] = {{"event_type"}, {"actor"},   {"action"},
                                          {"resource"},   {"outcome"}, {"metadata", false}};
// Only metadata is marked as not required; extract_metadata accepts its absence, while the other
// five must be given.
constexpr frame::Signature kAppendSig{"AuditLog.append()", kAppendParams, 6};

// None or a dict of str to str; a non-str key or value raises the string
// conversion's own TypeError.
bool extract_metadata(PyObject* o, stores::AuditMetadata& out) {
  // Leaves out untouched, so the caller's empty map stands for no metadata.
  if (!frame::given(o)) return true;
  if (!frame::arg_dict(o, "metadata")) return false;
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  // PyDict_Next lends its references and needs the dict to stay unchanged during the walk. The
  // body therefore only checks types and reads text, and leaves the loop as soon as an exception
  // is set.
  while (PyDict_Next(o, &pos, &key, &value)) {
    std::string_view k, v;
    // Runs the same check on the key and then the value, writing to k and v through the pointer.
    // When both have the wrong type, the error is about the key.
    for (auto [item, text] : {std::pair{key, &k}, std::pair{value, &v}}) {
      if (!PyUnicode_Check(item)) {
        frame::raise_not_instance(item, "str", nullptr);
        return false;
      }
      Py_ssize_t n = 0;
      // The UTF-8 bytes belong to the str object, so the view lasts only as long as that object
      // does. The explicit length keeps embedded null characters. A str with a lone surrogate
      // cannot be encoded and fails here with Python's own exception.
      const char* s = PyUnicode_AsUTF8AndSize(item, &n);
      if (s == nullptr) return false;
      *text = std::string_view(s, static_cast<std::size_t>(n));
    }
    // Copies both texts, so the map no longer depends on the dict.
    out.insert_or_assign(std::string(k), std::string(v));
  }
  return true;
}

// Converts all six arguments before touching the log, so a bad argument leaves the chain as it
// was.
PyObject* log_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyAuditLog, 6> call;
  if (!call.begin(kAppendSig, self, args, nargs, kwnames)) return nullptr;
  // Must live until the append below, because type points into the borrowed event type object.
  frame::SharedBorrow type_holder;
  auto* type = PyAuditEventType::extract(call[0], call.name(0), type_holder);
  if (type == nullptr) return nullptr;
  // These views point into the argument strings, which the caller keeps alive during the call;
  // append is given owned copies.
  std::string_view actor, action, resource, outcome;
  // Checked in parameter order, so with several bad arguments the first one is reported.
  if (!frame::arg_str(call[1], call.name(1), actor) || !frame::arg_str(call[2], call.name(2), action) ||
      !frame::arg_str(call[3], call.name(3), resource) || !frame::arg_str(call[4], call.name(4), outcome)) {
    return nullptr;
  }
  stores::AuditMetadata metadata;
  if (!extract_metadata(call[5], metadata)) return nullptr;
  return PyAuditEntry::create(call.value().append(type->value, std::string(actor), std::string(action),
                                                 std::string(resource), std::string(outcome), std::move(metadata)));
}

constexpr frame::Param kGetParams[] = {{"sequence_number"}};
constexpr frame::Signature kGetSig{"AuditLog.get()", kGetParams, 1};
// log_reader takes signatures as reference template arguments, which requires objects with static
// storage such as these.
constexpr frame::Signature kLenSig{"AuditLog.len()", {}, 0};
constexpr frame::Signature kIsEmptySig{"AuditLog.is_empty()", {}, 0};
constexpr frame::Signature kEntriesSig{"AuditLog.entries()", {}, 0};
constexpr frame::Signature kLastEntrySig{"AuditLog.last_entry()", {}, 0};
constexpr frame::Signature kVerifyChainSig{"AuditLog.verify_chain()", {}, 0};
constexpr frame::Param kRangeParams[] = {{"start"}, {"end"}};
constexpr frame::Signature kVerifyRangeSig{"AuditLog.verify_range()", kRangeParams, 2};

PyObject* log_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditLog, 1> call;
  std::uint64_t position = 0;
  // The || matters: call[0] may be read only after begin has parsed the arguments.
  if (!call.begin(kGetSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), position)) {
    return nullptr;
  }
  const stores::AuditLog& log = call.value();
  // Despite the parameter's name, the number is used as an index into entries(). In a log of three
  // entries, 2 gives the newest and 3 gives None. The bound is tested before indexing, since
  // operator[] does no check.
  return position < log.len() ? PyAuditEntry::create(log.entries()[position]) : frame::none();
}

// A method without arguments that only reads the log.
template <const frame::Signature& Sig, auto Body>
PyObject* log_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // call stays alive until Body has built its result, so the log remains borrowed while its
  // entries are being copied into Python objects. Each pair of Sig and Body yields its own
  // function, as every row of the method table needs one.
  frame::MethodCall<PyAuditLog> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return Body(call.value());
}

PyObject* len_body(const stores::AuditLog& log) { return PyLong_FromSize_t(log.len()); }
PyObject* is_empty_body(const stores::AuditLog& log) { return frame::boolean(log.is_empty()); }
PyObject* entries_body(const stores::AuditLog& log) { return frame::list_of_new<PyAuditEntry>(log.entries()); }
PyObject* last_entry_body(const stores::AuditLog& log) {
  // back() on an empty container is undefined, so emptiness has to be tested first.
  return log.is_empty() ? frame::none() : PyAuditEntry::create(log.entries().back());
}
PyObject* verify_chain_body(const stores::AuditLog& log) {
  return PyChainVerificationResult::create(log.verify_chain());
}
PyObject* legal_holds_body(const stores::AuditLog& log) { return frame::list_of_new<PyLegalHold>(log.legal_holds()); }

PyObject* log_verify_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditLog, 2> call;
  std::uint64_t start = 0, end = 0;
  if (!call.begin(kVerifyRangeSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), start) ||
      !frame::arg_u64(call[1], call.name(1), end)) {
    return nullptr;
  }
  // The bounds are not checked here: verify_range itself answers a range that does not fit with a
  // failed verdict.
  return PyChainVerificationResult::create(call.value().verify_range(start, end));
}

// Backs len(log). Python's length slot reports failure as -1 with an exception set, which is what
// a refused borrow returns.
Py_ssize_t log_length(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyAuditLog::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(log_of(self).len());
}

PyObject* log_repr(PyObject* self) {
  // The borrow is held while the lambda reads the length. A log with two entries prints as
  // AuditLog(entries=2).
  return read_shared<PyAuditLog>(self, [](const stores::AuditLog& log) {
    return frame::str("AuditLog(entries=" + std::to_string(log.len()) + ")");
  });
}

// ---------------------------------------------------------------------------
// Retention, holds and reports

constexpr frame::Param kPoliciesParams[] = {{"policies"}};
constexpr frame::Signature kApplyRetentionSig{"AuditLog.apply_retention()", kPoliciesParams, 1};
constexpr frame::Param kHoldParams[] = {{"hold"}};
constexpr frame::Signature kAddHoldSig{"AuditLog.add_legal_hold()", kHoldParams, 1};
constexpr frame::Param kHoldIdParams[] = {{"hold_id"}};
constexpr frame::Signature kRemoveHoldSig{"AuditLog.remove_legal_hold()", kHoldIdParams, 1};
constexpr frame::Signature kLegalHoldsSig{"AuditLog.legal_holds()", {}, 0};
constexpr frame::Param kReportParams[] = {{"start_iso"}, {"end_iso"}};
constexpr frame::Signature kReportSig{"AuditLog.generate_report()", kReportParams, 2};

// Works in two phases: it first copies every policy out of the sequence, then applies them all in
// one call. A wrong element in the middle therefore removes nothing from the log.
PyObject* log_apply_retention(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyAuditLog, 1> call;
  if (!call.begin(kApplyRetentionSig, self, args, nargs, kwnames)) return nullptr;
  if (!frame::arg_sequence(call[0], call.name(0))) return nullptr;
  // May run a Python __len__, which can raise; -1 signals that.
  const Py_ssize_t n = PySequence_Size(call[0]);
  // The comma expression adds the parameter's name to the pending exception and then returns
  // nullptr.
  if (n < 0) return frame::add_param_note("policies"), nullptr;
  std::vector<stores::AuditRetentionPolicy> policies;
  policies.reserve(static_cast<std::size_t>(n));
  // The length is read once. If the sequence shrinks during the loop, PySequence_GetItem raises
  // IndexError and the call fails before retention starts.
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem returns a new reference, which Ref takes over and releases at the end of
    // each round.
    Ref item = Ref::steal(PySequence_GetItem(call[0], i));
    if (!item) return frame::add_param_note("policies"), nullptr;
    // Declared after item, so it is destroyed first: the borrow ends before the reference that
    // keeps the policy object alive is dropped.
    frame::SharedBorrow holder;
    auto* policy = PyAuditRetentionPolicy::extract(item.get(), "policies", holder);
    if (policy == nullptr) return nullptr;
    // The copy is required, because a sequence may create its items on demand and item can be the
    // last reference to this one.
    policies.push_back(policy->value);
  }
  // The removed entries come back as a list, which is the caller's chance to archive them.
  return frame::list_of_new<PyAuditEntry>(call.value().apply_retention(policies));
}

PyObject* log_add_legal_hold(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyAuditLog, 1> call;
  if (!call.begin(kAddHoldSig, self, args, nargs, kwnames)) return nullptr;
  // Keeps the hold object borrowed until its value has been handed to the log.
  frame::SharedBorrow holder;
  auto* hold = PyLegalHold::extract(call[0], call.name(0), holder);
  if (hold == nullptr) return nullptr;
  call.value().add_legal_hold(hold->value);
  return frame::none();
}

PyObject* log_remove_legal_hold(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyAuditLog, 1> call;
  std::string_view hold_id;
  if (!call.begin(kRemoveHoldSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), hold_id)) {
    return nullptr;
  }
  // hold_id still points into the argument string, which outlives this call. The method returns
  // None whether or not a hold matched.
  call.value().remove_legal_hold(hold_id);
  return frame::none();
}

// One period bound; ValueError "invalid <param> timestamp: <reason>".
bool parse_bound(PyObject* o, const char* param, common::time::UtcDateTime& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  auto parsed = common::time::UtcDateTime::parse_rfc3339(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, std::string("invalid ") + param + " timestamp: " + parsed.error());
    return false;
  }
  out = *parsed;
  return true;
}

PyObject* log_generate_report(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // A report only reads the log, so this uses MethodCall rather than the MutatingCall of the
  // changing methods.
  frame::MethodCall<PyAuditLog, 2> call;
  common::time::UtcDateTime start, end;
  // start_iso is parsed before end_iso, so when both are malformed the error names start_iso.
  if (!call.begin(kReportSig, self, args, nargs, kwnames) || !parse_bound(call[0], call.name(0), start) ||
      !parse_bound(call[1], call.name(1), end)) {
    return nullptr;
  }
  return PyAuditComplianceReport::create(call.value().generate_report(start, end));
}

// Python keeps pointers into this table for as long as the type exists, so it must have static
// storage and end with the closing entry. Rows built on log_reader name their signature twice,
// once to parse the call and once for the table; keep the two the same.
PyMethodDef kMethods[] = {
    frame::method<&log_append>("append", kAppendSig,
                               "Appends an entry stamped with the current UTC time and chained to the last\nentry's "
                               "hash; returns a copy of it. `metadata` is None or a dict of str to str."),
    frame::method<&log_get>(
        "get", kGetSig, "The entry at that position (0 is the oldest entry still in the log),\nor None past the end."),
    frame::method<&log_reader<kLenSig, &len_body>>("len", kLenSig, "The number of entries."),
    frame::method<&log_reader<kIsEmptySig, &is_empty_body>>("is_empty", kIsEmptySig,
                                                            "True when the log holds no entries."),
    frame::method<&log_reader<kEntriesSig, &entries_body>>("entries", kEntriesSig,
                                                           "Copies of all entries, oldest first."),
    frame::method<&log_reader<kLastEntrySig, &last_entry_body>>(
        "last_entry", kLastEntrySig, "A copy of the newest entry, or None for an empty log."),
    frame::method<&log_reader<kVerifyChainSig, &verify_chain_body>>(
        "verify_chain", kVerifyChainSig,
        "Verifies the integrity of the full hash chain.\n\n\"not_determined\" for an empty log. After retention "
        "removed entries the\nchain reports the gap they left as a failure."),
    frame::method<&log_verify_range>("verify_range", kVerifyRangeSig,
                                     "Verifies the entries at positions start to end, both included. A range\nthat "
                                     "does not fit is a failed verdict, not an exception."),
    frame::method<&log_apply_retention>(
        "apply_retention", kApplyRetentionSig,
        "Removes the entries that a policy of their event type finds older than\nits maximum age, and returns them in "
        "log order.\n\nEntries protected by any active LegalHold are never removed. \"archive\"\nand \"delete\" behave "
        "alike: the caller keeps what is returned."),
    frame::method<&log_add_legal_hold>(
        "add_legal_hold", kAddHoldSig,
        "Adds a copy of the hold; its range of sequence numbers is kept\nfrom retention until the hold is removed."),
    frame::method<&log_remove_legal_hold>("remove_legal_hold", kRemoveHoldSig,
                                          "Removes every hold with this id; an unknown id changes nothing."),
    frame::method<&log_reader<kLegalHoldsSig, &legal_holds_body>>("legal_holds", kLegalHoldsSig,
                                                                  "Copies of the holds, in the order added."),
    frame::method<&log_generate_report>("generate_report", kReportSig,
                                        "A compliance report over the entries stamped from start_iso (included)\nto "
                                        "end_iso (excluded), both RFC 3339 date-times with an offset."),
    frame::end_of_methods(),
};

// The length slot also decides truth: with no boolean slot in this table, an empty log counts as
// false, so Python code that means "is there a log" should compare with None. The zero entry ends
// the list.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&log_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&log_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&log_length>)},
    {0, nullptr},
};

}  // namespace

// Ties the tables above into one class description. The class text uses kNewSig, the same
// signature log_new parses with, so the documented constructor and the accepted arguments change
// together.
frame::ClassSpec AuditLogClass::spec() {
  return {"builtins.AuditLog",
          frame::class_doc(
              "AuditLog", kNewSig,
              "An append-only, hash-chained audit log.\n\nEach appended entry receives a SHA-256 hash computed from "
              "its core fields\nand the hash of the entry before it, forming a tamper-evident chain. The log\nhas no "
              "clear, delete or update methods; only retention removes entries.\n\nExample:\n\n```python\nlog = "
              "AuditLog()\nlog.append(AuditEventType(\"WorkflowStarted\"), \"user-1\", \"start_workflow\",\n           "
              "\"wf-001\", \"success\")\nassert log.verify_chain().is_verified\n```"),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python
