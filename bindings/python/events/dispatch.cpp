// PyEventHandler and the process-wide dispatch queue and thread.
//
// Bus threads never wait for the interpreter lock: a Python subscription
// only queues (event, callable) here, and one thread makes every Python
// handler call, one at a time. The queue is bounded and sheds the newest
// item when full, so a stuck handler costs events, never a blocked bus.
// Its storage grows with use instead of being reserved up front: the
// largest capacity would otherwise pin hundreds of megabytes for a queue
// that is usually nearly empty.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/interpreter_exit.hpp"
#include "common/log.hpp"
#include "events/events.hpp"

namespace quorvel::python {

namespace {

constexpr std::string_view kLogTarget = "_quorvel::event_bus";
constexpr std::string_view kThreadName = "quorvel-eventbus-dispatch";
constexpr std::size_t kDefaultCapacity = 1024;
constexpr std::size_t kMaxCapacity = std::size_t{1} << 20;

struct DispatchItem {
  core::DomainEvent event;
  std::shared_ptr<const frame::SharedRef> callable;
};

// Many producers, one consumer. Never destroyed: the dispatch thread is
// detached and may still be waiting on it while the process exits.
class DispatchQueue {
 public:
  explicit DispatchQueue(std::size_t capacity) : capacity_(capacity) {}

  std::size_t capacity() const noexcept { return capacity_; }

  // False, leaving `item` untouched, when the queue is full.
  bool try_push(DispatchItem& item) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      if (items_.size() >= capacity_) return false;
      items_.push_back(std::move(item));
      queued_.store(items_.size(), std::memory_order_relaxed);
      wake = consumer_waiting_;
    }
    if (wake) cv_.notify_one();
    return true;
  }

  DispatchItem pop() {
    std::unique_lock lock(mu_);
    consumer_waiting_ = true;
    cv_.wait(lock, [&] { return !items_.empty(); });
    consumer_waiting_ = false;
    DispatchItem item = std::move(items_.front());
    items_.pop_front();
    queued_.store(items_.size(), std::memory_order_relaxed);
    return item;
  }

  std::size_t queued() const noexcept { return queued_.load(std::memory_order_relaxed); }

 private:
  const std::size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<DispatchItem> items_;
  std::atomic<std::size_t> queued_{0};
  bool consumer_waiting_ = false;
};

// Set once, by the first handler call of the process.
std::once_flag g_init;
std::atomic<DispatchQueue*> g_queue{nullptr};  // null: not yet made, or disabled
std::atomic<int> g_state{0};                   // 0 idle, 1 running, 2 disabled
std::atomic<std::uint64_t> g_shed{0};

// One Python call for one item. Runs with the lock held; releases the
// item's event and callable before returning, so the last reference to a
// callable is dropped with the lock held.
void call_handler(DispatchItem& item) {
  frame::maybe_drain_pending_releases();
  {
    frame::Ref dict = frame::Ref::steal(event_to_handler_dict(item.event));
    frame::Ref result;
    if (dict) result = frame::Ref::steal(PyObject_CallOneArg(item.callable->get(), dict.get()));
    if (!result) {
      // A returned awaitable is dropped unawaited, like any other result.
      common::log::warn(kLogTarget, "Python event handler error: " + frame::take_error_text(true));
    }
  }
  item = DispatchItem{};
}

void run_dispatch_loop(DispatchQueue* queue) {
  PyThreadState* state = nullptr;  // this thread's, kept between calls
  for (;;) {
    DispatchItem item = queue->pop();
    // At interpreter exit the item is dropped unrun; its callable goes to
    // the pending-release pool.
    if (!enter_python_callback()) continue;
    if (state == nullptr) {
      PyGILState_Ensure();
    } else {
      PyEval_RestoreThread(state);
    }
    try {
      call_handler(item);
    } catch (...) {
      // Out of memory while logging: the item is lost, the loop goes on.
      item = DispatchItem{};
    }
    state = PyEval_SaveThread();
    leave_python_callback();
  }
}

void init_dispatch() {
  const DispatchCapacity chosen = dispatch_capacity(std::getenv("QUORVEL_EVENTBUS_CHANNEL_CAPACITY"));
  if (chosen.clamped_from) {
    common::log::warn(kLogTarget,
                      "QUORVEL_EVENTBUS_CHANNEL_CAPACITY exceeds the maximum; clamping to preserve the "
                      "bounded-memory guarantee (#1612)",
                      {{"requested", std::to_string(*chosen.clamped_from)},
                       {"clamped_to", std::to_string(kMaxCapacity)}});
  }
  auto* queue = new DispatchQueue(chosen.capacity);  // never freed; see DispatchQueue
  try {
    std::thread([queue] {
      set_current_thread_name(kThreadName);
      run_dispatch_loop(queue);
    }).detach();
  } catch (const std::system_error& e) {
    delete queue;
    common::log::error(kLogTarget, std::string("quorvel-eventbus-dispatch thread failed to spawn (") + e.what() +
                                       "); event-bus Python callbacks are disabled for this process");
    g_state.store(2, std::memory_order_release);
    return;
  }
  g_queue.store(queue, std::memory_order_release);
  g_state.store(1, std::memory_order_release);
}

void shed_one(std::size_t capacity) {
  const std::uint64_t total = g_shed.fetch_add(1, std::memory_order_relaxed) + 1;
  if (total == 1 || total % 1000 == 0) {
    common::log::warn(kLogTarget, "quorvel-eventbus dispatch queue full; shedding event (slow or stuck subscriber)",
                      {{"dropped_total", std::to_string(total)},
                       {"channel_capacity", std::to_string(capacity)},
                       {"shed_policy", "drop-newest"}});
  }
}

}  // namespace

DispatchCapacity dispatch_capacity(const char* value) noexcept {
  if (value == nullptr) return {kDefaultCapacity, std::nullopt};
  std::string_view text(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return {kDefaultCapacity, std::nullopt};
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return {kDefaultCapacity, std::nullopt};
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return {kDefaultCapacity, std::nullopt};  // overflows 64 bits
    n = n * 10 + digit;
  }
  if (n == 0) return {kDefaultCapacity, std::nullopt};
  if (n <= kMaxCapacity) return {static_cast<std::size_t>(n), std::nullopt};
  return {kMaxCapacity, n};
}

PyEventHandler::PyEventHandler(PyObject* callable)
    : callable_(std::make_shared<const frame::SharedRef>(callable)) {}

bool PyEventHandler::offer(const core::DomainEvent& event) {
  try {
    std::call_once(g_init, init_dispatch);
    DispatchQueue* queue = g_queue.load(std::memory_order_acquire);
    if (queue == nullptr) return false;  // the dispatch thread never started
    DispatchItem item{event, callable_};
    if (queue->try_push(item)) return true;
    shed_one(queue->capacity());
    // The shed item is released here; the callable is still held by this
    // handler, so no Python reference goes with it.
    return false;
  } catch (...) {
    // Out of memory copying the event: shed, as for a full queue.
    g_shed.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
}

DispatchStats dispatch_stats() noexcept {
  DispatchStats out;
  switch (g_state.load(std::memory_order_acquire)) {
    case 1: out.state = "running"; break;
    case 2: out.state = "disabled"; break;
    default: out.state = "idle"; break;
  }
  if (DispatchQueue* queue = g_queue.load(std::memory_order_acquire)) {
    out.capacity = queue->capacity();
    out.queued = queue->queued();
  }
  out.shed = g_shed.load(std::memory_order_relaxed);
  return out;
}

}  // namespace quorvel::python
