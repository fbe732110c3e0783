/*
 * Stores a weak owner reference in a service attached to the execution context and turns it into a
 * shared one on lookup.
 */
#include "common/async/runtime_owner.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <mutex>
#include <utility>

namespace quorvel::common::async {

namespace {

class OwnerService final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit OwnerService(boost::asio::execution_context& ctx) : boost::asio::execution_context::service(ctx) {}

  void set(std::weak_ptr<const void> owner) {
    std::lock_guard lock(mu_);
    owner_ = std::move(owner);
  }
  // The mutex is needed because set() may replace the same weak_ptr from another thread; lock()
  // gives null once the last strong reference is gone.
  std::shared_ptr<const void> get() const {
    std::lock_guard lock(mu_);
    return owner_.lock();
  }

 private:
  void shutdown() override {}

  mutable std::mutex mu_;
  std::weak_ptr<const void> owner_;
};

}  // namespace

void set_runtime_owner(boost::asio::execution_context& ctx, std::weak_ptr<const void> owner) {
  boost::asio::use_service<OwnerService>(ctx).set(std::move(owner));
}

std::shared_ptr<const void> runtime_owner(const boost::asio::any_io_executor& executor) {
  if (!executor) return nullptr;
  boost::asio::execution_context& ctx = boost::asio::query(executor, boost::asio::execution::context);
  // use_service would create a missing service, so this test keeps a mere lookup from adding one
  // to the context.
  if (!boost::asio::has_service<OwnerService>(ctx)) return nullptr;
  return boost::asio::use_service<OwnerService>(ctx).get();
}

}  // namespace quorvel::common::async
