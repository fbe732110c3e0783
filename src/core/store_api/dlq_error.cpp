/*
 * Renders a DlqError as text by visiting its variant with one lambda per kind; a new alternative
 * in Detail fails to compile until it gets a lambda here.
 */
#include "core/store_api/dlq_error.hpp"

#include <string>

#include "common/overloaded.hpp"

namespace quorvel::core {

std::string DlqError::to_string() const {
  return std::visit(common::Overloaded{
                        [](const Full& e) {
                          return "dead letter queue is full (capacity: " + std::to_string(e.capacity) + ")";
                        },
                        [](const Other& e) { return "DLQ error: " + e.message; },
                    },
                    detail());
}

}  // namespace quorvel::core
