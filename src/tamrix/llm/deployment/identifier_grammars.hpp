// The checks of every identifier that reaches a URL path or host of an LLM
// deployment: caller model ids, Azure resource names and deployment ids,
// GCP project ids, Vertex endpoint ids, and the Vertex and AWS regions,
// with the Vertex region-to-host mapping.
//
//   check_azure_resource("my-res-")
//     -> "auth strategy 'azure_openai' rejected by upstream (fingerprint: 3eb57383)"
//   vertex_region_check("EU") -> "region not in allowlist: EU"
//   vertex_host_for_region("eu") -> {"eu-aiplatform.googleapis.com", "eu", "europe-west3"}
//
// Refusals show a rejected value only as its fingerprint, except a region,
// which is shown. The five patterns are anchored, match whole texts of
// ASCII only and are compiled once on first use (common/regex); they and
// the allow-lists are immutable, so every function is safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "tamrix/error/auth_error.hpp"

namespace quorvel::tamrix::deployment {

// The caller-model pattern "^[a-zA-Z0-9._:/@-]{1,256}$".
bool matches_caller_model_pattern(std::string_view model);
// True when a "/"-separated segment of `model` is exactly "..".
bool has_traversal_segment(std::string_view model) noexcept;

// "^[a-z0-9][a-z0-9-]{2,23}$" and no trailing "-"; refusal RejectedByUpstream
// for "azure_openai" with the resource's fingerprint.
Result<void, AuthError> check_azure_resource(std::string_view resource);
// "^[a-zA-Z0-9._-]{1,64}$" and not the segment ".."; refusal as above with
// the deployment id's fingerprint.
Result<void, AuthError> check_azure_deployment_id(std::string_view deployment_id);
// "^[a-z][a-z0-9-]{5,29}$"; refusal RejectedByUpstream for "gcp_oauth".
Result<void, AuthError> check_gcp_project(std::string_view project);
// "^[0-9]{1,20}$"; refusal RejectedByUpstream for "gcp_oauth".
Result<void, AuthError> check_vertex_endpoint_id(std::string_view endpoint_id);

// One of the 29 Vertex regions, "us", "eu" or "global" (case-sensitive);
// refusal RegionNotAllowed with the region (an empty one too).
Result<void, AuthError> vertex_region_check(std::string_view region);

// Where a Vertex deployment of an accepted region goes.
struct VertexHost {
  std::string host;      // API host
  std::string location;  // the location in the URL path
  std::string region;    // the region recorded on the deployment
  friend bool operator==(const VertexHost&, const VertexHost&) = default;
};
inline constexpr std::string_view kVertexApiHost = "aiplatform.googleapis.com";
// "eu": "eu-" + host, "eu", "europe-west3"; "global": the host, "global",
// "global"; any other r: r + "-" + host, r, r. The region is not checked here.
VertexHost vertex_host_for_region(std::string_view region);

// One of the 27 Bedrock regions ("us-west-1" is not); refusal
// RegionNotAllowed with the region.
Result<void, AuthError> bedrock_region_check(std::string_view region);

}  // namespace quorvel::tamrix::deployment
