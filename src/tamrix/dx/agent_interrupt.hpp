// AgentInterrupt: a flag any thread may raise to stop an agent, with
// callbacks that run once per raise, other interrupts raised along with it,
// and an optional checkpoint that writes a fixed set of entries into an
// agent memory when it fires.
//
//   AgentInterrupt stop;
//   stop.on_interrupt([] { log("stopping"); });
//   stop.checkpoint_on_interrupt(memory, {{"state", core::Value("active")}});
//   stop.request_interrupt();   // "stopping", then "_checkpoint.state" written
//
// Copies share one state. A raise sets the flag; the first raise since the
// last clear() also runs the callbacks in registration order, then raises
// the chained interrupts in chain order (a cycle ends at an interrupt
// already fired). Both run on the raising thread with no lock held, each on
// the list as it stood when its turn came, so a callback may register on
// or chain onto its own interrupt; what it adds runs from the next raise.
// clear() lowers both flags and keeps callbacks, checkpoints and chains.
//
// A checkpoint writes on a thread of its own, driving a single-thread
// runtime of its own, while the raise waits: the raise returns only after
// every write has ended. With an interceptor, one memory_write effect to
// "checkpoint" is put to it first; a denial or its error writes nothing
// and logs WARN "interrupt checkpoint memory-write blocked by governance;
// no keys persisted (fail-closed)" (error). Each entry is stored under
// "_checkpoint." + key; a failed store logs WARN "checkpoint memory-write
// failed to persist" (key, error) and the rest go on. Nothing of this
// reaches the raiser as an error; a writer thread that cannot start logs
// ERROR "interrupt checkpoint could not start; no keys persisted" (error)
// and the raise goes on. A checkpoint registered after the
// interrupt fired is written at once, on the calling thread's behalf.
//
// Errors: a lock left poisoned (a holder unwound by an exception) is an
// internal fault: std::logic_error "AgentInterrupt callbacks lock
// poisoned" / "AgentInterrupt chained lock poisoned" when registering or
// chaining; a raise skips that list.
//
// Thread-safe: any thread may raise, clear, chain or register at once; of
// two concurrent first raises exactly one runs the callbacks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/value/value.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/memory/agent_memory.hpp"

namespace quorvel::tamrix::dx {

inline constexpr std::string_view kInterruptTarget = "tamrix_agents::dx::interrupt";
inline constexpr std::string_view kCheckpointPrefix = "_checkpoint.";

using CheckpointEntries = std::vector<std::pair<std::string, core::Value>>;

class AgentInterrupt {
 public:
  AgentInterrupt();
  // The governed form: checkpoints pass `interceptor` first.
  explicit AgentInterrupt(executor::InterceptorHandle interceptor);

  bool is_interrupted() const noexcept;
  void request_interrupt() const;
  void clear() const noexcept;
  // Raising this interrupt raises `other` too (its own state, shared).
  void chain(const AgentInterrupt& other) const;
  void on_interrupt(std::function<void()> callback) const;
  void checkpoint_on_interrupt(std::shared_ptr<AgentMemory> memory, CheckpointEntries entries) const;
  // Raises from a detached thread after `delay` (a signal cutting the sleep
  // short does not shorten it); returns at once and cannot be called off.
  void request_graceful_shutdown(std::chrono::nanoseconds delay) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::tamrix::dx
