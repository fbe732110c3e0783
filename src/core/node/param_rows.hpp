// Parameter tables of node types. A node type writes one row per parameter;
// its registration record and its instances build their two lists from the
// same rows, so a name or a default is written once:
// - `instance_params` carries every description and default;
// - `metadata_params` carries a description only where the row says
//   `describe_in_metadata`, and a default only where it says
//   `default_in_metadata` (the registry lists what callers discover; some
//   defaults are the instance's own business).
//
// Plain value types and pure functions; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/node/param.hpp"

namespace quorvel::core {

struct ParamRow {
  std::string_view name;
  ParamType type;
  std::string_view description;
  bool required = false;
  bool describe_in_metadata = false;
  std::optional<Value> default_value = std::nullopt;
  bool default_in_metadata = true;
};

std::vector<ParamDef> metadata_params(const std::vector<ParamRow>& rows);
std::vector<ParamDef> instance_params(const std::vector<ParamRow>& rows);

}  // namespace quorvel::core
