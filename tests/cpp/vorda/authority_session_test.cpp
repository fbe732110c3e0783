// The authority session store: the order of its checks, rotation, idle
// expiry on an injected clock, the capacity bound (also under racing
// creates) and exactly one winner among transitions of one lease.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "vorda/session/authority_session.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using common::async::ManualClock;
using std::chrono::seconds;

// The operations never suspend, so a fresh context per call finishes them.
template <class T>
T now(asio::awaitable<T> op) {
  // All work stays inside this call: run() returns once the coroutine has finished, so the
  // references to `op` and `out` held by the lambda cannot outlive them. Each caller gets a
  // context of its own, which is what lets the racing tests call this from many threads at once.
  asio::io_context io;
  // The optional lets T be a type without a default constructor; the coroutine fills it in place
  // when the operation delivers.
  std::optional<T> out;
  // co_spawn keeps the closure itself for as long as the coroutine runs, so the temporary lambda
  // is no danger to its captures.
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(op)); }, asio::detached);
  io.run();
  return std::move(*out);
}

using Projection = std::shared_ptr<const AuthorityProjection>;

// The clock is declared before the store because members are built in order and the store is
// constructed from it; on destruction the store goes first. The tests move time through `clock`
// and the store sees it, so no test has to sleep.
struct Fixture {
  // Starting 1000 hours after the epoch leaves room for the expiry test to set the clock back five
  // hours without going below zero.
  ManualClock clock{common::async::SystemTime{} + std::chrono::hours(1000)};
  // The idle limit is 60 seconds; the advances of 59, 60 and 61 seconds in the expiry and capacity
  // tests are chosen around it.
  AuthoritySessionStore store{seconds(60), clock};

  CreatedAuthoritySession create(AuthorityRecord record = {{"principal_id", "alice"}, {"tenant_id", "acme"}}) {
    auto made = now(store.create(std::move(record)));
    EXPECT_TRUE(made);
    return *made;
  }
  // Needs the current lease, and hands back the very projection object that later reads and
  // transitions must present. The spec becomes the projection's payload and leaves the authority
  // record alone.
  Projection bind(const CreatedAuthoritySession& s, AuthorityRecord spec = {{"view", "basic"}}) {
    auto bound = now(store.bind_projection(s.session_id, s.lease, std::move(spec)));
    EXPECT_TRUE(bound);
    return *bound;
  }
};

// The errors are built straight from their factories, without a store, so this pins the wording
// alone. The stale lease text carries the generation it was given, and the capacity text the limit
// it was given.
TEST(AuthoritySessionStore, ErrorTexts) {
  const struct {
    SessionStoreError error;
    const char* kind;
    const char* text;
  } cases[] = {
      {SessionStoreError::store("poisoned"), "Store", "session store error: poisoned"},
      {SessionStoreError::not_found("s1"), "NotFound", "session not found: s1"},
      {SessionStoreError::custody_held("s1"), "CustodyHeld",
       "session s1 already holds an active custody lease; present it via `transition` or use `steal_lease` to seize "
       "custody"},
      {SessionStoreError::stale_lease("s1", 7), "StaleLease",
       "stale session lease for session s1: lease generation 7 is no longer current"},
      {SessionStoreError::forged_projection("s1"), "ForgedProjection",
       "forged or stale authority projection for session s1: the presented projection is not the one currently bound"},
      {SessionStoreError::projection_not_bound("s1"), "ProjectionNotBound",
       "no authority projection is bound to session s1"},
      {SessionStoreError::record_mismatch("s1"), "RecordMismatch",
       "authority record mismatch for session s1: the current record is not the expected value"},
      {SessionStoreError::at_capacity(4096), "AtCapacity",
       "authority session store at capacity (4096); create refused"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind_name(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

TEST(AuthoritySessionStore, SecretsAreTwoVersion4Uuids) {
  const SessionSecret a = mint_session_secret();
  const SessionSecret b = mint_session_secret();
  // Two mints must differ, and a secret must equal itself; the second check rules out a comparison
  // that simply answers false.
  EXPECT_FALSE(secrets_equal(a, b));
  EXPECT_TRUE(secrets_equal(a, a));
  // A secret is 32 bytes, one 16-byte UUID after the other, so the halves start at 0 and 16. In
  // each, the high four bits of byte 6 are the version (0x4f >> 4 is 4) and the top two bits of
  // byte 8 are the variant (0xbf >> 6 is 2).
  for (const std::size_t half : {0u, 16u}) {
    EXPECT_EQ(a[half + 6] >> 4, 4);
    EXPECT_EQ(a[half + 8] >> 6, 2);
  }
}

TEST(AuthoritySessionStore, CreateBindRead) {
  Fixture f;
  const auto s = f.create();
  // A UUID in text has 32 hex digits and 4 hyphens, 36 characters. Index 14 opens the third group
  // (8 + 1 + 4 + 1 before it) and holds the version digit.
  EXPECT_EQ(s.session_id.size(), 36u);
  EXPECT_EQ(s.session_id[14], '4');
  EXPECT_EQ(s.lease.session_id, s.session_id);
  EXPECT_EQ(s.lease.generation, 0u);

  // With a good lease but nothing bound yet, the answer is ProjectionNotBound and not
  // ForgedProjection, even though the projection presented is null.
  auto unbound = now(f.store.read(s.session_id, s.lease, nullptr));
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().kind(), SessionStoreError::Kind::ProjectionNotBound);

  const Projection p = f.bind(s);
  // Binding does not advance the generation: the projection takes the lease's generation, still 0.
  EXPECT_EQ(p->generation, 0u);
  EXPECT_EQ(p->session_id, s.session_id);
  EXPECT_EQ(p->payload, (AuthorityRecord{{"view", "basic"}}));
  auto record = now(f.store.read(s.session_id, s.lease, p));
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (AuthorityRecord{{"principal_id", "alice"}, {"tenant_id", "acme"}}));
}

// Each case spoils one or more handles and names the refusal that must win. Together they fix the
// order: session id, then lease, then projection, then the expected record.
TEST(AuthoritySessionStore, RefusalsInCheckOrder) {
  Fixture f;
  const auto s = f.create();
  const Projection p = f.bind(s);
  AuthorityLease wrong_secret = s.lease;
  // Flipping one bit in the last of the 32 bytes shows that the comparison reaches the end of the
  // secret; the rebind test flips one in the first byte.
  wrong_secret.secret[31] ^= 1;
  AuthorityLease wrong_generation = s.lease;
  // The secret stays right here, so the generation has to be checked too. The error quotes the
  // presented number, 3, not the current one, 0.
  wrong_generation.generation = 3;
  // Rebuilt from the visible fields: the secret cannot be known.
  auto rebuilt = std::make_shared<const AuthorityProjection>(
      AuthorityProjection{p->session_id, p->generation, mint_session_secret(), p->payload});
  // These copies keep the real secret and change one visible field each, so a matching secret is
  // not enough for a projection to be accepted.
  auto other_id = std::make_shared<AuthorityProjection>(*p);
  other_id->session_id = "elsewhere";
  auto other_generation = std::make_shared<AuthorityProjection>(*p);
  other_generation->generation = 1;
  const struct {
    const char* name;
    std::string id;
    AuthorityLease lease;
    Projection projection;
    std::string text;
  } cases[] = {
      {"unknown id", "nope", s.lease, p, "session not found: nope"},
      {"lease secret", s.session_id, wrong_secret, p,
       "stale session lease for session " + s.session_id + ": lease generation 0 is no longer current"},
      {"lease generation (before a bad projection)", s.session_id, wrong_generation, rebuilt,
       "stale session lease for session " + s.session_id + ": lease generation 3 is no longer current"},
      {"rebuilt projection", s.session_id, s.lease, rebuilt,
       "forged or stale authority projection for session " + s.session_id +
           ": the presented projection is not the one currently bound"},
      {"projection of another id", s.session_id, s.lease, other_id,
       "forged or stale authority projection for session " + s.session_id +
           ": the presented projection is not the one currently bound"},
      {"projection of another generation", s.session_id, s.lease, other_generation,
       "forged or stale authority projection for session " + s.session_id +
           ": the presented projection is not the one currently bound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = now(f.store.read(c.id, c.lease, c.projection));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), c.text);
    // The expected record is empty and would not match the stored one, yet the error is the same
    // as for the read. The handles are therefore checked before the records are compared.
    auto moved = now(f.store.transition(c.id, c.lease, c.projection, {}, {{"k", "v"}}, {}));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().to_string(), c.text);
  }
  // Nothing changed: the real handles still read the first record.
  EXPECT_TRUE(now(f.store.read(s.session_id, s.lease, p)));
}

TEST(AuthoritySessionStore, RebindReplacesTheProjection) {
  Fixture f;
  const auto s = f.create();
  const Projection first = f.bind(s);
  const Projection second = f.bind(s, {{"view", "full"}});
  // Both projections carry generation 0 and the same session id, so neither field can tell them
  // apart; the first one is refused all the same once the second is bound.
  EXPECT_EQ(second->generation, 0u);
  auto old = now(f.store.read(s.session_id, s.lease, first));
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().kind(), SessionStoreError::Kind::ForgedProjection);
  EXPECT_TRUE(now(f.store.read(s.session_id, s.lease, second)));
  // A stale lease cannot bind.
  AuthorityLease stale = s.lease;
  stale.secret[0] ^= 0x80;
  auto refused = now(f.store.bind_projection(s.session_id, stale, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SessionStoreError::Kind::StaleLease);
}

TEST(AuthoritySessionStore, TransitionRotatesEverything) {
  Fixture f;
  const AuthorityRecord first{{"principal_id", "alice"}, {"tenant_id", "acme"}};
  const auto s = f.create(first);
  const Projection p = f.bind(s);
  const AuthorityRecord second{{"principal_id", "alice"}, {"tenant_id", "globex"}};

  // The expected record must equal the stored one as a whole. A different value fails here, and
  // below a record that lacks `tenant_id` fails as well, although the key it does have matches.
  auto mismatch =
      now(f.store.transition(s.session_id, s.lease, p, {{"principal_id", "alice"}, {"tenant_id", "x"}}, second, {}));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind(), SessionStoreError::Kind::RecordMismatch);
  auto fewer = now(f.store.transition(s.session_id, s.lease, p, {{"principal_id", "alice"}}, second, {}));
  ASSERT_FALSE(fewer);
  EXPECT_EQ(fewer.error().kind(), SessionStoreError::Kind::RecordMismatch);
  // The refused transitions left the record, the lease and the projection as they were, so the
  // same handles can be used for the real one.
  ASSERT_EQ(now(f.store.read(s.session_id, s.lease, p)).value(), first);

  auto moved = now(f.store.transition(s.session_id, s.lease, p, first, second, {{"view", "next"}}));
  ASSERT_TRUE(moved);
  // The result, the new lease and the new projection move from 0 to 1 together; a caller has to
  // replace both handles.
  EXPECT_EQ(moved->generation, 1u);
  EXPECT_EQ(moved->lease.generation, 1u);
  EXPECT_EQ(moved->projection->generation, 1u);
  EXPECT_EQ(moved->projection->payload, (AuthorityRecord{{"view", "next"}}));
  // The lease gets a fresh secret, and the projection's secret is not shared with it, so holding
  // one handle does not give the other.
  EXPECT_FALSE(secrets_equal(moved->lease.secret, s.lease.secret));
  EXPECT_FALSE(secrets_equal(moved->lease.secret, moved->projection->secret));

  // Old and new handles are mixed so that one is wrong at a time: the old lease with the new
  // projection, then the new lease with the old projection.
  auto old_lease = now(f.store.read(s.session_id, s.lease, moved->projection));
  ASSERT_FALSE(old_lease);
  EXPECT_EQ(old_lease.error().to_string(),
            "stale session lease for session " + s.session_id + ": lease generation 0 is no longer current");
  auto old_projection = now(f.store.read(s.session_id, moved->lease, p));
  ASSERT_FALSE(old_projection);
  EXPECT_EQ(old_projection.error().kind(), SessionStoreError::Kind::ForgedProjection);
  EXPECT_EQ(now(f.store.read(s.session_id, moved->lease, moved->projection)).value(), second);
}

TEST(AuthoritySessionStore, IdleExpiry) {
  Fixture f;
  const auto s = f.create();
  const Projection p = f.bind(s);
  // The limit is inclusive. Had this read not restarted the idle time, the read 59 seconds later
  // would come at 119 seconds and fail.
  f.clock.advance(seconds(60));  // exactly the TTL: still live, and refreshed
  ASSERT_TRUE(now(f.store.read(s.session_id, s.lease, p)));
  f.clock.advance(seconds(59));
  ASSERT_TRUE(now(f.store.read(s.session_id, s.lease, p)));
  // A failed call does not refresh the activity.
  AuthorityLease stale = s.lease;
  stale.generation = 9;
  f.clock.advance(seconds(59));
  EXPECT_FALSE(now(f.store.read(s.session_id, stale, p)));
  // The last successful read is now 59 s + 1 s + 1 ns ago, just over the limit. If the failed read
  // had counted as activity, only 1 s + 1 ns would have passed and the session would still be
  // there.
  f.clock.advance(std::chrono::seconds(1) + std::chrono::nanoseconds(1));
  auto gone = now(f.store.read(s.session_id, s.lease, p));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "session not found: " + s.session_id);
  // After the refused read the expired session is no longer counted in the store.
  EXPECT_EQ(f.store.size(), 0u);

  // A clock set back counts as no time passed.
  const auto t = f.create();
  // The last activity now lies five hours in the future. The difference is negative and must not
  // be taken for a long idle time, so the bind still succeeds.
  f.clock.set_system(f.clock.system_now() - std::chrono::hours(5));
  EXPECT_TRUE(now(f.store.bind_projection(t.session_id, t.lease, {})));
}

TEST(AuthoritySessionStore, CapacitySweepsIdleSessions) {
  Fixture f;
  for (int i = 0; i < 10; ++i) f.create();
  f.clock.advance(seconds(61));
  // 4086 more sessions bring the count to exactly 4096. The ten first ones are past their limit by
  // now but still count, so creates below the capacity do not sweep them out.
  for (std::size_t i = 10; i < kAuthoritySessionCapacity; ++i) f.create();
  EXPECT_EQ(f.store.size(), kAuthoritySessionCapacity);
  // Ten idle ones make room.
  auto made = now(f.store.create({}));
  ASSERT_TRUE(made);
  // The create that found the store full dropped the ten idle sessions and added one: 4096 - 10 +
  // 1 = 4087.
  EXPECT_EQ(f.store.size(), kAuthoritySessionCapacity - 9);
  while (f.store.size() < kAuthoritySessionCapacity) f.create();
  // The clock has not moved since the sweep, so no session is idle and nothing can be dropped to
  // make room.
  auto refused = now(f.store.create({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "authority session store at capacity (4096); create refused");
  EXPECT_EQ(f.store.size(), kAuthoritySessionCapacity);
}

TEST(AuthoritySessionStore, RacingCreatesNeverPassTheCapacity) {
  Fixture f;
  // Leaves exactly 100 free places for 64 * 8 = 512 attempts, so 100 must succeed and 412 be
  // refused. The clock stands still, so no sweep can free more.
  for (std::size_t i = 0; i < kAuthoritySessionCapacity - 100; ++i) f.create();
  std::atomic<int> made{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 64; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        auto r = now(f.store.create({{"n", "x"}}));
        (r ? made : refused).fetch_add(1);
        // Checked during the race as well, because a count that passes the limit for a moment
        // would not show in the final size.
        EXPECT_LE(f.store.size(), kAuthoritySessionCapacity);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made.load(), 100);
  EXPECT_EQ(refused.load(), 64 * 8 - 100);
  EXPECT_EQ(f.store.size(), kAuthoritySessionCapacity);
}

TEST(AuthoritySessionStore, OneTransitionWinsARace) {
  Fixture f;
  const AuthorityRecord first{{"n", "0"}};
  const auto s = f.create(first);
  const Projection p = f.bind(s);
  std::atomic<int> won{0}, stale{0}, other{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // `t` is captured by value since the loop goes on changing it while the threads run; the rest
    // is shared by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      // The new values run from "1" to "16", so no winner writes back the "0" that the others
      // still expect. All present the same lease and projection.
      auto r = now(f.store.transition(s.session_id, s.lease, p, first, {{"n", std::to_string(t + 1)}}, {}));
      if (r) {
        won.fetch_add(1);
      } else if (r.error().kind() == SessionStoreError::Kind::StaleLease) {
        // A loser must fail on its lease, which the winner has rotated. A record mismatch or a
        // forged projection would mean that the checks ran in another order or saw a half-done
        // transition.
        stale.fetch_add(1);
      } else {
        other.fetch_add(1);
      }
    });
  }
  // Released after all sixteen threads exist, so that they start close together instead of one
  // finishing before the next is created.
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(stale.load(), 15);
  EXPECT_EQ(other.load(), 0);
}

}  // namespace
}  // namespace quorvel::vorda
