/*
 * Runs agent coroutines as separate tasks and hands their results back in finishing order through
 * one bounded channel. spawn() gives each task its own strand and cancellation signal, run_task()
 * turns a return or an exception into a Finished record and sends it, and next() receives and
 * counts the records. abort(), which the destructor also calls, posts a cancellation to each
 * strand and forgets the tasks.
 */
#include "tamrix/orchestration/agent_task_set.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <exception>

namespace quorvel::tamrix::orchestration {

namespace asio = boost::asio;

// The strand a task runs on and its cancellation; `ended` is only touched
// on the strand, so an abort never signals a finished task.
struct AgentTaskSet::Task {
  explicit Task(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;
  bool ended = false;
};

namespace {

// Unwraps a caller's strand: strands stacked on top of it would still be serialised by it, and the
// tasks could not run in parallel.
asio::any_io_executor base_of(const asio::any_io_executor& ex) {
  if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return s->get_inner_executor();
  return ex;
}

std::string failure_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown failure";
  }
}

asio::awaitable<void> run_task(std::string name, asio::awaitable<AgentTaskSet::Outcome> op,
                               common::async::Sender<AgentTaskSet::Finished> sender) {
  AgentTaskSet::Finished done;
  done.name = std::move(name);
  try {
    done.outcome.emplace(co_await std::move(op));
  } catch (...) {
    done.failure = failure_text(std::current_exception());
  }
  // A collector that has gone away no longer wants it.
  (void)sender.try_send(std::move(done));
}

}  // namespace

AgentTaskSet::AgentTaskSet(asio::any_io_executor executor, std::size_t capacity) : executor_(base_of(executor)) {
  // One slot for each promised task lets run_task() send without waiting; a capacity of 0 still
  // gets a channel of one.
  auto channel = common::async::make_channel<Finished>(std::max<std::size_t>(capacity, 1));
  sender_.emplace(std::move(channel->first));
  receiver_.emplace(std::move(channel->second));
  tasks_.reserve(capacity);
}

AgentTaskSet::~AgentTaskSet() { abort(); }

void AgentTaskSet::spawn(std::string name, asio::awaitable<Outcome> op) {
  auto task = std::make_shared<Task>(asio::make_strand(executor_));
  tasks_.push_back(task);
  // The completion handler holds the shared task, so strand and signal outlive the coroutine even
  // after abort() has cleared tasks_.
  asio::co_spawn(task->strand, run_task(std::move(name), std::move(op), *sender_),
                 asio::bind_cancellation_slot(task->signal.slot(),
                                              asio::bind_executor(task->strand, [task](std::exception_ptr) {
                                                task->ended = true;
                                              })));
}

asio::awaitable<std::optional<AgentTaskSet::Finished>> AgentTaskSet::next() {
  if (collected_ >= tasks_.size()) co_return std::nullopt;
  auto done = co_await receiver_->recv();
  if (done) ++collected_;
  co_return done;
}

void AgentTaskSet::abort() {
  for (const auto& task : tasks_) {
    // Emitting on the task's own strand keeps the signal from racing with the coroutine, and the
    // captured pointer keeps the task alive past the clear() below.
    asio::post(task->strand, [task] {
      if (!task->ended) task->signal.emit(asio::cancellation_type::terminal);
    });
  }
  tasks_.clear();
  collected_ = 0;
}

}  // namespace quorvel::tamrix::orchestration
