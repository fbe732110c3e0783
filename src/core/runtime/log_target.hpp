// The log target under which the runtime and its helpers report.
#pragma once

#include <string_view>

namespace quorvel::core {

inline constexpr std::string_view kRuntimeTarget = "quorvel_core::runtime";

}  // namespace quorvel::core
