// OvexVerdict, OvexHeldBehavior and OvexStrictEnforcer.
#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "frame/class_helpers.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"
#include "ovex/evidence_classes.hpp"

namespace quorvel::python {
namespace {

// The member objects of an enumeration whose members are class attributes:
// made once per process, with the attributes, the first time any is asked
// for, and kept for the life of the process. Needs the interpreter lock.
template <class Py, std::size_t N>
class SharedMembers {
 public:
  // Stores the names only and calls nothing in Python, so the global objects below can be set up
  // before an interpreter exists. Member i belongs to name i.
  explicit constexpr SharedMembers(std::array<const char*, N> names) : names_(names) {}

  // A new reference to member i.
  PyObject* get(std::size_t i) {
    // The first slot answers for all of them: install fills the whole array in one loop that runs
    // no Python code, so either every slot is set or none is. The index must be below N.
    if (objects_[0] == nullptr && !install()) return nullptr;
    Py_INCREF(objects_[i]);
    return objects_[i];
  }
  // Creates the members and puts them on the type as attributes. Calling it again after the
  // members are published returns true without making new ones, so both get and module setup may
  // call it in any order.
  bool install() {
    PyTypeObject* tp = Py::type();
    if (tp == nullptr) return false;
    if (objects_[0] != nullptr) return true;
    // Owns the new members until all N exist. If the third of four fails, the first two are freed
    // here, nothing has been published, and the next call starts again from the beginning.
    std::array<frame::Ref, N> made;
    for (std::size_t i = 0; i < N; ++i) {
      // The member number is cast straight to the enumeration, so the enumerators must run from 0
      // to N-1 in the order of the names.
      made[i] = frame::Ref::steal(Py::create(static_cast<typename Py::Value>(i)));
      if (!made[i]) return false;
    }
    // Allocating may have run Python code (a collection's finalizers), and
    // so another thread's install: the first to publish is the only one.
    if (objects_[0] != nullptr) return true;
    // Ownership passes to the array and is not given back, which keeps each member at one address
    // for the life of the process.
    for (std::size_t i = 0; i < N; ++i) objects_[i] = made[i].release();
    // The type is immutable to Python; its attributes go in here only.
    for (std::size_t i = 0; i < N; ++i) {
      // The dictionary takes a reference of its own, so the one held in objects_ remains and get
      // can go on handing out new ones.
      if (PyDict_SetItemString(tp->tp_dict, names_[i], objects_[i]) < 0) return false;
    }
    // Writing to tp_dict directly bypasses the type's attribute setter. CPython caches attribute
    // lookups per type, and without this call an earlier failed lookup of a member name could
    // still be answered from that cache.
    PyType_Modified(tp);
    return true;
  }

 private:
  std::array<const char*, N> names_;
  std::array<PyObject*, N> objects_{};
};

// The position in each list is the member number. The name and repr tables below are indexed by
// the same number, so a new or moved member has to change in the enumeration, here and in both
// tables together.
SharedMembers<PyOvexVerdict, 4> g_verdicts{{"AutoApproved", "Flagged", "Held", "Blocked"}};
SharedMembers<PyOvexHeldBehavior, 3> g_held_behaviors{{"Queue", "Notify", "Resumable"}};

// The lower-case names serve in both directions: from_str searches this table, while as_str, str()
// and the decision dicts index it. A text written by one is therefore accepted by the other.
constexpr std::array<std::string_view, 4> kVerdictNames = {"auto_approved", "flagged", "held", "blocked"};
constexpr std::array<const char*, 4> kVerdictReprs = {"OvexVerdict.AutoApproved", "OvexVerdict.Flagged",
                                                      "OvexVerdict.Held", "OvexVerdict.Blocked"};
constexpr std::array<std::string_view, 3> kHeldNames = {"queue", "notify", "resumable"};
constexpr std::array<const char*, 3> kHeldReprs = {"OvexHeldBehavior.Queue", "OvexHeldBehavior.Notify",
                                                   "OvexHeldBehavior.Resumable"};

// The single place where an enumerator becomes a table index or a Python integer. It does no range
// check, so the value must be a declared member.
std::size_t index_of(Verdict v) { return static_cast<std::size_t>(v); }
std::size_t index_of(HeldBehavior b) { return static_cast<std::size_t>(b); }

// Returns nullptr so that a parser can raise and return in one statement. If the exception class
// cannot be obtained, message is not raised.
PyObject* raise_validation(const std::string& message) {
  PyObject* cls = frame::exception(frame::ExceptionId::OvexValidationError);
  if (cls != nullptr) frame::raise(cls, message);
  return nullptr;
}

// ---------------------------------------------------------------------------
// OvexVerdict

constexpr frame::Param kTextParams[] = {{"s"}};
constexpr frame::Signature kVerdictFromStrSig{"OvexVerdict.from_str()", kTextParams, 1};
constexpr frame::Signature kIsAllowedSig{"OvexVerdict.is_allowed()", {}, 0};
constexpr frame::Signature kIsHeldSig{"OvexVerdict.is_held()", {}, 0};
constexpr frame::Signature kIsBlockedSig{"OvexVerdict.is_blocked()", {}, 0};
constexpr frame::Signature kSeveritySig{"OvexVerdict.severity()", {}, 0};
constexpr frame::Signature kVerdictAsStrSig{"OvexVerdict.as_str()", {}, 0};

// Static, so the first parameter is not used. The result is the shared member from g_verdicts and
// not a new object, so `is` comparison with the class attribute holds.
PyObject* verdict_from_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kVerdictFromStrSig, args, nargs, kwnames)) return nullptr;
  std::string_view s;
  if (!frame::arg_str(a[0], a.name(0), s)) return nullptr;
  // The spelling without the underscore is read too, though the message
  // lists only the canonical names.
  if (s == "autoapproved") return verdict_member(Verdict::AutoApproved);
  // The match position is the member number: "held" is found at index 2 and gives member 2.
  // Nothing is trimmed or folded, so "Held" and the empty text fall through to the error, which
  // quotes the input.
  for (std::size_t i = 0; i < kVerdictNames.size(); ++i) {
    if (s == kVerdictNames[i]) return verdict_member(static_cast<Verdict>(i));
  }
  return raise_validation("unknown verdict name: '" + std::string(s) +
                          "' (expected auto_approved|flagged|held|blocked)");
}

// The common frame of the verdict methods without arguments: it checks the call against sig, then
// hands the value to answer, whose result is returned as it is, nullptr included.
template <class Answer>
PyObject* verdict_query(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames, Answer answer) {
  frame::MethodCall<PyOvexVerdict> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  return answer(call.value());
}
// This is the lenient reading. For Flagged it gives True, while OvexStrictEnforcer.permits gives
// False for the same verdict; code that needs the strict policy must not use this one.
PyObject* verdict_is_allowed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return verdict_query(kIsAllowedSig, self, args, nargs, kwnames,
                       [](Verdict v) { return frame::boolean(v == Verdict::AutoApproved || v == Verdict::Flagged); });
}
PyObject* verdict_is_held(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return verdict_query(kIsHeldSig, self, args, nargs, kwnames,
                       [](Verdict v) { return frame::boolean(v == Verdict::Held); });
}
PyObject* verdict_is_blocked(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return verdict_query(kIsBlockedSig, self, args, nargs, kwnames,
                       [](Verdict v) { return frame::boolean(v == Verdict::Blocked); });
}
// The same number as int() gives, since both come from index_of.
PyObject* verdict_severity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return verdict_query(kSeveritySig, self, args, nargs, kwnames,
                       [](Verdict v) { return PyLong_FromSize_t(index_of(v)); });
}
PyObject* verdict_as_str(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return verdict_query(kVerdictAsStrSig, self, args, nargs, kwnames,
                       [](Verdict v) { return frame::str(kVerdictNames[index_of(v)]); });
}

// The slot functions take no arguments to parse, so they read the value through read_shared and
// need no signature.
PyObject* verdict_str(PyObject* self) {
  return frame::read_shared<PyOvexVerdict>(self, [](Verdict v) { return frame::str(kVerdictNames[index_of(v)]); });
}
PyObject* verdict_repr(PyObject* self) {
  return frame::read_shared<PyOvexVerdict>(self, [](Verdict v) { return frame::str(kVerdictReprs[index_of(v)]); });
}
PyObject* verdict_int(PyObject* self) {
  return frame::read_shared<PyOvexVerdict>(self, [](Verdict v) { return PyLong_FromSize_t(index_of(v)); });
}

PyMethodDef kVerdictMethods[] = {
    frame::static_method<&verdict_from_str>(
        "from_str", kVerdictFromStrSig,
        "Parses the lowercase canonical name (\"auto_approved\", \"flagged\", \"held\", \"blocked\") into its "
        "member, the same object as the class attribute.\n\nRaises:\n    OvexValidationError: an unknown name "
        "(matching is exact: no trimming, no case folding)."),
    frame::method<&verdict_is_allowed>("is_allowed", kIsAllowedSig,
                                       "True for AutoApproved and Flagged: the governance gradient's notion of "
                                       "allowed."),
    frame::method<&verdict_is_held>("is_held", kIsHeldSig,
                                    "True for Held only: human review is required before proceeding."),
    frame::method<&verdict_is_blocked>("is_blocked", kIsBlockedSig, "True for Blocked only: denied outright."),
    frame::method<&verdict_severity>("severity", kSeveritySig,
                                     "The numeric severity 0 to 3, matching the governance gradient."),
    frame::method<&verdict_as_str>(
        "as_str", kVerdictAsStrSig,
        "The lowercase canonical name: \"auto_approved\", \"flagged\", \"held\" or \"blocked\"."),
    frame::end_of_methods(),
};

// Comparison goes through the integer value, so a member equals its number. Hashing is refused:
// hash() raises TypeError, and a member cannot be a dict key or a set element. There is no
// constructor among these slots; members are reached as attributes or through methods such as
// from_str.
PyType_Slot kVerdictSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&verdict_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&verdict_str>)},
    {Py_nb_int, reinterpret_cast<void*>(&frame::unary_trampoline<&verdict_int>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::integer_richcompare<PyOvexVerdict>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexHeldBehavior

constexpr frame::Signature kHeldFromStrSig{"OvexHeldBehavior.from_str()", kTextParams, 1};
constexpr frame::Signature kHeldAsStrSig{"OvexHeldBehavior.as_str()", {}, 0};

// Works as verdict_from_str does, but without an alternative spelling: only the three names in
// kHeldNames are accepted, and the position found is the member number.
PyObject* held_from_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kHeldFromStrSig, args, nargs, kwnames)) return nullptr;
  std::string_view s;
  if (!frame::arg_str(a[0], a.name(0), s)) return nullptr;
  for (std::size_t i = 0; i < kHeldNames.size(); ++i) {
    if (s == kHeldNames[i]) return held_behavior_member(static_cast<HeldBehavior>(i));
  }
  return raise_validation("unknown held behavior: '" + std::string(s) + "' (expected queue|notify|resumable)");
}

PyObject* held_as_str(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexHeldBehavior> call;
  if (!call.begin(kHeldAsStrSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(kHeldNames[index_of(call.value())]);
}
PyObject* held_str(PyObject* self) {
  return frame::read_shared<PyOvexHeldBehavior>(self,
                                                [](HeldBehavior b) { return frame::str(kHeldNames[index_of(b)]); });
}
PyObject* held_repr(PyObject* self) {
  return frame::read_shared<PyOvexHeldBehavior>(self,
                                                [](HeldBehavior b) { return frame::str(kHeldReprs[index_of(b)]); });
}
PyObject* held_int(PyObject* self) {
  return frame::read_shared<PyOvexHeldBehavior>(self, [](HeldBehavior b) { return PyLong_FromSize_t(index_of(b)); });
}

PyMethodDef kHeldMethods[] = {
    frame::static_method<&held_from_str>(
        "from_str", kHeldFromStrSig,
        "Parses \"queue\", \"notify\" or \"resumable\" into its member, the same object as the class "
        "attribute.\n\nRaises:\n    OvexValidationError: any other text (matching is exact)."),
    frame::method<&held_as_str>("as_str", kHeldAsStrSig, ""),
    frame::end_of_methods(),
};

// The same choices as for OvexVerdict: equality by member number, no hash, and no constructor
// slot.
PyType_Slot kHeldSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&held_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&held_str>)},
    {Py_nb_int, reinterpret_cast<void*>(&frame::unary_trampoline<&held_int>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::integer_richcompare<PyOvexHeldBehavior>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OvexStrictEnforcer

constexpr frame::Param kOnHeldParams[] = {{"on_held", false}};
constexpr frame::Signature kEnforcerNewSig{"OvexStrictEnforcer.__new__()", kOnHeldParams, 1};
constexpr frame::Param kVerdictParams[] = {{"verdict"}};
constexpr frame::Signature kPermitsSig{"OvexStrictEnforcer.permits()", kVerdictParams, 1};
constexpr frame::Signature kClassifySig{"OvexStrictEnforcer.classify()", kVerdictParams, 1};
constexpr frame::Signature kApplySig{"OvexStrictEnforcer.apply()", kVerdictParams, 1};
constexpr frame::Signature kEnforceSig{"OvexStrictEnforcer.enforce()", kVerdictParams, 1};
constexpr frame::Param kClassificationParams[] = {{"action_level"}, {"clearance"}};
constexpr frame::Signature kEnforceClassificationSig{"OvexStrictEnforcer.enforce_classification()",
                                                     kClassificationParams, 2};
constexpr frame::Signature kRecordsSig{"OvexStrictEnforcer.records()", {}, 0};
constexpr frame::Signature kReviewQueueSig{"OvexStrictEnforcer.review_queue()", {}, 0};

// Only AutoApproved passes: Flagged is escalated to Blocked.
Verdict strict(Verdict v) { return v == Verdict::Flagged ? Verdict::Blocked : v; }

// Keeps both the verdict that came in and the one applied, so that an escalation stays visible in
// the log. Flagged gives input Flagged, applied Blocked, allowed false; Held stays Held, is not
// allowed, and is the only case that carries a held behaviour. The initialiser is positional and
// must follow the field order of EnforcedDecision.
EnforcedDecision decide(Verdict input, HeldBehavior on_held) {
  const Verdict applied = strict(input);
  EnforcedDecision d{applied == Verdict::AutoApproved, input, applied, std::nullopt};
  if (applied == Verdict::Held) d.held_behavior = on_held;
  return d;
}

// The dict keys, made once.
PyObject* decision_key(std::size_t i) {
  // Filled on demand, one entry at a time, under the interpreter lock. An entry whose creation
  // failed stays null and is tried again at the next use. The references are kept for the life of
  // the process.
  static std::array<PyObject*, 4> keys{};
  static constexpr std::array<const char*, 4> kTexts = {"input", "verdict", "allowed", "held_behavior"};
  if (keys[i] == nullptr) keys[i] = PyUnicode_InternFromString(kTexts[i]);
  return keys[i];
}

// Builds a new dict for each call, so a caller who changes one does not alter the log or a dict
// handed out earlier.
PyObject* decision_dict(const EnforcedDecision& d) {
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  // The order must match kTexts in decision_key, because the loop pairs key i with value i. A
  // value that could not be created stays null here and is caught in that loop.
  frame::Ref values[4] = {
      frame::Ref::steal(frame::str(kVerdictNames[index_of(d.input)])),
      frame::Ref::steal(frame::str(kVerdictNames[index_of(d.applied)])),
      frame::Ref::steal(frame::boolean(d.allowed)),
      frame::Ref::steal(d.held_behavior ? frame::str(kHeldNames[index_of(*d.held_behavior)]) : frame::none()),
  };
  for (std::size_t i = 0; i < 4; ++i) {
    PyObject* key = decision_key(i);
    if (key == nullptr || !values[i] || PyDict_SetItem(dict.get(), key, values[i].get()) < 0) return nullptr;
  }
  return dict.release();
}

// Appends first, then builds the dict: a failure while building it leaves
// the decision recorded.
PyObject* record_decision(const StrictEnforcer& enforcer, Verdict input) {
  // The enforcer's held behaviour is copied into the decision at this moment, so a logged record
  // is complete without the enforcer.
  const EnforcedDecision d = decide(input, enforcer.on_held);
  {
    // Several calls can hold shared borrows of one enforcer, and the append goes through the log
    // pointer although the enforcer is const; this lock is what orders them. It covers the append
    // alone and no Python call, so a thread that waits here while holding the interpreter lock
    // does not wait on Python code.
    std::lock_guard lock(enforcer.log->mu);
    enforcer.log->records.push_back(d);
  }
  return decision_dict(d);
}

// Copies the verdict out, so the borrow of the argument ends on return and the caller keeps no tie
// to the object. On false, out is unchanged and a Python exception is set.
bool arg_verdict(PyObject* o, const char* param, Verdict& out) {
  frame::SharedBorrow b;
  auto* obj = PyOvexVerdict::extract(o, param, b);
  if (obj == nullptr) return false;
  out = obj->value;
  return true;
}

// on_held is optional. When it is left out, the value that StrictEnforcer starts with stands; an
// argument of another type fails before any object is made.
PyObject* enforcer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kEnforcerNewSig, args, nargs, kwnames)) return nullptr;
  StrictEnforcer enforcer;
  if (frame::given(a[0])) {
    frame::SharedBorrow b;
    auto* held = PyOvexHeldBehavior::extract(a[0], a.name(0), b);
    if (held == nullptr) return nullptr;
    enforcer.on_held = held->value;
  }
  // The log lives on the heap because it contains a mutex, which cannot be moved, while the
  // enforcer itself is moved into the Python object on the next line. Every later method
  // dereferences log without a null test, so it has to be set here.
  enforcer.log = std::make_unique<DecisionLog>();
  // Creates the object in the type that was called, which may differ from OvexStrictEnforcer
  // itself.
  return PyOvexStrictEnforcer::create_in(type, std::move(enforcer));
}

// The common frame of the four methods that take one verdict. answer receives the enforcer and the
// verdict as given, before any escalation, so each of them applies the strict policy itself.
template <class Answer>
PyObject* on_verdict(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames, Answer answer) {
  frame::MethodCall<PyOvexStrictEnforcer, 1> call;
  if (!call.begin(sig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  Verdict v{};
  if (!arg_verdict(call[0], call.name(0), v)) return nullptr;
  return answer(call.value(), v);
}

// Equivalent to asking whether strict(v) is AutoApproved, since escalation never produces that
// verdict. It does not look at the enforcer's state and logs nothing.
PyObject* enforcer_permits(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_verdict(kPermitsSig, self, args, nargs, kwnames,
                    [](const StrictEnforcer&, Verdict v) { return frame::boolean(v == Verdict::AutoApproved); });
}
PyObject* enforcer_classify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_verdict(kClassifySig, self, args, nargs, kwnames, [](const StrictEnforcer&, Verdict v) {
    // Switches on the escalated verdict, so Flagged never arrives here as itself: it has become
    // Blocked and takes the default branch.
    switch (strict(v)) {
      case Verdict::AutoApproved: return frame::str("allowed");
      case Verdict::Held: return frame::str("held");
      default: return frame::str("blocked");
    }
  });
}
// Hands back the shared member, so for AutoApproved, Held and Blocked the result is the very
// object that the class attribute names.
PyObject* enforcer_apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_verdict(kApplySig, self, args, nargs, kwnames,
                    [](const StrictEnforcer&, Verdict v) { return verdict_member(strict(v)); });
}
// The one verdict method here that writes to the log; it has no policy of its own and leaves
// escalation, logging and the dict to record_decision.
PyObject* enforcer_enforce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_verdict(kEnforceSig, self, args, nargs, kwnames, &record_decision);
}

// Compares two confidentiality levels and logs the outcome as if it were a verdict. Only
// AutoApproved or Blocked can result, and strict leaves both alone, so "input" equals "verdict"
// and "held_behavior" is None in the returned dict.
PyObject* enforcer_enforce_classification(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexStrictEnforcer, 2> call;
  if (!call.begin(kEnforceClassificationSig, self, args, nargs, kwnames, frame::Order::borrow_first)) {
    return nullptr;
  }
  ovex::records::ConfidentialityLevel levels[2]{};
  // Index 0 is the action's level and index 1 the clearance, as in kClassificationParams. Each
  // borrow ends with its turn of the loop, after the value has been copied, so the same object may
  // be given for both arguments.
  for (std::size_t i = 0; i < 2; ++i) {
    frame::SharedBorrow b;
    auto* level = PyOvexConfidentialityLevel::extract(call[i], call.name(i), b);
    if (level == nullptr) return nullptr;
    levels[i] = level->value;
  }
  // The levels' own order, nothing more: above the clearance is blocked.
  return record_decision(call.value(), levels[0] > levels[1] ? Verdict::Blocked : Verdict::AutoApproved);
}

// A walk sees one moment: the log is copied under its lock (four bytes a
// record) and the dicts are built after it is let go. Building them can run
// Python code (a collection's callbacks and finalizers) that enforces on
// this enforcer, from this thread or from one that takes the interpreter
// lock meanwhile; holding the log's lock then would never end.
PyObject* decisions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    const frame::Signature& sig, bool only_denied) {
  frame::MethodCall<PyOvexStrictEnforcer> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  DecisionLog& log = *call.value().log;
  // Filled under the lock and read after it. Decisions logged once the lock is released do not
  // appear in this result.
  std::vector<EnforcedDecision> taken;
  {
    std::lock_guard lock(log.mu);
    // The filter tests the applied outcome, so a Flagged input that was escalated is included.
    // With AutoApproved, Flagged and Held logged in that order, the review queue lists the last
    // two. Filtering while copying avoids taking entries that would be dropped.
    if (only_denied) {
      for (const EnforcedDecision& d : log.records) {
        if (!d.allowed) taken.push_back(d);
      }
    } else {
      taken = log.records;
    }
  }
  return frame::list_of(taken, [](const EnforcedDecision& d) { return decision_dict(d); });
}
PyObject* enforcer_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return decisions(self, args, nargs, kwnames, kRecordsSig, false);
}
// Reading does not empty the queue: entries stay in the log, and the next call returns them again
// together with newer ones.
PyObject* enforcer_review_queue(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return decisions(self, args, nargs, kwnames, kReviewQueueSig, true);
}

// Returns the shared member, so the result is the same object as the OvexHeldBehavior attribute.
PyObject* enforcer_on_held(PyObject* self) {
  return frame::read_shared<PyOvexStrictEnforcer>(
      self, [](const StrictEnforcer& e) { return held_behavior_member(e.on_held); });
}
// Shows the lower-case name, as in OvexStrictEnforcer(on_held=queue), and leaves out the log.
PyObject* enforcer_repr(PyObject* self) {
  return frame::read_shared<PyOvexStrictEnforcer>(self, [](const StrictEnforcer& e) {
    return frame::str("OvexStrictEnforcer(on_held=" + std::string(kHeldNames[index_of(e.on_held)]) + ")");
  });
}

PyMethodDef kEnforcerMethods[] = {
    frame::method<&enforcer_permits>("permits", kPermitsSig, "True only for AutoApproved."),
    frame::method<&enforcer_classify>(
        "classify", kClassifySig,
        "The zone name under the strict policy (\"allowed\", \"held\" or \"blocked\"), without recording: the "
        "read-only companion of `enforce`."),
    frame::method<&enforcer_apply>(
        "apply", kApplySig,
        "Returns AutoApproved unchanged, escalates Flagged to Blocked and returns Held and Blocked unchanged, "
        "since they already do not permit. Records nothing."),
    frame::method<&enforcer_enforce>(
        "enforce", kEnforceSig,
        "Applies the strict policy, records the decision and returns it as a dict with \"input\", \"verdict\", "
        "\"allowed\" and \"held_behavior\" (the enforcer's held behaviour for a Held verdict, else None)."),
    frame::method<&enforcer_enforce_classification>(
        "enforce_classification", kEnforceClassificationSig,
        "Records a decision that denies (Blocked) when the action's confidentiality level exceeds the clearance "
        "and allows (AutoApproved) otherwise, using the levels' own order and adding no trust logic of its own; "
        "returns the decision dict as `enforce` does."),
    frame::method<&enforcer_records>("records", kRecordsSig,
                                     "Every recorded decision as a new dict, in decision order."),
    frame::method<&enforcer_review_queue>(
        "review_queue", kReviewQueueSig,
        "Only the recorded decisions that were not allowed (held or blocked), in decision order."),
    frame::end_of_methods(),
};

PyGetSetDef kEnforcerGetSets[] = {
    frame::getter<&enforcer_on_held>("on_held", "Returns the configured held-behavior for this enforcer."),
    frame::end_of_getsets(),
};

// Of the three classes here, this is the only one with a constructor slot, and the only one with
// mutable state behind it.
PyType_Slot kEnforcerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&enforcer_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enforcer_repr>)},
    {0, nullptr},
};

}  // namespace

// The access point for code outside this file. Returns a new reference, which the caller must
// release, or nullptr with an exception set if the members could not be created. The first call
// may create them, so the interpreter lock is needed.
PyObject* verdict_member(Verdict verdict) { return g_verdicts.get(index_of(verdict)); }
PyObject* held_behavior_member(HeldBehavior behavior) { return g_held_behaviors.get(index_of(behavior)); }

frame::ClassSpec OvexVerdictClass::spec() {
  return {"builtins.OvexVerdict",
          "The four-zone trust gradient a decision lands in.\n\nAutoApproved proceeds with no signal; Flagged "
          "proceeds but raises an alert (it counts as allowed); Held waits for human approval; Blocked is denied "
          "outright. The order is the governance engine's gradient zones, so both sides decide alike on the same "
          "wire values. Members are class attributes, one object each; int() and == with an int give the member "
          "number 0 to 3; there is no ordering and no hash.",
          kVerdictMethods, nullptr, kVerdictSlots};
}

frame::ClassSpec OvexHeldBehaviorClass::spec() {
  return {"builtins.OvexHeldBehavior",
          "What a deployment does with a Held request.\n\nQueue writes it to a hold queue for later review; Notify "
          "sends a notification to a human review channel; Resumable keeps enough state that the request can "
          "resume after approval without re-running the action. Behaviours may be combined at the call site; a "
          "value names a single choice.",
          kHeldMethods, nullptr, kHeldSlots};
}

// The only one of the three specs that runs its text through class_doc with a signature, as it is
// the only class that Python code constructs. The getset table holds on_held, which has a getter
// and no setter.
frame::ClassSpec OvexStrictEnforcerClass::spec() {
  return {"builtins.OvexStrictEnforcer",
          frame::class_doc(
              "OvexStrictEnforcer", kEnforcerNewSig,
              "Strict enforcement of trust verdicts.\n\nThe default gradient lets AutoApproved and Flagged "
              "proceed; this enforcer lets only AutoApproved pass and denies Flagged, for security-critical "
              "decision points. It logs every decision it enforces (the log has no bound and no clear) and can "
              "block an action whose confidentiality level lies above a clearance.\n\nExample:\n    e = "
              "OvexStrictEnforcer()\n    assert not e.permits(OvexVerdict.Flagged)\n    assert "
              "e.permits(OvexVerdict.AutoApproved)"),
          kEnforcerMethods, kEnforcerGetSets, kEnforcerSlots};
}

// The members go onto each enumeration before its class is added to the module, so Python code
// that finds the class there also finds its attributes. The chain stops at the first failure and
// returns false; classes added before that point are not removed here.
bool add_enforcement_classes(PyObject* module) {
  return g_verdicts.install() && frame::add_class<OvexVerdictClass>(module) &&
         frame::add_class<OvexStrictEnforcerClass>(module) && g_held_behaviors.install() &&
         frame::add_class<OvexHeldBehaviorClass>(module);
}

}  // namespace quorvel::python
