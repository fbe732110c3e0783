// Parameter tables of library node types. Each type writes one row per
// parameter; the registration record and the node instance build their two
// lists from the same rows: the instance's carries every description, the
// record's only those of rows marked `in_metadata` (the AI family's
// `ungoverned`).
#pragma once

#include <string_view>
#include <vector>

#include "core/node/param.hpp"

namespace quorvel::nodes {

struct ParamRow {
  std::string_view name;
  core::ParamType type;
  std::string_view description;
  bool required = false;
  bool describe_in_metadata = false;
};

std::vector<core::ParamDef> metadata_params(const std::vector<ParamRow>& rows);
std::vector<core::ParamDef> instance_params(const std::vector<ParamRow>& rows);

// The optional boolean `ungoverned` input every AI node declares, described
// in its registration record too.
ParamRow ungoverned_row();

}  // namespace quorvel::nodes
