// Parameter tables of library node types: the rows of core/node/param_rows.hpp
// (a row marked `describe_in_metadata` is described in the registration
// record too: the AI family's `ungoverned`), and the row every AI node shares.
#pragma once

#include "core/node/param_rows.hpp"

namespace quorvel::nodes {

using core::instance_params;
using core::metadata_params;
using core::ParamRow;

// The optional boolean `ungoverned` input every AI node declares, described
// in its registration record too.
ParamRow ungoverned_row();

}  // namespace quorvel::nodes
