/*
 * Checks the value types that configure and steer a workflow run: the runtime configuration, the
 * per-run options, the handles for pausing and cancelling, and the error texts. No workflow is
 * executed here; nearly every test builds a value, calls one or two functions and compares the
 * answer, so exact message strings and spellings are part of what is pinned down. Parsers report
 * refusal as an empty optional, and separate functions build the refusal texts. Two tests touch
 * more than plain values: one narrows the CPU affinity of the calling thread and puts it back, the
 * other drives a coroutine on a local io_context.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/runtime/execute_opts.hpp"
#include "core/runtime/run_handles.hpp"
#include "core/runtime/runtime_config.hpp"
#include "core/runtime/runtime_error.hpp"

namespace quorvel::core {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::nanoseconds;
using OptDuration = std::optional<Duration>;

TEST(RuntimeConfig, Defaults) {
  const RuntimeConfig c;
  EXPECT_FALSE(c.debug);
  EXPECT_FALSE(c.enable_cycles);
  EXPECT_EQ(c.conditional_execution, ConditionalExecution::SkipBranches);
  // The timeouts are optionals, so EXPECT_FALSE holds only while no value is set; a timeout of
  // zero would count as set and fail here.
  EXPECT_FALSE(c.node_timeout);
  EXPECT_TRUE(c.node_timeouts.empty());
  EXPECT_FALSE(c.workflow_timeout);
  EXPECT_FALSE(c.execution_timeout);
  EXPECT_FALSE(c.max_workflow_nodes);
  EXPECT_FALSE(c.max_concurrent_workflows);
  EXPECT_EQ(c.idempotency_strategy.kind(), IdempotencyKeyStrategy::Kind::None);
  EXPECT_TRUE(c.idempotency_exempt_types.empty());
  EXPECT_EQ(c.checkpoint_policy, CheckpointPolicy::Never);
  EXPECT_TRUE(c.validate_node_params);
  EXPECT_TRUE(c.purge_checkpoint_on_cancel);
  EXPECT_TRUE(c.terminal_redaction);
  // The default concurrency is resolved, never left at 0.
  EXPECT_EQ(c.resolved().max_concurrent_nodes, available_cpus());
  // Comparing with available_cpus() alone would also accept zero on both sides, so the lower bound
  // is checked separately.
  EXPECT_GE(c.resolved().max_concurrent_nodes, 1u);
}

// Zero is the only concurrency that resolved() has to work out. An explicit 3 comes back as 3, and
// unrelated settings, including entries of the timeout map, must survive into the returned config.
TEST(RuntimeConfig, ResolvedKeepsAnExplicitConcurrencyAndOtherFields) {
  RuntimeConfig c;
  c.max_concurrent_nodes = 3;
  c.debug = true;
  c.node_timeouts["a"] = 1s;
  const RuntimeConfig r = c.resolved();
  EXPECT_EQ(r.max_concurrent_nodes, 3u);
  EXPECT_TRUE(r.debug);
  EXPECT_EQ(r.node_timeouts.at("a"), 1s);
}

// Restricts the calling thread to its first `n` allowed CPUs and restores
// the old mask when the test ends.
class AffinityFixture : public ::testing::Test {
 protected:
  // Pid 0 means the calling thread. The fatal assertion stops the test body from running with an
  // unread mask, since both restrict_to and TearDown rely on saved_.
  void SetUp() override { ASSERT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0); }
  void TearDown() override { sched_setaffinity(0, sizeof saved_, &saved_); }

  // Returns false when the saved mask holds fewer than `n` CPUs or the kernel refuses the new
  // mask. Counting and picking start from saved_, not from the current mask, so a call can widen
  // an earlier restriction: restrict_to(2) works after restrict_to(1).
  bool restrict_to(int n) {
    if (CPU_COUNT(&saved_) < n) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    int taken = 0;
    // CPU numbers in the mask may have gaps. With CPUs 2, 5 and 7 allowed and n = 2, the loop
    // passes over 0 and 1, takes 2, then takes 5 and stops.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < n; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    return sched_setaffinity(0, sizeof set, &set) == 0;
  }

  // The mask as it was before the test; written once in SetUp and only read afterwards.
  cpu_set_t saved_;
};

TEST_F(AffinityFixture, ZeroConcurrencyCountsOnlyTheCpusTheProcessMayUse) {
  ASSERT_TRUE(restrict_to(1));
  EXPECT_EQ(RuntimeConfig{}.resolved().max_concurrent_nodes, 1u);
  // A machine or container that allows just one CPU cannot run this half, so it is passed over
  // there instead of failing.
  if (restrict_to(2)) {
    EXPECT_EQ(RuntimeConfig{}.resolved().max_concurrent_nodes, 2u);
  }
}

// The first non-zero argument wins, even if it is the smaller: (3, 16) gives 3 and (0, 8) gives 8.
// When both are zero the answer is 4, so the result is never zero for these inputs.
TEST(RuntimeConfig, CpuCountFallsBackToHardwareThreadsThenFour) {
  EXPECT_EQ(cpu_count_or_default(3, 16), 3u);
  EXPECT_EQ(cpu_count_or_default(0, 8), 8u);
  EXPECT_EQ(cpu_count_or_default(0, 0), 4u);
}

// One row of the timeout table; an empty `want` means the run has no time limit at all.
struct TimeoutCase {
  OptDuration workflow;
  OptDuration execution;
  OptDuration want;
};

class EffectiveTimeout : public ::testing::TestWithParam<TimeoutCase> {};

// An execution timeout replaces the workflow timeout whenever it is set; the two are not combined
// by taking the minimum. The 10s and 5s row would pass under either rule, so the row with 1s and
// 30s, which must give 30s, is the one that tells them apart.
TEST_P(EffectiveTimeout, ExecutionTimeoutWins) {
  RuntimeConfig c;
  c.workflow_timeout = GetParam().workflow;
  c.execution_timeout = GetParam().execution;
  EXPECT_EQ(c.effective_timeout(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Cases, EffectiveTimeout,
                         ::testing::Values(TimeoutCase{std::nullopt, std::nullopt, std::nullopt},
                                           TimeoutCase{Duration(10s), std::nullopt, Duration(10s)},
                                           TimeoutCase{std::nullopt, Duration(3s), Duration(3s)},
                                           TimeoutCase{Duration(10s), Duration(5s), Duration(5s)},
                                           // Longer than workflow_timeout still replaces it.
                                           TimeoutCase{Duration(1s), Duration(30s), Duration(30s)}));

// A per-node entry is looked up by the exact node id, and node_timeout serves only ids without an
// entry. With neither present the node has no timeout.
TEST(RuntimeConfig, NodeTimeoutsWinOverTheDefault) {
  RuntimeConfig c;
  c.node_timeouts["fast"] = 100ms;
  EXPECT_EQ(c.node_timeout_for("fast"), OptDuration(100ms));  // no default at all
  EXPECT_EQ(c.node_timeout_for("other"), std::nullopt);

  c.node_timeout = 60s;
  EXPECT_EQ(c.node_timeout_for("fast"), OptDuration(100ms));  // default is larger
  EXPECT_EQ(c.node_timeout_for("other"), OptDuration(60s));
  EXPECT_EQ(c.node_timeout_for("fas"), OptDuration(60s));  // no prefix matching
}

// Each value has exactly two accepted spellings, and matching is case-sensitive with no
// normalising of dashes. Parsing and printing are therefore not symmetric: "SkipBranches" goes in
// and "skip" comes out.
TEST(ConditionalExecution, ParsesCanonicalTextsAndVariantNames) {
  struct Case {
    const char* text;
    std::optional<ConditionalExecution> want;
  };
  const Case cases[] = {
      {"skip", ConditionalExecution::SkipBranches},
      {"SkipBranches", ConditionalExecution::SkipBranches},
      {"evaluate_all", ConditionalExecution::EvaluateAll},
      {"EvaluateAll", ConditionalExecution::EvaluateAll},
      {"Skip", std::nullopt},
      {"evaluate-all", std::nullopt},
      {"EVALUATE_ALL", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_conditional_execution(c.text), c.want) << c.text;
  // Always reported by the canonical text.
  EXPECT_EQ(to_string(*parse_conditional_execution("SkipBranches")), "skip");
  EXPECT_EQ(to_string(*parse_conditional_execution("EvaluateAll")), "evaluate_all");
}

// Each policy has one text and one byte, and both must convert back to the same policy. Changing a
// byte value here would change how already encoded policies are read.
TEST(CheckpointPolicy, TextsAndBytesRoundTrip) {
  struct Case {
    CheckpointPolicy policy;
    const char* text;
    std::uint8_t byte;
  };
  const Case cases[] = {
      {CheckpointPolicy::Never, "never", 0},
      {CheckpointPolicy::PerLevel, "per_level", 1},
      {CheckpointPolicy::PerNode, "per_node", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_string(c.policy), c.text);
    EXPECT_EQ(to_byte(c.policy), c.byte);
    EXPECT_EQ(parse_checkpoint_policy(c.text), c.policy);
    EXPECT_EQ(checkpoint_policy_from_byte(c.byte), c.policy);
  }
  // The valid bytes run from 0 to 2, so 3 is the first one that must be refused and not mapped to
  // some default.
  EXPECT_EQ(checkpoint_policy_from_byte(3), std::nullopt);
  // Variant names are not accepted here, unlike in parse_conditional_execution.
  EXPECT_EQ(parse_checkpoint_policy("PerNode"), std::nullopt);
}

TEST(IdempotencyKeyStrategy, NamesAndFromInputField) {
  EXPECT_EQ(IdempotencyKeyStrategy().name(), "none");
  EXPECT_FALSE(IdempotencyKeyStrategy().enabled());
  EXPECT_EQ(IdempotencyKeyStrategy::execution_scoped().name(), "execution_scoped");
  EXPECT_EQ(IdempotencyKeyStrategy::input_scoped().name(), "input_scoped");
  const auto s = IdempotencyKeyStrategy::from_input("order_id");
  EXPECT_EQ(s.name(), "from_input");
  EXPECT_EQ(s.field(), "order_id");
  EXPECT_TRUE(s.enabled());
  // Equality takes the field into account, so two strategies of the same kind over different input
  // fields are different.
  EXPECT_NE(s, IdempotencyKeyStrategy::from_input("other"));
}

// Only the first letter may vary in case, and surrounding spaces are not trimmed, so " warn" is
// refused.
TEST(ConnectionValidation, AcceptsLowerAndCapitalisedOnly) {
  struct Case {
    const char* text;
    std::optional<ConnectionValidation> want;
  };
  const Case cases[] = {
      {"strict", ConnectionValidation::Strict}, {"Strict", ConnectionValidation::Strict},
      {"warn", ConnectionValidation::Warn},     {"Warn", ConnectionValidation::Warn},
      {"off", ConnectionValidation::Off},       {"Off", ConnectionValidation::Off},
      {"WARN", std::nullopt},                   {"STRICT", std::nullopt},
      {"oFF", std::nullopt},                    {" warn", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_connection_validation(c.text), c.want) << c.text;
  EXPECT_EQ(to_string(*parse_connection_validation("Warn")), "warn");
}

TEST(ConnectionValidation, RefusalText) {
  EXPECT_EQ(connection_validation_refusal("WARN"),
            R"(connection_validation must be one of ["strict", "warn", "off"], got "WARN")");
  // The rejected text is shown in quotes with its own quotes and backslashes escaped: the five
  // characters a"b\c appear as a\"b\\c, which keeps the end of the quoted value unambiguous.
  EXPECT_EQ(connection_validation_refusal(R"(a"b\c)"),
            R"(connection_validation must be one of ["strict", "warn", "off"], got "a\"b\\c")");
}

TEST(ExecuteOpts, ZeroSoftLimitIsNone) {
  ExecuteOpts opts;
  EXPECT_FALSE(opts.effective_soft_time_limit());
  EXPECT_FALSE(opts.time_limit);
  EXPECT_FALSE(RunHandles::for_opts(opts).soft_limit);

  // A zero limit is stored but treated as absent, so for_opts creates no soft-limit token for it.
  opts.soft_time_limit = 0s;
  EXPECT_FALSE(opts.effective_soft_time_limit());
  EXPECT_FALSE(RunHandles::for_opts(opts).soft_limit);

  // One nanosecond is the smallest positive duration, which shows that only an exact zero is
  // dropped and nothing is rounded down to it.
  opts.soft_time_limit = 1ns;
  EXPECT_EQ(opts.effective_soft_time_limit(), OptDuration(1ns));
  const RunHandles h = RunHandles::for_opts(opts);
  // Fatal, because the following lines dereference the optional token.
  ASSERT_TRUE(h.soft_limit);
  EXPECT_FALSE(h.soft_limit->is_cancelled());
  // The soft limit is its own token, not the run's.
  h.soft_limit->cancel();
  EXPECT_FALSE(h.cancel.is_cancelled());
}

// Whole numbers print without a fraction, so -1.0 reads as -1, while NaN and infinity read as
// "NaN" and "inf". The text overload inserts its argument as given, without adding quotes.
TEST(ExecuteOpts, RefusalTexts) {
  EXPECT_EQ(soft_time_limit_refusal(-1.0),
            "ExecuteOpts.soft_time_limit must be a non-negative finite number of seconds, got -1");
  EXPECT_EQ(time_limit_refusal(-0.25),
            "ExecuteOpts.time_limit must be a non-negative finite number of seconds, got -0.25");
  EXPECT_EQ(time_limit_refusal(std::nan("")),
            "ExecuteOpts.time_limit must be a non-negative finite number of seconds, got NaN");
  EXPECT_EQ(soft_time_limit_refusal(std::numeric_limits<double>::infinity()),
            "ExecuteOpts.soft_time_limit must be a non-negative finite number of seconds, got inf");
  EXPECT_EQ(time_limit_refusal("-3"),
            "ExecuteOpts.time_limit must be a non-negative finite number of seconds, got -3");
}

// One row of the error table: the error, its expected kind name and its full display text.
struct ErrorCase {
  RuntimeExecutionError error;
  const char* kind;
  std::string want;
};

class RuntimeErrorDisplay : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RuntimeErrorDisplay, MatchesFixedText) {
  EXPECT_EQ(GetParam().error.to_string(), GetParam().want);
  EXPECT_EQ(GetParam().error.kind_name(), GetParam().kind);
}

// The build and node messages leave out the underlying error: the "x" given to NodeError does not
// appear. Durations pick their unit, so 1500ms prints as 1.5s but 250ms stays in milliseconds. A
// cancellation names its cause only for a drain timeout.
INSTANTIATE_TEST_SUITE_P(
    AllVariants, RuntimeErrorDisplay,
    ::testing::Values(
        ErrorCase{RuntimeExecutionError::build_failed(WorkflowError::empty_workflow()), "BuildFailed",
                  "workflow build failed"},
        ErrorCase{RuntimeExecutionError::node_failed("fetch", NodeError::internal("x")), "NodeFailed",
                  "node 'fetch' failed"},
        ErrorCase{RuntimeExecutionError::timeout(1500ms), "Timeout", "workflow execution timed out after 1.5s"},
        ErrorCase{RuntimeExecutionError::timeout(250ms), "Timeout", "workflow execution timed out after 250ms"},
        ErrorCase{RuntimeExecutionError::cancelled(CancelCause::Requested), "Cancelled",
                  "workflow execution was cancelled"},
        ErrorCase{RuntimeExecutionError::cancelled(CancelCause::DrainTimeout), "Cancelled",
                  "workflow execution was cancelled: runtime drain timeout expired"},
        ErrorCase{RuntimeExecutionError::run_already_active("r-1"), "RunAlreadyActive",
                  "run 'r-1' is already active in this runtime: a run id addresses exactly one in-flight execution"},
        ErrorCase{RuntimeExecutionError::tenant_required("execute_keyed"), "TenantRequired",
                  "execute_keyed requires a declared tenant: it derives run_id from the caller's key, and an "
                  "underived tenant component would give two tenants under one key the same checkpoint, execution "
                  "record and active-run slot. Declare it with "
                  "runtime.with_extension(TenantScope(\"tenant-a\")) or "
                  "RuntimeBuilder().extension(TenantScope(\"tenant-a\"))"},
        ErrorCase{RuntimeExecutionError::internal("lost state"), "Internal", "internal runtime error: lost state"}));

// The display text omits the source error, so callers reach it through get<T>(), which gives a
// pointer to the held alternative, or null when the error is of another kind.
TEST(RuntimeExecutionError, KeepsItsSources) {
  const auto node = RuntimeExecutionError::node_failed("fetch", NodeError::missing_input("url"));
  ASSERT_NE(node.get<RuntimeExecutionError::NodeFailed>(), nullptr);
  EXPECT_EQ(node.get<RuntimeExecutionError::NodeFailed>()->source.to_string(), "missing required input: url");

  const auto build = RuntimeExecutionError::build_failed(WorkflowError::duplicate_node_id("a"));
  ASSERT_NE(build.get<RuntimeExecutionError::BuildFailed>(), nullptr);
  EXPECT_EQ(build.get<RuntimeExecutionError::BuildFailed>()->source.kind(), WorkflowError::Kind::DuplicateNodeId);
  EXPECT_EQ(build.get<RuntimeExecutionError::NodeFailed>(), nullptr);
}

TEST(RunHandles, InitialState) {
  const RunHandles h;
  EXPECT_FALSE(h.cancel.is_cancelled());
  EXPECT_EQ(h.cancel_cause->load(), 0);
  EXPECT_FALSE(h.is_paused());
  // The largest size_t stands for "not parked at a level", and paused_at() turns it into an empty
  // optional. Zero could not serve, as it would be read as a level.
  EXPECT_EQ(h.paused_at_level->load(), std::numeric_limits<std::size_t>::max());
  EXPECT_EQ(h.paused_at(), std::nullopt);
  EXPECT_FALSE(h.soft_limit);
  EXPECT_EQ(h.state_rx.borrow(), RunState::Running);
  // The initial Running state counts as already seen, so a receiver is not told of a change before
  // something is sent.
  EXPECT_FALSE(h.state_rx.has_changed());
}

// Copies refer to the same underlying state, and the test writes through each copy and reads
// through the other: the pause, the level and the cancellation go from b to a, the state change
// from a to b.
TEST(RunHandles, CopiesShareEveryHandle) {
  const RunHandles a;
  const RunHandles b = a;  // NOLINT(performance-unnecessary-copy-initialization)
  b.request_pause();
  b.paused_at_level->store(4);
  EXPECT_TRUE(a.is_paused());
  EXPECT_EQ(a.paused_at(), std::optional<std::size_t>(4));
  a.state_tx->send(RunState::Paused);
  EXPECT_EQ(b.state_rx.borrow(), RunState::Paused);
  b.cancel_with(CancelCause::DrainTimeout);
  EXPECT_TRUE(a.cancel.is_cancelled());
  EXPECT_EQ(a.cancel_cause_value(), CancelCause::DrainTimeout);
}

TEST(RunHandles, CauseByteTwoMeansDrainTimeoutAndFirstCauseWins) {
  const RunHandles h;
  EXPECT_EQ(h.cancel_cause_value(), CancelCause::Requested);  // unset reads as requested
  // A byte with no known meaning reads as Requested, the same as an unset one.
  h.cancel_cause->store(7);
  EXPECT_EQ(h.cancel_cause_value(), CancelCause::Requested);
  // Puts the byte back to unset, so that the first-cause check below starts from a fresh state.
  h.cancel_cause->store(0);

  h.cancel_with(CancelCause::Requested);
  h.cancel_with(CancelCause::DrainTimeout);
  EXPECT_TRUE(h.cancel.is_cancelled());
  EXPECT_EQ(h.cancel_cause_value(), CancelCause::Requested);

  // The same check in the opposite order, on fresh handles. Together the two orders show that the
  // earlier call decides, not a ranking of the causes.
  const RunHandles d;
  d.cancel_with(CancelCause::DrainTimeout);
  d.cancel_with(CancelCause::Requested);
  EXPECT_EQ(d.cancel_cause->load(), 2);
  EXPECT_EQ(d.cancel_cause_value(), CancelCause::DrainTimeout);
}

// resume() has to undo both parts of a pause, the request flag and the recorded level, and also
// leave a wake-up behind for whoever waits on the notifier.
TEST(RunHandles, ResumeClearsThePauseAndWakesTheExecutor) {
  const RunHandles h;
  h.request_pause();
  h.paused_at_level->store(2);
  h.resume();
  EXPECT_FALSE(h.is_paused());
  EXPECT_EQ(h.paused_at(), std::nullopt);
  // A resume that lands before the executor parks is not lost.
  boost::asio::io_context io;
  bool woke = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // resume() ran before this wait began, so it completes only if the notifier stored the
        // wake-up; one that wakes only current waiters would leave the coroutine suspended.
        co_await h.resume_notifier->notified();
        woke = true;
      },
      boost::asio::detached);
  io.run_for(5s);  // bounds a broken wake-up; a working one returns at once
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace quorvel::core
