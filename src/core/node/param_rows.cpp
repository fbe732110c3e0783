#include "core/node/param_rows.hpp"

#include <string>

namespace quorvel::core {

std::vector<ParamDef> metadata_params(const std::vector<ParamRow>& rows) {
  std::vector<ParamDef> out;
  out.reserve(rows.size());
  for (const ParamRow& r : rows) {
    out.push_back(
        ParamDef{r.type, r.describe_in_metadata ? std::optional<std::string>(std::string(r.description)) : std::nullopt,
                 r.default_in_metadata ? r.default_value : std::nullopt, SharedText(r.name), r.required});
  }
  return out;
}

std::vector<ParamDef> instance_params(const std::vector<ParamRow>& rows) {
  std::vector<ParamDef> out;
  out.reserve(rows.size());
  for (const ParamRow& r : rows) {
    out.push_back(ParamDef{r.type, std::string(r.description), r.default_value, SharedText(r.name), r.required});
  }
  return out;
}

}  // namespace quorvel::core
