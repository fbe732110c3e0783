/*
 * Runs small workflows of stub nodes through the runtime and checks the results, errors and
 * metrics, and what the run leaves in in-memory stores. The fixture builds a workflow against a
 * registry of these nodes, and run() drives the runtime's coroutine to its end on the test's own
 * thread through an io_context. Nodes and tests share state through globals: a count of echo
 * executions, a pointer to the current runtime's in-flight runs and the cancel cause. SetUp()
 * clears the count and run() sets the pointer, so a workflow that cancels itself has to be started
 * through run(). Stores stay in the test's hands and are read once the run is over.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/runtime_metrics.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/dead_letter/in_memory_dead_letter_queue.hpp"
#include "stores/execution/in_memory_execution_store.hpp"
#include "stores/history/in_memory_history_store.hpp"
#include "stores/idempotency/in_memory_idempotency_store.hpp"
#include "support/failing_idempotency_store.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using common::async::run_blocking;

// Only EchoNode adds to this count, so tests compare it with the number of echo nodes that should
// have run, not with all nodes.
std::atomic<int> g_executions{0};
// Not owned: it points into the Runtime last passed to run(), so a node may read it only during
// that run.
std::atomic<InFlightRuns*> g_in_flight{nullptr};
// The value 2 selects DrainTimeout; any other value means Requested.
std::atomic<std::uint8_t> g_cancel_cause{1};

// Parameters are optional unless asked otherwise, so an echo chain can run with no inputs at all,
// as ExactlyMaxNodesRuns does.
ParamDef param(std::string_view name, bool required = false) {
  ParamDef p;
  p.name = SharedText(name);
  p.required = required;
  return p;
}

// Emits its inputs unchanged: "value" is both its input and its output.
class EchoNode final : public Node {
 public:
  std::string_view type_name() const override { return "EchoNode"; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const ExecutionContext&) const override {
    // Counted inside execute(), so a node answered from the idempotency store leaves the number
    // unchanged; the cache test relies on this.
    ++g_executions;
    // The whole map goes out, undeclared keys included. That is why "extra", given to a root,
    // turns up in the root's results.
    co_return inputs;
  }

 private:
  std::vector<ParamDef> params_{param("value")};
};

// Adds one to its "value" input in place and emits the inputs it changed.
class BumpNode final : public Node {
 public:
  std::string_view type_name() const override { return "BumpNode"; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const ExecutionContext&) const override {
    // Writes through a pointer into the map it was handed, so any storage still shared with the
    // source would show the change there too. A missing or non-integer "value" passes through
    // untouched.
    if (Value* v = inputs.get("value"); v != nullptr && v->as_integer() != nullptr) *v = Value(*v->as_integer() + 1);
    co_return inputs;
  }

 private:
  std::vector<ParamDef> params_{param("value")};
};

// Sleeps 30s on the system clock against a node limit of 50ms, so a prompt end can only come from
// the runtime cutting it short. Were the limit ignored, the node would succeed late and the test
// would fail rather than hang.
class SleepNode final : public Node {
 public:
  std::string_view type_name() const override { return "SleepNode"; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap, const ExecutionContext&) const override {
    co_await common::async::system_clock().sleep_for(30s);
    co_return ValueMap{};
  }

 private:
  std::vector<ParamDef> params_;
};

// Fails by returning an error value, not by throwing, and leaves g_executions alone.
class FailNode final : public Node {
 public:
  std::string_view type_name() const override { return "FailNode"; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap, const ExecutionContext&) const override {
    co_return Err(NodeError::execution_failed("boom"));
  }

 private:
  std::vector<ParamDef> params_;
};

// Cancels its own run (cause g_cancel_cause), then waits for the cancellation.
class CancelRunNode final : public Node {
 public:
  std::string_view type_name() const override { return "CancelRunNode"; }
  const std::vector<ParamDef>& input_params() const override { return params_; }
  const std::vector<ParamDef>& output_params() const override { return params_; }
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap, const ExecutionContext& ctx) const override {
    // Cancelling from inside a node makes sure the run is under way when the request arrives, with
    // no second thread or timing involved.
    g_in_flight.load()->cancel(ctx.run_id(), g_cancel_cause.load() == 2 ? CancelCause::DrainTimeout
                                                                        : CancelCause::Requested);
    // Returns only after the token has seen the cancellation, and then returns success. The run's
    // Cancelled error therefore can't stem from an error of this node.
    co_await ctx.cancel_token().cancelled();
    co_return ValueMap{};
  }

 private:
  std::vector<ParamDef> params_;
};

// Builds a factory from a default-constructed N, so a new stub type needs a default constructor.
// The factory ignores the parameters it is given and makes a new node at each call.
template <class N>
std::unique_ptr<NodeFactory> factory() {
  NodeMetadata meta;
  meta.type_name = std::string(N().type_name());
  // The returned reference points into a temporary N that dies at the end of this statement, so
  // the list has to be copied right here.
  meta.inputs = N().input_params();
  meta.outputs = N().output_params();
  return make_node_factory(std::move(meta), [](ValueMap) -> NodeResult { return std::make_shared<const N>(); });
}

// Filled while still mutable and handed out as const, so no test can add a type through the
// fixture's pointer later on.
std::shared_ptr<const NodeRegistry> test_registry() {
  auto registry = std::make_shared<NodeRegistry>();
  (void)registry->register_factory(factory<EchoNode>());
  (void)registry->register_factory(factory<BumpNode>());
  (void)registry->register_factory(factory<SleepNode>());
  (void)registry->register_factory(factory<FailNode>());
  (void)registry->register_factory(factory<CancelRunNode>());
  return registry;
}

// The shared pointers let a test keep its handle on each store while the runtime uses the same
// one, then read it after the run.
struct Stores {
  std::shared_ptr<stores::InMemoryExecutionStore> execution = std::make_shared<stores::InMemoryExecutionStore>();
  std::shared_ptr<stores::InMemoryHistoryStore> history = std::make_shared<stores::InMemoryHistoryStore>();
  std::shared_ptr<stores::InMemoryDeadLetterQueue> dlq = std::make_shared<stores::InMemoryDeadLetterQueue>();
  std::shared_ptr<stores::InMemoryCheckpointStore> checkpoints = std::make_shared<stores::InMemoryCheckpointStore>();
  // Held by its interface, unlike the others, so that a test can put a failing store in its place.
  std::shared_ptr<IdempotencyStore> idempotency = std::make_shared<stores::InMemoryIdempotencyStore>();

  // The order must follow the fields of RuntimeStores; the last one is the event bus, left null
  // here. The pointers are copied at the call, so a store has to be replaced before this is
  // called.
  RuntimeStores runtime_stores() const { return {checkpoints, execution, history, dlq, idempotency, nullptr}; }
};

class RuntimeTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, but the global count outlives it and has to be
  // reset.
  void SetUp() override { g_executions = 0; }

  std::shared_ptr<const Workflow> build(const WorkflowBuilder& builder) {
    auto wf = builder.build(*registry_);
    // The ASSERT macros need a function returning void, so a failed build is recorded with EXPECT.
    EXPECT_TRUE(wf.ok());
    return *wf;
  }
  // a -> b -> c, each forwarding "value".
  std::shared_ptr<const Workflow> chain() {
    WorkflowBuilder b;
    b.add_node("EchoNode", "a", {});
    b.add_node("EchoNode", "b", {});
    b.add_node("EchoNode", "c", {});
    b.add_connection("a", "value", "b", "value");
    b.add_connection("b", "value", "c", "value");
    return build(b);
  }
  Runtime::RunResult run(Runtime& rt, std::shared_ptr<const Workflow> wf, ValueMap inputs = {},
                         std::optional<ExecuteOpts> opts = std::nullopt) {
    // Set before the run starts, because CancelRunNode reads it from inside the run.
    g_in_flight = &rt.in_flight();
    // Without opts the plain execute() is used, so both entry points of the runtime are exercised
    // by these tests.
    if (opts) return run_blocking(io_, rt.execute_with_opts(std::move(wf), std::move(inputs), *opts));
    return run_blocking(io_, rt.execute(std::move(wf), std::move(inputs)));
  }

  asio::io_context io_;
  std::shared_ptr<const NodeRegistry> registry_ = test_registry();
};

TEST_F(RuntimeTest, ChainRunsEndToEndAndInputsReachOnlyRoots) {
  Runtime rt(RuntimeConfig{}, registry_);
  auto result = run(rt, chain(), ValueMap{{"value", Value(7)}, {"extra", Value("x")}});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->nodes_executed, 3u);
  EXPECT_EQ(result->levels_executed, 3u);
  EXPECT_EQ(g_executions.load(), 3);
  // The fixed 4 and the [89ab] are the version and variant digits of a random (version 4) UUID,
  // here in lower case.
  EXPECT_TRUE(std::regex_match(result->run_id,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // The root got both run inputs; its successors only what was wired to them.
  EXPECT_TRUE(result->results.at("a").contains("extra"));
  // Node "a" did emit "extra", but the edge names only "value", so nothing else crosses to "b".
  EXPECT_FALSE(result->results.at("b").contains("extra"));
  EXPECT_EQ(*result->results.at("c").get("value"), Value(7));
  EXPECT_EQ(result->node_durations.size(), 3u);
  EXPECT_EQ(rt.metrics().workflows_completed(), 1u);
  // A finished run must have taken itself off the in-flight list by the time its result is
  // returned.
  EXPECT_EQ(rt.in_flight().size(), 0u);
}

// The result's tables are sorted vectors read like maps: the order and the
// lookups must hold whatever order entries arrive in.
TEST(ByNodeIdTest, KeepsIdOrderAndLooksUpLikeAMap) {
  ByNodeId<int> t;
  // Out of order on purpose: "a" after "z" needs an insert at the front, and the second "m" with 9
  // must not replace the 1.
  for (const auto& [id, v] : std::vector<std::pair<std::string, int>>{{"m", 1}, {"z", 2}, {"a", 3}, {"m", 9}, {"b", 4}}) {
    t.append(id, v);
  }
  std::vector<std::string> ids;
  for (const auto& [id, v] : t) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "m", "z"}));
  EXPECT_EQ(t.at("m"), 1);  // a repeated id keeps its first entry
  EXPECT_TRUE(t.contains("z"));
  EXPECT_FALSE(t.contains("n"));
  EXPECT_EQ(t.find("q"), t.end());
  EXPECT_THROW((void)t.at("q"), std::out_of_range);
  t["c"] = 5;
  // The order is now a, b, c, m, z: operator[] put the missing key in its sorted place, which
  // makes four entries five.
  EXPECT_EQ(std::next(t.begin(), 2)->first, "c");
  EXPECT_EQ(t.size(), 5u);
}

// A node's inputs may be the very map its source emitted (or the workflow
// inputs): a node changing its inputs must change nobody else's values.
TEST_F(RuntimeTest, ANodeChangingItsInputsLeavesItsSourcesAndTheCallersValuesAlone) {
  // Node "a" emits 1 to both "b" and "sibling". "b" makes it 2 and "c" makes that 3, while
  // "sibling" must also reach 2; a 3 there would mean it saw the change made by "b". "root" has no
  // edge, so it bumps the run's own input from 1 to 2.
  WorkflowBuilder b;
  b.add_node("EchoNode", "a", {});
  b.add_node("BumpNode", "b", {});
  b.add_node("BumpNode", "c", {});
  b.add_node("BumpNode", "root", {});
  b.add_node("BumpNode", "sibling", {});
  b.add_connection("a", "value", "b", "value");
  b.add_connection("b", "value", "c", "value");
  b.add_connection("a", "value", "sibling", "value");
  Runtime rt(RuntimeConfig{}, registry_);
  const ValueMap inputs{{"value", Value(1)}};
  auto result = run(rt, build(b), inputs);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  for (const auto& [id, want] : std::vector<std::pair<std::string, std::int64_t>>{
           {"a", 1}, {"b", 2}, {"c", 3}, {"root", 2}, {"sibling", 2}}) {
    const Value* v = result->results.at(id).get("value");
    ASSERT_NE(v, nullptr) << id;
    EXPECT_EQ(*v->as_integer(), want) << id;
  }
  // "root" turned its input into 2, yet the map the caller kept must still read 1.
  EXPECT_EQ(*inputs.get("value")->as_integer(), 1);
}

TEST_F(RuntimeTest, ResultsComeInIdOrderWhateverTheBuildOrder) {
  WorkflowBuilder b;
  // With no connections all four are roots of a single level, so the sorted order can come neither
  // from levels nor from the order of building.
  for (const char* id : {"zeta", "alpha", "mid", "beta"}) b.add_node("EchoNode", id, {});
  Runtime rt(RuntimeConfig{}, registry_);
  auto result = run(rt, build(b), ValueMap{{"value", Value(1)}});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  std::vector<std::string> ids, timed;
  for (const auto& [id, outputs] : result->results) ids.push_back(id);
  for (const auto& [id, d] : result->node_durations) timed.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta", "mid", "zeta"}));
  EXPECT_EQ(timed, ids);
}

// Twenty siblings share two permits, so the level ends only if permits are handed back as nodes
// finish. One root and twenty siblings make 21 nodes in 2 levels.
TEST_F(RuntimeTest, WideLevelRunsUnderSmallConcurrency) {
  RuntimeConfig config;
  config.max_concurrent_nodes = 2;
  WorkflowBuilder b;
  b.add_node("EchoNode", "root", {});
  for (int i = 0; i < 20; ++i) {
    const std::string id = "n" + std::to_string(i);
    b.add_node("EchoNode", id, {});
    b.add_connection("root", "value", id, "value");
  }
  Runtime rt(config, registry_);
  auto result = run(rt, build(b), ValueMap{{"value", Value(1)}});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->nodes_executed, 21u);
  EXPECT_EQ(result->levels_executed, 2u);
}

// One way to have a run refused. An empty optional leaves that limit unset, and message is
// compared with the whole error text.
struct RefusalCase {
  const char* name;
  bool draining;
  std::optional<std::size_t> max_nodes;
  std::optional<std::chrono::nanoseconds> time_limit;
  const char* message;
};

class RuntimeRefusalTest : public RuntimeTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal has to come before any bookkeeping: no started metric, no node execution and no record
// in the execution store.
TEST_P(RuntimeRefusalTest, RefusesWithoutTrace) {
  const RefusalCase& c = GetParam();
  RuntimeConfig config;
  config.max_workflow_nodes = c.max_nodes;
  Stores s;
  Runtime rt(config, registry_, s.runtime_stores());
  if (c.draining) rt.begin_draining();
  WorkflowBuilder b;
  // Always four nodes, one more than the maximum of 3 that some cases set.
  for (const char* id : {"a", "b", "c", "d"}) b.add_node("EchoNode", id, {});
  std::optional<ExecuteOpts> opts;
  // The second field is the limit that ends the run. At 0ns it has already expired, so no node may
  // start.
  if (c.time_limit) opts = ExecuteOpts{std::nullopt, c.time_limit};
  auto result = run(rt, build(b), {}, opts);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), c.message);
  EXPECT_EQ(rt.metrics().workflows_started(), 0u);
  EXPECT_EQ(g_executions.load(), 0);
  auto recent = run_blocking(io_, s.execution->list_recent(10));
  ASSERT_TRUE(recent.ok());
  EXPECT_TRUE(recent->empty());
}

// The draining case also breaks the size limit, 4 nodes against 3, so its message shows which
// check won. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RuntimeRefusalTest,
    ::testing::Values(
        // Draining is checked before the size limit.
        RefusalCase{"draining", true, 3, std::nullopt,
                    "internal runtime error: runtime is draining \u2014 not accepting new workflow executions"},
        RefusalCase{"too_many_nodes", false, 3, std::nullopt, "internal runtime error: workflow has 4 nodes, exceeding the maximum of 3"},
        RefusalCase{"zero_time_limit", false, std::nullopt, 0ns, "workflow execution timed out after 0ns"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive: three nodes pass a maximum of 3, while the too_many_nodes case is
// refused with four.
TEST_F(RuntimeTest, ExactlyMaxNodesRuns) {
  RuntimeConfig config;
  config.max_workflow_nodes = 3;
  Runtime rt(config, registry_);
  EXPECT_TRUE(run(rt, chain()).ok());
}

TEST_F(RuntimeTest, NodeTimeoutFailsTheNodeAndDeadLettersTheRun) {
  RuntimeConfig config;
  config.node_timeout = 50ms;
  Stores s;
  Runtime rt(config, registry_, s.runtime_stores());
  WorkflowBuilder b;
  b.add_node("SleepNode", "n", {});
  auto result = run(rt, build(b));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "node 'n' failed");
  const auto* failed = result.error().get<RuntimeExecutionError::NodeFailed>();
  ASSERT_NE(failed, nullptr);
  // The outer error only names the node; the reason, with the configured limit in its text, is in
  // source.
  EXPECT_EQ(failed->source.to_string(), "node execution timed out after 50ms");
  EXPECT_EQ(rt.metrics().nodes_failed(), 1u);

  auto dead = run_blocking(io_, s.dlq->peek(10));
  ASSERT_TRUE(dead.ok());
  ASSERT_EQ(dead->size(), 1u);
  EXPECT_EQ((*dead)[0].error, "node 'n' failed");
  // The run id is taken from the dead letter, which ties the letter, the execution record and the
  // node history to the same run.
  auto record = run_blocking(io_, s.execution->get((*dead)[0].run_id));
  ASSERT_TRUE(record.ok() && record->has_value());
  EXPECT_EQ((*record)->status, ExecutionStatus::Failed);
  EXPECT_EQ((*record)->metadata.at("quorvel_terminal_outcome"), "failed");
  auto nodes = s.history->node_history((*dead)[0].run_id);
  ASSERT_FALSE(nodes.empty());
  // The last entry is the one that counts, since a node's start leaves an entry of its own before
  // its outcome.
  EXPECT_EQ(nodes.back().status, NodeStatus::Failed);
  // The history keeps the outer error text, not the timeout message held in source.
  EXPECT_EQ(nodes.back().error, std::optional<std::string>("node 'n' failed"));
}

TEST_F(RuntimeTest, FailedLevelStopsLaterLevels) {
  Stores s;
  Runtime rt(RuntimeConfig{}, registry_, s.runtime_stores());
  WorkflowBuilder b;
  b.add_node("EchoNode", "ok", {});
  b.add_node("FailNode", "bad", {});
  b.add_node("EchoNode", "after", {});
  b.add_connection("ok", "value", "after", "value");
  // Neither port is declared by its node; the edge is there only to put "after" in the level
  // behind "bad".
  b.add_connection("bad", "never", "after", "other");
  auto result = run(rt, build(b), ValueMap{{"value", Value(1)}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "node 'bad' failed");
  EXPECT_EQ(g_executions.load(), 1);  // the sibling ran; "after" did not
}

// A run cancelled on request is killed: no dead letter, checkpoints purged.
// A drained run is dead-lettered and keeps its checkpoints.
TEST_F(RuntimeTest, CancelledRunIsPurgedDrainedRunKeepsCheckpoints) {
  // Each cause gets its own stores and runtime, so the counts checked below belong to one run.
  for (const std::uint8_t cause : {std::uint8_t{1}, std::uint8_t{2}}) {
    SCOPED_TRACE(int(cause));
    g_cancel_cause = cause;
    RuntimeConfig config;
    // Level "first" leaves a checkpoint before "stop" runs, so the requested cancellation has
    // something to purge and the size of 0 proves a removal.
    config.checkpoint_policy = CheckpointPolicy::PerLevel;
    Stores s;
    Runtime rt(config, registry_, s.runtime_stores());
    WorkflowBuilder b;
    b.add_node("EchoNode", "first", {});
    b.add_node("CancelRunNode", "stop", {});
    b.add_connection("first", "value", "stop", "value");
    auto result = run(rt, build(b), ValueMap{{"value", Value(1)}});
    ASSERT_FALSE(result.ok());
    const auto* cancelled = result.error().get<RuntimeExecutionError::Cancelled>();
    ASSERT_NE(cancelled, nullptr);
    auto dead = run_blocking(io_, s.dlq->peek(10));
    auto recent = run_blocking(io_, s.execution->list_recent(1));
    ASSERT_TRUE(dead.ok() && recent.ok() && recent->size() == 1);
    // The status is Cancelled for both causes; the dead letter, the checkpoints and the metadata
    // tell them apart.
    EXPECT_EQ((*recent)[0].status, ExecutionStatus::Cancelled);
    if (cause == 1) {
      EXPECT_EQ(cancelled->cause, CancelCause::Requested);
      EXPECT_TRUE(dead->empty());
      EXPECT_EQ(s.checkpoints->size(), 0u);
      EXPECT_EQ((*recent)[0].metadata.at("quorvel_checkpoint_purged"), "true");
      EXPECT_TRUE((*recent)[0].metadata.contains("quorvel_run_killed_at"));
    } else {
      EXPECT_EQ(cancelled->cause, CancelCause::DrainTimeout);
      EXPECT_EQ(result.error().to_string(), "workflow execution was cancelled: runtime drain timeout expired");
      EXPECT_EQ(dead->size(), 1u);
      // CancelRunNode returns its outputs as soon as it sees the cancellation,
      // so its level completes and is checkpointed before the run reports the
      // cancellation: one checkpoint per level. (runtime_records_test pins
      // the case of a step cut short.)
      EXPECT_EQ(s.checkpoints->size(), 2u);
      EXPECT_EQ((*recent)[0].metadata.at("quorvel_checkpoint_purged"), "false");
    }
  }
}

// The second run has the same workflow, tenant and inputs but is a new run, so a hit shows that
// the key doesn't depend on the run.
TEST_F(RuntimeTest, InputScopedCacheHitSkipsExecuteButCountsTheNode) {
  RuntimeConfig config;
  config.idempotency_strategy = IdempotencyKeyStrategy::input_scoped();
  Stores s;
  RuntimeExtensions ext;
  ext.tenant = "tenant-a";
  Runtime rt(config, registry_, s.runtime_stores(), ext);
  WorkflowBuilder b;
  b.add_node("EchoNode", "a", {});
  auto wf = build(b);
  ASSERT_TRUE(run(rt, wf, ValueMap{{"value", Value(5)}}).ok());
  ASSERT_EQ(g_executions.load(), 1);
  // The count stays at 1, so the 5 in these results was read from the store and not echoed again.
  auto second = run(rt, wf, ValueMap{{"value", Value(5)}});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(g_executions.load(), 1);
  EXPECT_EQ(second->nodes_executed, 1u);
  EXPECT_EQ(*second->results.at("a").get("value"), Value(5));
  // The hit leaves only the start entry in the node history.
  auto nodes = s.history->node_history(second->run_id);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].status, NodeStatus::Running);
}

TEST_F(RuntimeTest, FailedIdempotencyReadIsLoggedAndTheNodeRuns) {
  RuntimeConfig config;
  config.idempotency_strategy = IdempotencyKeyStrategy::execution_scoped();
  Stores s;
  // Has to happen before runtime_stores() below copies the pointer, or the runtime would get the
  // working store.
  s.idempotency = std::make_shared<quorvel::testing::FailingIdempotencyStore>();
  Runtime rt(config, registry_, s.runtime_stores());
  // Installed before the run so that the warning is caught.
  auto capture = common::log::CaptureSink::install();
  WorkflowBuilder b;
  b.add_node("EchoNode", "a", {});
  ASSERT_TRUE(run(rt, build(b)).ok());
  EXPECT_EQ(g_executions.load(), 1);
  auto warned = capture->find("idempotency_store.get failed; executing the node as on a cache miss");
  // One node means one read of the store, hence exactly one warning.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
}

TEST_F(RuntimeTest, UnknownParametersLeaveAFailureHistoryEntry) {
  Stores s;
  Runtime rt(RuntimeConfig{}, registry_, s.runtime_stores());
  WorkflowBuilder b;
  b.add_node("EchoNode", "a", {});
  // The builder accepts the unknown parameter. "b" is refused only when its turn comes, after "a"
  // has run, which explains the single execution counted below.
  b.add_node("EchoNode", "b", ValueMap{{"bogus", Value(1)}});
  b.add_connection("a", "value", "b", "value");
  auto result = run(rt, build(b), ValueMap{{"value", Value(1)}});
  ASSERT_FALSE(result.ok());
  const auto* failed = result.error().get<RuntimeExecutionError::NodeFailed>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->node_id, "b");
  EXPECT_EQ(failed->source.kind(), NodeError::Kind::UnknownParameters);
  EXPECT_EQ(g_executions.load(), 1);
  std::vector<NodeHistoryEntry> b_entries;
  // The error is not asked for a run id; the store belongs to this test and saw one run, so its
  // latest record supplies the id.
  for (auto& e : s.history->node_history(rt.in_flight().size() == 0 ? run_blocking(io_, s.execution->list_recent(1))
                                                                            .value()[0]
                                                                            .run_id
                                                                      : std::string()))
    if (e.node_id == "b") b_entries.push_back(e);
  ASSERT_FALSE(b_entries.empty());
  EXPECT_EQ(b_entries.back().status, NodeStatus::Failed);
}

TEST_F(RuntimeTest, SoftLimitWatchdogEndsWithItsRun) {
  // Nobody advances this clock, so a one-hour sleep can't end by itself, and a sleeper left at the
  // end would be a watchdog that outlived its run. Declared before rt, it is also destroyed after
  // it.
  common::async::ManualClock clock;
  Runtime rt(RuntimeConfig{}, registry_, {}, {}, clock);
  // Only the first field, the soft limit, is set, so the run has a watchdog but no limit that
  // would end it.
  auto result = run(rt, chain(), {}, ExecuteOpts{std::chrono::nanoseconds(1h), std::nullopt});
  ASSERT_TRUE(result.ok());
  // A stopped io_context runs nothing until it is restarted. poll() then runs the handlers that
  // are ready, such as the end of a cancelled watchdog, without waiting for new ones.
  io_.restart();
  io_.poll();
  EXPECT_EQ(clock.sleepers(), 0u);
}

}  // namespace
}  // namespace quorvel::core
