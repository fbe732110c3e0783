#include "tamrix/orchestration/task_local.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <utility>

namespace quorvel::tamrix::orchestration {

namespace {

using Executor = boost::asio::any_io_executor;
using FrameBase = boost::asio::detail::awaitable_frame_base<Executor>;
using Thread = boost::asio::detail::awaitable_thread<Executor>;

// Reads the frame's attached thread through a member pointer named in a
// derived class, the one way to reach a protected member of another object.
struct FramePeek : FrameBase {
  static const void* task_of(FrameBase* frame) {
    Thread* const thread = frame->*(&FramePeek::attached_thread_);
    return thread == nullptr ? nullptr : static_cast<const void*>(thread->entry_point());
  }
};

}  // namespace

boost::asio::awaitable<const void*> current_task() {
  const void* task = nullptr;
  // Asio hands a callable of this shape the current frame right after the
  // coroutine suspends; returning no thread leaves the stack attached, so
  // the coroutine is resumed at once on the same thread.
  co_await [&task](FrameBase* frame) -> Thread* {
    task = FramePeek::task_of(frame);
    return nullptr;
  };
  co_return task;
}

TaskCounter::Scope::~Scope() {
  if (counter_ == nullptr || task_ == nullptr) return;
  std::lock_guard lock(counter_->mu_);
  if (had_previous_) {
    counter_->values_[task_] = previous_;
  } else {
    counter_->values_.erase(task_);
  }
}

boost::asio::awaitable<std::uint32_t> TaskCounter::get() {
  const void* task = co_await current_task();
  std::lock_guard lock(mu_);
  const auto it = values_.find(task);
  co_return it == values_.end() ? 0 : it->second;
}

boost::asio::awaitable<TaskCounter::Scope> TaskCounter::enter(std::uint32_t value) {
  const void* task = co_await current_task();
  if (task == nullptr) co_return Scope(this, nullptr, 0, false);
  std::lock_guard lock(mu_);
  auto [it, fresh] = values_.try_emplace(task, value);
  const std::uint32_t previous = fresh ? 0 : std::exchange(it->second, value);
  co_return Scope(this, task, previous, !fresh);
}

}  // namespace quorvel::tamrix::orchestration
