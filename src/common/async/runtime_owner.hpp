// Who keeps an io_context alive, for objects that start tasks on it.
//
// A task parked on an io_context (a timer, a watch, a channel) holds that
// io_context's executor; whatever ends the task later (a shutdown signal
// sent from a destructor, a timer's cancel) posts through it. When the
// io_context is gone by then, that post reads freed memory. So an object
// that starts tasks on an executor it does not own keeps the executor's
// owner alive for as long as it lives:
//
//   // where the io_context is made (a runtime with threads of its own):
//   auto runtime = std::make_shared<Runtime>();
//   common::async::set_runtime_owner(runtime->io(), runtime);
//
//   // an object that spawns long-lived tasks on `executor`:
//   owner_ = common::async::runtime_owner(executor);  // null: none named
//   co_spawn(executor, task(...), detached);
//
// The owner is kept as a weak reference on the io_context (an asio service),
// so naming it makes no cycle; runtime_owner() gives a strong one while the
// owner lives. An io_context without a named owner (a test's local one)
// gives null: its maker must then outlive the objects, as before.
//
// The holder declares the share first among its members, so that it goes
// last: the destructor's signals and the tasks' own release still find the
// io_context.
//
// Thread safety: both functions may be called from any thread.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>

#include <memory>

namespace quorvel::common::async {

// Names `owner` as the one whose release destroys `ctx`; a later call
// replaces it.
void set_runtime_owner(boost::asio::execution_context& ctx, std::weak_ptr<const void> owner);

// A share of the owner of the io_context `executor` runs on; null when none
// is named or it is already going.
std::shared_ptr<const void> runtime_owner(const boost::asio::any_io_executor& executor);

}  // namespace quorvel::common::async
