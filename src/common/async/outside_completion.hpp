// Handing a completion back to an io_context from a thread outside it.
//
// A pool worker or a helper thread that finishes work for a coroutine posts
// the coroutine's completion to that coroutine's io_context. Nothing makes
// the io_context outlive that thread: its owner may destroy it as soon as
// the completion has run, while the posting thread is still inside post()
// (which wakes the io_context after queueing), or before the work is done at
// all. OutsideCompletion makes either safe by construction:
//
//   auto init = [](auto handler) {
//     std::thread([done = OutsideCompletion(std::move(handler))]() mutable {
//       done.complete(compute());
//     }).detach();
//   };
//
// It is made on the initiating thread, where the io_context runs, and is
// registered with that io_context (an asio service). complete() posts the
// handler with its results while holding the registration, so the
// io_context cannot finish shutting down during the post. An io_context
// shut down first destroys every handler still registered during its own
// shutdown, as asio does with the operations it owns; a later complete()
// then only drops its results. An OutsideCompletion destroyed without
// complete() hands its handler back to the io_context to be destroyed
// there, never on the outside thread.
//
// The handler's executor counts the work as outstanding until the
// completion has run (or been dropped). An io_context that no thread runs
// while it waits (one an asyncio loop drives, bridge/loop_driver.hpp) is
// told of each completion queued through its gate's `wake`.
//
// Thread safety: construct on the initiating thread; complete() once, from
// any thread.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

namespace quorvel::common::async {

namespace detail {

// A handler taken out of the gate, destroyed once its lock is let go.
struct TakenHandler {
  virtual ~TakenHandler() = default;
};

struct GateEntry {
  GateEntry* prev = nullptr;
  GateEntry* next = nullptr;
  virtual ~GateEntry() = default;
  virtual std::unique_ptr<TakenHandler> take() noexcept = 0;
};

// What the io_context's service and every registered completion share.
struct GateState {
  std::mutex mu;
  bool open = true;
  GateEntry* first = nullptr;
  // Called under `mu` after each completion is queued; set once, before
  // the io_context's first completion.
  void (*wake)(void*) = nullptr;
  void* wake_arg = nullptr;

  void link(GateEntry* e) noexcept;
  void unlink(GateEntry* e) noexcept;
};

// The gate of the io_context `ctx` (made on first use).
std::shared_ptr<GateState> completion_gate(boost::asio::execution_context& ctx);

}  // namespace detail

template <class Handler>
class OutsideCompletion {
 public:
  explicit OutsideCompletion(Handler handler) : entry_(std::make_unique<Entry>(std::move(handler))) {
    auto executor = entry_->guard.get_executor();
    gate_ = detail::completion_gate(boost::asio::query(executor, boost::asio::execution::context));
    std::lock_guard lock(gate_->mu);
    if (gate_->open) {
      gate_->link(entry_.get());
      entry_->linked = true;
    }
  }
  OutsideCompletion(OutsideCompletion&&) noexcept = default;
  OutsideCompletion& operator=(OutsideCompletion&&) = delete;
  OutsideCompletion(const OutsideCompletion&) = delete;

  ~OutsideCompletion() {
    // Not completed: the io_context destroys the handler, not this thread.
    if (entry_) hand_back(std::move(entry_), [](Handler&&) {});
  }

  // Runs handler(results...) on the handler's executor; when its io_context
  // has shut down already, the results go here.
  template <class... Results>
  void complete(Results&&... results) {
    hand_back(std::move(entry_), [results = std::make_tuple(std::forward<Results>(results)...)](Handler&& h) mutable {
      std::apply([&h](auto&&... r) { std::move(h)(std::move(r)...); }, std::move(results));
    });
  }

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>>;

  struct Taken final : detail::TakenHandler {
    Taken(Handler h, Guard g) : handler(std::move(h)), guard(std::move(g)) {}
    Handler handler;
    Guard guard;
  };

  struct Entry final : detail::GateEntry {
    explicit Entry(Handler h)
        : guard(boost::asio::make_work_guard(boost::asio::get_associated_executor(h))), handler(std::move(h)) {}
    std::unique_ptr<detail::TakenHandler> take() noexcept override {
      linked = false;
      return std::make_unique<Taken>(std::move(*handler), std::move(guard));
    }
    Guard guard;
    std::optional<Handler> handler;
    bool linked = false;  // under the gate's lock
  };

  template <class Run>
  void hand_back(std::unique_ptr<Entry> entry, Run run) {
    std::lock_guard lock(gate_->mu);
    if (!entry->linked) return;  // the io_context shut down and destroyed the handler
    gate_->unlink(entry.get());
    entry->linked = false;
    auto executor = entry->guard.get_executor();
    // Under the gate's lock: the io_context's shutdown waits for it, so it
    // is alive for the whole post, its wake-up after queueing included.
    boost::asio::post(executor, [run = std::move(run), handler = std::move(*entry->handler),
                                 guard = std::move(entry->guard)]() mutable { run(std::move(handler)); });
    if (gate_->wake != nullptr) gate_->wake(gate_->wake_arg);
  }

  std::shared_ptr<detail::GateState> gate_;
  std::unique_ptr<Entry> entry_;
};

}  // namespace quorvel::common::async
