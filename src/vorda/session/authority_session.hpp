// AuthoritySessionStore: identity records (text -> text) each bound to a
// rotating custody lease and to one sealed projection, in memory, bounded
// to kAuthoritySessionCapacity sessions, idle ones expiring after a TTL.
// Reading a record needs the current lease and the projection the store
// minted for it; a transition is a compare-and-swap that moves the record,
// the lease and the projection to the next generation together, so of
// several callers holding one predecessor exactly one wins.
//
//   AuthoritySessionStore store(std::chrono::hours(1));
//   auto created = co_await store.create({{"principal_id", "alice"}});
//   auto bound = co_await store.bind_projection(created->session_id, created->lease, {{"view", "basic"}});
//   auto record = co_await store.read(created->session_id, created->lease, *bound);
//
// Secrets are 32 bytes: two fresh random version-4 UUIDs, one after the
// other; session ids are fresh version-4 UUIDs, hyphenated lower case. A
// secret never appears in an error, log or display text.
//
// Idle check (first step of bind, read and transition): a session is idle
// once now - last activity > ttl on the UTC clock given (a clock set back
// counts as no time). An idle session is removed and reported NotFound, as
// a missing one is. Every check precedes every change: a failed operation
// changes nothing and does not refresh the last activity (except that an
// idle session it met is gone).
//
// Thread safety: every method may be called from any thread at once. The
// sessions are split into shards, each behind its own mutex, held from the
// lookup to the end of the change; the store never holds more than
// kAuthoritySessionCapacity sessions, also while creates race. The
// operations are coroutines in form but never suspend: each completes in
// the step that starts it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "common/async/clock.hpp"
#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::vorda {

inline constexpr std::size_t kAuthoritySessionCapacity = 4096;

using SessionSecret = std::array<std::uint8_t, 32>;
using AuthorityRecord = std::map<std::string, std::string>;

// Two fresh random version-4 UUIDs, 16 bytes each, one after the other.
SessionSecret mint_session_secret();
// Constant time: every byte pair is compared, the results combined without
// an early exit.
bool secrets_equal(const SessionSecret& a, const SessionSecret& b) noexcept;

// The custody handle of a session; only session_id and generation may be
// shown.
struct AuthorityLease {
  std::string session_id;
  std::uint64_t generation = 0;
  SessionSecret secret{};
};

// The sealed projection: only the store mints one; rebuilt from its visible
// fields (session_id, generation, payload) it lacks the secret.
struct AuthorityProjection {
  std::string session_id;
  std::uint64_t generation = 0;
  SessionSecret secret{};
  AuthorityRecord payload;
};

struct SessionStoreErrorKinds {
  enum class Kind : std::uint8_t {
    Store,
    NotFound,
    CustodyHeld,
    StaleLease,
    ForgedProjection,
    ProjectionNotBound,
    RecordMismatch,
    AtCapacity,
  };
  struct Store {
    std::string description;
    bool operator==(const Store&) const = default;
  };
  // The rest carry the session id, StaleLease also the presented generation.
  struct NotFound {
    std::string session_id;
    bool operator==(const NotFound&) const = default;
  };
  struct CustodyHeld {
    std::string session_id;
    bool operator==(const CustodyHeld&) const = default;
  };
  struct StaleLease {
    std::string session_id;
    std::uint64_t generation = 0;
    bool operator==(const StaleLease&) const = default;
  };
  struct ForgedProjection {
    std::string session_id;
    bool operator==(const ForgedProjection&) const = default;
  };
  struct ProjectionNotBound {
    std::string session_id;
    bool operator==(const ProjectionNotBound&) const = default;
  };
  struct RecordMismatch {
    std::string session_id;
    bool operator==(const RecordMismatch&) const = default;
  };
  struct AtCapacity {
    std::size_t capacity = 0;
    bool operator==(const AtCapacity&) const = default;
  };
  using Detail = std::variant<Store, NotFound, CustodyHeld, StaleLease, ForgedProjection, ProjectionNotBound,
                              RecordMismatch, AtCapacity>;
  static constexpr std::string_view kKindNames[] = {"Store",          "NotFound",         "CustodyHeld",
                                                    "StaleLease",     "ForgedProjection", "ProjectionNotBound",
                                                    "RecordMismatch", "AtCapacity"};
};

// The session store's failures. Store and CustodyHeld belong to the generic
// sessions of the Python SessionStore; this store never gives them.
class SessionStoreError : public common::ErrorBase<SessionStoreErrorKinds> {
 public:
  static SessionStoreError store(std::string description) { return SessionStoreError(Store{std::move(description)}); }
  static SessionStoreError not_found(std::string id) { return SessionStoreError(NotFound{std::move(id)}); }
  static SessionStoreError custody_held(std::string id) { return SessionStoreError(CustodyHeld{std::move(id)}); }
  static SessionStoreError stale_lease(std::string id, std::uint64_t generation) {
    return SessionStoreError(StaleLease{std::move(id), generation});
  }
  static SessionStoreError forged_projection(std::string id) {
    return SessionStoreError(ForgedProjection{std::move(id)});
  }
  static SessionStoreError projection_not_bound(std::string id) {
    return SessionStoreError(ProjectionNotBound{std::move(id)});
  }
  static SessionStoreError record_mismatch(std::string id) { return SessionStoreError(RecordMismatch{std::move(id)}); }
  static SessionStoreError at_capacity(std::size_t capacity) { return SessionStoreError(AtCapacity{capacity}); }

  // "session not found: <id>", "stale session lease for session <id>:
  // lease generation <g> is no longer current", ... (one text per kind).
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

struct CreatedAuthoritySession {
  std::string session_id;
  AuthorityLease lease;  // generation 0
};

struct AuthorityTransition {
  AuthorityLease lease;
  std::uint64_t generation = 0;
  std::shared_ptr<const AuthorityProjection> projection;
};

class AuthoritySessionStore {
 public:
  // `clock` (its wall time) must outlive the store.
  explicit AuthoritySessionStore(std::chrono::nanoseconds ttl,
                                 common::async::Clock& clock = common::async::system_clock());
  ~AuthoritySessionStore();
  AuthoritySessionStore(const AuthoritySessionStore&) = delete;
  AuthoritySessionStore& operator=(const AuthoritySessionStore&) = delete;

  // A new session holding `record`, its lease at generation 0, no
  // projection. At capacity the idle sessions are swept first; still at
  // capacity: AtCapacity (carrying kAuthoritySessionCapacity).
  boost::asio::awaitable<Result<CreatedAuthoritySession, SessionStoreError>> create(AuthorityRecord record);

  // Mints a projection at the lease's current generation with `spec` as
  // payload, replacing any bound before; the lease is not rotated.
  // NotFound, StaleLease.
  boost::asio::awaitable<Result<std::shared_ptr<const AuthorityProjection>, SessionStoreError>> bind_projection(
      std::string session_id, AuthorityLease lease, AuthorityRecord spec);

  // A copy of the record. NotFound, StaleLease, ProjectionNotBound,
  // ForgedProjection (in that order of checks).
  boost::asio::awaitable<Result<AuthorityRecord, SessionStoreError>> read(
      std::string session_id, AuthorityLease lease, std::shared_ptr<const AuthorityProjection> projection);

  // When the record equals `expected`: record := replacement, lease and
  // projection (payload `successor_spec`) at generation + 1 with new
  // secrets. The checks of read, then RecordMismatch.
  boost::asio::awaitable<Result<AuthorityTransition, SessionStoreError>> transition(
      std::string session_id, AuthorityLease lease, std::shared_ptr<const AuthorityProjection> projection,
      AuthorityRecord expected, AuthorityRecord replacement, AuthorityRecord successor_spec);

  // Sessions stored now, idle ones not yet removed included.
  std::size_t size() const noexcept { return stored_.load(std::memory_order_acquire); }

 private:
  struct Entry;
  struct Shard;
  static constexpr std::size_t kShards = 16;

  using Checked = Result<Entry*, SessionStoreError>;
  Checked check(Shard& shard, std::string& session_id, const AuthorityLease& lease,
                std::optional<const AuthorityProjection*> projection, common::async::SystemTime now);
  Shard& shard_of(std::string_view id) const noexcept;
  bool idle(const Entry& entry, common::async::SystemTime now) const noexcept;
  // Removes every idle session, collecting the ids shard by shard first.
  void sweep();
  // Takes one of the capacity's slots; false when none is left.
  bool reserve_slot() noexcept;

  std::chrono::nanoseconds ttl_;
  common::async::Clock& clock_;
  std::unique_ptr<Shard[]> shards_;
  std::size_t seed_;
  std::atomic<std::size_t> stored_{0};
};

}  // namespace quorvel::vorda
