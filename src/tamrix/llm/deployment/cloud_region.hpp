// The Google Cloud region of an LLM deployment when its builder's own
// variable (VERTEX_LOCATION) gave nothing.
//
//   resolve_cloud_region("europe-west4")  -> "europe-west4" (environment unread)
//   resolve_cloud_region(std::nullopt)    -> GCP_REGION as it is, or nullopt
//                                            when unset, empty or not UTF-8
//
// No trimming and no check of the region's form: whether it is allowed is
// the caller's decision, and a missing value is reported by the caller
// under its own variable's name.
//
// Reads the process environment (getenv); changes nothing.
#pragma once

#include <optional>
#include <string>

namespace quorvel::tamrix::deployment {

std::optional<std::string> resolve_cloud_region(std::optional<std::string> given);

}  // namespace quorvel::tamrix::deployment
