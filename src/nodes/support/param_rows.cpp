#include "nodes/support/param_rows.hpp"

#include <string>

#include "nodes/ai/ai_frame.hpp"

namespace quorvel::nodes {

std::vector<core::ParamDef> metadata_params(const std::vector<ParamRow>& rows) {
  std::vector<core::ParamDef> out;
  out.reserve(rows.size());
  for (const ParamRow& r : rows) {
    out.push_back(core::ParamDef{
        r.type, r.describe_in_metadata ? std::optional<std::string>(std::string(r.description)) : std::nullopt,
        std::nullopt, core::SharedText(r.name), r.required});
  }
  return out;
}

std::vector<core::ParamDef> instance_params(const std::vector<ParamRow>& rows) {
  std::vector<core::ParamDef> out;
  out.reserve(rows.size());
  for (const ParamRow& r : rows) {
    out.push_back(core::ParamDef{r.type, std::string(r.description), std::nullopt, core::SharedText(r.name),
                                 r.required});
  }
  return out;
}

ParamRow ungoverned_row() {
  return {"ungoverned", core::ParamType::Kind::Boolean, ai::kUngovernedDescription, false, true};
}

}  // namespace quorvel::nodes
