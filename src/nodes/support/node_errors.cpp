/*
 * Builds an execution error that keeps the underlying failure's text apart from the message.
 */
#include "nodes/support/node_errors.hpp"

#include <utility>

namespace quorvel::nodes {

core::NodeError failed_with_source(std::string message, std::string source_text) {
  return core::NodeError::execution_failed(std::move(message), core::source_text(std::move(source_text)));
}

}  // namespace quorvel::nodes
