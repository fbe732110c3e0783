// Resource: something long-lived that a node opens and the runtime closes.
//
// A Resource is registered in a ResourceRegistry (for example a database
// pool a SQL node opened) so that shutting the runtime down closes it in an
// orderly way. A holder that needs the concrete type recovers it with
// std::dynamic_pointer_cast.
//
// Implementations must allow close() to be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace quorvel::core {

// Why a close failed, in the resource's own words.
class ResourceError {
 public:
  explicit ResourceError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  std::string to_string() const { return message_; }

 private:
  std::string message_;
};

class Resource {
 public:
  virtual ~Resource() = default;

  // A short static name of the kind of resource (a pool gives its pool
  // type); used only in log fields.
  virtual std::string_view resource_type() const noexcept = 0;

  // Releases what the resource holds. Should end early when cancelled
  // through asio: a close that outlives its time limit is abandoned that way.
  virtual boost::asio::awaitable<Result<void, ResourceError>> close() = 0;
};

}  // namespace quorvel::core
