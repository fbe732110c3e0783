/*
 * Drives the posture state machine through allowed, refused, vetoed and emergency changes of trust
 * level, and checks the level and the hook calls each one leaves behind. Most tests start a
 * coroutine with run, which blocks until its result is there, and so read as plain sequential
 * code. Hooks are registered first and then called by the machine during a change, where they
 * record what they see or refuse it. The last test instead spawns thousands of operations on a
 * thread pool and uses a hook to detect changes that overlap or start from a stale level.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "ovex/posture/posture_state_machine.hpp"

namespace quorvel::ovex::posture {
namespace {

namespace asio = boost::asio;
using records::TrustLevel;

// Gives each task its own io_context and blocks the calling thread until the coroutine has
// finished, then returns its result by value.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  return common::async::run_blocking(io, std::move(task));
}

constexpr TrustLevel kLevels[] = {TrustLevel::Untrusted, TrustLevel::Restricted, TrustLevel::Supervised,
                                  TrustLevel::Autonomous, TrustLevel::Full};
// Indexed through n(), so the names must follow the numeric order of TrustLevel, starting at zero.
constexpr const char* kNames[] = {"Untrusted", "Restricted", "Supervised", "Autonomous", "Full"};

// The numeric value serves both as an index into kNames and as a position on the ladder, where the
// difference of two values is the number of steps between them.
int n(TrustLevel l) { return static_cast<int>(l); }

// Records each call; vetoes when told to, and looks at the lock meanwhile.
struct RecordingHook : PostureTransitionHook {
  std::vector<std::tuple<TrustLevel, TrustLevel, std::string>> calls;
  // While set, each call is refused with this text; the call is still added to calls first, so
  // vetoed changes are counted too.
  std::optional<std::string> veto;
  // Not owned. When null, the look at the lock is skipped.
  PostureStateMachine* machine = nullptr;
  std::vector<bool> lock_free_during_call;

  asio::awaitable<Result<void, OvexError>> on_transition(TrustLevel from, TrustLevel to,
                                                         const std::string& reason) override {
    calls.emplace_back(from, to, reason);
    // try_level returns nothing while the lock is taken instead of waiting for it, so it can be
    // called from inside a transition without blocking it.
    if (machine != nullptr) lock_free_during_call.push_back(machine->try_level().has_value());
    if (veto) co_return Err(OvexError(OvexError::InvalidConfiguration{*veto}));
    co_return Result<void, OvexError>{};
  }
};

TEST(PostureStateMachine, TheDefaultMapAllowsExactlyOneStepEitherWayAndStayingPut) {
  for (TrustLevel from : kLevels) {
    for (TrustLevel to : kLevels) {
      SCOPED_TRACE(std::string(kNames[n(from)]) + " -> " + kNames[n(to)]);
      // A fresh machine for each of the 25 pairs keeps one move from changing the starting level
      // of the next.
      auto machine = PostureStateMachine::with_default_transitions(from);
      auto done = run(machine->transition(to, "the reason text"));
      // Restricted (1) to Supervised (2) is one step and passes; Restricted to Autonomous (3) is
      // two and is refused. A distance of zero is staying put.
      const bool allowed = std::abs(n(from) - n(to)) <= 1;
      EXPECT_EQ(done.ok(), allowed);
      if (allowed) {
        EXPECT_EQ(run(machine->level()), to);
      } else {
        const std::string f = kNames[n(from)], t = kNames[n(to)];
        EXPECT_EQ(done.error().message(), "posture transition denied from " + f + " to " + t + ": transition from " +
                                              f + " to " + t + " is not in the allowed transitions map");
        // The caller's reason must not appear in the refusal, which names the two levels and the
        // map alone.
        EXPECT_EQ(done.error().message().find("the reason text"), std::string::npos);
        EXPECT_EQ(run(machine->level()), from);
      }
    }
  }
}

// From Full this is a move of four steps, which the default map would refuse, so emergency_revoke
// does not go by the map. It still calls the hooks, with the true starting level.
TEST(PostureStateMachine, RevocationReachesUntrustedFromEveryLevelInOneStep) {
  for (TrustLevel from : kLevels) {
    auto machine = PostureStateMachine::with_default_transitions(from);
    auto hook = std::make_shared<RecordingHook>();
    machine->add_hook(hook);
    ASSERT_TRUE(run(machine->emergency_revoke("incident")).ok());
    EXPECT_EQ(run(machine->level()), TrustLevel::Untrusted);
    // At Untrusted already, nothing runs.
    EXPECT_EQ(hook->calls.size(), from == TrustLevel::Untrusted ? 0u : 1u);
    if (!hook->calls.empty()) {
      EXPECT_EQ(hook->calls[0], std::make_tuple(from, TrustLevel::Untrusted, std::string("incident")));
    }
  }
}

TEST(PostureStateMachine, HooksRunInOrderAndTheFirstVetoLeavesTheLevelAndStopsTheRest) {
  auto machine = PostureStateMachine::with_default_transitions(TrustLevel::Restricted);
  auto first = std::make_shared<RecordingHook>();
  auto second = std::make_shared<RecordingHook>();
  auto third = std::make_shared<RecordingHook>();
  // The first hook alone looks at the lock. It is registered before the change, so its look falls
  // inside the transition.
  first->machine = machine.get();
  machine->add_hook(first);
  machine->add_hook(second);
  machine->add_hook(third);

  ASSERT_TRUE(run(machine->transition(TrustLevel::Supervised, "earned")).ok());
  EXPECT_EQ(first->calls.size(), 1u);
  EXPECT_EQ(second->calls.size(), 1u);
  EXPECT_EQ(third->calls.size(), 1u);
  EXPECT_EQ(second->calls[0], std::make_tuple(TrustLevel::Restricted, TrustLevel::Supervised, std::string("earned")));
  // The lock is held through the hooks, so a reader never sees a half-made change.
  EXPECT_EQ(first->lock_free_during_call, std::vector<bool>{false});

  // Supervised to Autonomous is a single step and passes the map, so the refusal can come from the
  // second hook alone. The first has then been called twice, the third still once.
  second->veto = "not now";
  auto vetoed = run(machine->transition(TrustLevel::Autonomous, "try"));
  ASSERT_FALSE(vetoed.ok());
  EXPECT_EQ(vetoed.error(), OvexError(OvexError::InvalidConfiguration{"not now"}));
  EXPECT_EQ(run(machine->level()), TrustLevel::Supervised);
  EXPECT_EQ(first->calls.size(), 2u);
  EXPECT_EQ(second->calls.size(), 2u);
  EXPECT_EQ(third->calls.size(), 1u);

  // A hook can veto an emergency revocation as well, and the level then stays where it was. Code
  // that relies on revocation must check the result.
  auto revoke_vetoed = run(machine->emergency_revoke("incident"));
  EXPECT_FALSE(revoke_vetoed.ok());
  EXPECT_EQ(run(machine->level()), TrustLevel::Supervised);

  // Staying put and a refused move run no hook at all.
  second->veto.reset();
  ASSERT_TRUE(run(machine->transition(TrustLevel::Supervised, "same")).ok());
  EXPECT_FALSE(run(machine->transition(TrustLevel::Full, "skip")).ok());
  // The three calls are the two transitions and the vetoed revocation; the last two operations
  // added none.
  EXPECT_EQ(first->calls.size(), 3u);
  EXPECT_EQ(machine->try_level(), TrustLevel::Supervised);
}

TEST(PostureStateMachine, AMachineWithoutEntriesMovesNowhereAndAddedEntriesCountOnce) {
  // This constructor starts with an empty map. Staying at the same level passes even so, since it
  // needs no entry.
  PostureStateMachine bare(TrustLevel::Supervised);
  EXPECT_FALSE(run(bare.transition(TrustLevel::Autonomous, "r")).ok());
  EXPECT_TRUE(run(bare.transition(TrustLevel::Supervised, "r")).ok());
  // Entries are directed and not bound to single steps: this one permits Supervised to Full, two
  // steps up, but not the way back. Adding it twice has no further effect on what is allowed.
  bare.allow_transition(TrustLevel::Supervised, TrustLevel::Full);
  bare.allow_transition(TrustLevel::Supervised, TrustLevel::Full);
  EXPECT_TRUE(run(bare.transition(TrustLevel::Full, "r")).ok());
  EXPECT_FALSE(run(bare.transition(TrustLevel::Supervised, "r")).ok());
  EXPECT_EQ(run(bare.level()), TrustLevel::Full);
}

// A hook that yields mid-call and checks that no other change is in flight
// and that each change starts from the level the previous one left.
struct SerialHook : PostureTransitionHook {
  std::atomic<int> in_flight{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> broken_links{0};
  // Holds -1 until the first change, a value no level has, so the first call has no earlier level
  // to be compared with.
  std::atomic<int> last_to{-1};
  std::atomic<int> changes{0};

  asio::awaitable<Result<void, OvexError>> on_transition(TrustLevel from, TrustLevel to, const std::string&) override {
    // fetch_add returns the count before the addition; anything but zero means another call has
    // entered this hook and not yet left it.
    if (in_flight.fetch_add(1) != 0) overlaps.fetch_add(1);
    const int before = last_to.load();
    if (before != -1 && before != n(from)) broken_links.fetch_add(1);
    // Suspends the coroutine and queues it again on its executor, which gives other operations a
    // chance to run in the middle of this call. A machine that released its lock while waiting for
    // a hook would show up here as an overlap.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    last_to.store(n(to));
    changes.fetch_add(1);
    in_flight.fetch_sub(1);
    co_return Result<void, OvexError>{};
  }
};

// One random operation; its arguments are copied into the coroutine frame.
asio::awaitable<void> random_operation(std::shared_ptr<PostureStateMachine> machine, unsigned seed,
                                       std::atomic<int>& succeeded, std::atomic<int>& finished) {
  // A fixed seed for each operation makes its choice repeatable from run to run; the interleaving
  // of the threads still varies.
  std::mt19937 rng(seed);
  const bool revoke = rng() % 16 == 0;
  const TrustLevel target = kLevels[rng() % 5];
  // Two statements: g++ 12 destroys a co_await's result twice inside ?:.
  bool ok = false;
  if (revoke) {
    ok = (co_await machine->emergency_revoke("r")).ok();
  } else {
    ok = (co_await machine->transition(target, "t")).ok();
  }
  if (ok) succeeded.fetch_add(1);
  // Counts refused operations too, so the test can tell that each coroutine ran to its end.
  finished.fetch_add(1);
}

TEST(PostureStateMachine, OperationsFromManyThreadsApplyOneAtATimeEachFromTheLastLevel) {
  auto machine = PostureStateMachine::with_default_transitions(TrustLevel::Supervised);
  auto hook = std::make_shared<SerialHook>();
  machine->add_hook(hook);
  asio::thread_pool pool(8);
  std::atomic<int> succeeded{0};
  std::atomic<int> finished{0};
  constexpr int kOps = 4000;
  for (int i = 0; i < kOps; ++i) {
    asio::co_spawn(pool, random_operation(machine, static_cast<unsigned>(i), succeeded, finished), asio::detached);
  }
  // The coroutines hold references to the two counters, so the pool must be drained before the
  // counters are read and before they go out of scope.
  pool.join();
  EXPECT_EQ(finished.load(), kOps);
  EXPECT_EQ(hook->overlaps.load(), 0);
  EXPECT_EQ(hook->broken_links.load(), 0);
  // Guards against an empty success: with no change at all, the overlap and link counts would be
  // zero as well.
  EXPECT_GT(hook->changes.load(), 0);
  // Staying at the same level succeeds without calling a hook, so there can be more successes than
  // changes.
  EXPECT_LE(hook->changes.load(), succeeded.load());
  const auto level = machine->try_level();
  ASSERT_TRUE(level.has_value());
  // The level the machine ends on must be the one the last hook call saw as its target. With all
  // work done the lock is free, so try_level has a value.
  EXPECT_EQ(n(*level), hook->last_to.load());
}

}  // namespace
}  // namespace quorvel::ovex::posture
