/*
 * Exercises the memory back ends and the interrupt that writes checkpoints into them. Raising an
 * interrupt sets a flag shared by its copies, runs callbacks, follows chained interrupts and
 * stores the registered entries under a "_checkpoint." prefix, with a governance gate asked first
 * where one is set. The tests read the memory straight after request_interrupt(), so they depend
 * on the writes being finished when it returns. The last test checks the same promise across a
 * process boundary by killing a child just after its raise.
 */
#include "tamrix/dx/agent_interrupt.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "common/log.hpp"
#include "support/temp_dir.hpp"
#include "tamrix/dx/unified_memory.hpp"
#include "tamrix/orchestration/orchestration_fixtures.hpp"

// POSIX leaves this declaration to the program; it is handed to posix_spawn so that the child
// inherits the environment.
extern char** environ;

namespace quorvel::tamrix::dx {
namespace {

using orchestration::testing::allowing;
using orchestration::testing::asked;
using orchestration::testing::denying;
using orchestration::testing::run;

// Sorting keeps the expectations independent of the order in which a back end lists its keys.
std::vector<std::string> sorted_keys(AgentMemory& m) {
  auto keys = run(m.keys());
  EXPECT_TRUE(keys);
  std::sort(keys->begin(), keys->end());
  return *keys;
}

TEST(UnifiedMemory, AutoPicksItsBackEnd) {
  quorvel::testing::TempDir dir;
  const std::string db = dir.path() + "/m.db";
  struct Case {
    AutoMemoryOptions options;
    std::string expected;  // the back end's name, or the error
  };
  // Persistence outranks sharing: with both set and a path given, the result is "persistent". The
  // path and the format are checked only because persistence is asked for, and a missing path is
  // an error rather than a fall back to shared memory.
  const Case cases[] = {
      {{}, "session"},
      {{.shared = true}, "shared"},
      {{.persistence = true, .shared = true, .path = db, .format = "sqlite"}, "persistent"},
      {{.persistence = true, .shared = true},
       "configuration error: UnifiedMemory::auto requires 'path' when persistence=true"},
      {{.persistence = true, .path = db, .format = "yaml"},
       "memory error: unknown storage format: \"yaml\"; expected \"json\" or \"sqlite\""},
  };
  for (const auto& c : cases) {
    auto m = UnifiedMemory::auto_select(c.options);
    EXPECT_EQ(m ? std::string((*m)->backend_name()) : m.error().to_string(), c.expected);
  }
}

TEST(UnifiedMemory, EveryBackEndStoresRetrievesAndClears) {
  quorvel::testing::TempDir dir;
  // Declared after the directory, so the memories are destroyed before the directory their files
  // live in.
  std::vector<std::unique_ptr<UnifiedMemory>> memories;
  memories.push_back(UnifiedMemory::session());
  memories.push_back(UnifiedMemory::shared());
  memories.push_back(std::move(*UnifiedMemory::persistent(dir.path() + "/m.json", "json")));
  // The mixed case is deliberate: the format name is accepted as "SQLite" as well as "sqlite".
  memories.push_back(std::move(*UnifiedMemory::persistent(dir.path() + "/m.db", "SQLite")));
  for (auto& m : memories) {
    SCOPED_TRACE(std::string(m->backend_name()));
    ASSERT_TRUE(run(m->store("a", core::Value("1"))));
    ASSERT_TRUE(run(m->store("b", core::Value(2))));
    // The text "1" must come back as text; a back end that parsed it into a number on the way
    // would fail here.
    EXPECT_EQ(*run(m->retrieve("a")), std::optional<core::Value>(core::Value("1")));
    EXPECT_EQ(*run(m->retrieve("missing")), std::nullopt);
    ASSERT_TRUE(run(m->remove("a")));
    // Removing a key that does not exist succeeds, so callers need not look first.
    ASSERT_TRUE(run(m->remove("never there")));
    EXPECT_EQ(sorted_keys(*m), (std::vector<std::string>{"b"}));
    ASSERT_TRUE(run(m->clear()));
    EXPECT_TRUE(sorted_keys(*m).empty());
  }
}

TEST(AgentInterrupt, RaiseClearAndCallbacksOncePerCycle) {
  AgentInterrupt i;
  int calls = 0;
  i.on_interrupt([&] { ++calls; });
  EXPECT_FALSE(i.is_interrupted());
  i.request_interrupt();
  // A raise while the flag is already up runs no callbacks; clear() arms them again. Three raises
  // in this test therefore give two calls.
  i.request_interrupt();
  EXPECT_TRUE(i.is_interrupted());
  EXPECT_EQ(calls, 1);
  i.clear();
  EXPECT_FALSE(i.is_interrupted());
  i.request_interrupt();
  EXPECT_EQ(calls, 2);
  // A copy shares the state.
  const AgentInterrupt copy = i;
  // Callable on a const copy because the flag lives in the shared state, not in the object itself.
  copy.clear();
  EXPECT_FALSE(i.is_interrupted());
}

TEST(AgentInterrupt, ChainsRaiseOnceEvenInCycles) {
  AgentInterrupt a;
  AgentInterrupt b;
  int a_calls = 0;
  int b_calls = 0;
  a.on_interrupt([&] { ++a_calls; });
  b.on_interrupt([&] { ++b_calls; });
  a.chain(b);
  b.chain(a);
  // With this link the graph holds both a two-step cycle and a self loop. A raise that followed
  // links without noticing what had already fired would never end.
  a.chain(a);
  a.request_interrupt();
  EXPECT_EQ(a_calls, 1);
  EXPECT_EQ(b_calls, 1);
  EXPECT_TRUE(b.is_interrupted());
  a.clear();
  EXPECT_TRUE(b.is_interrupted());  // clearing does not follow the chain
  a.request_interrupt();            // b already fired: its callbacks do not run again
  EXPECT_EQ(a_calls, 2);
  EXPECT_EQ(b_calls, 1);
}

TEST(AgentInterrupt, ACallbackMayRegisterOnOrChainOntoItsOwnInterrupt) {
  // Everything the raising thread touches is shared, so that a raise that
  // deadlocked could be left behind without dangling references.
  const AgentInterrupt i;
  const AgentInterrupt other;
  auto late = std::make_shared<std::atomic<int>>(0);
  i.on_interrupt([i, other, late] {
    // Both calls re-enter the interrupt while it is being raised, so a raise that held a
    // non-recursive lock while running callbacks would block here.
    i.on_interrupt([late] { ++*late; });
    i.chain(other);
  });
  auto done = std::make_shared<std::promise<void>>();
  auto raised = done->get_future();
  std::thread raiser([i, done] {
    i.request_interrupt();
    done->set_value();
  });
  // A plain join would hang the whole test program on a deadlock. The wait is bounded instead, and
  // the thread is detached before FAIL returns, since destroying a joinable std::thread terminates
  // the process.
  if (raised.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    raiser.detach();
    FAIL() << "the raise deadlocked";
  }
  raiser.join();
  EXPECT_EQ(late->load(), 0);  // added during the raise: runs from the next one
  // A link added during the raise already takes effect in it, unlike the callback added beside it.
  EXPECT_TRUE(other.is_interrupted());
  i.clear();
  i.request_interrupt();
  EXPECT_EQ(late->load(), 1);
}

TEST(AgentInterrupt, CheckpointWritesPrefixedKeysOnItsOwnThread) {
  auto memory = std::shared_ptr<UnifiedMemory>(UnifiedMemory::session());
  AgentInterrupt i;
  i.checkpoint_on_interrupt(memory, {{"state", core::Value("active")}, {"step", core::Value("3")}});
  // Registering a checkpoint writes nothing while the interrupt is down.
  EXPECT_TRUE(sorted_keys(*memory).empty());
  i.request_interrupt();
  EXPECT_EQ(sorted_keys(*memory), (std::vector<std::string>{"_checkpoint.state", "_checkpoint.step"}));
  EXPECT_EQ(*run(memory->retrieve("_checkpoint.state")), std::optional<core::Value>(core::Value("active")));
  EXPECT_EQ(*run(memory->retrieve("state")), std::nullopt);

  // Registered after the raise: written at once.
  auto later = std::shared_ptr<UnifiedMemory>(UnifiedMemory::session());
  i.checkpoint_on_interrupt(later, {{"late", core::Value(1)}});
  EXPECT_EQ(sorted_keys(*later), (std::vector<std::string>{"_checkpoint.late"}));
}

TEST(AgentInterrupt, CheckpointFromInsideARuntimeUsesNoneOfIt) {
  auto memory = std::shared_ptr<UnifiedMemory>(UnifiedMemory::shared());
  AgentInterrupt i;
  i.checkpoint_on_interrupt(memory, {{"k", core::Value("v")}});
  // Raised from a coroutine on a single-thread runtime that stays blocked
  // meanwhile: the checkpoint must not need it.
  EXPECT_TRUE(run([&]() -> boost::asio::awaitable<bool> {
    i.request_interrupt();
    co_return true;
  }()));
  EXPECT_EQ(sorted_keys(*memory), (std::vector<std::string>{"_checkpoint.k"}));
}

TEST(AgentInterrupt, AGovernedCheckpointFailsClosed) {
  auto sink = common::log::CaptureSink::install();
  auto memory = std::shared_ptr<UnifiedMemory>(UnifiedMemory::session());
  auto gate = denying("R");
  // The gate governs the memory write, not the interrupt: the flag still goes up while no key is
  // stored. It is asked once for each registered checkpoint rather than for each key, so two
  // registrations give two questions and two warnings.
  AgentInterrupt i(gate);
  i.checkpoint_on_interrupt(memory, {{"state", core::Value("active")}});
  i.checkpoint_on_interrupt(memory, {});
  i.request_interrupt();
  EXPECT_TRUE(i.is_interrupted());
  EXPECT_TRUE(sorted_keys(*memory).empty());
  const auto warned =
      sink->find("interrupt checkpoint memory-write blocked by governance; no keys persisted (fail-closed)");
  ASSERT_EQ(warned.size(), 2U);  // the empty checkpoint asks once too
  EXPECT_EQ(warned[0].fields.at(0).value,
            "hook blocked execution: outbound memory_write to 'checkpoint' blocked by governance: R");
  EXPECT_EQ(asked(*gate), (std::vector<std::string>{"memory_write:checkpoint", "memory_write:checkpoint"}));

  auto allowed = allowing();
  AgentInterrupt ok(allowed);
  // The memory is the one the denied interrupt left empty, so the key found below can only come
  // from this allowed checkpoint.
  ok.checkpoint_on_interrupt(memory, {{"state", core::Value("active")}});
  ok.request_interrupt();
  EXPECT_EQ(sorted_keys(*memory), (std::vector<std::string>{"_checkpoint.state"}));
}

// A memory whose every store of one key fails.
class FailingKey final : public AgentMemory {
 public:
  Task<void> store(std::string key, core::Value value) override {
    // Compares against the prefixed name, because the interrupt adds "_checkpoint." before it
    // calls store(). The entry registered as "bad" is the one that fails.
    if (key == "_checkpoint.bad") co_return Err(AgentError::memory("disk full"));
    co_return co_await inner.store(std::move(key), std::move(value));
  }
  Task<std::optional<core::Value>> retrieve(std::string key) override { return inner.retrieve(std::move(key)); }
  Task<void> remove(std::string key) override { return inner.remove(std::move(key)); }
  Task<std::vector<std::string>> keys() override { return inner.keys(); }
  Task<void> clear() override { return inner.clear(); }
  // Holds the entries that do get stored; the other methods forward here, so sorted_keys() sees
  // exactly what was written.
  SessionMemory inner;
};

TEST(AgentInterrupt, AFailedKeyLeavesTheOthersWritten) {
  auto sink = common::log::CaptureSink::install();
  auto memory = std::make_shared<FailingKey>();
  AgentInterrupt i;
  // The failing entry sits between two good ones, so finding "c" afterwards shows that the writes
  // go on past an error. The failure is reported as a single warning that names the key.
  i.checkpoint_on_interrupt(memory, {{"a", core::Value(1)}, {"bad", core::Value(2)}, {"c", core::Value(3)}});
  i.request_interrupt();
  EXPECT_EQ(sorted_keys(*memory), (std::vector<std::string>{"_checkpoint.a", "_checkpoint.c"}));
  const auto warned = sink->find("checkpoint memory-write failed to persist");
  ASSERT_EQ(warned.size(), 1U);
  EXPECT_EQ(warned[0].to_string(),
            "WARN tamrix_agents::dx::interrupt: checkpoint memory-write failed to persist key=_checkpoint.bad "
            "error=memory error: disk full");
}

TEST(AgentInterrupt, GracefulShutdownRaisesFromTheBackground) {
  AgentInterrupt i;
  std::promise<std::thread::id> raised_on;
  auto got = raised_on.get_future();
  // set_value() throws when called twice, so this callback relies on running once for the raise.
  i.on_interrupt([&] { raised_on.set_value(std::this_thread::get_id()); });
  i.request_graceful_shutdown(std::chrono::nanoseconds(0));
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Even with a zero delay the raise must come from another thread, not from inside the request.
  EXPECT_NE(got.get(), std::this_thread::get_id());
  EXPECT_TRUE(i.is_interrupted());

  AgentInterrupt slow;
  const auto before = std::chrono::steady_clock::now();
  slow.request_graceful_shutdown(std::chrono::seconds(30));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));  // never waits for the delay
  // The thirty seconds cannot have passed yet, so the flag is still down.
  EXPECT_FALSE(slow.is_interrupted());
}

// SIGKILL cannot be caught, so the child gets no chance to flush or close anything. Every key
// found afterwards must have reached the database before the raise returned, which the child
// signals by creating the marker file.
TEST(AgentInterrupt, CheckpointKeysSurviveAKillRightAfterTheRaise) {
  quorvel::testing::TempDir dir;
  const std::string db = dir.path() + "/cp.db";
  const std::string marker = dir.path() + "/raised";
  constexpr int kEntries = 64;
  const std::string count = std::to_string(kEntries);
  // The array ends in a null pointer, as posix_spawn requires, and the count has a named string so
  // that its characters outlive the call.
  const char* argv[] = {QUORVEL_INTERRUPT_FIXTURE, db.c_str(), marker.c_str(), count.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, QUORVEL_INTERRUPT_FIXTURE, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polling stops at the deadline, so a stuck child cannot hang the test. It is killed and reaped
  // in either case, and only then is the marker asserted, so no process is left behind.
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the child never returned from its raise";
  // Shows that the child died from the signal; one that had exited by itself could have flushed
  // its data on the way out.
  ASSERT_TRUE(WIFSIGNALED(status));

  auto reopened = UnifiedMemory::persistent(db, "sqlite");
  ASSERT_TRUE(reopened) << reopened.error().to_string();
  const auto keys = sorted_keys(**reopened);
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(kEntries));
  for (const auto& k : keys) EXPECT_TRUE(k.starts_with("_checkpoint.k")) << k;
  // Entries count from zero, so k63 is the last of the 64, and its value is checked as well as its
  // key.
  EXPECT_EQ(*run((*reopened)->retrieve("_checkpoint.k63")), std::optional<core::Value>(core::Value("v63")));
}

}  // namespace
}  // namespace quorvel::tamrix::dx
