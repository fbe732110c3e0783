/*
 * Gives each thread its own loop pointer, null at first, and driving flag, both changeable through
 * the returned reference.
 */
#include "bridge/run_here.hpp"

namespace quorvel::python::run_here_detail {

std::unique_ptr<boost::asio::io_context>& thread_context() noexcept {
  thread_local std::unique_ptr<boost::asio::io_context> io;
  return io;
}

bool& driving() noexcept {
  thread_local bool flag = false;
  return flag;
}

}  // namespace quorvel::python::run_here_detail
