#include "common/async/outside_completion.hpp"

#include <vector>

namespace quorvel::common::async::detail {

namespace {

// Registered with each io_context that an outside completion targets; shut
// down with it, before the scheduler, which outlives this service.
class CompletionGateService final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit CompletionGateService(boost::asio::execution_context& ctx)
      : boost::asio::execution_context::service(ctx), state_(std::make_shared<GateState>()) {}

  const std::shared_ptr<GateState>& state() const noexcept { return state_; }

 private:
  void shutdown() override {
    std::vector<std::unique_ptr<TakenHandler>> taken;
    {
      std::lock_guard lock(state_->mu);
      state_->open = false;
      while (GateEntry* e = state_->first) {
        state_->unlink(e);
        taken.push_back(e->take());
      }
    }
    // Destroyed with the lock let go: a handler's frame may hold other
    // outside completions, whose release takes it.
    taken.clear();
  }

  std::shared_ptr<GateState> state_;
};

}  // namespace

void GateState::link(GateEntry* e) noexcept {
  e->prev = nullptr;
  e->next = first;
  if (first != nullptr) first->prev = e;
  first = e;
}

void GateState::unlink(GateEntry* e) noexcept {
  if (e->prev != nullptr) e->prev->next = e->next;
  if (e->next != nullptr) e->next->prev = e->prev;
  if (first == e) first = e->next;
  e->prev = e->next = nullptr;
}

std::shared_ptr<GateState> completion_gate(boost::asio::execution_context& ctx) {
  return boost::asio::use_service<CompletionGateService>(ctx).state();
}

}  // namespace quorvel::common::async::detail
