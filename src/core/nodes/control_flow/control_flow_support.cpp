#include "core/nodes/control_flow/control_flow_support.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>

#include "core/runtime/execution_context.hpp"

namespace quorvel::core::nodes::control_flow_detail {

boost::asio::awaitable<bool> wait_unless_cancelled(const ExecutionContext& ctx, std::uint64_t ms) {
  using namespace boost::asio::experimental::awaitable_operators;
  // An unsigned millisecond count: the clock clamps what it cannot represent.
  const std::chrono::duration<std::uint64_t, std::milli> delay(ms);
  auto first = co_await (ctx.clock().sleep_for(delay) || ctx.cancel_token().cancelled());
  co_return first.index() == 0;
}

}  // namespace quorvel::core::nodes::control_flow_detail
