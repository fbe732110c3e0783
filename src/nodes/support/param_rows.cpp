/*
 * Builds the shared `ungoverned` row, taking its description from the AI family's header.
 */
#include "nodes/support/param_rows.hpp"

#include "nodes/ai/ai_frame.hpp"

namespace quorvel::nodes {

ParamRow ungoverned_row() {
  return {"ungoverned", core::ParamType::Kind::Boolean, ai::kUngovernedDescription, false, true};
}

}  // namespace quorvel::nodes
