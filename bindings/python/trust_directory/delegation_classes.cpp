/*
 * Wraps two file-backed registries, one of delegates and one of holds, as Python classes. A call
 * converts its arguments first, then locks the registry's mutex, and only then touches the
 * registry; loading and changing run without the interpreter lock. Self is borrowed shared even by
 * the changing methods, so the mutex is what keeps threads apart. Lookups copy records out under
 * the lock and build Python objects after it. Resolving a hold needs both registries, locked
 * delegates first and holds second.
 */
#include "trust_directory/delegation_classes.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "trust_directory/envelope_values.hpp"
#include "trust_directory/oversight_classes.hpp"
#include "trust_directory/trust_directory_frame.hpp"

namespace quorvel::python {

namespace {

using common::time::UtcDateTime;
using zavov_odade::Delegate;
using zavov_odade::HoldRecord;
using PyDelegations = frame::Class<DelegationManagerClass>;
using PyHolds = frame::Class<HoldManagerClass>;

// The largest whole-second count a duration kept in milliseconds holds.
constexpr std::int64_t kMaxExpirySeconds = 9'223'372'036'854'775;

UtcDateTime now() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

// `expiry_hours` as an instant: hours x 3600 truncated toward zero and
// saturated at the 64-bit limits (NaN gives 0), then bounded so that the
// sum with now can neither overflow nor leave the calendar.
bool arg_expiry(PyObject* o, const char* param, std::optional<UtcDateTime>& out) {
  // An absent or None argument leaves `hours` empty, and the function then returns true with `out`
  // still empty, which means no expiry. False is kept for a failed conversion or an instant out of
  // range.
  std::optional<double> hours;
  if (!arg_optional_float(o, param, hours)) return false;
  if (!hours) return true;
  const double product = *hours * 3600.0;
  std::int64_t seconds = 0;
  // NaN has to be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(product)) {
    seconds = 0;
  } else if (product >= 9.223372036854775807e18) {
    seconds = std::numeric_limits<std::int64_t>::max();
  } else if (product < -9.223372036854775807e18) {
    // The lower test is strict, since -2^63 itself fits in 64 bits and may go through the cast.
    // Infinities and huge values land on the limits, and the range test below then refuses them.
    seconds = std::numeric_limits<std::int64_t>::min();
  } else {
    // The cast drops the fraction: 1.5 hours gives 5400 seconds, 0.0001 hours gives 0.36 and so 0,
    // and -1.5 hours gives -5400, an instant in the past that is accepted.
    seconds = static_cast<std::int64_t>(product);
  }
  // First and last second of the supported calendar, worked out once and kept. Both dates are
  // valid by construction, so the results are read without a test.
  static const std::int64_t first = UtcDateTime::from_civil(UtcDateTime::kMinYear, 1, 1)->seconds;
  static const std::int64_t last = UtcDateTime::from_civil(UtcDateTime::kMaxYear, 12, 31, 23, 59, 59)->seconds;
  const UtcDateTime start = now();
  // The order of the tests matters. The first two limit `seconds` to about 9.2e15 either way, so
  // the additions that follow cannot overflow 64 bits; moved to the front, they could when
  // `seconds` sits at a saturated limit.
  if (seconds > kMaxExpirySeconds || seconds < -kMaxExpirySeconds || start.seconds + seconds > last ||
      start.seconds + seconds < first) {
    PyErr_SetString(PyExc_OverflowError, "expiry_hours is out of range");
    return false;
  }
  // Only whole seconds are added, and the nanoseconds of the start carry over unchanged.
  out = UtcDateTime{start.seconds + seconds, start.nanos};
  return true;
}

// Takes over the reference to `on_success`, which callers build before the outcome is known, and
// so must drop it on failure. It may be null if building it failed; Py_XDECREF allows that, and on
// success the null goes back with its exception set.
PyObject* void_or_error(const Result<void, zavov_odade::TrustDirectoryError>& done, PyObject* on_success) {
  if (!done) {
    Py_XDECREF(on_success);
    return trust_error_to_pyerr(done.error());
  }
  return on_success;
}

// --- DelegationManager ----------------------------------------------------

constexpr frame::Param kTrustDir[] = {{"trust_dir"}};
constexpr frame::Signature kDelegationLoadSig{"DelegationManager.load()", kTrustDir, 1};
// The position here is the index used with call[] and call.name(), and `false` marks a parameter
// that may be left out. Reordering the table means changing the indexes in add_delegate too.
constexpr frame::Param kAddParams[] = {{"delegate_id"},
                                       {"name"},
                                       {"dimensions"},
                                       {"expiry_hours", false},
                                       {"constraint_envelope_json", false}};
constexpr frame::Signature kAddSig{"DelegationManager.add_delegate()", kAddParams, 5};
// parent_id comes first, so each shared parameter sits one place later than in add_delegate:
// expiry_hours is slot 4 here and slot 3 there.
constexpr frame::Param kSubParams[] = {
    {"parent_id"}, {"delegate_id"}, {"name"}, {"dimensions"}, {"expiry_hours", false}};
constexpr frame::Signature kSubSig{"DelegationManager.sub_delegate()", kSubParams, 5};
constexpr frame::Param kRevokeParams[] = {{"delegate_id"}, {"reason"}};
constexpr frame::Signature kRevokeSig{"DelegationManager.revoke()", kRevokeParams, 2};
constexpr frame::Param kDelegateId[] = {{"delegate_id"}};
constexpr frame::Signature kDelegateGetSig{"DelegationManager.get()", kDelegateId, 1};
constexpr frame::Signature kListActiveSig{"DelegationManager.list_active()", {}, 0};
constexpr frame::Signature kDelegatesListAllSig{"DelegationManager.list_all()", {}, 0};

// The static `load` of both managers: the path text handed over as given.
template <class Py, class Guarded, class Registry>
PyObject* load_registry(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  // An owned copy and not a view, because the path is used after the interpreter lock is released.
  std::string dir;
  if (!frame::arg_text(a[0], a.name(0), dir)) return nullptr;
  // The optional lets the result be created inside the unlocked block and outlive it, since the
  // error can only be turned into a Python exception once the interpreter lock is held again.
  std::optional<Result<Registry, zavov_odade::TrustDirectoryError>> loaded;
  {
    frame::GilRelease unlocked;
    loaded.emplace(Registry::load(dir));
  }
  if (!*loaded) return trust_error_to_pyerr(loaded->error());
  // The registry moves into a heap object that also carries its mutex, and the Python object owns
  // that. Each load builds a separate registry with its own mutex, even for the same directory.
  return Py::create(std::make_unique<Guarded>(std::move(*loaded).value()));
}

PyObject* delegation_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return load_registry<PyDelegations, GuardedDelegates, zavov_odade::DelegationManager>(kDelegationLoadSig, args,
                                                                                        nargs, kwnames);
}

// The root or child record the two writers hand to the registry.
Delegate new_delegate(std::string id, std::string name, std::vector<std::string> dimensions,
                      std::optional<UtcDateTime> expiry) {
  // Fills what roots and children have in common. Depth and constraint_subset keep their defaults,
  // and the caller sets what applies: add_delegate the envelope, sub_delegate the depth.
  Delegate d;
  d.delegate_id = std::move(id);
  d.name = std::move(name);
  d.dimensions = std::move(dimensions);
  d.expiry = expiry;
  d.status = zavov_odade::DelegateStatus::Active;
  // A second reading of the clock, later than the one arg_expiry used, so expiry minus created_at
  // is not exactly the requested duration.
  d.created_at = now();
  return d;
}

PyObject* add_delegate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegations, 5> call;
  if (!call.begin(kAddSig, self, args, nargs, kwnames)) return nullptr;
  std::string id, name;
  std::vector<std::string> dimensions;
  std::optional<UtcDateTime> expiry;
  std::optional<std::string> envelope_json;
  // Converts from left to right and stops at the first failure, so only one exception is ever set,
  // and it belongs to the first bad argument.
  if (!frame::arg_text(call[0], call.name(0), id) || !frame::arg_text(call[1], call.name(1), name) ||
      !arg_str_list(call[2], call.name(2), dimensions) || !arg_expiry(call[3], call.name(3), expiry) ||
      !frame::arg_optional_str(call[4], call.name(4), envelope_json)) {
    return nullptr;
  }
  // `id` is copied while the others are moved, because it is needed again as the return value.
  Delegate root = new_delegate(id, std::move(name), std::move(dimensions), expiry);
  if (envelope_json) {
    // The envelope text is read before the lock is taken, so a malformed document raises
    // ValueError without waiting for the registry or changing it.
    auto envelope = zavov_odade::read_envelope_json(*envelope_json);
    if (!envelope) return json_error_to_value_error(envelope.error());
    root.constraint_subset = std::move(envelope).value();
  }
  GuardedDelegates& g = *call.value();
  // Taken while the interpreter lock is still held, since a failure here sets a Python exception.
  // The same order holds in the other methods that release the interpreter lock.
  StateLock lock = lock_state_or_raise(g.mu);
  if (!lock) return nullptr;
  std::optional<Result<void, zavov_odade::TrustDirectoryError>> done;
  {
    // From here to the end of the block no Python object may be touched; the call works only on
    // C++ values already converted.
    frame::GilRelease unlocked;
    done.emplace(g.registry.add_delegate(std::move(root)));
  }
  return void_or_error(*done, frame::str(id));
}

PyObject* sub_delegate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegations, 5> call;
  if (!call.begin(kSubSig, self, args, nargs, kwnames)) return nullptr;
  std::string parent_id, id, name;
  std::vector<std::string> dimensions;
  std::optional<UtcDateTime> expiry;
  if (!frame::arg_text(call[0], call.name(0), parent_id) || !frame::arg_text(call[1], call.name(1), id) ||
      !frame::arg_text(call[2], call.name(2), name) || !arg_str_list(call[3], call.name(3), dimensions) ||
      !arg_expiry(call[4], call.name(4), expiry)) {
    return nullptr;
  }
  Delegate child = new_delegate(id, std::move(name), std::move(dimensions), expiry);
  GuardedDelegates& g = *call.value();
  StateLock lock = lock_state_or_raise(g.mu);
  if (!lock) return nullptr;
  // The pointer leads into the registry and is valid only under `lock`, which stays held until the
  // child is added. The parent therefore cannot be replaced between this lookup and the insertion.
  const Delegate* parent = g.registry.get(parent_id);
  if (parent == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "parent delegate '%s' not found", parent_id.c_str());
    return nullptr;
  }
  // The depth comes from the stored parent and never from the caller: below a parent at depth 2
  // the child gets 3.
  child.depth = parent->depth + 1;
  std::optional<Result<void, zavov_odade::TrustDirectoryError>> done;
  {
    frame::GilRelease unlocked;
    done.emplace(g.registry.sub_delegate(parent_id, std::move(child)));
  }
  return void_or_error(*done, frame::str(id));
}

PyObject* revoke(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegations, 2> call;
  if (!call.begin(kRevokeSig, self, args, nargs, kwnames)) return nullptr;
  std::string id, reason;
  if (!frame::arg_text(call[0], call.name(0), id) || !frame::arg_text(call[1], call.name(1), reason)) return nullptr;
  GuardedDelegates& g = *call.value();
  std::optional<Result<std::vector<std::string>, zavov_odade::TrustDirectoryError>> revoked;
  {
    StateLock lock = lock_state_or_raise(g.mu);
    if (!lock) return nullptr;
    // Declared after the mutex lock, so it is destroyed first: the interpreter lock is back before
    // the mutex is released at the end of the block.
    frame::GilRelease unlocked;
    revoked.emplace(g.registry.revoke(id, reason));
  }
  if (!*revoked) return trust_error_to_pyerr(revoked->error());
  // The registry returns a list of ids because revoking cascades to sub-delegates. The list is
  // built after the mutex is free, from strings this call owns.
  return frame::list_of(**revoked, [](const std::string& s) { return frame::str(s); });
}

PyObject* delegate_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegations, 1> call;
  if (!call.begin(kDelegateGetSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], call.name(0), id)) return nullptr;
  std::optional<Delegate> found;
  {
    StateLock lock = lock_state_or_raise(call.value()->mu);
    if (!lock) return nullptr;
    // Copies the record, because the pointer is only good while the lock is held. An unknown id
    // leaves `found` empty and gives None, not an exception.
    if (const Delegate* d = call.value()->registry.get(id)) found = *d;
  }
  return found ? wrap_value<DelegateClass>(std::move(*found)) : frame::none();
}

// The list function is a template argument, so list_active and list_all share the locking and
// copying and differ only in which registry method runs.
template <std::vector<const Delegate*> (zavov_odade::DelegationManager::*List)() const>
PyObject* delegates_list(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  frame::MethodCall<PyDelegations> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::vector<Delegate> copies;
  {
    StateLock lock = lock_state_or_raise(call.value()->mu);
    if (!lock) return nullptr;
    // The registry hands out pointers to its own records, so they are copied before the lock goes.
    // Python gets a snapshot that later changes do not reach.
    for (const Delegate* d : (call.value()->registry.*List)()) copies.push_back(*d);
  }
  return delegates_to_pylist(std::move(copies));
}

PyObject* list_active(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return delegates_list<&zavov_odade::DelegationManager::list_active>(self, kListActiveSig, args, nargs, kwnames);
}
PyObject* delegates_list_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return delegates_list<&zavov_odade::DelegationManager::list_all>(self, kDelegatesListAllSig, args, nargs, kwnames);
}

PyMethodDef kDelegationMethods[] = {
    frame::static_method<&delegation_load>("load", kDelegationLoadSig,
                                           "Load delegation state from a trust project directory."),
    frame::method<&add_delegate>("add_delegate", kAddSig, "Add a new root delegate."),
    frame::method<&sub_delegate>("sub_delegate", kSubSig, "Create a sub-delegate under an existing delegate."),
    frame::method<&revoke>("revoke", kRevokeSig, "Revoke a delegate and cascade to sub-delegates."),
    frame::method<&delegate_get>("get", kDelegateGetSig, "Get a delegate by ID."),
    frame::method<&list_active>("list_active", kListActiveSig, "List all active delegates."),
    frame::method<&delegates_list_all>("list_all", kDelegatesListAllSig, "List all delegates."),
    frame::end_of_methods(),
};

// --- HoldManager ----------------------------------------------------------

constexpr frame::Signature kHoldLoadSig{"HoldManager.load()", kTrustDir, 1};
constexpr frame::Param kCreateParams[] = {{"action"}, {"dimension"}, {"reason"}, {"resource", false}};
constexpr frame::Signature kCreateSig{"HoldManager.create()", kCreateParams, 4};
// delegation_manager is marked optional here although hold_resolve insists on it; leaving it out
// thus gives the ValueError raised there and not the generic error for a missing argument.
constexpr frame::Param kResolveParams[] = {
    {"hold_id"}, {"delegate_id"}, {"approved"}, {"reason", false}, {"delegation_manager", false}};
constexpr frame::Signature kResolveSig{"HoldManager.resolve()", kResolveParams, 5};
constexpr frame::Param kHoldId[] = {{"hold_id"}};
constexpr frame::Signature kHoldGetSig{"HoldManager.get()", kHoldId, 1};
constexpr frame::Signature kListPendingSig{"HoldManager.list_pending()", {}, 0};
constexpr frame::Signature kHoldsListAllSig{"HoldManager.list_all()", {}, 0};

PyObject* hold_load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return load_registry<PyHolds, GuardedHolds, zavov_odade::HoldManager>(kHoldLoadSig, args, nargs, kwnames);
}

PyObject* hold_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHolds, 4> call;
  if (!call.begin(kCreateSig, self, args, nargs, kwnames)) return nullptr;
  HoldRecord hold;
  // The arguments are written straight into the record. If a later one fails, the half-filled
  // record is a local and is simply dropped.
  if (!frame::arg_text(call[0], call.name(0), hold.action) || !frame::arg_text(call[1], call.name(1), hold.dimension) ||
      !frame::arg_text(call[2], call.name(2), hold.reason) ||
      !frame::arg_optional_str(call[3], call.name(3), hold.resource)) {
    return nullptr;
  }
  // The caller cannot choose the id: it is "hold-" followed by a new random UUID, and it is set
  // before the registry sees the record.
  hold.hold_id = "hold-" + common::uuid_v4();
  hold.status = zavov_odade::HoldStatus::Pending;
  hold.created_at = now();
  GuardedHolds& g = *call.value();
  std::optional<Result<std::string, zavov_odade::TrustDirectoryError>> created;
  {
    StateLock lock = lock_state_or_raise(g.mu);
    if (!lock) return nullptr;
    frame::GilRelease unlocked;
    created.emplace(g.registry.create(std::move(hold)));
  }
  // Returns the id the registry reports, as `hold` has been moved from and its own hold_id can no
  // longer be read.
  return *created ? frame::str(**created) : trust_error_to_pyerr(created->error());
}

PyObject* hold_resolve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHolds, 5> call;
  if (!call.begin(kResolveSig, self, args, nargs, kwnames)) return nullptr;
  std::string hold_id, delegate_id;
  bool approved = false;
  std::optional<std::string> reason;
  if (!frame::arg_text(call[0], call.name(0), hold_id) || !frame::arg_text(call[1], call.name(1), delegate_id) ||
      !frame::arg_flag(call[2], call.name(2), approved) || !frame::arg_optional_str(call[3], call.name(3), reason)) {
    return nullptr;
  }
  // Tested after the first four arguments are converted, so a bad hold_id is reported before a
  // missing manager.
  if (!frame::given(call[4])) {
    PyErr_SetString(PyExc_ValueError, "delegation_manager is required to resolve holds");
    return nullptr;
  }
  // Must outlive `d`: it keeps the borrow on the other manager for the rest of the call, including
  // the unlocked part.
  frame::SharedBorrow other;
  auto* delegations = PyDelegations::extract(call[4], call.name(4), other);
  if (delegations == nullptr) return nullptr;
  GuardedDelegates& d = *delegations->value;
  GuardedHolds& h = *call.value();
  std::optional<Result<void, zavov_odade::TrustDirectoryError>> done;
  {
    // This is the one place here that holds both mutexes. Any new code that needs both must lock
    // delegates before holds as well, or two threads could each wait for the other.
    StateLock delegates_lock = lock_state_or_raise(d.mu);
    if (!delegates_lock) return nullptr;
    StateLock holds_lock = lock_state_or_raise(h.mu);
    if (!holds_lock) return nullptr;
    frame::GilRelease unlocked;
    // The delegate registry goes in with the hold so that the decision is made against delegates
    // that cannot change meanwhile; its mutex stays locked until this block ends.
    done.emplace(h.registry.resolve(hold_id, delegate_id, approved, std::move(reason), d.registry));
  }
  return void_or_error(*done, frame::none());
}

PyObject* hold_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyHolds, 1> call;
  if (!call.begin(kHoldGetSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], call.name(0), id)) return nullptr;
  std::optional<HoldRecord> found;
  {
    StateLock lock = lock_state_or_raise(call.value()->mu);
    if (!lock) return nullptr;
    // Same rule as in delegate_get: copy under the lock, wrap after it, and give None for an
    // unknown id.
    if (const HoldRecord* r = call.value()->registry.get(id)) found = *r;
  }
  return found ? wrap_value<HoldRecordClass>(std::move(*found)) : frame::none();
}

template <std::vector<const HoldRecord*> (zavov_odade::HoldManager::*List)() const>
PyObject* holds_list(PyObject* self, const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  frame::MethodCall<PyHolds> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  std::vector<HoldRecord> copies;
  {
    StateLock lock = lock_state_or_raise(call.value()->mu);
    if (!lock) return nullptr;
    // Holds are copied in the order the registry lists them; no sorting is done here.
    for (const HoldRecord* r : (call.value()->registry.*List)()) copies.push_back(*r);
  }
  return hold_records_to_pylist(std::move(copies));
}

PyObject* list_pending(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return holds_list<&zavov_odade::HoldManager::list_pending>(self, kListPendingSig, args, nargs, kwnames);
}
PyObject* holds_list_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return holds_list<&zavov_odade::HoldManager::list_all>(self, kHoldsListAllSig, args, nargs, kwnames);
}

// `load` is the only entry that needs no existing object, and it is how this table gives Python a
// manager. The closing entry must stay last.
PyMethodDef kHoldMethods[] = {
    frame::static_method<&hold_load>("load", kHoldLoadSig, "Load holds from a trust project directory."),
    frame::method<&hold_create>("create", kCreateSig, "Create a new hold."),
    frame::method<&hold_resolve>("resolve", kResolveSig, "Resolve a hold (approve or deny)."),
    frame::method<&hold_get>("get", kHoldGetSig, "Get a hold by ID."),
    frame::method<&list_pending>("list_pending", kListPendingSig, "List all pending holds."),
    frame::method<&holds_list_all>("list_all", kHoldsListAllSig, "List all holds."),
    frame::end_of_methods(),
};

}  // namespace

// Names no slots, unlike ConstraintEnvelope, so the class adds no constructor or repr of its own.
frame::ClassSpec DelegationManagerClass::spec() {
  return {"builtins.DelegationManager", "Manages delegates with file-backed persistence.", kDelegationMethods};
}

frame::ClassSpec HoldManagerClass::spec() {
  return {"builtins.HoldManager", "Manages hold records with file-backed persistence.", kHoldMethods};
}

}  // namespace quorvel::python
