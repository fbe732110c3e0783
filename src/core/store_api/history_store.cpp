/*
 * Converts node statuses to their texts and back through one table.
 */
#include "core/store_api/history_store.hpp"

#include <array>

namespace quorvel::core {
namespace {

// Indexed by the enum's number, so the order must follow NodeStatus; parsing turns the index back
// into the status.
constexpr std::array<std::string_view, 5> kNodeStatusTexts = {"running", "completed", "failed", "skipped",
                                                               "cancelled"};

}  // namespace

std::string_view to_string(NodeStatus status) noexcept {
  return kNodeStatusTexts[static_cast<std::size_t>(status)];
}

std::optional<NodeStatus> parse_node_status(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kNodeStatusTexts.size(); ++i) {
    if (text == kNodeStatusTexts[i]) return static_cast<NodeStatus>(i);
  }
  return std::nullopt;
}

}  // namespace quorvel::core
