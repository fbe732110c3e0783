// SessionStore, SessionLease and AuthorityProjection.
#include "vorda/session_store_class.hpp"

#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/uuid.hpp"
#include "convert/convert.hpp"
#include "frame/exceptions.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

namespace asio = boost::asio;
using frame::Ref;
using vorda::AuthorityRecord;
using vorda::SessionStoreError;
using Clock = std::chrono::steady_clock;

// The authority operations never wait: they run on the calling thread's
// loop, the platform runtime relaying for a thread that cannot drive one.
constexpr bridge::Policy kAuthorityCalls{bridge::here(ProcessRuntime::Platform), bridge::Interrupted::leave};

// ---------------------------------------------------------------------------
// SessionLease

PyObject* lease_session_id(PyObject* self) { return frame::str(PySessionLease::of(self)->value.session_id); }

PyObject* lease_generation(PyObject* self) {
  return PyLong_FromUnsignedLongLong(PySessionLease::of(self)->value.generation);
}

PyObject* lease_repr(PyObject* self) {
  const LeaseHandle& lease = PySessionLease::of(self)->value;
  return frame::str("SessionLease(session_id=" + lease.session_id + ", generation=" + std::to_string(lease.generation) +
                    ", secret=<redacted>)");
}

PyGetSetDef kLeaseGetSets[] = {
    frame::getter<&lease_session_id>("session_id", "The id of the session this lease grants custody over."),
    frame::getter<&lease_generation>("generation",
                                     "The monotonically-increasing generation of this lease. A successor\n"
                                     "minted by `transition` always carries `generation + 1`."),
    frame::end_of_getsets(),
};

PyType_Slot kLeaseSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&lease_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AuthorityProjection

const vorda::AuthorityProjection& projection_of(PyObject* self) { return *PyAuthorityProjection::of(self)->value; }

PyObject* projection_session_id(PyObject* self) { return frame::str(projection_of(self).session_id); }

PyObject* projection_generation(PyObject* self) { return PyLong_FromUnsignedLongLong(projection_of(self).generation); }

PyObject* record_to_py(const AuthorityRecord& record) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : record) {
    Ref k = Ref::steal(frame::str(key));
    Ref v = Ref::steal(frame::str(value));
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* projection_payload(PyObject* self) { return record_to_py(projection_of(self).payload); }

PyObject* projection_repr(PyObject* self) {
  const vorda::AuthorityProjection& p = projection_of(self);
  return frame::str("AuthorityProjection(session_id=" + p.session_id + ", generation=" + std::to_string(p.generation) +
                    ", secret=<redacted>)");
}

PyGetSetDef kProjectionGetSets[] = {
    frame::getter<&projection_session_id>("session_id", "The id of the authority session this projection is bound to."),
    frame::getter<&projection_generation>("generation",
                                          "The generation this projection was minted for. Non-secret metadata \u2014\n"
                                          "knowing it does not let a caller forge a projection."),
    frame::getter<&projection_payload>("payload",
                                       "The caller-visible projection payload (never the store-minted secret)."),
    frame::end_of_getsets(),
};

PyType_Slot kProjectionSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&projection_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// Generic sessions

std::chrono::nanoseconds ttl_of(std::uint64_t secs) {
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds::max()).count());
  if (secs >= kMaxSecs) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

bool expired(const GenericSession& s, Clock::time_point now) {
  return now > s.created_at && now - s.created_at > s.ttl;
}

// The store's lock, or nullptr-style failure with the error set; a lock a
// fault left poisoned says so in the store's own words.
StateLock lock_sessions(SessionStoreState& state) {
  StateLock lock = lock_state_or_raise(state.mu);
  if (!lock && state.mu.poisoned()) {
    PyErr_Clear();
    frame::raise(PyExc_RuntimeError, "lock failed: internal state corrupted (lock poisoned)");
  }
  return lock;
}

bool session_data_from_py(PyObject* data, const char* param, core::ValueMap& out) {
  return frame::arg_dict(data, param) && py_dict_to_json_map(data, out);
}

void merge(core::ValueMap& into, core::ValueMap from) {
  if (into.empty()) {
    into = std::move(from);
    return;
  }
  for (const auto& [key, value] : from) into.insert(key, value);
}

void raise_key_error(const std::string& text) { frame::raise(PyExc_KeyError, text); }

// One of the module's session exceptions (when the class cannot be made,
// that failure is what is raised).
void raise_session_error(frame::ExceptionId id, const std::string& text) {
  if (PyObject* type = frame::exception(id)) frame::raise(type, text);
}

std::string not_found_text(std::string_view id) { return "session " + std::string(id) + " not found"; }

PyObject* new_generic_lease(std::string id, const GenericSession& s) {
  return PySessionLease::create(LeaseHandle{std::move(id), false, s.generation, s.secret});
}

constexpr frame::Param kNewParams[] = {{"default_ttl_secs", false, "3600"}};
constexpr frame::Signature kNewSig{"SessionStore.__new__()", kNewParams, 1};

PyObject* store_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::uint64_t secs = 3600;
  if (frame::given(a[0]) && !frame::arg_u64(a[0], a.name(0), secs)) return nullptr;
  auto state = std::make_unique<SessionStoreState>();
  state->default_ttl_secs = secs;
  state->authority = std::make_shared<vorda::AuthoritySessionStore>(ttl_of(secs));
  return PySessionStore::create_in(type, std::move(state));
}

constexpr frame::Param kCreateParams[] = {{"data"}, {"ttl_secs", false}};
constexpr frame::Signature kCreateSig{"SessionStore.create()", kCreateParams, 2};

PyObject* store_create(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 2> call;
  if (!call.begin(kCreateSig, self, args, nargs, kwnames) || !frame::arg_dict(call[0], call.name(0))) return nullptr;
  SessionStoreState& state = *call.value();
  std::uint64_t secs = state.default_ttl_secs;
  if (frame::given(call[1]) && !frame::arg_u64(call[1], call.name(1), secs)) return nullptr;
  core::ValueMap data;
  if (!session_data_from_py(call[0], call.name(0), data)) return nullptr;
  std::string id = "sess_";
  for (const char c : common::uuid_v4()) {
    if (c != '-') id += c;
  }
  {
    StateLock lock = lock_sessions(state);
    if (!lock) return nullptr;
    state.sessions.insert_or_assign(id, GenericSession{Clock::now(), ttl_of(secs), std::move(data)});
  }
  return frame::str(id);
}

constexpr frame::Param kIdParams[] = {{"session_id"}};
constexpr frame::Signature kGetSig{"SessionStore.get()", kIdParams, 1};

PyObject* store_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 1> call;
  std::string_view id;
  if (!call.begin(kGetSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) return nullptr;
  SessionStoreState& state = *call.value();
  core::ValueMap data;  // copy-on-write: the dict is built once the lock is free
  {
    StateLock lock = lock_sessions(state);
    if (!lock) return nullptr;
    auto it = state.sessions.find(std::string(id));
    if (it == state.sessions.end()) return frame::none();
    if (expired(it->second, Clock::now())) {
      state.sessions.erase(it);
      return frame::none();
    }
    data = it->second.data;
  }
  return value_map_to_py_dict(data);
}

constexpr frame::Param kUpdateParams[] = {{"session_id"}, {"data"}};
constexpr frame::Signature kUpdateSig{"SessionStore.update()", kUpdateParams, 2};

PyObject* store_update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 2> call;
  std::string_view id;
  core::ValueMap data;
  if (!call.begin(kUpdateSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id) ||
      !session_data_from_py(call[1], call.name(1), data)) {
    return nullptr;
  }
  SessionStoreState& state = *call.value();
  StateLock lock = lock_sessions(state);
  if (!lock) return nullptr;
  auto it = state.sessions.find(std::string(id));
  if (it == state.sessions.end()) {
    raise_key_error(not_found_text(id));
    return nullptr;
  }
  if (expired(it->second, Clock::now())) {
    state.sessions.erase(it);
    raise_key_error("session " + std::string(id) + " has expired");
    return nullptr;
  }
  merge(it->second.data, std::move(data));
  return frame::none();
}

constexpr frame::Signature kDeleteSig{"SessionStore.delete()", kIdParams, 1};

PyObject* store_delete(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 1> call;
  std::string_view id;
  if (!call.begin(kDeleteSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) return nullptr;
  SessionStoreState& state = *call.value();
  bool removed = false;
  {
    StateLock lock = lock_sessions(state);
    if (!lock) return nullptr;
    removed = state.sessions.erase(std::string(id)) > 0;
  }
  return PyBool_FromLong(removed);
}

// Removes every expired session; -1 with the error set. `before`: the count
// found first.
Py_ssize_t sweep(SessionStoreState& state, std::size_t& before) {
  StateLock lock = lock_sessions(state);
  if (!lock) return -1;
  before = state.sessions.size();
  const auto now = Clock::now();
  std::erase_if(state.sessions, [&](const auto& entry) { return expired(entry.second, now); });
  return static_cast<Py_ssize_t>(state.sessions.size());
}

Py_ssize_t store_len(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PySessionStore::of(self)->borrow)) return -1;
  std::size_t before = 0;
  return sweep(*PySessionStore::of(self)->value, before);
}

constexpr frame::Signature kCountSig{"SessionStore.count()", {}, 0};

PyObject* store_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore> call;
  if (!call.begin(kCountSig, self, args, nargs, kwnames)) return nullptr;
  std::size_t before = 0;
  const Py_ssize_t left = sweep(*call.value(), before);
  return left < 0 ? nullptr : PyLong_FromSsize_t(left);
}

constexpr frame::Signature kPurgeSig{"SessionStore.purge_expired()", {}, 0};

PyObject* store_purge_expired(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore> call;
  if (!call.begin(kPurgeSig, self, args, nargs, kwnames)) return nullptr;
  std::size_t before = 0;
  const Py_ssize_t left = sweep(*call.value(), before);
  return left < 0 ? nullptr : PyLong_FromSize_t(before - static_cast<std::size_t>(left));
}

constexpr frame::Signature kClearSig{"SessionStore.clear()", {}, 0};

PyObject* store_clear(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore> call;
  if (!call.begin(kClearSig, self, args, nargs, kwnames)) return nullptr;
  SessionStoreState& state = *call.value();
  std::unordered_map<std::string, GenericSession> dropped;
  {
    StateLock lock = lock_sessions(state);
    if (!lock) return nullptr;
    dropped.swap(state.sessions);
  }
  return frame::none();
}

// acquire_lease (steal: false) and steal_lease (true).
template <bool Steal>
PyObject* take_lease(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 1> call;
  std::string_view id;
  if (!call.begin(sig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) return nullptr;
  SessionStoreState& state = *call.value();
  std::string key(id);
  GenericSession granted;
  {
    StateLock lock = lock_sessions(state);
    if (!lock) return nullptr;
    auto it = state.sessions.find(key);
    if (it != state.sessions.end() && expired(it->second, Clock::now())) {
      state.sessions.erase(it);
      it = state.sessions.end();
    }
    if (it == state.sessions.end()) {
      raise_key_error(not_found_text(id));
      return nullptr;
    }
    GenericSession& s = it->second;
    if (!Steal && s.leased) {
      raise_session_error(frame::ExceptionId::SessionCustodyHeldError,
                          SessionStoreError::custody_held(key).to_string());
      return nullptr;
    }
    s.generation = s.leased ? s.generation + 1 : 1;
    s.leased = true;
    s.secret = vorda::mint_session_secret();
    granted.generation = s.generation;
    granted.secret = s.secret;
  }
  return new_generic_lease(std::move(key), granted);
}

constexpr frame::Signature kAcquireSig{"SessionStore.acquire_lease()", kIdParams, 1};
constexpr frame::Signature kStealSig{"SessionStore.steal_lease()", kIdParams, 1};

PyObject* store_acquire_lease(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return take_lease<false>(kAcquireSig, self, args, nargs, kwnames);
}

PyObject* store_steal_lease(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return take_lease<true>(kStealSig, self, args, nargs, kwnames);
}

constexpr frame::Param kTransitionParams[] = {{"lease"}, {"data"}};
constexpr frame::Signature kTransitionSig{"SessionStore.transition()", kTransitionParams, 2};

PyObject* store_transition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 2> call;
  if (!call.begin(kTransitionSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow lease_borrow;
  auto* lease_obj = PySessionLease::extract(call[0], call.name(0), lease_borrow);
  if (lease_obj == nullptr) return nullptr;
  const LeaseHandle& lease = lease_obj->value;
  core::ValueMap data;
  if (!session_data_from_py(call[1], call.name(1), data)) return nullptr;
  SessionStoreState& state = *call.value();
  GenericSession granted;
  {
    StateLock lock = lock_sessions(state);
    if (!lock) return nullptr;
    auto it = state.sessions.find(lease.session_id);
    if (it != state.sessions.end() && expired(it->second, Clock::now())) {
      state.sessions.erase(it);
      it = state.sessions.end();
    }
    if (it == state.sessions.end()) {
      raise_key_error(not_found_text(lease.session_id));
      return nullptr;
    }
    GenericSession& s = it->second;
    const bool secret_ok = vorda::secrets_equal(s.secret, lease.secret);
    if (!(s.leased & !lease.authority & secret_ok & (s.generation == lease.generation))) {
      raise_session_error(frame::ExceptionId::StaleSessionError,
                          SessionStoreError::stale_lease(lease.session_id, lease.generation).to_string());
      return nullptr;
    }
    merge(s.data, std::move(data));
    s.generation += 1;
    s.secret = vorda::mint_session_secret();
    granted.generation = s.generation;
    granted.secret = s.secret;
  }
  return new_generic_lease(lease.session_id, granted);
}

PyObject* store_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PySessionStore::of(self)->borrow)) return nullptr;
  SessionStoreState& state = *PySessionStore::of(self)->value;
  std::size_t n = 0;
  if (!state.mu.poisoned()) {
    StateLock lock = lock_state_or_raise(state.mu);
    if (lock) {
      n = state.sessions.size();
    } else {
      PyErr_Clear();
    }
  }
  return frame::str("SessionStore(sessions=" + std::to_string(n) +
                    ", default_ttl=" + std::to_string(state.default_ttl_secs) + "s)");
}

// ---------------------------------------------------------------------------
// Authority sessions

bool authority_dict_from_py(PyObject* dict, const char* param, AuthorityRecord& out) {
  if (!frame::arg_dict(dict, param)) return false;
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    if (!PyUnicode_Check(k)) {
      frame::raise(PyExc_TypeError, "authority record / projection keys must be str");
      return false;
    }
    Py_ssize_t kn = 0;
    const char* ks = PyUnicode_AsUTF8AndSize(k, &kn);
    if (ks == nullptr) return false;
    std::string key(ks, static_cast<std::size_t>(kn));
    if (!PyUnicode_Check(v)) {
      frame::raise(PyExc_TypeError, "authority record / projection value for key " + key + " must be str");
      return false;
    }
    Py_ssize_t vn = 0;
    const char* vs = PyUnicode_AsUTF8AndSize(v, &vn);
    if (vs == nullptr) return false;
    out.insert_or_assign(std::move(key), std::string(vs, static_cast<std::size_t>(vn)));
  }
  return true;
}

void session_store_error_to_py(const SessionStoreError& error) {
  using Kind = SessionStoreError::Kind;
  using frame::ExceptionId;
  const std::string text = error.to_string();
  switch (error.kind()) {
    case Kind::Store: return frame::raise(PyExc_RuntimeError, text);
    case Kind::NotFound: return frame::raise(PyExc_KeyError, text);
    case Kind::CustodyHeld: return raise_session_error(ExceptionId::SessionCustodyHeldError, text);
    case Kind::StaleLease: return raise_session_error(ExceptionId::StaleSessionError, text);
    case Kind::ForgedProjection: return raise_session_error(ExceptionId::ForgedProjectionError, text);
    case Kind::ProjectionNotBound: return raise_session_error(ExceptionId::ProjectionNotBoundError, text);
    case Kind::RecordMismatch: return raise_session_error(ExceptionId::AuthorityRecordMismatchError, text);
    case Kind::AtCapacity: return raise_session_error(ExceptionId::AuthorityCapacityError, text);
  }
  frame::raise(PyExc_RuntimeError, text);
}

// The store operation made by `make`, run with the store held until it
// ends; its result converted by `ok`, its error as the store's exception.
template <class Make, class Ok>
PyObject* run_authority(const std::shared_ptr<vorda::AuthoritySessionStore>& store, Make make, Ok ok) {
  return outcome_to_py(bridge::call_holding(kAuthorityCalls, store, std::move(make)), std::move(ok),
                       session_store_error_to_py);
}

// A lease argument of the authority kind.
const LeaseHandle* authority_lease_arg(PyObject* o, const char* param, frame::SharedBorrow& borrow) {
  auto* obj = PySessionLease::extract(o, param, borrow);
  return obj == nullptr ? nullptr : &obj->value;
}

bool refuse_generic(const LeaseHandle& lease) {
  if (lease.authority) return false;
  frame::raise(PyExc_TypeError,
               "this SessionLease is a generic-session lease, not an authority-session lease; present the lease "
               "returned by create_authority_session or transition_authority_session");
  return true;
}

vorda::AuthorityLease core_lease(const LeaseHandle& lease) {
  return vorda::AuthorityLease{lease.session_id, lease.generation, lease.secret};
}

PyObject* new_authority_lease(const vorda::AuthorityLease& lease) {
  return PySessionLease::create(LeaseHandle{lease.session_id, true, lease.generation, lease.secret});
}

constexpr frame::Param kCreateAuthorityParams[] = {{"record"}};
constexpr frame::Signature kCreateAuthoritySig{"SessionStore.create_authority_session()", kCreateAuthorityParams, 1};

PyObject* store_create_authority(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 1> call;
  AuthorityRecord record;
  if (!call.begin(kCreateAuthoritySig, self, args, nargs, kwnames) ||
      !authority_dict_from_py(call[0], call.name(0), record)) {
    return nullptr;
  }
  auto& store = call.value()->authority;
  auto make = [&](vorda::AuthoritySessionStore& st) { return st.create(std::move(record)); };
  return run_authority(store, make, [](vorda::CreatedAuthoritySession created) {
    Ref id = Ref::steal(frame::str(created.session_id));
    Ref lease = Ref::steal(new_authority_lease(created.lease));
    Ref zero = Ref::steal(PyLong_FromLong(0));
    if (!id || !lease || !zero) return static_cast<PyObject*>(nullptr);
    return PyTuple_Pack(3, id.get(), lease.get(), zero.get());
  });
}

constexpr frame::Param kBindParams[] = {{"session_id"}, {"lease"}, {"projection_spec"}};
constexpr frame::Signature kBindSig{"SessionStore.bind_authority_projection()", kBindParams, 3};

PyObject* store_bind_authority(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 3> call;
  std::string_view id;
  frame::SharedBorrow lease_borrow;
  if (!call.begin(kBindSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) return nullptr;
  const LeaseHandle* lease = authority_lease_arg(call[1], call.name(1), lease_borrow);
  if (lease == nullptr || !frame::arg_dict(call[2], call.name(2)) || refuse_generic(*lease)) return nullptr;
  AuthorityRecord spec;
  if (!authority_dict_from_py(call[2], call.name(2), spec)) return nullptr;
  auto& store = call.value()->authority;
  auto make = [&](vorda::AuthoritySessionStore& st) {
    return st.bind_projection(std::string(id), core_lease(*lease), std::move(spec));
  };
  return run_authority(store, make, [](std::shared_ptr<const vorda::AuthorityProjection> projection) {
    Ref generation = Ref::steal(PyLong_FromUnsignedLongLong(projection->generation));
    Ref handle = Ref::steal(PyAuthorityProjection::create(std::move(projection)));
    if (!generation || !handle) return static_cast<PyObject*>(nullptr);
    return PyTuple_Pack(2, generation.get(), handle.get());
  });
}

constexpr frame::Param kReadParams[] = {{"session_id"}, {"lease"}, {"projection"}};
constexpr frame::Signature kReadSig{"SessionStore.read_authority_session()", kReadParams, 3};

PyObject* store_read_authority(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 3> call;
  std::string_view id;
  frame::SharedBorrow lease_borrow, projection_borrow;
  if (!call.begin(kReadSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) return nullptr;
  const LeaseHandle* lease = authority_lease_arg(call[1], call.name(1), lease_borrow);
  if (lease == nullptr) return nullptr;
  auto* projection = PyAuthorityProjection::extract(call[2], call.name(2), projection_borrow);
  if (projection == nullptr || refuse_generic(*lease)) return nullptr;
  auto& store = call.value()->authority;
  auto make = [&](vorda::AuthoritySessionStore& st) {
    return st.read(std::string(id), core_lease(*lease), projection->value);
  };
  return run_authority(store, make, [](const AuthorityRecord& record) { return record_to_py(record); });
}

constexpr frame::Param kTransitionAuthorityParams[] = {{"session_id"}, {"lease"},       {"projection"},
                                                       {"expected"},   {"replacement"}, {"successor_projection_spec"}};
constexpr frame::Signature kTransitionAuthoritySig{"SessionStore.transition_authority_session()",
                                                   kTransitionAuthorityParams, 6};

PyObject* store_transition_authority(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySessionStore, 6> call;
  std::string_view id;
  frame::SharedBorrow lease_borrow, projection_borrow;
  if (!call.begin(kTransitionAuthoritySig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id)) {
    return nullptr;
  }
  const LeaseHandle* lease = authority_lease_arg(call[1], call.name(1), lease_borrow);
  if (lease == nullptr) return nullptr;
  auto* projection = PyAuthorityProjection::extract(call[2], call.name(2), projection_borrow);
  if (projection == nullptr) return nullptr;
  for (std::size_t i = 3; i < 6; ++i) {
    if (!frame::arg_dict(call[i], call.name(i))) return nullptr;
  }
  if (refuse_generic(*lease)) return nullptr;
  AuthorityRecord expected, replacement, successor;
  if (!authority_dict_from_py(call[3], call.name(3), expected) ||
      !authority_dict_from_py(call[4], call.name(4), replacement) ||
      !authority_dict_from_py(call[5], call.name(5), successor)) {
    return nullptr;
  }
  auto& store = call.value()->authority;
  auto make = [&](vorda::AuthoritySessionStore& st) {
    return st.transition(std::string(id), core_lease(*lease), projection->value, std::move(expected),
                         std::move(replacement), std::move(successor));
  };
  return run_authority(store, make, [](vorda::AuthorityTransition moved) {
    Ref lease = Ref::steal(new_authority_lease(moved.lease));
    Ref generation = Ref::steal(PyLong_FromUnsignedLongLong(moved.generation));
    Ref handle = Ref::steal(PyAuthorityProjection::create(std::move(moved.projection)));
    if (!lease || !generation || !handle) return static_cast<PyObject*>(nullptr);
    return PyTuple_Pack(3, lease.get(), generation.get(), handle.get());
  });
}

PyMethodDef kStoreMethods[] = {
    frame::method<&store_create>("create", kCreateSig,
                                 "Create a session holding a copy of `data` (a dict of JSON-convertible values); "
                                 "returns its id.\n\nIt expires `ttl_secs` seconds after creation (default: the "
                                 "store's default_ttl_secs)."),
    frame::method<&store_get>("get", kGetSig,
                              "Returns a new dict of the session's data, or None when it is absent or expired."),
    frame::method<&store_update>("update", kUpdateSig,
                                 "Merge `data` into a live session's data: its keys replace those present, other "
                                 "keys stay.\n\nRaises KeyError when the session is absent or has expired."),
    frame::method<&store_delete>("delete", kDeleteSig, "Remove a session; True when one was there."),
    frame::method<&store_count>("count", kCountSig,
                                "Remove every expired session and return the number of sessions left."),
    frame::method<&store_purge_expired>("purge_expired", kPurgeSig,
                                        "Remove every expired session and return how many were removed."),
    frame::method<&store_clear>("clear", kClearSig, "Remove every generic session (authority sessions stay)."),
    frame::method<&store_acquire_lease>(
        "acquire_lease", kAcquireSig,
        "Take first custody of a session: returns a SessionLease at generation 1.\n\nRaises "
        "SessionCustodyHeldError when the session is leased already, KeyError when it is absent or expired."),
    frame::method<&store_steal_lease>("steal_lease", kStealSig,
                                      "Take custody whether or not the session is leased: the returned lease is "
                                      "the only valid one afterwards."),
    frame::method<&store_transition>(
        "transition", kTransitionSig,
        "Merge `data` and rotate the lease, if `lease` is the current one; returns the successor lease "
        "(generation + 1).\n\nRaises StaleSessionError when the lease is not current: of several callers "
        "presenting one lease, exactly one wins."),
    frame::method<&store_create_authority>(
        "create_authority_session", kCreateAuthoritySig,
        "Create an authority session holding `record` (a dict of str to str).\n\nReturns (session_id, lease, "
        "generation), generation 0. Raises AuthorityCapacityError when the store holds its capacity of live "
        "sessions, idle ones swept first."),
    frame::method<&store_bind_authority>(
        "bind_authority_projection", kBindSig,
        "Bind a projection with payload `projection_spec` at the lease's generation, replacing any bound "
        "before.\n\nReturns (generation, projection). Raises KeyError (absent or idle session) and "
        "StaleSessionError (lease not current)."),
    frame::method<&store_read_authority>(
        "read_authority_session", kReadSig,
        "Returns a copy of the record, given the current lease and the projection bound for it.\n\nRaises "
        "KeyError, StaleSessionError, ProjectionNotBoundError and ForgedProjectionError."),
    frame::method<&store_transition_authority>(
        "transition_authority_session", kTransitionAuthoritySig,
        "Replace the record by `replacement` when it equals `expected`, rotating the lease and minting the "
        "successor projection.\n\nReturns (successor_lease, successor_generation, successor_projection). Raises "
        "the errors of read_authority_session and AuthorityRecordMismatchError, with nothing changed."),
    frame::end_of_methods(),
};

PyType_Slot kStoreSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&store_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&store_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&store_len>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec SessionLeaseClass::spec() {
  return {"builtins.SessionLease",
          "Opaque, non-extractable session-custody handle.\n\n"
          "The lease secret has no Python accessor, a lease is never returned by `get`, and it cannot be "
          "constructed from Python; only the non-secret `session_id` and `generation` are exposed, for "
          "correlation. The same type carries a generic-session lease and an authority-session lease; the kind "
          "is an internal detail.",
          nullptr, kLeaseGetSets, kLeaseSlots};
}

frame::ClassSpec AuthorityProjectionClass::spec() {
  return {"builtins.AuthorityProjection",
          "Opaque handle on the projection an authority session is bound to.\n\n"
          "A caller cannot reconstruct it: the store-minted secret has no accessor, and a projection rebuilt from "
          "the visible `session_id`, `generation` and `payload` carries the wrong secret and fails closed with "
          "ForgedProjectionError. A successful `transition_authority_session` moves to the next generation and "
          "mints a successor projection, after which this one is refused.",
          nullptr, kProjectionGetSets, kProjectionSlots};
}

frame::ClassSpec SessionStoreClass::spec() {
  return {"builtins.SessionStore",
          frame::class_doc("SessionStore", kNewSig,
                           "In-memory session store with automatic expiry for Vorda applications."),
          kStoreMethods, nullptr, kStoreSlots};
}

}  // namespace quorvel::python::platform
