// The wire names of the answer enumerations, in enum order, for the
// readers and the schemas of planning_answers.hpp. Internal.
#pragma once

#include <array>
#include <string_view>

namespace quorvel::tamrix::planning::detail {

inline constexpr std::array<std::string_view, 5> kCategoryNames = {"TRANSIENT", "PERMANENT", "RESOURCE",
                                                                   "DEPENDENCY", "CONFIGURATION"};
inline constexpr std::array<std::string_view, 5> kStrategyNames = {"RETRY", "REPLACE", "SKIP", "RESTRUCTURE",
                                                                   "ABORT"};
inline constexpr std::array<std::string_view, 6> kActionNames = {"retry_node", "replace_node", "skip_node",
                                                                 "add_node",   "remove_node",  "abort_plan"};

}  // namespace quorvel::tamrix::planning::detail
