/*
 * Finds the io_context by testing the type-erased executor against each concrete type it may hold,
 * unwrapping strands on the way.
 */
#include "common/async/io_context_of.hpp"

#include <boost/asio/strand.hpp>

#include <memory>

namespace quorvel::common::async {

namespace {

namespace asio = boost::asio;

using PlainExecutor = asio::io_context::executor_type;
using TrackedExecutor = asio::io_context::basic_executor_type<std::allocator<void>, 4>;

asio::io_context* find_io_context(const asio::any_io_executor& ex, int depth) {
  // The caller's executor has depth 0; an inner one at depth 8 is still examined, one at 9 gives
  // nullptr.
  if (!ex || depth > 8) return nullptr;
  if (const auto* e = ex.target<PlainExecutor>()) return &e->context();
  if (const auto* e = ex.target<TrackedExecutor>()) return &e->context();
  if (const auto* s = ex.target<asio::strand<asio::any_io_executor>>()) {
    return find_io_context(s->get_inner_executor(), depth + 1);
  }
  // Here the strand's type names its inner executor, so the context is read without recursing.
  if (const auto* s = ex.target<asio::strand<PlainExecutor>>()) return &s->get_inner_executor().context();
  if (const auto* s = ex.target<asio::strand<TrackedExecutor>>()) return &s->get_inner_executor().context();
  return nullptr;
}

}  // namespace

asio::io_context* io_context_of(const asio::any_io_executor& executor) { return find_io_context(executor, 0); }

}  // namespace quorvel::common::async
