#include "stores/event_bus/in_process_event_bus.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "core/store_api/store_log.hpp"

namespace quorvel::stores {

using core::DomainEvent;
using core::DomainEventHandler;
using core::EventBusError;

namespace {

// publish walks every shard, so a few are enough to spread the locks.
constexpr std::size_t kShards = 16;

struct Subscription {
  Subscription(std::string id_, std::string topic_, std::shared_ptr<DomainEventHandler> handler_)
      : id(std::move(id_)), topic(std::move(topic_)), handler(std::move(handler_)) {}
  const std::string id;
  const std::string topic;
  const std::shared_ptr<DomainEventHandler> handler;
  std::atomic<std::size_t> pending{0};  // deliveries queued or running
  std::atomic<bool> shedding{false};    // logged the current overload already
};

// One published event and the subscriptions it is queued for.
struct Batch {
  std::shared_ptr<const DomainEvent> event;
  std::vector<std::shared_ptr<Subscription>> targets;
};

using Subscriptions = common::async::ShardedMap<std::shared_ptr<Subscription>>;

}  // namespace

struct InProcessEventBus::Impl {
  explicit Impl(InProcessEventBusOptions o)
      : queue_capacity(std::max<std::size_t>(o.queue_capacity, 1)),
        subscriber_backlog(std::max<std::size_t>(o.subscriber_backlog, 1)),
        deliver_inline(o.deliver_inline) {}

  const std::size_t queue_capacity;
  const std::size_t subscriber_backlog;
  const bool deliver_inline;

  Subscriptions subscriptions{kShards};
  std::atomic<bool> closed{false};
  std::atomic<std::uint64_t> shed{0};

  mutable std::mutex mu;  // everything below
  mutable std::condition_variable wake;  // dispatcher: work or stop
  mutable std::condition_variable idle;  // wait_idle: outstanding reached 0
  std::deque<Batch> queue;
  std::size_t outstanding = 0;  // deliveries queued or running
  bool stopping = false;
  bool dispatcher_waiting = false;  // skip the wake-up call while it is busy
  std::atomic<std::size_t> queued{0};  // queue.size(), readable without the lock
  bool queue_shedding = false;  // logged the current queue overload already
  std::thread::id dispatcher_id;
  std::thread thread;  // joined or detached by the bus's destructor

  // Claims a backlog slot of `s`, or sheds the delivery.
  bool claim(Subscription& s) {
    if (s.pending.fetch_add(1, std::memory_order_acq_rel) >= subscriber_backlog) {
      s.pending.fetch_sub(1, std::memory_order_acq_rel);
      shed.fetch_add(1, std::memory_order_relaxed);
      if (!s.shedding.exchange(true, std::memory_order_acq_rel)) {
        common::log::warn(core::store_log::kEventBusTarget,
                          "event subscriber backlog full; shedding its deliveries",
                          {{"topic", s.topic},
                           {"subscription_id", s.id},
                           {"backlog", std::to_string(subscriber_backlog)}});
      }
      return false;
    }
    s.shedding.store(false, std::memory_order_release);
    return true;
  }

  void enqueue(Batch batch) {
    std::size_t dropped = 0;
    bool log_full = false;
    bool wake_dispatcher = false;
    {
      std::lock_guard lock(mu);
      const std::size_t room = queue_capacity - std::min(outstanding, queue_capacity);
      if (batch.targets.size() > room) {
        dropped = batch.targets.size() - room;
        for (std::size_t i = room; i < batch.targets.size(); ++i)
          batch.targets[i]->pending.fetch_sub(1, std::memory_order_acq_rel);
        batch.targets.resize(room);
        log_full = !queue_shedding;
        queue_shedding = true;
      } else {
        queue_shedding = false;
      }
      if (!batch.targets.empty()) {
        outstanding += batch.targets.size();
        queue.push_back(std::move(batch));
        queued.store(queue.size(), std::memory_order_release);
        wake_dispatcher = dispatcher_waiting;
      }
    }
    if (dropped > 0) shed.fetch_add(dropped, std::memory_order_relaxed);
    if (log_full) {
      common::log::warn(core::store_log::kEventBusTarget, "event dispatch queue full; shedding deliveries",
                        {{"capacity", std::to_string(queue_capacity)}});
    }
    if (wake_dispatcher) wake.notify_one();
  }

  static void call_handler(const Subscription& s, const DomainEvent& event) noexcept {
    try {
      s.handler->handle(event);
    } catch (...) {
      core::store_log::event_handler_panicked(event.topic, event.id);
    }
  }

  static void deliver(Subscription& s, const DomainEvent& event) noexcept {
    call_handler(s, event);
    s.pending.fetch_sub(1, std::memory_order_acq_rel);
  }

  // The dispatch thread: runs until stopped and the queue is empty.
  static void run(std::shared_ptr<Impl> self) {
    pthread_setname_np(pthread_self(), std::string(kDispatchThreadName).c_str());
    std::unique_lock lock(self->mu);
    for (;;) {
      if (!self->stopping && self->queue.empty()) {
        // A short spin first: under a steady stream the next event is
        // usually a moment away, and a futex wake per event costs more.
        lock.unlock();
        for (int spin = 0; spin < 4000 && self->queued.load(std::memory_order_acquire) == 0; ++spin) {
          __builtin_ia32_pause();
        }
        lock.lock();
      }
      if (!self->stopping && self->queue.empty()) {
        self->dispatcher_waiting = true;
        self->wake.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
        self->dispatcher_waiting = false;
      }
      if (self->queue.empty()) return;  // stopping, nothing left
      Batch batch = std::move(self->queue.front());
      self->queue.pop_front();
      self->queued.store(self->queue.size(), std::memory_order_release);
      lock.unlock();
      for (const auto& target : batch.targets) deliver(*target, *batch.event);
      const std::size_t done = batch.targets.size();
      batch = Batch{};  // release the event and handler references outside the lock
      lock.lock();
      self->outstanding -= done;
      if (self->outstanding == 0) self->idle.notify_all();
    }
  }
};

InProcessEventBus::InProcessEventBus() : InProcessEventBus(InProcessEventBusOptions{}) {}

InProcessEventBus::InProcessEventBus(InProcessEventBusOptions options)
    : impl_(std::make_shared<Impl>(options)) {
  if (impl_->deliver_inline) return;
  std::lock_guard lock(impl_->mu);
  impl_->thread = std::thread(&Impl::run, impl_);
  impl_->dispatcher_id = impl_->thread.get_id();
}

InProcessEventBus::~InProcessEventBus() {
  impl_->closed.store(true, std::memory_order_release);
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (!impl_->thread.joinable()) return;  // delivering inline: no thread
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    impl_->thread.detach();  // destroyed by one of our own handlers: the thread holds impl_ and ends by itself
  } else {
    impl_->thread.join();
  }
}

boost::asio::awaitable<Result<void, EventBusError>> InProcessEventBus::publish(DomainEvent event) {
  if (impl_->closed.load(std::memory_order_acquire)) co_return Err(EventBusError::shutdown());
  Batch batch;
  if (impl_->deliver_inline) {
    impl_->subscriptions.for_each([&](const std::string&, const std::shared_ptr<Subscription>& sub) {
      if (sub->topic == event.topic) batch.targets.push_back(sub);
    });
    // No shard lock is held here, so a handler may subscribe or unsubscribe.
    for (const auto& target : batch.targets) Impl::call_handler(*target, event);
    co_return Result<void, EventBusError>{};
  }
  impl_->subscriptions.for_each([&](const std::string&, const std::shared_ptr<Subscription>& sub) {
    if (sub->topic == event.topic && impl_->claim(*sub)) batch.targets.push_back(sub);
  });
  if (!batch.targets.empty()) {
    batch.event = std::make_shared<const DomainEvent>(std::move(event));
    impl_->enqueue(std::move(batch));
  }
  co_return Result<void, EventBusError>{};
}

boost::asio::awaitable<Result<std::string, EventBusError>> InProcessEventBus::subscribe(
    std::string topic, std::shared_ptr<DomainEventHandler> handler) {
  if (impl_->closed.load(std::memory_order_acquire)) co_return Err(EventBusError::shutdown());
  if (!handler) co_return Err(EventBusError::subscribe("handler is null"));
  std::string id = common::uuid_v4();
  auto sub = std::make_shared<Subscription>(id, std::move(topic), std::move(handler));
  impl_->subscriptions.insert(id, std::move(sub));
  co_return id;
}

boost::asio::awaitable<Result<void, EventBusError>> InProcessEventBus::unsubscribe(std::string subscription_id) {
  // Taken out under the lock, released after it: the last reference may
  // destroy a handler, which must not run under a shard lock.
  std::shared_ptr<Subscription> removed = impl_->subscriptions.write(subscription_id, [&](Subscriptions::Table& t) {
    std::shared_ptr<Subscription> out;
    if (auto it = t.find(subscription_id); it != t.end()) {
      out = std::move(it->second);
      t.erase(it);
    }
    return out;
  });
  if (!removed) co_return Err(EventBusError::subscription_not_found(std::move(subscription_id)));
  co_return Result<void, EventBusError>{};
}

std::size_t InProcessEventBus::subscription_count() const {
  return impl_->subscriptions.size();
}

boost::asio::awaitable<Result<void, EventBusError>> InProcessEventBus::shutdown() {
  impl_->closed.exchange(true, std::memory_order_acq_rel);
  // Released once the sweep is done, so no handler is destroyed under a
  // shard lock.
  std::vector<std::shared_ptr<Subscription>> removed;
  impl_->subscriptions.write_each_shard([&](Subscriptions::Table& t) {
    for (auto& [id, sub] : t) removed.push_back(std::move(sub));
    t.clear();
  });
  co_return Result<void, EventBusError>{};
}

bool InProcessEventBus::is_shutdown() const noexcept { return impl_->closed.load(std::memory_order_acquire); }

std::size_t InProcessEventBus::in_flight() const noexcept {
  std::lock_guard lock(impl_->mu);
  return impl_->outstanding;
}

std::uint64_t InProcessEventBus::shed_count() const noexcept { return impl_->shed.load(std::memory_order_relaxed); }

bool InProcessEventBus::wait_idle(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  if (std::this_thread::get_id() == impl_->dispatcher_id) return impl_->outstanding == 0;
  return impl_->idle.wait_for(lock, timeout, [&] { return impl_->outstanding == 0; });
}

}  // namespace quorvel::stores
