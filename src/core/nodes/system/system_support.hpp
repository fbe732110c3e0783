// What the system nodes share. Internal to the group.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/node/param.hpp"
#include "core/nodes/node_support.hpp"

namespace quorvel::core::nodes::system_detail {

inline constexpr std::string_view kCategory = "system";

// A parameter that is never required. The registration record and the
// instances list the same parameters, descriptions included.
inline ParamDef optional_param(std::string_view name, ParamType type, std::optional<Value> default_value,
                               std::string_view description) {
  return ParamDef{std::move(type), std::string(description), std::move(default_value), SharedText(name), false};
}

}  // namespace quorvel::core::nodes::system_detail
