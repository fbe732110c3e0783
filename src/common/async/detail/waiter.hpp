// Parked waits shared by every primitive in common/async.
//
// A primitive keeps its waiters in a WaitQueue guarded by its own std::mutex.
// A waiter is the erased completion handler of a suspended coroutine plus a
// tracked executor, so the owning io_context does not run out of work while
// somebody waits. Completing a waiter posts to the coroutine's executor: a
// continuation never runs inline, and never under the primitive's mutex,
// provided the caller completes waiters after unlocking (all ours do).
//
// Cancellation: a parked wait installs a CancelHook in the coroutine's
// cancellation slot. The hook holds only a weak reference and the waiter's
// key, so a hook that fires late (the waiter already woken, or the primitive
// gone) does nothing.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

namespace quorvel::common::async::detail {

// What a woken waiter learns; primitives that hand over a value use their own R.
enum class Wake : std::uint8_t {
  Ready,      // the awaited condition (may have) happened: re-check and go on
  Handoff,    // something was handed to this waiter alone (a notify_one)
  Cancelled,  // removed through the cancellation slot
};

inline bool cancel_requested(const boost::asio::cancellation_state& state) noexcept {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

// Wake-ups other threads are still posting into one execution context. A
// post queues its handler and only then signals the context's thread, so the
// resumed thread may finish and destroy its context while the poster is still
// inside that signal. The context's destruction shuts its services down
// before it frees any, and this one's shutdown waits the posts out.
class HandOversInFlight final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit HandOversInFlight(boost::asio::execution_context& context) : service(context) {}

  // Relaxed is enough: the post that follows publishes it to the context's
  // thread, which must run the handler before it can destroy the context.
  void begin() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  void end() noexcept { count_.fetch_sub(1, std::memory_order_release); }

 private:
  void shutdown() override {
    while (count_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

  std::atomic<std::size_t> count_{0};
};

// One parked wait with completion signature void(R).
template <class R>
class Waiter {
 public:
  template <class Handler>
  explicit Waiter(Handler&& handler)
      : work_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        in_flight_(&boost::asio::use_service<HandOversInFlight>(
            boost::asio::query(work_, boost::asio::execution::context))),
        handler_(std::forward<Handler>(handler)) {}

  Waiter(Waiter&&) noexcept = default;
  Waiter& operator=(Waiter&&) noexcept = default;

  // Resumes the waiter with `result` through its own executor. The tracked
  // work travels inside the posted function and is released on the waiter's
  // own thread, and the post is counted in flight until it has returned:
  // once the wake-up is queued, that thread may finish its task and destroy
  // its io_context (run_blocking callers and every Python thread's loop do).
  void complete(R result) {
    struct Counted {
      HandOversInFlight* in_flight;
      ~Counted() { in_flight->end(); }
    } counted{in_flight_};
    in_flight_->begin();
    auto executor = boost::asio::prefer(work_, boost::asio::execution::outstanding_work.untracked);
    boost::asio::post(executor, [work = std::move(work_), handler = std::move(handler_),
                                 result = std::move(result)]() mutable { std::move(handler)(std::move(result)); });
  }

 private:
  boost::asio::any_io_executor work_;
  HandOversInFlight* in_flight_;
  boost::asio::any_completion_handler<void(R)> handler_;
};

// FIFO of waiters keyed by arrival number. Not thread-safe: the owner's mutex
// guards it. Moving nodes between queues does not allocate, so a primitive
// can collect woken waiters under its lock and complete them after unlocking.
template <class R, class Entry = std::monostate>
class WaitQueue {
 public:
  struct Node {
    Waiter<R> waiter;
    Entry entry;
  };

  bool empty() const noexcept { return nodes_.empty(); }
  std::size_t size() const noexcept { return nodes_.size(); }

  std::uint64_t push(Waiter<R>&& waiter, Entry entry = {}) {
    const std::uint64_t id = next_id_++;
    nodes_.emplace(id, Node{std::move(waiter), std::move(entry)});
    return id;
  }
  // Queues `waiter` again under the number `id` push gave it before (a
  // waiter woken to try again keeps its place).
  void push_again(std::uint64_t id, Waiter<R>&& waiter, Entry entry = {}) {
    nodes_.emplace(id, Node{std::move(waiter), std::move(entry)});
  }

  Node& front() { return nodes_.begin()->second; }

  void move_front_to(WaitQueue& out) { out.nodes_.insert(nodes_.extract(nodes_.begin())); }

  // False when `id` is no longer queued (already woken or cancelled).
  bool move_to(std::uint64_t id, WaitQueue& out) {
    auto node = nodes_.extract(id);
    if (node.empty()) return false;
    out.nodes_.insert(std::move(node));
    return true;
  }

  void move_all_to(WaitQueue& out) { out.nodes_.merge(nodes_); }

  // Completes every queued waiter in FIFO order with make(entry) and empties the queue.
  template <class Make>
  void complete_all(Make&& make) {
    for (auto& [id, node] : nodes_) node.waiter.complete(make(node.entry));
    nodes_.clear();
  }

 private:
  std::map<std::uint64_t, Node> nodes_;
  std::uint64_t next_id_ = 0;
};

// Installed in a parked coroutine's cancellation slot; removes its waiter.
template <class State, class Key = std::uint64_t>
struct CancelHook {
  std::weak_ptr<State> state;
  Key key;

  void operator()(boost::asio::cancellation_type type) const {
    if (type == boost::asio::cancellation_type::none) return;
    if (auto s = state.lock()) s->cancel_waiter(key);
  }
};

template <class State, class Key>
void install_cancel_hook(boost::asio::cancellation_slot& slot, std::weak_ptr<State> state, Key key) {
  if (slot.is_connected()) slot.template emplace<CancelHook<State, Key>>(std::move(state), std::move(key));
}

// The usual park(): under `mu`, queues `waiter` while `must_wait()` holds and
// installs a cancel hook for `owner` in `slot`; otherwise completes it at once
// with `wake` (after unlocking).
template <class Owner, class MustWait>
void park_or_wake(std::mutex& mu, WaitQueue<Wake>& queue, Waiter<Wake>&& waiter,
                  boost::asio::cancellation_slot& slot, std::weak_ptr<Owner> owner, MustWait&& must_wait,
                  Wake wake = Wake::Ready) {
  {
    std::lock_guard lock(mu);
    if (must_wait()) {
      const std::uint64_t id = queue.push(std::move(waiter));
      install_cancel_hook(slot, std::move(owner), id);
      return;
    }
  }
  waiter.complete(wake);
}

// The usual cancel_waiter(): takes waiter `id` out of `queue` under `mu` and
// completes it with Cancelled after unlocking; one already woken is left alone.
inline void cancel_queued(std::mutex& mu, WaitQueue<Wake>& queue, std::uint64_t id) {
  WaitQueue<Wake> removed;
  {
    std::lock_guard lock(mu);
    if (!queue.move_to(id, removed)) return;
  }
  removed.complete_all([](std::monostate) { return Wake::Cancelled; });
}

// Suspends the calling coroutine with a Waiter<R> handed to
// park(Waiter<R>&&, cancellation_slot&), which either completes it at once or
// stores it. park runs after the coroutine has suspended.
template <class R, class Park>
boost::asio::awaitable<R> wait_for(Park park) {
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
      [](auto handler, Park park) {
        boost::asio::cancellation_slot slot = boost::asio::get_associated_cancellation_slot(handler);
        park(Waiter<R>(std::move(handler)), slot);
      },
      boost::asio::use_awaitable, std::move(park));
}

}  // namespace quorvel::common::async::detail
