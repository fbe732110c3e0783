// The transaction family's registers under 16 threads, through the nodes:
// per round a saga (start with three steps, three completions, a failed
// fourth step that compensates the three) and a two-phase commit (prepare
// with two participants, two yes votes, decide): nine operations.
// Prints one JSON line {"threads", "rounds", "seconds", "ops_per_second"};
// bench_transaction_registers.py sets it beside the same bookkeeping in Python.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/async/run_blocking.hpp"
#include "common/async/watch.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace core = quorvel::core;
namespace async = quorvel::common::async;
namespace tx = quorvel::nodes::transaction;

// The elements of an initializer list are const, so the values are copied into the map, not moved.
ValueMap map(std::initializer_list<std::pair<std::string_view, Value>> entries) {
  ValueMap m;
  for (const auto& [k, v] : entries) m.insert(k, v);
  return m;
}

// Ends the whole process from whichever thread sees the failure, so a run with a failed operation
// prints no JSON line.
void check(bool ok) {
  if (!ok) {
    std::fprintf(stderr, "bench_transaction_registers: an operation failed\n");
    std::exit(1);
  }
}

// The ids must match those used in rounds, where a, b and c complete and d fails. Each step
// carries its own compensating action for the saga to fall back on.
Value steps_value() {
  Array steps;
  for (std::string_view id : std::vector<std::string_view>{"a", "b", "c", "d"}) {
    steps.push_back(Value(map({{"step_id", Value(id)}, {"action", Value(map({{"type", Value("reserve")}}))},
                               {"compensate_action", Value(map({{"type", Value("release")}}))}})));
  }
  return Value(std::move(steps));
}

ValueMap saga_op(std::string_view op, const Value& sid, std::string_view step) {
  return map({{"operation", Value(op)}, {"saga_id", sid}, {"step_id", Value(step)}});
}

// Runs the two-phase half of a round; plain calls, since the node never waits.
void two_phase(const core::Node& tpc, const core::ExecutionContext& ctx, const Value& parts) {
  // Four of the round's nine operations happen here: one prepare, two votes and one decide.
  auto prepared = tpc.execute_now(map({{"operation", Value("prepare")}, {"participants", parts}}), ctx);
  check(prepared.ok());
  const Value tid = *prepared->get("transaction_id");
  // These names repeat the participant ids built in rounds; both votes are in before decide is
  // called.
  for (std::string_view p : {"db", "queue"}) {
    check(tpc.execute_now(map({{"operation", Value("vote")}, {"transaction_id", tid}, {"participant_id", Value(p)},
                               {"vote", Value("yes")}}),
                          ctx)
              .ok());
  }
  check(tpc.execute_now(map({{"operation", Value("decide")}, {"transaction_id", tid}}), ctx).ok());
}

// Map literals are built outside the coroutine: g++ 12 cannot keep an
// initializer list's array in a coroutine frame.
boost::asio::awaitable<void> rounds(int n, const core::Node& saga, const core::Node& tpc,
                                    const core::ExecutionContext& ctx) {
  // The inputs that stay the same from round to round are built once, ahead of the loop, leaving
  // only the per-saga maps to be made inside it.
  const Value steps = steps_value();
  Array parts;
  parts.push_back(Value(map({{"id", Value("db")}})));
  parts.push_back(Value(map({{"id", Value("queue")}})));
  const Value parts_value(std::move(parts));
  const ValueMap start_inputs = map({{"operation", Value("start")}, {"steps", steps}});
  const std::string_view completed[] = {"a", "b", "c"};

  for (int i = 0; i < n; ++i) {
    auto started = co_await saga.execute(start_inputs, ctx);
    check(started.ok());
    // Each round works on the saga its own start call returned, so threads share the node but not
    // a saga.
    const Value sid = *started->get("saga_id");
    for (std::string_view s : completed) {
      auto done = co_await saga.execute(saga_op("step_complete", sid, s), ctx);
      check(done.ok());
    }
    auto failed = co_await saga.execute(saga_op("step_failed", sid, "d"), ctx);
    // Step d never completed, so only a, b and c are compensated, hence three results. The ok()
    // test must stay first, because the result is dereferenced after it.
    check(failed.ok() && failed->get("compensation_results")->as_array()->size() == 3);
    two_phase(tpc, ctx, parts_value);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults give 16 threads of 2000 rounds, 32,000 rounds in total.
  const int threads = argc > 1 ? std::atoi(argv[1]) : 16;
  const int per_thread = argc > 2 ? std::atoi(argv[2]) : 2000;
  // One node of each kind serves all threads, which is what makes them meet in the same registers.
  auto saga = tx::make_saga_coordinator_node();
  auto tpc_made = tx::make_two_phase_commit_factory()->create(ValueMap());
  check(tpc_made.ok());
  auto tpc = *tpc_made;

  // Together these form a starting gate: a thread counts itself in ready once its context is
  // built, then spins on go, so thread creation and set-up stay out of the measured time.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // Capturing by reference works because main joins every thread before its locals go away.
    pool.emplace_back([&] {
      // The event loop, token and context belong to the thread, leaving the two nodes as the
      // shared part of the work.
      boost::asio::io_context io;
      async::CancellationToken token;
      auto rx = async::make_watch(core::RunState::Running).second;
      core::ExecutionContext ctx("bench", "n", token, nullptr, nullptr, std::nullopt, nullptr, rx, false);
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      async::run_blocking(io, rounds(per_thread, *saga, *tpc, ctx));
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  // Read before the gate opens; read after it, the first operations could run unmeasured.
  const auto start = std::chrono::steady_clock::now();
  go.store(true);
  for (auto& t : pool) t.join();
  // Taken after the last join, so the slowest thread sets the time.
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Nine is five saga calls (start, three completions, one failure) plus four two-phase calls. The
  // defaults make 288,000 operations, so 2 seconds would print 144000.0 per second.
  const double ops = 9.0 * threads * per_thread;
  std::printf("{\"threads\": %d, \"rounds\": %d, \"seconds\": %.6f, \"ops_per_second\": %.1f}\n", threads,
              threads * per_thread, secs, ops / secs);
  return 0;
}
