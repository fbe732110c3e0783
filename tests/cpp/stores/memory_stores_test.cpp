/*
 * Runs the in-memory dead-letter queue, execution store and history store through their public
 * calls, and also checks the text form of NodeStatus and the ids of a new DomainEvent. Calls that
 * return an awaitable go through run(), which drives them to the end one at a time, so no test
 * here overlaps two calls. What comes back is often a result around an optional or a bool, so
 * tests dereference once to get past the result and then check the inner value. Small builders
 * make the entries and records, and id extractors turn lists into plain strings so that order can
 * be compared directly.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "core/store_api/store_log.hpp"
#include "stores/dead_letter/in_memory_dead_letter_queue.hpp"
#include "stores/execution/in_memory_execution_store.hpp"
#include "stores/history/in_memory_history_store.hpp"

namespace quorvel::stores {
namespace {

using namespace core;

// Each call gets its own io_context, so successive calls on a store share nothing but the store
// object. The task has to be moved because an awaitable cannot be copied.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  return common::async::run_blocking(io, std::move(task));
}

// Keeps the order of the input, so comparing the result checks sorting as well as membership.
std::vector<std::string> run_ids(const std::vector<ExecutionRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.run_id);
  return out;
}

std::vector<std::string> entry_ids(const std::vector<DeadLetterEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// ---------------------------------------------------------------------------
// Dead-letter queue

DeadLetterEntry dlq_entry(std::string id, std::string run_id = "run") {
  // All entries carry the same failed_at, so an order seen in the queue tests cannot come from the
  // failure time.
  DeadLetterEntry e;
  e.id = std::move(id);
  e.run_id = std::move(run_id);
  e.workflow_hash = "0123456789abcdef";
  e.error = "boom";
  e.failed_at = "2024-01-02T03:04:05Z";
  return e;
}

TEST(InMemoryDeadLetterQueue, RefusesPushAtCapacity) {
  InMemoryDeadLetterQueue dlq(100);
  // Entries e0 to e99 fill the queue exactly; the next push is the first one over the bound.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(run(dlq.push(dlq_entry("e" + std::to_string(i)))));
  auto full = run(dlq.push(dlq_entry("one-too-many")));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), DlqError::Kind::Full);
  EXPECT_EQ(full.error().to_string(), "dead letter queue is full (capacity: 100)");
  // The refused entry is not counted, and nothing was dropped to make room for it.
  EXPECT_EQ(*run(dlq.len()), 100u);

  // Room again after a pop.
  ASSERT_TRUE(run(dlq.pop()));
  EXPECT_TRUE(run(dlq.push(dlq_entry("fits"))));
}

TEST(InMemoryDeadLetterQueue, CapacityZeroRefusesEveryPushAndDefaultIsAThousand) {
  // Zero is a real bound here, not a way to say "unlimited".
  InMemoryDeadLetterQueue none(0);
  auto refused = run(none.push(dlq_entry("")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "dead letter queue is full (capacity: 0)");
  // The star matters: without it the check would only say that the call succeeded, not that the
  // queue is empty.
  EXPECT_TRUE(*run(none.is_empty()));

  InMemoryDeadLetterQueue dlq;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(run(dlq.push(dlq_entry("e" + std::to_string(i)))));
  auto full = run(dlq.push(dlq_entry("")));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_string(), "dead letter queue is full (capacity: 1000)");
}

TEST(InMemoryDeadLetterQueue, EmptyIdGetsAFreshUuid) {
  InMemoryDeadLetterQueue dlq;
  ASSERT_TRUE(run(dlq.push(dlq_entry(""))));
  ASSERT_TRUE(run(dlq.push(dlq_entry(""))));
  ASSERT_TRUE(run(dlq.push(dlq_entry("kept"))));
  const auto ids = entry_ids(*run(dlq.peek(10)));
  ASSERT_EQ(ids.size(), 3u);
  // UUID text is 32 hex digits plus 4 hyphens, 36 characters. Index 14 is the version digit: 8
  // digits, a hyphen, 4 digits and a hyphen come before it. A '4' there marks a random UUID.
  EXPECT_EQ(ids[0].size(), 36u);
  EXPECT_EQ(ids[0][14], '4');
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(ids[2], "kept");
}

TEST(InMemoryDeadLetterQueue, PopsOldestFirst) {
  InMemoryDeadLetterQueue dlq;
  EXPECT_TRUE(*run(dlq.is_empty()));
  // Popping an empty queue is a success that holds no entry, not an error.
  EXPECT_EQ(*run(dlq.pop()), std::nullopt);
  for (std::string id : {"a", "b", "c"}) ASSERT_TRUE(run(dlq.push(dlq_entry(id))));
  EXPECT_FALSE(*run(dlq.is_empty()));
  // The star in the loop condition unwraps the result and the condition itself tests the optional,
  // so the loop ends at the first pop that finds nothing.
  std::vector<std::string> popped;
  while (auto e = *run(dlq.pop())) popped.push_back(e->id);
  EXPECT_EQ(popped, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(*run(dlq.is_empty()));
}

TEST(InMemoryDeadLetterQueue, ListAndPeekAgreeAndRemoveNothing) {
  InMemoryDeadLetterQueue dlq;
  for (std::string id : {"a", "b", "c", "d"}) ASSERT_TRUE(run(dlq.push(dlq_entry(id))));
  // With four entries queued, the limits cover none, some, exactly all and more than there are.
  for (std::size_t limit : {0u, 1u, 3u, 4u, 10u}) {
    const auto peeked = *run(dlq.peek(limit));
    const auto listed = *run(dlq.list(limit));
    EXPECT_EQ(listed, peeked) << limit;
    // The template argument is spelled out because limit is a size_t and 4 is an int, which
    // std::min cannot deduce to one type.
    EXPECT_EQ(peeked.size(), std::min<std::size_t>(limit, 4)) << limit;
  }
  EXPECT_EQ(entry_ids(*run(dlq.peek(2))), (std::vector<std::string>{"a", "b"}));
  // Still four after all the reads above, so neither peek nor list consumes entries.
  EXPECT_EQ(*run(dlq.len()), 4u);
}

TEST(InMemoryDeadLetterQueue, RemovesById) {
  InMemoryDeadLetterQueue dlq;
  for (std::string id : {"a", "b", "c"}) ASSERT_TRUE(run(dlq.push(dlq_entry(id, "run-" + id))));
  // The result holds the removed entry itself, so a caller can still use it; the run id below
  // proves that it is the one for "b".
  auto removed = *run(dlq.remove("b"));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->run_id, "run-b");
  // Removing an id that is already gone succeeds with an empty optional, and the neighbours keep
  // their order.
  EXPECT_EQ(*run(dlq.remove("b")), std::nullopt);
  EXPECT_EQ(entry_ids(*run(dlq.peek(10))), (std::vector<std::string>{"a", "c"}));
}

// ---------------------------------------------------------------------------
// Execution store

ExecutionRecord exec_record(std::string run_id, std::string hash, ExecutionStatus status, std::string started_at) {
  // The timestamps passed in share one fixed-width UTC form, so their text order is also their
  // time order.
  ExecutionRecord r;
  r.run_id = std::move(run_id);
  r.workflow_hash = std::move(hash);
  r.status = status;
  r.started_at = std::move(started_at);
  return r;
}

// Holds four runs recorded in the order r1, r3, r2, r4, which differs from their start order, so a
// newest-first result cannot be an accident of insertion. Only r3 has hash B and metadata.
class ExecutionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r3 = exec_record("r3", "B", ExecutionStatus::Completed, "2024-01-01T00:00:03Z");
    r3.metadata = {{"team", "blue"}, {"env", "prod"}};
    for (const auto& r : {
             exec_record("r1", "A", ExecutionStatus::Completed, "2024-01-01T00:00:01Z"),
             r3,
             exec_record("r2", "A", ExecutionStatus::Failed, "2024-01-01T00:00:02Z"),
             exec_record("r4", "A", ExecutionStatus::Completed, "2024-01-01T00:00:04Z"),
         }) {
      // A fatal failure in SetUp keeps the test body from running, so no test works on a
      // half-filled store.
      ASSERT_TRUE(run(store.record(r)));
    }
  }
  // Googletest builds a new fixture for each test, so tests may replace or remove rows freely.
  InMemoryExecutionStore store;
};

// The expected ids are compared in order, so each case checks the sorting too.
struct SearchCase {
  std::string name;
  ExecutionQuery query;
  std::vector<std::string> expected;
};

TEST_F(ExecutionStoreTest, SearchCombinesFiltersWithAndNewestFirst) {
  // Starts from a default query and lets the lambda set just the fields a case is about; the rest
  // stay unset and filter nothing.
  auto q = [](auto fill) {
    ExecutionQuery query;
    fill(query);
    return query;
  };
  const std::vector<SearchCase> cases = {
      {"empty query", {}, {"r4", "r3", "r2", "r1"}},
      {"hash", q([](auto& x) { x.workflow_hash = "A"; }), {"r4", "r2", "r1"}},
      {"status", q([](auto& x) { x.status = ExecutionStatus::Completed; }), {"r4", "r3", "r1"}},
      {"hash and status",
       q([](auto& x) {
         x.workflow_hash = "A";
         x.status = ExecutionStatus::Completed;
       }),
       {"r4", "r1"}},
      {"since is inclusive", q([](auto& x) { x.since = "2024-01-01T00:00:02Z"; }), {"r4", "r3", "r2"}},
      {"until is exclusive", q([](auto& x) { x.until = "2024-01-01T00:00:03Z"; }), {"r2", "r1"}},
      {"time window",
       q([](auto& x) {
         // r1 starts exactly at since and is in; r4 starts exactly at until and is out.
         x.since = "2024-01-01T00:00:01Z";
         x.until = "2024-01-01T00:00:04Z";
       }),
       {"r3", "r2", "r1"}},
      {"since equal to until", q([](auto& x) { x.since = x.until = "2024-01-01T00:00:02Z"; }), {}},
      {"metadata pair", q([](auto& x) { x.metadata = {{"team", "blue"}}; }), {"r3"}},
      {"metadata pair with another value", q([](auto& x) { x.metadata = {{"team", "red"}}; }), {}},
      {"hash with limit",
       q([](auto& x) {
         // The limit applies after filtering and sorting: hash A matches r4, r2 and r1, and the
         // two newest remain. A limit of 0 gives an empty list, not an unlimited one.
         x.workflow_hash = "A";
         x.limit = 2;
       }),
       {"r4", "r2"}},
      {"limit zero", q([](auto& x) { x.limit = 0; }), {}},
      {"no match", q([](auto& x) { x.status = ExecutionStatus::Cancelled; }), {}},
  };
  for (const auto& c : cases) {
    auto r = run(store.search(c.query));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(run_ids(*r), c.expected) << c.name;
  }
}

TEST_F(ExecutionStoreTest, RecordReplacesTheRowOfItsRunId) {
  // Unlike the SQL store, the whole record is replaced, started_at included.
  auto done = exec_record("r2", "A", ExecutionStatus::Cancelled, "2024-01-01T00:00:09Z");
  done.metadata = {{"quorvel_terminal_outcome", "cancelled_by_request"}};
  ASSERT_TRUE(run(store.record(done)));
  EXPECT_EQ(*run(store.get("r2")), done);
  // Four rows as before, so the second record for r2 did not add one.
  EXPECT_EQ(run(store.list_recent(100))->size(), 4u);
  EXPECT_EQ(*run(store.get("nope")), std::nullopt);
}

TEST_F(ExecutionStoreTest, ListRecentIsNewestStartFirst) {
  EXPECT_EQ(run_ids(*run(store.list_recent(2))), (std::vector<std::string>{"r4", "r3"}));
  // Same started_at second: the run recorded later comes first.
  ASSERT_TRUE(run(store.record(exec_record("r5", "C", ExecutionStatus::Running, "2024-01-01T00:00:04Z"))));
  EXPECT_EQ(run_ids(*run(store.list_recent(3))), (std::vector<std::string>{"r5", "r4", "r3"}));
}

TEST(InMemoryExecutionStoreBound, NewRunIdIntoAFullStoreEvictsTheOldestStart) {
  InMemoryExecutionStore store;
  // The counts below are written for this default bound, so a change to it should stop the test
  // here.
  ASSERT_EQ(store.max_entries(), 10000u);
  // The oldest start is recorded in the middle, so insertion order cannot pick it.
  for (int i = 0; i < 10000; ++i) {
    // Run r5000 starts one second before all the others, which share a single start time.
    const std::string started = i == 5000 ? "2023-12-31T23:59:59Z" : "2024-01-01T00:00:00Z";
    ASSERT_TRUE(run(store.record(exec_record("r" + std::to_string(i), "h", ExecutionStatus::Running, started))));
  }
  // A known id replaces its record and evicts nothing.
  auto again = exec_record("r5000", "h", ExecutionStatus::Completed, "2023-12-31T23:59:58Z");
  ASSERT_TRUE(run(store.record(again)));
  EXPECT_EQ(*run(store.get("r5000")), again);
  // The limit asked for is twice the bound, so a store that had grown too large would show it.
  EXPECT_EQ(run(store.list_recent(20000))->size(), 10000u);

  ASSERT_TRUE(run(store.record(exec_record("new", "h", ExecutionStatus::Running, "2024-01-02T00:00:00Z"))));
  EXPECT_EQ(*run(store.get("r5000")), std::nullopt);
  EXPECT_TRUE(*run(store.get("new")));
  // r0 was inserted first and survives, so eviction follows the start time and not the insertion
  // order.
  EXPECT_TRUE(*run(store.get("r0")));
  EXPECT_EQ(run(store.list_recent(20000))->size(), 10000u);
}

TEST(InMemoryExecutionStoreBound, ZeroEntriesStillStoresOne) {
  // An empty store evicts nothing, so a bound of 0 keeps the latest run.
  InMemoryExecutionStore store(0);
  ASSERT_TRUE(run(store.record(exec_record("a", "h", ExecutionStatus::Running, "2024-01-01T00:00:00Z"))));
  ASSERT_TRUE(run(store.record(exec_record("b", "h", ExecutionStatus::Running, "2024-01-01T00:00:00Z"))));
  // Recording b pushed a out, although both have the same start.
  EXPECT_EQ(run_ids(*run(store.list_recent(10))), (std::vector<std::string>{"b"}));
}

TEST_F(ExecutionStoreTest, RemoveReportsWhetherARecordExisted) {
  EXPECT_TRUE(*run(store.remove("r1")));
  // A second removal is still a successful call; only the bool inside the result changes.
  EXPECT_FALSE(*run(store.remove("r1")));
  EXPECT_EQ(*run(store.get("r1")), std::nullopt);
  EXPECT_EQ(run(store.list_recent(10))->size(), 3u);
}

// ---------------------------------------------------------------------------
// History store

TEST(InMemoryHistoryStore, NodeEntryOfTheSameNodeReplacesItsStart) {
  InMemoryHistoryStore store;
  NodeHistoryEntry start{"a", "LogNode", NodeStatus::Running, "2024-01-01T00:00:01Z", {}, {}, {}, {}};
  NodeHistoryEntry other{"b", "LogNode", NodeStatus::Running, "2024-01-01T00:00:01Z", {}, {}, {}, {}};
  // Same node id as start, so appending it later must update that entry rather than add another.
  NodeHistoryEntry done = start;
  done.status = NodeStatus::Completed;
  done.completed_at = "2024-01-01T00:00:02Z";
  done.duration_us = 1500;
  done.output = ValueMap{{"x", Value(1)}};
  ASSERT_TRUE(run(store.append_node("run", start)));
  ASSERT_TRUE(run(store.append_node("run", other)));
  ASSERT_TRUE(run(store.append_node("run", done)));
  ASSERT_TRUE(run(store.append_node("other-run", start)));
  // The finished entry takes the place of its start, ahead of b, instead of moving to the end.
  // node_history returns its list directly, so it needs no run().
  EXPECT_EQ(store.node_history("run"), (std::vector<NodeHistoryEntry>{done, other}));
  // Entries are kept per run: node "a" of the other run still shows its start.
  EXPECT_EQ(store.node_history("other-run"), (std::vector<NodeHistoryEntry>{start}));

  WorkflowHistoryRecord record;
  record.run_id = "run";
  record.status = ExecutionStatus::Completed;
  record.nodes = {done, other};
  ASSERT_TRUE(run(store.record(record)));
  EXPECT_EQ(store.get("run"), record);
  EXPECT_EQ(store.get("missing"), std::nullopt);
}

TEST(NodeStatus, TextsRoundTripInStoreOrder) {
  // Goes through the numeric values 0 to 4, so it relies on the enum being numbered without gaps;
  // the last check below pins the upper end.
  for (int i = 0; i <= 4; ++i) {
    const auto status = static_cast<NodeStatus>(i);
    EXPECT_EQ(parse_node_status(to_string(status)), status);
  }
  EXPECT_EQ(to_string(NodeStatus::Cancelled), "cancelled");
  EXPECT_EQ(static_cast<int>(NodeStatus::Cancelled), 4);
}

// ---------------------------------------------------------------------------
// Domain events (the in-process bus is tested in in_process_event_bus_test.cpp)

TEST(DomainEvent, NewRecordCorrelatesWithItself) {
  const DomainEvent e = DomainEvent::new_record("workflow.started", "workflow.started", "quorvel-runtime",
                                                Value(ValueMap{{"run_id", Value("r")}}));
  EXPECT_EQ(e.id.size(), 36u);
  // An event made without a parent starts its own chain: it correlates with its own id and names
  // no cause.
  EXPECT_EQ(e.correlation_id, e.id);
  EXPECT_EQ(e.causation_id, std::nullopt);
  EXPECT_EQ(e.schema_version, 1u);
  EXPECT_TRUE(e.metadata.empty());
  // Each call makes a fresh id, even for other events of the same process.
  EXPECT_NE(DomainEvent::new_record("a", "a", "x", Value()).id, e.id);
}

}  // namespace
}  // namespace quorvel::stores
