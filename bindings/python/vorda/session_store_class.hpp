// SessionStore, SessionLease and AuthorityProjection: the platform's
// in-memory sessions for Python programs.
//
//   store = SessionStore(default_ttl_secs=3600)
//   sid = store.create({"user": "alice"})           # "sess_" + 32 hex digits
//   lease = store.acquire_lease(sid)                # generation 1
//   lease = store.transition(lease, {"step": 2})    # generation 2; the old one is stale
//   aid, alease, gen = store.create_authority_session({"principal_id": "alice"})
//   gen, proj = store.bind_authority_projection(aid, alease, {"view": "basic"})
//   store.read_authority_session(aid, alease, proj)  # {"principal_id": "alice"}
//
// Generic sessions: a bag of JSON values (converted by py_to_json before any
// lock is taken, so refused data changes nothing) per "sess_" id, expiring
// ttl seconds after creation on the monotonic clock (live while elapsed <=
// ttl), removed when met (get, update, the lease methods) or swept (count,
// len, purge_expired). Errors: KeyError "session <id> not found" ("session
// <id> has expired" for update of an expired one); SessionCustodyHeldError
// from acquire_lease on a leased session; StaleSessionError "stale session
// lease for session <id>: lease generation <g> is no longer current" from
// transition with a lease that is not the current one (rotated, stolen, of
// the authority kind, or never taken); RuntimeError "lock failed: ..." once
// a fault inside the store's lock poisoned it.
//
// Authority sessions (vorda/session/authority_session.hpp) run through the
// bridge on the calling thread's loop, the interpreter lock released; their
// store errors become KeyError, StaleSessionError, ForgedProjectionError,
// ProjectionNotBoundError, AuthorityRecordMismatchError and
// AuthorityCapacityError with the store's texts. Records are dicts of str
// to str: TypeError "authority record / projection keys must be str", or
// "authority record / projection value for key <key> must be str"; a
// generic lease is refused with TypeError before anything runs.
//
// Leases and projections have no constructor, no secret accessor, a repr
// with "secret=<redacted>", compare and hash by identity and cannot be
// pickled.
//
// Thread safety: generic methods take the store's one mutex for the whole
// operation, with the interpreter lock held; the authority store has locks
// of its own and never takes that mutex.
#pragma once

#include <Python.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/value/value.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "vorda/session/authority_session.hpp"

namespace quorvel::python::platform {

struct LeaseHandle {
  std::string session_id;
  bool authority = false;  // an AuthorityLease, else a generic session's
  std::uint64_t generation = 0;
  vorda::SessionSecret secret{};
};

struct SessionLeaseClass {
  using Value = LeaseHandle;
  static constexpr const char* kName = "SessionLease";
  static frame::ClassSpec spec();
};
using PySessionLease = frame::Class<SessionLeaseClass>;

struct AuthorityProjectionClass {
  using Value = std::shared_ptr<const vorda::AuthorityProjection>;
  static constexpr const char* kName = "AuthorityProjection";
  static frame::ClassSpec spec();
};
using PyAuthorityProjection = frame::Class<AuthorityProjectionClass>;

struct GenericSession {
  std::chrono::steady_clock::time_point created_at;
  std::chrono::nanoseconds ttl;
  core::ValueMap data;
  bool leased = false;
  std::uint64_t generation = 0;
  vorda::SessionSecret secret{};
};

struct SessionStoreState {
  StateMutex mu;
  std::unordered_map<std::string, GenericSession> sessions;
  std::uint64_t default_ttl_secs = 3600;
  std::shared_ptr<vorda::AuthoritySessionStore> authority;
};

struct SessionStoreClass {
  using Value = std::unique_ptr<SessionStoreState>;
  static constexpr const char* kName = "SessionStore";
  static frame::ClassSpec spec();
};
using PySessionStore = frame::Class<SessionStoreClass>;

}  // namespace quorvel::python::platform
