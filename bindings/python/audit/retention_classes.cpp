// AuditRetentionAction, AuditRetentionPolicy, LegalHold and
// AuditComplianceReport: the values AuditLog's retention, holds and reports
// take and give.
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

#include "audit/audit_classes.hpp"
#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using frame::read_shared;
using frame::Ref;
using StatusKind = stores::ChainVerificationStatus::Kind;

// The shortest decimal that reads back as `value`, positional, without a
// fraction for whole numbers (86400, 0.5).
std::string positional(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need more than 300 places after it. The buffer has room for both.
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  // to_chars writes no terminator, so the string is built from the range it filled. On an error
  // the range is empty and so is the result.
  return std::string(buf, r.ec == std::errc() ? r.ptr : buf);
}

// ---------------------------------------------------------------------------
// AuditRetentionAction

constexpr frame::Param kActionParams[] = {{"action"}};
constexpr frame::Signature kActionNewSig{"AuditRetentionAction.__new__()", kActionParams, 1};

// Accepts exactly "archive" or "delete", in lower case. Unlike AuditEventType, which turns an
// unknown name into a custom type, anything else here raises ValueError, "Archive" included.
PyObject* action_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kActionNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) {
    return nullptr;
  }
  if (text == "archive") return PyAuditRetentionAction::create_in(type, stores::AuditRetentionAction::Archive);
  if (text == "delete") return PyAuditRetentionAction::create_in(type, stores::AuditRetentionAction::Delete);
  // Returning null is only valid with an exception set, so the raise has to come before the return
  // below. Quoting the text makes stray spaces visible in the message.
  frame::raise(PyExc_ValueError, "retention action must be 'archive' or 'delete', got " + common::quoted(text));
  return nullptr;
}

// Backs both `name` and str(). The text is one the constructor accepts, so
// AuditRetentionAction(a.name) gives an equal action.
PyObject* action_name(PyObject* self) {
  return read_shared<PyAuditRetentionAction>(self,
                                             [](stores::AuditRetentionAction a) { return frame::str(stores::to_string(a)); });
}
// Prints RetentionAction(archive), without the "Audit" of the class name; the policy's and the
// report's repr shorten theirs in the same way.
PyObject* action_repr(PyObject* self) {
  return read_shared<PyAuditRetentionAction>(self, [](stores::AuditRetentionAction a) {
    return frame::str("RetentionAction(" + std::string(stores::to_string(a)) + ")");
  });
}

PyGetSetDef kActionGetSets[] = {
    frame::getter<&action_name>("name", "\"archive\" or \"delete\"."),
    frame::end_of_getsets(),
};
// Two actions compare by value, but hash() raises TypeError; use `name` where a dict key is
// needed.
PyType_Slot kActionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&action_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&action_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&action_name>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::value_richcompare<PyAuditRetentionAction>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AuditRetentionPolicy

constexpr frame::Param kPolicyParams[] = {{"event_type"}, {"max_age_secs"}, {"action"}};
constexpr frame::Signature kPolicyNewSig{"AuditRetentionPolicy.__new__()", kPolicyParams, 3};

// 2^64: the first number of seconds a maximum age cannot hold.
constexpr double kAgeLimit = 18446744073709551616.0;

// Seconds as whole seconds and nanoseconds, to the nearest nanosecond.
// NaN, infinities, negative values and 2^64 seconds or more have no
// maximum age: ValueError.
bool max_age_from(double secs, stores::AuditRetentionPolicy& out) {
  // Written as the negation of "in range" because each comparison with NaN is false: testing for
  // `secs < 0 || secs >= kAgeLimit` would let NaN through. The check also protects the cast to
  // uint64_t below, which is undefined for values that do not fit.
  if (!(secs >= 0.0 && secs < kAgeLimit)) {
    // Non-finite values are spelled out by hand, so a NaN reads "nan" whatever its sign bit.
    frame::raise(PyExc_ValueError,
                 "max_age_secs must be a finite, non-negative number of seconds below 2^64, got " +
                     std::string(std::isnan(secs) ? "nan" : std::isinf(secs) ? (secs > 0 ? "inf" : "-inf")
                                                                              : positional(secs)));
    // Nothing has been written to `out` at this point, so a refused age leaves it as it was.
    return false;
  }
  // Splits off the whole seconds: 1.5 gives whole = 1 and leaves 0.5, which becomes 500000000
  // nanoseconds. The subtraction loses nothing, so the only rounding is that to nanoseconds.
  const double whole = std::floor(secs);
  out.max_age_secs = static_cast<std::uint64_t>(whole);
  // Rounds to the nearest nanosecond; plain truncation would lose one whenever the product lands
  // just below a whole number.
  const auto nanos = static_cast<std::uint64_t>(std::llround((secs - whole) * 1e9));
  // Keeps the nanoseconds below one second. For 1.9999999999 the whole part is 1 and the fraction
  // rounds to 1000000000, so the age is stored as 2 seconds and 0 nanoseconds.
  if (nanos >= 1'000'000'000u) {
    // Rounds up into the next second; whole < 2^64 - 2^11 here, so no wrap.
    ++out.max_age_secs;
    out.max_age_nanos = 0;
  } else {
    // The value is below 10^9 in this branch, so it fits 32 bits.
    out.max_age_nanos = static_cast<std::uint32_t>(nanos);
  }
  return true;
}

// Joins what max_age_from split. Anything finer than a nanosecond is gone by then: 1e-10 was
// rounded to 0 nanoseconds and reads back as 0.0.
double max_age_of(const stores::AuditRetentionPolicy& p) {
  return static_cast<double>(p.max_age_secs) + static_cast<double>(p.max_age_nanos) / 1e9;
}

// Checks the arguments in the order event_type, max_age_secs, action, so with several bad ones the
// first decides which exception the caller sees. The Python object is created only after all three
// have passed.
PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kPolicyNewSig, args, nargs, kwnames)) return nullptr;
  stores::AuditRetentionPolicy policy;
  // Declared at function level so that the borrows last until the return, beyond the reads through
  // the `event_type` and `action` pointers below. Narrower scopes would end them too early.
  frame::SharedBorrow type_holder, action_holder;
  auto* event_type = PyAuditEventType::extract(a[0], a.name(0), type_holder);
  if (event_type == nullptr) return nullptr;
  // Assigned without std::move because the value still belongs to the caller's AuditEventType
  // object.
  policy.event_type = event_type->value;
  double secs = 0;
  // The number must be converted before its range can be checked, so the order of the two calls
  // matters. Each sets its own exception, which is why a bare null is enough here.
  if (!frame::arg_f64(a[1], a.name(1), secs) || !max_age_from(secs, policy)) return nullptr;
  auto* action = PyAuditRetentionAction::extract(a[2], a.name(2), action_holder);
  if (action == nullptr) return nullptr;
  policy.action = action->value;
  return PyAuditRetentionPolicy::create_in(type, std::move(policy));
}

PyObject* policy_event_type(PyObject* self) {
  return read_shared<PyAuditRetentionPolicy>(
      self, [](const stores::AuditRetentionPolicy& p) { return PyAuditEventType::create(p.event_type); });
}
// Gives a float joined from the two stored parts, so an age passed as the integer 60 reads back as
// 60.0.
PyObject* policy_max_age(PyObject* self) {
  return read_shared<PyAuditRetentionPolicy>(
      self, [](const stores::AuditRetentionPolicy& p) { return PyFloat_FromDouble(max_age_of(p)); });
}
PyObject* policy_action(PyObject* self) {
  return read_shared<PyAuditRetentionPolicy>(
      self, [](const stores::AuditRetentionPolicy& p) { return PyAuditRetentionAction::create(p.action); });
}
// Uses positional() so that a day reads max_age_secs=86400, with neither an exponent nor a
// trailing ".0".
PyObject* policy_repr(PyObject* self) {
  return read_shared<PyAuditRetentionPolicy>(self, [](const stores::AuditRetentionPolicy& p) {
    return frame::str("RetentionPolicy(event_type=" + p.event_type.to_string() +
                      ", max_age_secs=" + positional(max_age_of(p)) + ", action=" + std::string(stores::to_string(p.action)) +
                      ")");
  });
}

PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_event_type>("event_type", "The event type the policy applies to."),
    frame::getter<&policy_max_age>("max_age_secs", "Entries older than this many seconds are due."),
    frame::getter<&policy_action>("action", "The retention action carried with the policy."),
    frame::end_of_getsets(),
};
PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// LegalHold

constexpr frame::Param kHoldParams[] = {{"hold_id"}, {"reason"}, {"start_seq"}, {"end_seq"}};
constexpr frame::Signature kHoldNewSig{"LegalHold.__new__()", kHoldParams, 4};

// Builds a hold from four arguments. Both ends of the range are included, so protecting entry 7
// alone takes start_seq=7 and end_seq=7.
PyObject* hold_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::string_view id, reason;
  stores::LegalHold hold;
  // The chain stops at the first argument that fails. The sequence numbers are written straight
  // into `hold`, which may then be half filled, but it is a local and is dropped with the return.
  if (!a.parse(kHoldNewSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), id) ||
      !frame::arg_str(a[1], a.name(1), reason) || !frame::arg_u64(a[2], a.name(2), hold.start_seq) ||
      !frame::arg_u64(a[3], a.name(3), hold.end_seq)) {
    return nullptr;
  }
  // `id` and `reason` are only views of the arguments' text; the hold outlives this call and needs
  // its own copies.
  hold.hold_id = std::string(id);
  hold.reason = std::string(reason);
  // The time is taken at construction, not when the hold is put in a log, and callers cannot
  // supply it. Two holds built from equal arguments can therefore differ here. The system clock
  // may also be set back, so these times do not prove which hold came first.
  hold.created_at = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  return PyLegalHold::create_in(type, std::move(hold));
}

PyObject* hold_id(PyObject* self) {
  return read_shared<PyLegalHold>(self, [](const stores::LegalHold& h) { return frame::str(h.hold_id); });
}
PyObject* hold_reason(PyObject* self) {
  return read_shared<PyLegalHold>(self, [](const stores::LegalHold& h) { return frame::str(h.reason); });
}
PyObject* hold_created_at(PyObject* self) {
  return read_shared<PyLegalHold>(self,
                                  [](const stores::LegalHold& h) { return frame::str(h.created_at.to_rfc3339_offset()); });
}
PyObject* hold_start(PyObject* self) {
  return read_shared<PyLegalHold>(self,
                                  [](const stores::LegalHold& h) { return PyLong_FromUnsignedLongLong(h.start_seq); });
}
PyObject* hold_end(PyObject* self) {
  return read_shared<PyLegalHold>(self,
                                  [](const stores::LegalHold& h) { return PyLong_FromUnsignedLongLong(h.end_seq); });
}
// Gives, for example, LegalHold(id=case-1, range=(3, 7), reason=review). The round brackets do not
// mean an open range: entries 3 and 7 are both covered. The creation time is not shown.
PyObject* hold_repr(PyObject* self) {
  return read_shared<PyLegalHold>(self, [](const stores::LegalHold& h) {
    return frame::str("LegalHold(id=" + h.hold_id + ", range=(" + std::to_string(h.start_seq) + ", " +
                      std::to_string(h.end_seq) + "), reason=" + h.reason + ")");
  });
}

PyGetSetDef kHoldGetSets[] = {
    frame::getter<&hold_id>("hold_id", "Identifier of the hold; several holds may share one."),
    frame::getter<&hold_reason>("reason", "Why the entries are held."),
    frame::getter<&hold_created_at>("created_at", "When the hold was made, RFC 3339 in UTC (\"+00:00\")."),
    frame::getter<&hold_start>("start_seq", "First protected sequence number, inclusive."),
    frame::getter<&hold_end>("end_seq", "Last protected sequence number, inclusive."),
    frame::end_of_getsets(),
};
PyType_Slot kHoldSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&hold_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&hold_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AuditComplianceReport

template <class F>
PyObject* report_read(PyObject* self, F f) {
  // Names the wrapped class once for the getters below; f must return a new reference, or null
  // with an exception set.
  return read_shared<PyAuditComplianceReport>(self, f);
}

// Shared by event_summary and actor_summary. std::map is walked in key order and a Python dict
// keeps insertion order, so callers see sorted keys. An empty map gives an empty dict, not None.
PyObject* counts_dict(const std::map<std::string, std::uint64_t>& counts) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, count] : counts) {
    Ref k = Ref::steal(frame::str(key));
    // No count is made when the key failed, so the pending exception is left alone, and the single
    // test of v below catches both failures.
    Ref v = Ref::steal(k ? PyLong_FromUnsignedLongLong(count) : nullptr);
    // The dict takes its own references, so k and v still release theirs. On failure the Ref frees
    // the partly filled dict.
    if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  // Passes ownership to the caller; without the release, the Ref would free the dict on the way
  // out.
  return dict.release();
}

PyObject* report_generated_at(PyObject* self) {
  return report_read(self, [](const stores::AuditComplianceReport& r) {
    return frame::str(r.generated_at.to_rfc3339_offset());
  });
}
PyObject* report_period_start(PyObject* self) {
  return report_read(self, [](const stores::AuditComplianceReport& r) {
    return frame::str(r.period_start.to_rfc3339_offset());
  });
}
PyObject* report_period_end(PyObject* self) {
  return report_read(self,
                     [](const stores::AuditComplianceReport& r) { return frame::str(r.period_end.to_rfc3339_offset()); });
}
PyObject* report_total(PyObject* self) {
  return report_read(self,
                     [](const stores::AuditComplianceReport& r) { return PyLong_FromUnsignedLongLong(r.total_entries); });
}
// Wraps the verdict stored in the report and runs no new walk, so entries appended since then do
// not change it.
PyObject* report_chain(PyObject* self) {
  return report_read(self, [](const stores::AuditComplianceReport& r) {
    return PyChainVerificationResult::create(r.chain_verification);
  });
}
// Reads the same stored verdict as chain_verification, so the two attributes cannot disagree.
PyObject* report_chain_is_verified(PyObject* self) {
  return report_read(self,
                     [](const stores::AuditComplianceReport& r) { return frame::boolean(r.chain_verification.is_valid()); });
}
PyObject* report_event_summary(PyObject* self) {
  return report_read(self, [](const stores::AuditComplianceReport& r) { return counts_dict(r.event_summary); });
}
PyObject* report_actor_summary(PyObject* self) {
  return report_read(self, [](const stores::AuditComplianceReport& r) { return counts_dict(r.actor_summary); });
}
PyObject* report_violations(PyObject* self) {
  return report_read(
      self, [](const stores::AuditComplianceReport& r) { return PyLong_FromUnsignedLongLong(r.violation_count); });
}
// A number stored with the report; it does not follow holds that are added or removed later.
PyObject* report_holds(PyObject* self) {
  return report_read(
      self, [](const stores::AuditComplianceReport& r) { return PyLong_FromUnsignedLongLong(r.legal_holds_active); });
}
// Prints the status name and not a Boolean, so an empty log shows as chain_status=not_determined
// and is not mistaken for a broken chain.
PyObject* report_repr(PyObject* self) {
  return report_read(self, [](const stores::AuditComplianceReport& r) {
    return frame::str("ComplianceReport(total_entries=" + std::to_string(r.total_entries) +
                      ", chain_status=" + std::string(stores::status_name(r.chain_verification.kind())) +
                      ", violations=" + std::to_string(r.violation_count) + ")");
  });
}

constexpr frame::Signature kToJsonSig{"AuditComplianceReport.to_json()", {}, 0};

// Unlike the getters, this is a callable method, so even with no parameters it goes through
// argument parsing, which is there to turn away extra arguments.
PyObject* report_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAuditComplianceReport> call;
  // call.value() may be used only after begin() has succeeded; on failure the exception is already
  // set.
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().to_json());
}

PyMethodDef kReportMethods[] = {
    frame::method<&report_to_json>("to_json", kToJsonSig, "The report as indented JSON, times in UTC ending in \"Z\"."),
    frame::end_of_methods(),
};
PyGetSetDef kReportGetSets[] = {
    frame::getter<&report_generated_at>("generated_at", "When the report was generated (UTC, \"+00:00\")."),
    frame::getter<&report_period_start>("period_start", "Start of the period, inclusive (UTC, \"+00:00\")."),
    frame::getter<&report_period_end>("period_end", "End of the period, exclusive (UTC, \"+00:00\")."),
    frame::getter<&report_total>("total_entries", "Entries stamped within the period."),
    frame::getter<&report_chain>("chain_verification",
                                 "Verdict of the full-chain walk (the whole log, not just the period).\n\nA report "
                                 "over an empty log carries the status \"not_determined\"."),
    frame::getter<&report_chain_is_verified>(
        "chain_is_verified",
        "True only when the full-chain walk ran and every link held.\n\nTo tell a broken chain from an empty log, "
        "inspect `chain_verification`."),
    frame::getter<&report_event_summary>("event_summary", "Entries in the period per event-type display text."),
    frame::getter<&report_actor_summary>("actor_summary", "Entries in the period per actor."),
    frame::getter<&report_violations>("violation_count", "AccessDenied entries in the period."),
    frame::getter<&report_holds>("legal_holds_active", "Legal holds in the log when the report was generated."),
    frame::end_of_getsets(),
};
PyType_Slot kReportSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&report_repr>)},
    {0, nullptr},
};

}  // namespace

// The docstring is built from the same signature that action_new parses with, so the documented
// parameters and the accepted ones cannot drift apart. The policy and hold specs below do
// likewise.
frame::ClassSpec AuditRetentionActionClass::spec() {
  return {
      "builtins.AuditRetentionAction",
      frame::class_doc("AuditRetentionAction", kActionNewSig,
                       "What a retention policy is meant to do with due entries: \"archive\" or\n\"delete\". Carried "
                       "and reported only: `AuditLog.apply_retention` removes\nand returns due entries either way."),
      nullptr, kActionGetSets, kActionSlots};
}

frame::ClassSpec AuditRetentionPolicyClass::spec() {
  return {"builtins.AuditRetentionPolicy",
          frame::class_doc("AuditRetentionPolicy", kPolicyNewSig,
                           "Age-based retention for one event type: entries older than `max_age_secs`\nseconds are "
                           "due. `max_age_secs` must be finite, non-negative and below 2^64."),
          nullptr, kPolicyGetSets, kPolicySlots};
}

frame::ClassSpec LegalHoldClass::spec() {
  return {"builtins.LegalHold",
          frame::class_doc("LegalHold", kHoldNewSig,
                           "Shields the entries with sequence numbers from `start_seq` to `end_seq`,\nboth included, "
                           "from retention while the hold is in the log."),
          nullptr, kHoldGetSets, kHoldSlots};
}

// Has a plain docstring with no signature, because kReportSlots defines no constructor. It is also
// the one spec of these four with a method table, for to_json().
frame::ClassSpec AuditComplianceReportClass::spec() {
  return {"builtins.AuditComplianceReport",
          "Summary compliance report generated from a time-bounded slice of the audit log.", kReportMethods,
          kReportGetSets, kReportSlots};
}

}  // namespace quorvel::python
