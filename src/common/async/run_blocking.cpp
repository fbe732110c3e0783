#include "common/async/run_blocking.hpp"

#include <algorithm>
#include <thread>

namespace quorvel::common::async {

boost::asio::thread_pool& blocking_pool() {
  // Disk steps mostly wait, so a few more workers than cores is cheap.
  static auto* pool = new boost::asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace quorvel::common::async
