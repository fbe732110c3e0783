#include "core/runtime/level_executor.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "common/async/join_all.hpp"
#include "common/async/semaphore.hpp"
#include "common/log.hpp"
#include "core/log_targets.hpp"
#include "core/node/node.hpp"
#include "core/node/node_dispatcher.hpp"
#include "core/runtime/node_step.hpp"
#include "core/runtime/run_checkpoint.hpp"
#include "core/workflow/workflow.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
namespace log = common::log;
using StepResult = Result<void, RuntimeExecutionError>;

RuntimeExecutionError run_cancelled(const std::atomic<std::uint8_t>& marker) {
  return RuntimeExecutionError::cancelled(marker.load() == RunHandles::kCauseDrainTimeout ? CancelCause::DrainTimeout
                                                                                        : CancelCause::Requested);
}

// Records where a step that published its own outputs left them; the
// caller holds the results lock.
void note_completed(RunShared& run, std::size_t node_index, std::vector<const ValueMap*>& completed) {
  const auto& slot = run.results->nodes[node_index];
  if (slot.outputs) completed[node_index] = &*slot.outputs;
}

// note_completed for every node of the run's workflow, when any completed
// before (a resumed run); the caller holds the results lock.
void note_all_completed(RunShared& run, std::vector<const ValueMap*>& completed) {
  if (run.results->completed == 0) return;
  for (std::size_t i = 0; i < completed.size(); ++i) note_completed(run, i, completed);
}

// A step that takes longer than this is worth a thread of its own: a level
// with one spreads over the run's level workers.
constexpr std::chrono::microseconds kSpreadGrain{20};

std::size_t hardware_threads() {
  static const std::size_t n = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return n;
}

// One level's steps and what they leave, shared by the level's coroutine,
// the helpers it posts to the pool and the coroutines of steps that wait.
// Each slot is written by the one worker that claimed its step and read by
// the level after the group has ended.
struct LevelRun {
  LevelRun(std::vector<NodeStep> level_steps, common::async::Semaphore& semaphore, asio::any_io_executor pool,
           asio::any_io_executor level_workers)
      : steps(std::move(level_steps)),
        outcomes(steps.size()),
        outputs(steps.size()),
        durations(steps.size()),
        node_semaphore(semaphore),
        group(std::move(pool)),
        workers(std::move(level_workers)) {}

  std::vector<NodeStep> steps;
  std::vector<std::optional<StepResult>> outcomes;  // none: the step threw or was never run
  std::vector<std::optional<ValueMap>> outputs;    // inline steps that succeeded
  std::vector<std::chrono::nanoseconds> durations;  // of those
  std::vector<std::size_t> inline_steps;            // indexes into steps, claimed in this order
  std::vector<std::size_t> dispatched_steps;        // indexes into steps handed to a dispatcher
  std::atomic<std::size_t> next_inline{0};
  std::atomic<std::size_t> helpers{0};   // posted so far
  std::atomic<std::size_t> finished{0};  // inline steps run to their end
  std::atomic<bool> slow{false};         // a step took longer than kSpreadGrain
  std::size_t max_helpers = 0;
  common::async::Semaphore& node_semaphore;
  common::async::TaskGroup group;
  // Where helpers go: the run's level workers.
  asio::any_io_executor workers;

  // When the level's coroutine started on its steps.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  // Steps have ended, each within the grain: more threads would cost more
  // (a wake-up each, values moved across threads) than the steps take. A
  // step that took longer, or a first step still running after the grain,
  // makes the level worth spreading.
  bool steps_are_quick() const noexcept {
    if (slow.load(std::memory_order_relaxed)) return false;
    return finished.load(std::memory_order_relaxed) > 0;
  }
  // Nothing ended yet and the grain has not passed either: too early to tell.
  bool too_early() const noexcept {
    return !slow.load(std::memory_order_relaxed) && finished.load(std::memory_order_relaxed) == 0 &&
           std::chrono::steady_clock::now() - started < kSpreadGrain;
  }

  const Node& run_node(std::size_t i) const { return *steps[i].run->workflow->node(steps[i].node_index).instance; }

  bool inline_left() const noexcept { return next_inline.load(std::memory_order_relaxed) < inline_steps.size(); }

  // Runs claimed inline step `k`; the caller holds its permit.
  void run_inline(std::size_t k) {
    const std::size_t i = inline_steps[k];
    std::chrono::nanoseconds duration{};
    try {
      ValueMap out;
      auto result = execute_node_now(steps[i], &group, out, duration);
      if (result) {
        outputs[i] = std::move(out);
        durations[i] = duration;
      }
      outcomes[i] = std::move(result);
    } catch (...) {
      // Left without an outcome, as a coroutine step that threw.
    }
    if (duration >= kSpreadGrain && !slow.load(std::memory_order_relaxed)) slow.store(true, std::memory_order_relaxed);
    finished.fetch_add(1, std::memory_order_relaxed);
  }
};

// A node permit taken as a plain count (Semaphore::try_take), handed back
// when its holder lets go or leaves, a throw included.
struct PlainPermit {
  common::async::Semaphore& permits;
  bool held = false;
  explicit PlainPermit(common::async::Semaphore& s) : permits(s) {}
  PlainPermit(const PlainPermit&) = delete;
  PlainPermit& operator=(const PlainPermit&) = delete;
  ~PlainPermit() { let_go(); }
  bool try_take() { return held = permits.try_take(1); }
  void let_go() noexcept {
    if (held) permits.release(1);
    held = false;
  }
};

// Posts one more helper while inline steps are left, the level may use
// another thread and its steps are slow enough to be worth one. Helpers post
// helpers, so a level of slow steps spreads over the pool in a few hops, a
// level of quick ones stays on a thread or two, and a pool of one thread
// pays for one post per level (none for a level the workflow remembers as
// quick, see run_together).
void add_helper(const std::shared_ptr<LevelRun>& level);

// A helper on the pool: claims inline steps while it gets a permit without
// waiting; the level's own coroutine is the one that waits for permits.
//
// The node permits belong to the runtime, which its owner may destroy as
// soon as the run has ended, and a helper may start after that. So a helper
// touches them only inside a hold of the level's group taken while a step
// was still unclaimed: the level claims every step left before it waits, so
// such a hold is waited for, and the permit goes back before the hold does.
// A helper that finds every step claimed leaves at once, so the level never
// waits for one that starts after its work is gone.
void help(const std::shared_ptr<LevelRun>& level) {
  // The steps ended within the grain: too quick to be worth moving.
  if (level->steps_are_quick()) return;
  // Arrived before anything could be told: look again shortly (a quick
  // level will have ended a step by then, a slow one not).
  if (level->too_early()) {
    asio::post(level->workers, [level] { help(level); });
    return;
  }
  struct Hold {
    common::async::TaskGroup& group;
    explicit Hold(common::async::TaskGroup& g) : group(g) { group.hold(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { group.release(); }
  };
  const Hold hold(level->group);
  if (level->next_inline.load() >= level->inline_steps.size()) return;
  // Two more each: the level reaches its width in a few hops.
  add_helper(level);
  add_helper(level);
  // The permit taken is kept from step to step while nobody queues for
  // one: a step is a plain call, so nothing waits while it is held.
  PlainPermit permit(level->node_semaphore);
  while (!level->group.stop_requested()) {
    if (!permit.held && !permit.try_take()) return;
    const std::size_t k = level->next_inline.fetch_add(1);
    if (k >= level->inline_steps.size()) return;
    level->run_inline(k);
    if (permit.permits.has_waiters()) permit.let_go();
  }
}

void add_helper(const std::shared_ptr<LevelRun>& level) {
  // Only with a step left over for it: the poster takes the next one itself.
  if (level->next_inline.load(std::memory_order_relaxed) + 1 >= level->inline_steps.size()) return;
  if (level->steps_are_quick()) return;
  if (level->helpers.fetch_add(1) >= level->max_helpers) return;
  asio::post(level->workers, [level] { help(level); });
}

asio::awaitable<void> run_waiting_step(std::shared_ptr<LevelRun> level, std::size_t i) {
  level->outcomes[i] = co_await execute_node(std::move(level->steps[i]));
}

asio::awaitable<void> run_dispatched_steps(std::shared_ptr<LevelRun> level, std::vector<std::size_t> which,
                                           const NodeDispatcher* dispatcher) {
  co_await execute_dispatched(level->steps, std::move(which), *dispatcher,
                              StepSlots{level->outcomes, level->outputs, level->durations});
}

// Stores the outputs and duration of an inline step in the run; the caller
// holds the results lock.
void store_one(RunShared& run, std::size_t node_index, ValueMap outputs, std::chrono::nanoseconds duration,
               std::vector<const ValueMap*>& completed) {
  completed[node_index] = run.results->store(node_index, std::move(outputs), duration);
}

// Publishes the outputs and duration of an inline step to the run.
asio::awaitable<void> publish_one(RunShared& run, std::size_t node_index, ValueMap outputs,
                                  std::chrono::nanoseconds duration, std::vector<const ValueMap*>& completed) {
  auto results_guard = run.results->mutex.try_lock();
  if (!results_guard) results_guard = co_await run.results->mutex.lock();
  if (!results_guard) co_return;  // cancelled: the run gave up on the level
  store_one(run, node_index, std::move(outputs), duration, completed);
}

// A level of one step that runs inline, as a plain call; the caller holds a
// node permit. Gives the step's error if it failed or threw. On success the
// outputs are published when the results lock is free at once (`published`),
// else left in `outputs` and `duration` for the caller to publish. A plain
// function: in the level's coroutine frame the step's outcome would be
// zeroed there on every node.
std::optional<RuntimeExecutionError> run_inline_alone(RunShared& run, NodeStep& step,
                                                      std::vector<const ValueMap*>& completed, ValueMap& outputs,
                                                      std::chrono::nanoseconds& duration, bool& published) {
  try {
    auto result = execute_node_now(step, nullptr, outputs, duration);
    if (!result) return std::move(result.error());
    // The results may have a reader outside (the in-flight registry hands
    // them out): stored only when their lock is free at once.
    if (run.results->mutex.try_lock_plain()) {
      store_one(run, step.node_index, std::move(outputs), duration, completed);
      run.results->mutex.unlock_plain();
      published = true;
    }
    return std::nullopt;
  } catch (...) {
    return RuntimeExecutionError::internal("node step ended without a result");  // as a coroutine step that threw
  }
}

// What a failed step of a level makes of the run: its cancellation, when
// the run was cancelled meanwhile, else the step's error.
RuntimeExecutionError level_failure(const RunShared& run, const std::atomic<std::uint8_t>& marker,
                                    RuntimeExecutionError error) {
  if (run.cancel.is_cancelled()) return run_cancelled(marker);
  return error;
}

// Runs a level's steps together and leaves their outcomes in `outcomes`, in
// step order. A level of one inline step never comes here (execute_levels
// calls run_inline_alone).
// Steps that run inline are spread over the pool (the level's coroutine
// takes its share); each step that waits runs as a coroutine on a strand of
// its own. Inline and dispatched outputs and durations are published to the
// run in one go, under one lock, once every step has ended. `steps` and `outcomes` belong to the caller,
// which keeps them from level to level: a level of one step then allocates
// neither.
asio::awaitable<void> run_together(RuntimeServices& services, RunShared& run, std::vector<NodeStep>& steps,
                                   std::vector<const ValueMap*>& completed,
                                   std::vector<std::optional<StepResult>>& outcomes) {
  outcomes.clear();
  if (steps.size() == 1) outcomes.resize(1);
  if (steps.size() == 1 && !runs_inline(services, steps[0])) {
    const std::size_t node_index = steps[0].node_index;
    outcomes[0] = co_await execute_node(std::move(steps[0]));
    if (*outcomes[0]) {
      auto guard = run.results->mutex.try_lock();
      if (!guard) guard = co_await run.results->mutex.lock();
      if (guard) note_completed(run, node_index, completed);
    }
    co_return;
  }
  // Once steps are under way, no wait below may end this coroutine by
  // throwing on a cancellation: the level must outlast its steps, so that
  // nothing of them is recorded after the run has given up on it.
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  const std::size_t level_index = steps.front().level_index;
  auto level = std::make_shared<LevelRun>(std::move(steps), services.node_semaphore, run.pool, run.level_workers);
  // Steps whose nodes hand their executions elsewhere go over in one batch
  // per dispatcher; a level rarely has more than one.
  std::vector<std::pair<const NodeDispatcher*, std::vector<std::size_t>>> batches;
  for (std::size_t i = 0; i < level->steps.size(); ++i) {
    if (runs_inline(services, level->steps[i])) {
      level->inline_steps.push_back(i);
    } else if (dispatches(services, level->steps[i])) {
      const NodeDispatcher* d = level->run_node(i).dispatcher();
      auto it = std::find_if(batches.begin(), batches.end(), [d](const auto& b) { return b.first == d; });
      if (it == batches.end()) it = batches.insert(batches.end(), {d, {}});
      it->second.push_back(i);
      level->dispatched_steps.push_back(i);
    } else {
      level->group.spawn(run_waiting_step(level, i));
    }
  }
  for (auto& [dispatcher, which] : batches) level->group.spawn(run_dispatched_steps(level, std::move(which), dispatcher));
  const std::size_t width = level->inline_steps.size();
  if (width > 1) {
    level->max_helpers = std::min({width, hardware_threads(), services.config.max_concurrent_nodes}) - 1;
    // A step that is worth a thread before it runs (a digest of a large
    // text, a sort of a long list) spreads the level at once, rather than
    // after its first step has taken the grain on this thread alone.
    for (const std::size_t i : level->inline_steps) {
      if (heavy_step(level->steps[i])) {
        level->slow.store(true, std::memory_order_relaxed);
        break;
      }
    }
    // A level whose steps all ended within the grain last time stays on
    // this thread until one proves slow (the loop below then spreads what
    // is left): the helper posted to find that out wakes a thread for
    // nothing, and that wake-up cost more than a level of quick steps. The
    // price, when such a level turns slow: its other steps wait for the
    // first one to end instead of a grain, once, as the hint is then
    // cleared for the next run.
    if (level->slow.load(std::memory_order_relaxed) || !run.workflow->level_was_quick(level_index)) {
      add_helper(level);
    }
  }

  // The level's own share. Only nodes that run hold permits: a permit is
  // taken for running steps, not per worker, and kept from one step to the
  // next while nobody queues for one (as a chain keeps its own), so a level
  // of quick steps touches the runtime-wide count about once. Nothing waits
  // while it is held: a step here is a plain call.
  PlainPermit permit(services.node_semaphore);
  while (level->inline_left() && !level->group.stop_requested()) {
    if (!permit.held && !permit.try_take()) {
      auto waited = co_await services.node_semaphore.acquire();
      if (!waited) break;  // cancelled (the run gave up on the level) or closed
      waited->forget();    // handed back by let_go, as a taken one
      permit.held = true;
    }
    const std::size_t k = level->next_inline.fetch_add(1);
    if (k >= width) break;
    level->run_inline(k);
    // The first helper came and went while the steps were quick, or none
    // was posted for a level remembered as quick; a step that proved slow
    // is worth spreading what is left of the level.
    if (level->slow.load(std::memory_order_relaxed) && level->helpers.load(std::memory_order_relaxed) <= 1) {
      add_helper(level);
    }
    if (services.node_semaphore.has_waiters()) permit.let_go();
  }
  permit.let_go();
  // A helper that takes its hold after the wait below has ended is not
  // waited for, and the level then hands its slots away: after a
  // cancellation cut this loop short, such a helper would run a step into
  // them. Claiming every step left first makes a late helper find none,
  // while one that claimed a step before holds the group and is waited for.
  level->next_inline.exchange(width);
  (void)co_await level->group.wait();
  // A level cut short says nothing of its steps' speed.
  if (width > 1 && !level->group.stop_requested() && !run.cancel.is_cancelled()) {
    run.workflow->note_level_quick(level_index, level->steps_are_quick());
  }

  // One lock for the level's outputs and durations. Steps that waited
  // published their own.
  bool any = false;
  for (const auto& o : level->outcomes) any = any || (o && *o);
  if (any) {
    auto results_guard = run.results->mutex.try_lock();
    if (!results_guard) results_guard = co_await run.results->mutex.lock();
    if (!results_guard) {  // cancelled: the run gave up on the level
      co_await asio::this_coro::throw_if_cancelled(throws);
      outcomes = std::move(level->outcomes);
      co_return;
    }
    for (std::size_t i = 0; i < level->steps.size(); ++i) {
      const std::size_t node_index = level->steps[i].node_index;
      if (level->outputs[i]) {
        store_one(run, node_index, std::move(*level->outputs[i]), level->durations[i], completed);
      } else if (level->outcomes[i] && *level->outcomes[i]) {
        note_completed(run, node_index, completed);
      }
    }
  }
  co_await asio::this_coro::throw_if_cancelled(throws);
  outcomes = std::move(level->outcomes);
}

// The inputs of node `index`: its configuration, then each incoming
// connection's source output (later connections win), or, for a node
// without incoming connections, the workflow inputs over its configuration.
// `completed[i]` holds node i's outputs, or null when it has none.
ValueMap gather_inputs(const Workflow& workflow, std::size_t index, const std::vector<const ValueMap*>& completed,
                       const ValueMap& workflow_inputs) {
  const WorkflowNode& node = workflow.node(index);
  const auto incoming = workflow.incoming(index);
  // Where the inputs are a map that exists already, they share it (a map
  // built entry by entry is two allocations at least): a node without
  // configuration takes the workflow inputs as they are, or the outputs of
  // its one source when that connection carries their only entry under its
  // own name.
  if (node.config.empty()) {
    if (incoming.empty()) return workflow_inputs;
    if (incoming.size() == 1) {
      const auto& c = incoming.front();
      const ValueMap* outputs = c.source < workflow.node_count() ? completed[c.source] : nullptr;
      if (outputs == nullptr) return ValueMap();
      if (outputs->size() == 1 && outputs->begin()->first.view() == c.source_output.view() &&
          c.source_output.view() == c.target_input.view()) {
        return *outputs;
      }
    }
  }
  ValueMap inputs = node.config;
  if (incoming.empty()) {
    for (const auto& [key, value] : workflow_inputs) inputs.insert(key, value);
    return inputs;
  }
  for (const auto& c : incoming) {
    if (c.source >= workflow.node_count()) continue;
    const ValueMap* outputs = completed[c.source];
    if (outputs == nullptr) continue;
    const std::string_view name = c.source_output.view();
    const auto* entry = std::lower_bound(outputs->begin(), outputs->end(), name,
                                         [](const ValueMap::Entry& e, std::string_view k) { return e.first.view() < k; });
    if (entry == outputs->end() || entry->first.view() != name) continue;
    // The key is taken from the run's own outputs when the names agree: the
    // workflow's key is shared by every run on every thread, and each copy
    // of it would touch its count.
    inputs.insert(c.target_input.view() == name ? entry->first : c.target_input, entry->second);
  }
  return inputs;
}

}  // namespace

asio::awaitable<Result<void, RuntimeExecutionError>> execute_levels(std::shared_ptr<RuntimeServices> services,
                                                                    std::shared_ptr<RunShared> run) {
  using namespace asio::experimental::awaitable_operators;
  const RuntimeConfig& config = services->config;
  const Workflow& workflow = *run->workflow;
  // The run's own marker is the one its in-flight entry shares; the registry
  // is asked only for a run made without one.
  auto marker = run->cancel_cause ? run->cancel_cause : services->in_flight->cancel_cause(run->run_id);
  if (!marker) marker = std::make_shared<std::atomic<std::uint8_t>>(RunHandles::kCauseUnset);

  // Where each completed node's outputs sit in the run's results, by node
  // index: read without the lock by this coroutine, the only one that adds
  // results between levels (slots never move, and nothing empties them
  // during the run).
  std::vector<const ValueMap*> completed(workflow.node_count(), nullptr);
  // Taken as a plain count when it is free at once (no guard object and no
  // share of the lock's state to take and give back on every run).
  if (run->results->mutex.try_lock_plain()) {
    note_all_completed(*run, completed);
    run->results->mutex.unlock_plain();
  } else {
    auto guard = co_await run->results->mutex.lock();
    note_all_completed(*run, completed);
  }

  const auto& levels = workflow.levels();
  // Kept from level to level (run_together).
  std::vector<NodeStep> steps;
  std::vector<std::optional<StepResult>> outcomes;
  // A node permit kept while level after level is one plain call, so that
  // a chain takes the runtime-wide semaphore once instead of per node.
  // Released before anything else waits or takes permits. A plain count:
  // the semaphore lives in `services`, which this frame holds.
  PlainPermit held(services->node_semaphore);
  for (std::size_t level = 0; level < levels.size(); ++level) {
    if (run->cancel.is_cancelled()) co_return Err(run_cancelled(*marker));
    // Pause gate: take the ticket before reading the flag so a resume in
    // between is not lost.
    if (run->paused->load()) held.let_go();
    while (run->paused->load()) {
      run->paused_at_level->store(level);
      co_await (run->resume_notifier->notified() || run->cancel.cancelled());
      run->paused_at_level->store(RunHandles::kNotPaused);
      if (run->cancel.is_cancelled()) co_return Err(run_cancelled(*marker));
    }
    const auto& indexes = levels[level];
    if (config.debug) {
      run->span.debug(kRuntimeTarget, "executing level",
                 {{"run_id", run->run_id}, {"level", std::to_string(level)}, {"node_count", std::to_string(indexes.size())}});
    }

    steps.clear();
    steps.reserve(indexes.size());
    // Read through `completed` without the results lock: only this
    // coroutine adds results between levels, and it never changes an entry
    // a later level reads.
    for (const std::size_t n : indexes) {
      if (n >= workflow.node_count()) {
        co_return Err(RuntimeExecutionError::internal("node index " + std::to_string(n) + " not found in workflow graph"));
      }
      const WorkflowNode& node = workflow.node(n);
      if (completed[n] != nullptr) {
        if (config.debug) {
          run->span.debug(kRuntimeTarget, "skipping already-completed node (resume)",
                          {{"run_id", run->run_id}, {"node_id", node.id}, {"level", std::to_string(level)}});
        }
        continue;
      }
      ValueMap inputs = gather_inputs(workflow, n, completed, *run->inputs);
      const bool no_incoming = workflow.incoming(n).empty();
      if (!no_incoming && config.conditional_execution == ConditionalExecution::SkipBranches) {
        bool missing = false;
        for (const auto& p : node.instance->input_params()) {
          if (p.required && !inputs.contains(p.name.view())) {
            missing = true;
            break;
          }
        }
        if (missing) {
          if (config.debug) {
            run->span.debug(kRuntimeTarget, "skipping node: missing required inputs", {{"run_id", run->run_id}, {"node_id", node.id}});
          }
          continue;
        }
      }
      // A step that waits or is handed over may be cancelled alone (its time
      // limit): a token of its own. A plain call is only ever stopped with
      // the run, so it reads the run's token.
      const bool own_token = node.instance->suspends();
      steps.push_back(NodeStep{services.get(), run.get(), n, level, std::move(inputs),
                               config.node_timeout_for(node.id), no_incoming,
                               config.idempotency_exempt_types.contains(node.instance->type_name()),
                               own_token ? std::optional(run->cancel.child()) : std::nullopt});
    }

    if (steps.size() == 1 && runs_inline(*services, steps[0])) {
      // The common case of a chain: one plain call under the permit kept
      // from the level before, its outputs stored without a coroutine.
      if (!held.held && !held.try_take()) {
        // Taken by others (or closed, which the wait reports at once).
        auto permit = co_await services->node_semaphore.acquire();
        if (permit) {
          permit->forget();  // handed back by let_go, as a taken one
          held.held = true;
        }
      }
      if (!held.held) {
        co_return Err(level_failure(*run, *marker, RuntimeExecutionError::internal("semaphore closed unexpectedly")));
      }
      ValueMap outputs;
      std::chrono::nanoseconds duration{};
      bool published = false;
      if (auto error = run_inline_alone(*run, steps[0], completed, outputs, duration, published)) {
        co_return Err(level_failure(*run, *marker, std::move(*error)));
      }
      if (!published) {
        // A reader holds a lock: publish by waiting, without the permit.
        held.let_go();
        co_await publish_one(*run, steps[0].node_index, std::move(outputs), duration, completed);
      }
    } else if (!steps.empty()) {
      held.let_go();
      co_await run_together(*services, *run, steps, completed, outcomes);
      for (auto& o : outcomes) {
        if (!o) co_return Err(level_failure(*run, *marker, RuntimeExecutionError::internal("node step ended without a result")));
        if (!*o) co_return Err(level_failure(*run, *marker, std::move(o->error())));
      }
    }
    if (config.checkpoint_policy == CheckpointPolicy::PerLevel && services->stores.checkpoint) {
      held.let_go();
      SharedCheckpoint checkpoint;
      {
        auto guard = co_await run->results->mutex.lock();
        checkpoint = take_run_checkpoint(*run, levels[level], level + 1, services->clock, completed);
      }
      co_await save_checkpoint_best_effort(services->stores.checkpoint, std::move(checkpoint));
    }
  }
  if (run->cancel.is_cancelled()) co_return Err(run_cancelled(*marker));
  co_return Result<void, RuntimeExecutionError>();
}

}  // namespace quorvel::core
