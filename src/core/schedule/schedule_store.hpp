// ScheduleStore: the optional persistent store behind a WorkflowScheduler,
// as far as the scheduler's administrative verbs use it.
//
// An error of kind NotFound (its message the schedule id) means the store
// has no such schedule; every other error carries a text fit to show.
//
// Implementations must allow concurrent calls from any number of tasks and
// threads. Every operation owns copies of its arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

#include "common/result.hpp"
#include "core/schedule/schedule_store_error.hpp"

namespace quorvel::core {

class ScheduleStore {
 public:
  virtual ~ScheduleStore() = default;

  // Persists the enabled flag of schedule `schedule_id`.
  virtual boost::asio::awaitable<Result<void, ScheduleStoreError>> set_enabled(std::string schedule_id,
                                                                                bool enabled) = 0;
};

}  // namespace quorvel::core
