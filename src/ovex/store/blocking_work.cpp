#include "ovex/store/blocking_work.hpp"

namespace quorvel::ovex::store::detail {

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: a task still queued at exit must not be joined from a
  // static destructor.
  static auto* pool = new boost::asio::thread_pool(2);
  return *pool;
}

}  // namespace quorvel::ovex::store::detail
