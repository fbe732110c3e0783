/*
 * Exercises an engine that stores an action's result under a key and replays it on later
 * dispatches. A success is stored and a failure is handed back without leaving an entry, so the
 * key can be tried again. An action may dispatch on its own engine, and racing callers may run the
 * action more than once, yet they all get the value that was stored first. read_exact_json is
 * tried as the source of results, and the optional wait argument is called only when the lock is
 * already taken.
 */
#include "delegate/dispatch_engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::delegate {
namespace {

using Produced = Result<JsonValue, std::string>;

JsonValue n_is(int n) {
  JsonValue::Object o;
  o.emplace("n", n);
  return JsonValue(std::move(o));
}

TEST(DispatchEngine, FirstDispatchExecutesLaterOnesReplay) {
  DispatchEngine engine;
  int calls = 0;
  auto first = engine.dispatch("k", [&] {
    ++calls;
    return Produced(n_is(1));
  });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->disposition(), "executed");
  EXPECT_TRUE(first->executed);
  EXPECT_EQ(first->value, n_is(1));

  // This action counts its call and returns an error, so running it by mistake would show both in
  // calls and in the result.
  auto again = engine.dispatch("k", [&] {
    ++calls;
    return Produced(Err(std::string("must not run")));
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->disposition(), "replayed_cached");
  EXPECT_FALSE(again->executed);
  EXPECT_EQ(again->value, n_is(1));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(engine.size(), 1u);
}

TEST(DispatchEngine, KeysCompareByteForByte) {
  DispatchEngine engine;
  // The empty text is a key like the others, and neither case nor a trailing space is folded away.
  for (const char* key : {"k", "K", "", "k "}) {
    auto r = engine.dispatch(key, [&] { return Produced(JsonValue(std::string(key))); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->disposition(), "executed") << '"' << key << '"';
  }
  EXPECT_EQ(engine.size(), 4u);
  EXPECT_EQ(engine.cached(""), JsonValue(std::string()));
  EXPECT_EQ(engine.cached("missing"), std::nullopt);
}

TEST(DispatchEngine, AFailedActionCachesNothing) {
  DispatchEngine engine;
  auto failed = engine.dispatch("k", [] { return Produced(Err(std::string("boom"))); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "boom");
  EXPECT_EQ(engine.size(), 0u);

  // The failure left the key free, so the second action runs and reports executed, not replayed.
  auto retried = engine.dispatch("k", [] { return Produced(n_is(2)); });
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->disposition(), "executed");
  EXPECT_EQ(retried->value, n_is(2));
}

TEST(DispatchEngine, ResultsPastSixtyFourBitsAreRefusedNotRounded) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  // The first number is 2^64, one more than a std::uint64_t holds; the second row holds -2^63 - 1,
  // one below the range of std::int64_t. The column is that of the last digit: in `[1,
  // -9223372036854775809]` the minus stands at column 5 and its 19 digits end at 24.
  const Case cases[] = {
      {"18446744073709551616", "number out of range at line 1 column 20"},
      {"[1, -9223372036854775809]", "number out of range at line 1 column 24"},
      {"{\"id\": 123456789012345678901234567890}", "number out of range at line 1 column 37"},
      {"NaN", "expected value at line 1 column 1"},
      {"18446744073709551615", ""},
      {"-9223372036854775808", ""},
      {"1e30", ""},  // a float stays a float
      {"-0", ""},
  };
  for (const Case& c : cases) {
    DispatchEngine engine;
    // Reading inside the action makes a refused number a failed action, so nothing reaches the
    // cache.
    auto r = engine.dispatch("k", [&] { return read_exact_json(c.text); });
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error();
      EXPECT_EQ(engine.cached("k"), ovex::canonical::parse_json(c.text).value()) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
      EXPECT_EQ(engine.size(), 0u) << c.text;
    }
  }
  EXPECT_EQ(*read_exact_json("18446744073709551615"), JsonValue(std::uint64_t{18446744073709551615u}));
  // Written as a subtraction because C++ has no negative literals, and 9223372036854775808 alone
  // does not fit a signed 64-bit integer.
  EXPECT_EQ(*read_exact_json("-9223372036854775808"), JsonValue(std::int64_t{-9223372036854775807 - 1}));
}

TEST(DispatchEngine, AnActionMayDispatchOnItsOwnEngine) {
  DispatchEngine engine;
  // The same key from inside its own action: the inner call runs and stores
  // first, the outer one then reports executed with the inner value.
  auto outer = engine.dispatch("k", [&] {
    auto inner = engine.dispatch("k", [] { return Produced(n_is(1)); });
    EXPECT_TRUE(inner && inner->executed);
    auto other = engine.dispatch("other", [] { return Produced(n_is(3)); });
    EXPECT_TRUE(other && other->executed);
    return Produced(n_is(2));
  });
  ASSERT_TRUE(outer);
  // executed says that this caller's action ran, not that its value was kept: the outer result n =
  // 2 is dropped for the stored n = 1.
  EXPECT_EQ(outer->disposition(), "executed");
  EXPECT_EQ(outer->value, n_is(1));
  EXPECT_EQ(engine.cached("k"), n_is(1));
  EXPECT_EQ(engine.size(), 2u);
}

TEST(DispatchEngine, RacingDispatchersAllSeeTheFirstStoredValue) {
  constexpr int kThreads = 16;
  for (int round = 0; round < 20; ++round) {
    DispatchEngine engine;
    // The barrier lets the threads go only when all 16 have arrived, which makes their lookups
    // likely to overlap. Overlap remains a matter of timing, hence the 20 rounds with a fresh
    // engine each.
    std::barrier start(kThreads);
    std::atomic<int> ran{0};
    // Each thread writes only its own slot. A slot still empty after the joins means that dispatch
    // returned an error.
    std::vector<std::optional<DispatchOutcome>> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        auto r = engine.dispatch("one", [&] {
          ran.fetch_add(1);
          return Produced(n_is(t));
        });
        if (r) outcomes[t] = std::move(*r);
      });
    }
    for (auto& th : threads) th.join();

    ASSERT_EQ(engine.size(), 1u);
    const JsonValue stored = *engine.cached("one");
    int executed = 0;
    for (const auto& o : outcomes) {
      ASSERT_TRUE(o);
      EXPECT_EQ(o->value, stored);
      executed += o->executed ? 1 : 0;
    }
    // Every action that ran reports executed; the rest replayed.
    EXPECT_EQ(executed, ran.load());
    // How many actions run depends on timing, so only the lower bound is fixed: someone must have
    // produced the stored value.
    EXPECT_GE(executed, 1);
  }
}

// Counts the contended lock waits it is handed and runs each step in place.
struct CountingWait {
  // A pointer, so copies of the functor add to one tally; atomic, because several threads may
  // count at once.
  std::atomic<int>* waits;
  template <class Step>
  void operator()(Step&& step) const {
    waits->fetch_add(1);
    step();
  }
};

TEST(DispatchEngine, TheWaitIsUsedOnlyWhenTheLockIsTaken) {
  DispatchEngine engine;
  std::atomic<int> waits{0};
  auto first = engine.dispatch("k", [] { return Produced(n_is(1)); }, CountingWait{&waits});
  auto again = engine.dispatch("k", [] { return Produced(n_is(2)); }, CountingWait{&waits});
  ASSERT_TRUE(first && again);
  EXPECT_TRUE(first->executed);
  EXPECT_EQ(again->value, n_is(1));
  // With a single thread the lock is free each time, so neither the storing nor the replaying
  // dispatch goes through the wait.
  EXPECT_EQ(waits.load(), 0);
}

TEST(DispatchEngine, ThreadsMeetingAtTheLockThroughAWaitAgree) {
  constexpr int kThreads = 16;
  // A large value makes every copy under the lock long enough to meet.
  JsonValue::Array big;
  for (int i = 0; i < 4000; ++i) big.emplace_back(i);
  const JsonValue pad(std::move(big));
  DispatchEngine engine;
  std::atomic<int> waits{0};
  std::barrier start(kThreads);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 100; ++i) {
        // The keys are k0 to k7, visited by the threads in the same order, so they keep meeting on
        // one key and eight entries remain.
        const std::string key = "k" + std::to_string(i % 8);
        auto r = engine.dispatch(key, [&] { return Produced(pad); }, CountingWait{&waits});
        // Each thread counts its mismatches in its own element, and the main thread compares them
        // after the joins. The number of waits is not asserted, since contention depends on
        // timing.
        if (!r || r->value != pad) ++wrong[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  EXPECT_EQ(engine.size(), 8u);
}

}  // namespace
}  // namespace quorvel::delegate
