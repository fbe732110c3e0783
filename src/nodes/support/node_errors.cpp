#include "nodes/support/node_errors.hpp"

#include <memory>
#include <utility>

namespace quorvel::nodes {

core::NodeError failed_with_source(std::string message, std::string source_text) {
  return core::NodeError::execution_failed(
      std::move(message), std::make_shared<const core::NodeError>(core::NodeError::execution_failed(std::move(source_text))));
}

}  // namespace quorvel::nodes
