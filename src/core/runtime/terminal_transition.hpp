// The terminal transition: records how a run ended in every configured
// store (dead-letter queue, execution record, history, checkpoint purge),
// best-effort and in that order, then sets the run's terminal flag.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/run_state.hpp"
#include "core/runtime/runtime_error.hpp"
#include "core/store_api/records.hpp"

namespace quorvel::core {

enum class TerminalOutcome : std::uint8_t { Completed, Failed, TimedOut, CancelledByRequest, CancelledByDrain };

// "completed", "failed", "timed_out", "cancelled_by_request", "cancelled_by_drain".
std::string_view to_string(TerminalOutcome outcome) noexcept;
// The outcome of a run that returned `error` (none: completed).
TerminalOutcome classify_outcome(const RuntimeExecutionError* error) noexcept;

struct TerminalInputs {
  std::string started_at;
  StringMap run_metadata;
  std::shared_ptr<std::atomic<bool>> terminal_flag;
  std::uint64_t elapsed_us = 0;
  TerminalOutcome outcome = TerminalOutcome::Completed;
  const RuntimeExecutionError* error = nullptr;  // absent exactly for Completed
};

// Never fails; store failures are logged (and counted where they leave a run
// off the retry surface or leave a killed run's checkpoints behind).
// True when the transition writes to a store and has to be awaited;
// otherwise record_terminal_transition_now() does all of it.
bool terminal_transition_awaits(const RuntimeServices& services, const TerminalInputs& in) noexcept;

// The transition of a run with no store to write to: its log line, then
// the terminal flag.
void record_terminal_transition_now(const RunShared& run, const TerminalInputs& in);

boost::asio::awaitable<void> record_terminal_transition(std::shared_ptr<RuntimeServices> services,
                                                        std::shared_ptr<RunShared> run, TerminalInputs in);

}  // namespace quorvel::core
