/*
 * Every raise, direct, chained or delayed, goes through State::raise, which lets the first caller
 * since a clear go on to the callbacks and then the chained states. AgentInterrupt is a handle on
 * a shared State, which is why its const methods can still change it. A checkpoint is an ordinary
 * callback that blocks in run_checkpoint while the write_checkpoint coroutine runs on another
 * thread.
 */
#include "tamrix/dx/agent_interrupt.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/log.hpp"
#include "tamrix/memory/poisonable_mutex.hpp"

namespace quorvel::tamrix::dx {

namespace {

constexpr std::string_view kCallbacksPoisoned = "AgentInterrupt callbacks lock poisoned";
constexpr std::string_view kChainedPoisoned = "AgentInterrupt chained lock poisoned";

// The arguments are taken by value, so the coroutine can move each value into the store while the
// callback keeps its own entries for a later raise.
boost::asio::awaitable<void> write_checkpoint(CheckpointEntries entries, std::shared_ptr<AgentMemory> memory,
                                              executor::InterceptorHandle interceptor) {
  if (interceptor) {
    const executor::OutboundEffect effect{executor::OutboundEffectKind::MemoryWrite, "checkpoint"};
    if (auto allowed = co_await executor::adjudicate_async(interceptor, effect); !allowed) {
      common::log::warn(kInterruptTarget,
                        "interrupt checkpoint memory-write blocked by governance; no keys persisted (fail-closed)",
                        {{"error", allowed.error().to_string()}});
      co_return;
    }
  }
  for (auto& [key, value] : entries) {
    // Not moved into store, because the warning below still needs it.
    std::string stored = std::string(kCheckpointPrefix) + key;
    auto done = co_await memory->store(stored, std::move(value));
    if (!done) {
      common::log::warn(kInterruptTarget, "checkpoint memory-write failed to persist",
                        {{"key", stored}, {"error", done.error().to_string()}});
    }
  }
}

// Writes on a thread and runtime of its own and returns once every write has
// ended, so the raiser's own runtime (if any) is never borrowed or blocked
// from inside.
void run_checkpoint(const CheckpointEntries& entries, const std::shared_ptr<AgentMemory>& memory,
                    const executor::InterceptorHandle& interceptor) {
  // Set on the writer thread and read after the join, so it needs no lock.
  std::exception_ptr failure;
  std::thread writer;
  try {
    writer = std::thread([&] {
      // An exception leaving a thread's function would end the process, so it is caught and
      // carried out in failure.
      try {
        boost::asio::io_context io(1);
        // The completion handler receives whatever the coroutine throws. Once the coroutine has
        // finished and no work is left, run returns.
        boost::asio::co_spawn(io, write_checkpoint(entries, memory, interceptor),
                              [&failure](std::exception_ptr e) { failure = std::move(e); });
        io.run();
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error& e) {
    // Out of threads: the firing must still reach its other actions and
    // chained interrupts, so the lost snapshot is told, not raised.
    common::log::error(kInterruptTarget, "interrupt checkpoint could not start; no keys persisted",
                       {{"error", e.what()}});
    return;
  }
  // The writer uses this function's locals by reference, so it must end before they go out of
  // scope.
  writer.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

struct AgentInterrupt::State {
  std::atomic<bool> interrupted{false};
  mutable PoisonableMutex callbacks_mu;
  // Held by shared pointer, so the copy made in raise copies pointers and not the captured
  // checkpoint entries.
  std::vector<std::shared_ptr<const std::function<void()>>> callbacks;
  // Each list has its own lock, and no method holds both at once.
  mutable PoisonableMutex chained_mu;
  // Owning pointers: a chained state stays alive after its own handles are gone.
  std::vector<std::shared_ptr<State>> chained;
  std::atomic<bool> fired{false};
  executor::InterceptorHandle interceptor;

  void raise() {
    // Set ahead of the fired test, so the flag is already up when the callbacks run.
    interrupted.store(true);
    // The exchange returns the old value, so of several racing callers just one sees false and
    // goes on.
    if (fired.exchange(true, std::memory_order_seq_cst)) return;
    // Copies taken under the lock and called without it: a callback may
    // register on, or chain onto, this very interrupt.
    std::vector<std::shared_ptr<const std::function<void()>>> to_call;
    {
      PoisonableMutex::Held held(callbacks_mu);
      if (!held.poisoned()) to_call = callbacks;
    }
    for (const auto& callback : to_call) (*callback)();
    std::vector<std::shared_ptr<State>> to_raise;
    {
      PoisonableMutex::Held held(chained_mu);
      if (!held.poisoned()) to_raise = chained;
    }
    // With A chained to B and B to A, raising A raises B, whose raise of A stops at the fired
    // test.
    for (const auto& other : to_raise) other->raise();
  }
};

AgentInterrupt::AgentInterrupt() : state_(std::make_shared<State>()) {}

AgentInterrupt::AgentInterrupt(executor::InterceptorHandle interceptor) : AgentInterrupt() {
  state_->interceptor = std::move(interceptor);
}

bool AgentInterrupt::is_interrupted() const noexcept { return state_->interrupted.load(); }

void AgentInterrupt::request_interrupt() const { state_->raise(); }

void AgentInterrupt::clear() const noexcept {
  state_->interrupted.store(false);
  state_->fired.store(false);
}

void AgentInterrupt::chain(const AgentInterrupt& other) const {
  PoisonableMutex::Held held(state_->chained_mu);
  if (held.poisoned()) throw std::logic_error(std::string(kChainedPoisoned));
  state_->chained.push_back(other.state_);
}

void AgentInterrupt::on_interrupt(std::function<void()> callback) const {
  // Allocated before the lock is taken, so a failure here cannot poison it.
  auto shared = std::make_shared<const std::function<void()>>(std::move(callback));
  PoisonableMutex::Held held(state_->callbacks_mu);
  if (held.poisoned()) throw std::logic_error(std::string(kCallbacksPoisoned));
  state_->callbacks.push_back(std::move(shared));
}

void AgentInterrupt::checkpoint_on_interrupt(std::shared_ptr<AgentMemory> memory, CheckpointEntries entries) const {
  // The interceptor is copied in now, so the callback does not point back to the state that stores
  // it.
  auto checkpoint = [entries = std::move(entries), memory = std::move(memory), interceptor = state_->interceptor] {
    run_checkpoint(entries, memory, interceptor);
  };
  // Both flags up means the interrupt has fired and not been cleared. The entries are then written
  // here and not registered, so a raise after a later clear() does not write them again.
  if (state_->interrupted.load() && state_->fired.load()) {
    checkpoint();
    return;
  }
  on_interrupt(std::move(checkpoint));
}

void AgentInterrupt::request_graceful_shutdown(std::chrono::nanoseconds delay) const {
  // The thread owns a reference to the state, so the raise still works when every handle is gone
  // by then. A zero or negative delay raises without sleeping.
  std::thread([state = state_, delay] {
    // sleep_for resumes after a signal for the time left.
    std::this_thread::sleep_for(delay);
    state->raise();
  }).detach();
}

}  // namespace quorvel::tamrix::dx
