/*
 * Runs one script of stores, reads, removals and a clear against three kinds of agent memory and
 * compares the logs, then checks that a recalled value is independent of later writes. The last
 * test has sixteen coroutines on a four-thread pool work on one shared memory and one checkpoint
 * storage. They count failures in an atomic, and the totals are checked once all of them have
 * finished.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "core/value/json.hpp"
#include "tamrix/checkpoint/checkpoint_storage.hpp"
#include "tamrix/memory/agent_memory.hpp"

namespace quorvel::tamrix {
namespace {

using core::Value;

// Takes its argument by value, so the caller's list keeps its order. Keys are sorted before
// logging because the script does not rely on the order in which a memory lists them.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// "none" or the recalled value as JSON.
std::string shown(const std::optional<Value>& v) { return v ? core::json::write(*v) : "none"; }

// Working through the base class lets the same steps run for each kind. The second store under "a"
// replaces the first, the empty string is a valid key, and removing an absent key succeeds.
boost::asio::awaitable<std::string> walk(AgentMemory& m) {
  std::string log;
  (co_await m.store("a", Value("first"))).value();
  (co_await m.store("a", Value(std::int64_t{2}))).value();
  (co_await m.store("", Value(true))).value();
  log += shown((co_await m.retrieve("a")).value()) + " ";
  log += shown((co_await m.retrieve("never")).value()) + " ";
  (co_await m.remove("never")).value();
  for (const std::string& k : sorted((co_await m.keys()).value())) log += "[" + k + "]";
  (co_await m.remove("a")).value();
  log += " " + shown((co_await m.retrieve("a")).value()) + " ";
  (co_await m.clear()).value();
  log += std::to_string((co_await m.keys()).value().size());
  co_return log;
}

TEST(AgentMemory, EachKindKeepsWhatItPromises) {
  boost::asio::io_context io;
  SessionMemory session;
  SharedMemory shared;
  NoopMemory noop;
  EXPECT_EQ(common::async::run_blocking(io, walk(session)), "2 none [][a] none 0");
  EXPECT_EQ(common::async::run_blocking(io, walk(shared)), "2 none [][a] none 0");
  // Stores succeed but keep nothing. The double space is where the empty key list would have been
  // printed.
  EXPECT_EQ(common::async::run_blocking(io, walk(noop)), "none none  none 0");
}

TEST(AgentMemory, RecalledValuesAreCopies) {
  boost::asio::io_context io;
  SharedMemory shared;
  auto task = [&]() -> boost::asio::awaitable<std::string> {
    core::Array list;
    list.push_back(Value(std::int64_t{1}));
    (co_await shared.store("k", Value(list))).value();
    // Recalled before the key is overwritten, and printed after it. The output still has to show
    // [1].
    std::optional<Value> first = (co_await shared.retrieve("k")).value();
    (co_await shared.store("k", Value("replaced"))).value();
    co_return shown(first) + " " + shown((co_await shared.retrieve("k")).value());
  };
  EXPECT_EQ(common::async::run_blocking(io, task()), R"([1] "replaced")");
}

// Keys such as "3/17" belong to one task, so a read must return exactly what that task just wrote,
// whatever the others do.
boost::asio::awaitable<void> hammer(SharedMemory& shared, InMemoryCheckpointStorage& storage, std::atomic<int>& failures,
                                    int t) {
  for (int i = 0; i < 50; ++i) {
    const std::string key = std::to_string(t) + "/" + std::to_string(i);
    if (!co_await shared.store(key, Value(std::int64_t{i}))) ++failures;
    auto back = co_await shared.retrieve(key);
    // The order matters: failed call, then missing value, then wrong value. Each test guards the
    // dereference in the next.
    if (!back || !*back || **back != Value(std::int64_t{i})) ++failures;
    if (!co_await shared.keys()) ++failures;
    AgentCheckpoint c = AgentCheckpoint::create("agent" + std::to_string(t % 4), "m");
    if (!co_await storage.save(c)) ++failures;
    if (!co_await storage.load(c.checkpoint_id)) ++failures;
    if (!co_await storage.list("agent0")) ++failures;
  }
}

// Sixteen tasks on four threads write, read and list one shared memory and
// one in-memory storage at once; every write is seen afterwards.
TEST(AgentMemory, SharedMemoryAndStorageUnderSixteenTasks) {
  boost::asio::thread_pool pool(4);
  SharedMemory shared;
  InMemoryCheckpointStorage storage;
  std::atomic<int> failures{0};
  std::vector<std::future<void>> done;
  for (int t = 0; t < 16; ++t) {
    done.push_back(boost::asio::co_spawn(pool, hammer(shared, storage, failures, t), boost::asio::use_future));
  }
  // Waits for every task before the counts are read and the locals they refer to go away. get also
  // rethrows an exception that escaped a task.
  for (auto& f : done) f.get();
  EXPECT_EQ(failures.load(), 0);
  boost::asio::io_context io;
  // Sixteen tasks with 50 keys each make 800. Tasks 3, 7, 11 and 15 save under "agent3", which
  // makes 200 checkpoints.
  EXPECT_EQ(common::async::run_blocking(io, shared.keys()).value().size(), 800u);
  EXPECT_EQ(common::async::run_blocking(io, storage.list("agent3")).value().size(), 200u);
}

}  // namespace
}  // namespace quorvel::tamrix
