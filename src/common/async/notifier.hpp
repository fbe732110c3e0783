// Wake-ups between tasks.
//
// notify_one() wakes the oldest waiter, or stores a single permit when nobody
// waits so that the next notified() returns at once; permits do not pile up.
// notify_waiters() wakes everyone waiting right now and stores nothing.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

namespace quorvel::common::async {

namespace detail {
class NotifierState;
}

class Notifier {
 public:
  Notifier();
  // Wakes every remaining waiter.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void notify_one();
  void notify_waiters();

  // Returns when notified, consuming a stored permit if there is one. A wait
  // cancelled through its asio cancellation slot returns early; if a
  // notify_one had already picked it, that notification passes on to the
  // next waiter (or is stored) rather than being lost. The Notifier must
  // outlive the wait.
  boost::asio::awaitable<void> notified();

  // Waits parked right now.
  std::size_t waiting() const;

 private:
  std::shared_ptr<detail::NotifierState> state_;
};

}  // namespace quorvel::common::async
