/*
 * Keeps authority sessions in sixteen mutex-guarded maps, with one atomic count of stored sessions
 * shared by all of them. Creating a session first takes a slot from that count, sweeping idle
 * sessions if none is free, and then inserts the entry in the shard its id hashes to. Binding,
 * reading and transitioning share one path: lock the shard, read the clock once, run the common
 * check, then change the entry before the lock goes. A projection must be bound before a read or
 * transition can pass. Whatever erases an entry must also lower the count, or capacity is lost for
 * good.
 */
#include "vorda/session/authority_session.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "common/uuid.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;
using common::async::SystemTime;

// Two passes fill bytes 0 to 15 and 16 to 31. A version-4 UUID fixes six of its 128 bits, so the
// secret carries 2 x 122 = 244 random bits. The secret's size must stay a multiple of 16, or the
// last copy would run past its end.
SessionSecret mint_session_secret() {
  SessionSecret secret;
  for (std::size_t half = 0; half < secret.size(); half += 16) {
    const std::array<std::uint8_t, 16> id = common::uuid_v4_bytes();
    std::memcpy(secret.data() + half, id.data(), id.size());
  }
  return secret;
}

bool secrets_equal(const SessionSecret& a, const SessionSecret& b) noexcept {
  // CRYPTO_memcmp reads every byte and hides the combination from the optimiser.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One overload answers each alternative of the error variant, so a new kind without a text here
// fails to compile at the visit. The texts carry ids, a generation or the capacity, but no secret
// and no record content.
std::string SessionStoreError::to_string() const {
  struct Text {
    std::string operator()(const Store& e) const { return "session store error: " + e.description; }
    std::string operator()(const NotFound& e) const { return "session not found: " + e.session_id; }
    std::string operator()(const CustodyHeld& e) const {
      return "session " + e.session_id +
             " already holds an active custody lease; present it via `transition` or use `steal_lease` to seize "
             "custody";
    }
    std::string operator()(const StaleLease& e) const {
      return "stale session lease for session " + e.session_id + ": lease generation " + std::to_string(e.generation) +
             " is no longer current";
    }
    std::string operator()(const ForgedProjection& e) const {
      return "forged or stale authority projection for session " + e.session_id +
             ": the presented projection is not the one currently bound";
    }
    std::string operator()(const ProjectionNotBound& e) const {
      return "no authority projection is bound to session " + e.session_id;
    }
    std::string operator()(const RecordMismatch& e) const {
      return "authority record mismatch for session " + e.session_id + ": the current record is not the expected value";
    }
    std::string operator()(const AtCapacity& e) const {
      return "authority session store at capacity (" + std::to_string(e.capacity) + "); create refused";
    }
  };
  return std::visit(Text{}, detail());
}

// What the store holds against a caller's lease and projection. The generation and secret change
// together, in a transition only; the projection stays null until the first bind.
struct AuthoritySessionStore::Entry {
  AuthorityRecord record;
  std::uint64_t generation = 0;
  SessionSecret secret{};
  std::shared_ptr<const AuthorityProjection> projection;
  SystemTime last_activity;
};

// The mutex covers the map and the entries in it, so a pointer to an entry may be used only while
// the lock is held.
struct AuthoritySessionStore::Shard {
  std::mutex mu;
  std::unordered_map<std::string, Entry> sessions;
};

namespace {

template <class T>
using Outcome = Result<T, SessionStoreError>;

// The per-store seed keeps ids an outsider may know from steering sessions
// into one shard.
std::size_t fresh_seed() {
  // Each draw gives 32 bits: the first is shifted into the upper half and the second fills the
  // lower one, which needs a 64-bit size_t.
  std::random_device rd;
  return (static_cast<std::size_t>(rd()) << 32) ^ rd();
}

}  // namespace

// A negative TTL counts as zero, under which a session is idle as soon as the clock reads later
// than its last use. The shards sit in a fixed array because a mutex cannot be moved.
AuthoritySessionStore::AuthoritySessionStore(std::chrono::nanoseconds ttl, common::async::Clock& clock)
    : ttl_(ttl < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero() : ttl),
      clock_(clock),
      shards_(std::make_unique<Shard[]>(kShards)),
      seed_(fresh_seed()) {}

// Defined here because destroying the shard array needs the complete Shard type, which the header
// only declares.
AuthoritySessionStore::~AuthoritySessionStore() = default;

// The seed never changes after construction, so an id maps to the same shard for the life of the
// store.
AuthoritySessionStore::Shard& AuthoritySessionStore::shard_of(std::string_view id) const noexcept {
  return shards_[(std::hash<std::string_view>{}(id) ^ seed_) % kShards];
}

bool AuthoritySessionStore::idle(const Entry& entry, SystemTime now) const noexcept {
  // A clock set back counts as no time passed.
  return now > entry.last_activity && now - entry.last_activity > ttl_;
}

// The slot is counted before the session is inserted, so racing creates cannot overshoot. With
// 4095 stored and two callers, one moves the count to 4096; the other's exchange fails, reloads
// 4096 into n and is refused. The caller must use the slot or give it back.
bool AuthoritySessionStore::reserve_slot() noexcept {
  std::size_t n = stored_.load(std::memory_order_relaxed);
  do {
    if (n >= kAuthoritySessionCapacity) return false;
  } while (!stored_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
  return true;
}

// Locks one shard at a time, so the caller must hold no shard lock: the mutexes are not recursive.
void AuthoritySessionStore::sweep() {
  std::vector<std::vector<std::string>> idle_ids(kShards);
  const SystemTime now = clock_.system_now();
  for (std::size_t i = 0; i < kShards; ++i) {
    std::lock_guard lock(shards_[i].mu);
    for (const auto& [id, entry] : shards_[i].sessions) {
      if (idle(entry, now)) idle_ids[i].push_back(id);
    }
  }
  for (std::size_t i = 0; i < kShards; ++i) {
    if (idle_ids[i].empty()) continue;
    std::lock_guard lock(shards_[i].mu);
    // Judged again: a session used since it was collected stays.
    const SystemTime later = clock_.system_now();
    for (const std::string& id : idle_ids[i]) {
      auto it = shards_[i].sessions.find(id);
      // Between the two passes another operation may have removed the session already; skipping it
      // keeps its slot from being returned twice.
      if (it == shards_[i].sessions.end() || !idle(it->second, later)) continue;
      shards_[i].sessions.erase(it);
      stored_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
}

namespace {

// The session `id` of `sessions` when it is there and not idle; an idle one
// is removed (and uncounted) on the way.
template <class Map, class Idle>
typename Map::iterator find_live(Map& sessions, const std::string& id, std::atomic<std::size_t>& stored, Idle&& idle) {
  auto it = sessions.find(id);
  if (it == sessions.end()) return it;
  // The erased iterator would dangle, so the end is returned and callers treat an expired session
  // just like a missing one.
  if (idle(it->second)) {
    sessions.erase(it);
    stored.fetch_sub(1, std::memory_order_acq_rel);
    return sessions.end();
  }
  return it;
}

// A template because Entry is a private nested type that a free function cannot name.
template <class E>
bool lease_current(const E& entry, const AuthorityLease& lease) noexcept {
  // Both compared whatever the other says: no early exit on the secret.
  const bool secret_ok = secrets_equal(entry.secret, lease.secret);
  return secret_ok & (entry.generation == lease.generation);
}

template <class E>
std::optional<SessionStoreError> projection_refused(const E& entry, const std::string& id,
                                                    const AuthorityProjection* presented) {
  // Tested first, so a null projection gives ProjectionNotBound when nothing is bound and
  // ForgedProjection when something is.
  if (!entry.projection) return SessionStoreError::projection_not_bound(id);
  const AuthorityProjection& bound = *entry.projection;
  // Contents are compared, not pointers, so a copy with the same secret passes. A null pointer
  // makes this false, and the next condition then stops before it dereferences.
  const bool secret_ok = presented != nullptr && secrets_equal(bound.secret, presented->secret);
  if (!secret_ok || presented->generation != bound.generation || presented->session_id != bound.session_id) {
    return SessionStoreError::forged_projection(id);
  }
  return std::nullopt;
}

}  // namespace

asio::awaitable<Outcome<CreatedAuthoritySession>> AuthoritySessionStore::create(AuthorityRecord record) {
  if (!reserve_slot()) {
    // Only a full store pays for a sweep. Another create may take the freed slot first, so the
    // second attempt can still fail.
    sweep();
    if (!reserve_slot()) co_return Err(SessionStoreError::at_capacity(kAuthoritySessionCapacity));
  }
  CreatedAuthoritySession created{common::uuid_v4(), {}};
  // The generation and secret here must match those put in the entry below, or the new lease would
  // be refused at its first use.
  created.lease = AuthorityLease{created.session_id, 0, mint_session_secret()};
  Shard& shard = shard_of(created.session_id);
  {
    std::lock_guard lock(shard.mu);
    Entry entry{std::move(record), 0, created.lease.secret, nullptr, clock_.system_now()};
    // A random id never meets an existing one; were it to, the slot it took is given back.
    if (!shard.sessions.insert_or_assign(created.session_id, std::move(entry)).second) {
      stored_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  co_return created;
}

// The idle check and the lease check of every operation on a session (and
// the projection check when a projection, perhaps null, is given), `shard` locked by the
// caller; the session's entry when all pass.
AuthoritySessionStore::Checked AuthoritySessionStore::check(Shard& shard, std::string& session_id,
                                                            const AuthorityLease& lease,
                                                            std::optional<const AuthorityProjection*> projection,
                                                            SystemTime now) {
  // The caller's clock reading is used, so the idle check and the later activity stamp agree on
  // the time.
  auto it = find_live(shard.sessions, session_id, stored_, [&](const Entry& e) { return idle(e, now); });
  // The id is moved out on failure only; after a success callers still build leases and
  // projections from it.
  if (it == shard.sessions.end()) return Err(SessionStoreError::not_found(std::move(session_id)));
  Entry& entry = it->second;
  if (!lease_current(entry, lease)) return Err(SessionStoreError::stale_lease(std::move(session_id), lease.generation));
  if (projection) {
    if (auto refused = projection_refused(entry, session_id, *projection)) return Err(std::move(*refused));
  }
  return &entry;
}

asio::awaitable<Outcome<std::shared_ptr<const AuthorityProjection>>> AuthoritySessionStore::bind_projection(
    std::string session_id, AuthorityLease lease, AuthorityRecord spec) {
  Shard& shard = shard_of(session_id);
  // The guard lives in the coroutine frame until the end. An await added below would keep the
  // mutex locked across a suspension, and the coroutine might resume on another thread.
  std::lock_guard lock(shard.mu);
  const SystemTime now = clock_.system_now();
  // No projection is asked for, since this call is what supplies one.
  Checked checked = check(shard, session_id, lease, std::nullopt, now);
  if (!checked) co_return Err(std::move(checked).error());
  Entry& entry = **checked;
  auto projection = std::make_shared<const AuthorityProjection>(
      AuthorityProjection{session_id, entry.generation, mint_session_secret(), std::move(spec)});
  // The entry and the caller share one immutable object. A projection bound earlier has a
  // different secret, so a read presenting it now gets ForgedProjection.
  entry.projection = projection;
  entry.last_activity = now;
  co_return projection;
}

asio::awaitable<Outcome<AuthorityRecord>> AuthoritySessionStore::read(
    std::string session_id, AuthorityLease lease, std::shared_ptr<const AuthorityProjection> projection) {
  Shard& shard = shard_of(session_id);
  std::lock_guard lock(shard.mu);
  const SystemTime now = clock_.system_now();
  Checked checked = check(shard, session_id, lease, projection.get(), now);
  if (!checked) co_return Err(std::move(checked).error());
  Entry& entry = **checked;
  // Reached only after every check has passed, so refused reads cannot keep a session alive.
  entry.last_activity = now;
  co_return entry.record;
}

asio::awaitable<Outcome<AuthorityTransition>> AuthoritySessionStore::transition(
    std::string session_id, AuthorityLease lease, std::shared_ptr<const AuthorityProjection> projection,
    AuthorityRecord expected, AuthorityRecord replacement, AuthorityRecord successor_spec) {
  Shard& shard = shard_of(session_id);
  std::lock_guard lock(shard.mu);
  const SystemTime now = clock_.system_now();
  Checked checked = check(shard, session_id, lease, projection.get(), now);
  if (!checked) co_return Err(std::move(checked).error());
  Entry& entry = **checked;
  // The whole map is compared. On a mismatch the lease and projection stay valid, so the caller
  // can read the record and try again.
  if (entry.record != expected) co_return Err(SessionStoreError::record_mismatch(std::move(session_id)));
  // If two callers hold generation 3, the first to get the lock moves the entry to 4, and the
  // second then fails the lease check with StaleLease.
  const std::uint64_t next = entry.generation + 1;
  // The result is built in full before the entry is touched: minting and allocating can throw,
  // while the assignments that follow do not, so the entry is never left half moved.
  AuthorityTransition out;
  out.lease = AuthorityLease{session_id, next, mint_session_secret()};
  out.generation = next;
  out.projection = std::make_shared<const AuthorityProjection>(
      AuthorityProjection{session_id, next, mint_session_secret(), std::move(successor_spec)});
  entry.generation = next;
  entry.secret = out.lease.secret;
  entry.projection = out.projection;
  entry.record = std::move(replacement);
  entry.last_activity = now;
  co_return out;
}

}  // namespace quorvel::vorda
