// The log target under which the runtime and its helpers report. It sits at
// the root of core because the resource registry, below the runtime, reports
// its unreleased resources under the same target.
#pragma once

#include <string_view>

namespace quorvel::core {

inline constexpr std::string_view kRuntimeTarget = "quorvel_core::runtime";

}  // namespace quorvel::core
