/*
 * Decides whether a piece of text may become part of a deployment's URL, and works out the host
 * for a Vertex region. Names and ids are matched against fixed patterns, with extra tests for what
 * a pattern alone lets through, while regions are looked up in fixed lists. vertex_host_for_region
 * builds a host from whatever it is given, so vertex_region_check has to come first.
 */
#include "tamrix/llm/deployment/identifier_grammars.hpp"

#include <algorithm>
#include <array>

#include "common/regex/constant_pattern.hpp"
#include "tamrix/error/value_fingerprint.hpp"

namespace quorvel::tamrix::deployment {

namespace {

using common::regex::ConstantPattern;

// Both "." and "/" are in the class, so "meta/../x" matches; has_traversal_segment exists to catch
// that form.
constinit const ConstantPattern kCallerModel("^[a-zA-Z0-9._:/@-]{1,256}$",
                                             "caller_model regex is a compile-time constant");
// One leading character plus 2 to 23 more gives 3 to 24 in total. The last may still be "-", which
// check_azure_resource refuses separately.
constinit const ConstantPattern kAzureResource("^[a-z0-9][a-z0-9-]{2,23}$",
                                               "azure resource regex is a compile-time constant");
constinit const ConstantPattern kAzureDeploymentId("^[a-zA-Z0-9._-]{1,64}$",
                                                   "azure deployment id regex is a compile-time constant");
constinit const ConstantPattern kGcpProject("^[a-z][a-z0-9-]{5,29}$", "GCP project regex is a compile-time constant");
constinit const ConstantPattern kVertexEndpointId("^[0-9]{1,20}$",
                                                  "Vertex endpoint-id regex is a compile-time constant");

// The size must equal the number of entries. One entry too many fails to compile, but one too few
// leaves an empty view at the end, and listed() would then accept an empty region.
constexpr std::array<std::string_view, 32> kVertexRegions = {
    "us-central1",     "us-east1",        "us-east4",          "us-east5",        "us-west1",
    "us-west4",        "northamerica-northeast1", "southamerica-east1", "europe-west1", "europe-west2",
    "europe-west3",    "europe-west4",    "europe-west6",      "europe-west8",    "europe-west9",
    "europe-west12",   "europe-central2", "europe-north1",     "europe-southwest1", "asia-east1",
    "asia-east2",      "asia-northeast1", "asia-northeast3",   "asia-south1",     "asia-southeast1",
    "asia-southeast2", "australia-southeast1", "me-central1",  "me-west1",
    // multi-region and global locations
    "us",              "eu",              "global",
};

constexpr std::array<std::string_view, 27> kBedrockRegions = {
    "us-east-1",      "us-east-2",      "us-west-2",      "us-gov-east-1",  "us-gov-west-1",  "ca-central-1",
    "sa-east-1",      "eu-west-1",      "eu-west-2",      "eu-west-3",      "eu-central-1",   "eu-north-1",
    "eu-south-1",     "eu-south-2",     "ap-east-1",      "ap-south-1",     "ap-southeast-1", "ap-southeast-2",
    "ap-southeast-3", "ap-southeast-4", "ap-southeast-5", "ap-northeast-1", "ap-northeast-2", "ap-northeast-3",
    "me-south-1",     "me-central-1",   "af-south-1",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

Result<void, AuthError> rejected(std::string_view strategy, std::string_view value) {
  return Err(AuthError::rejected_by_upstream(strategy, value_fingerprint(value)));
}

}  // namespace

bool matches_caller_model_pattern(std::string_view model) { return kCallerModel.full_match(model); }

// Walks the segments between slashes: for "meta/../x" it compares "meta", then "..", and stops.
// Dots inside a longer segment, as in "a..b", do not count. After a trailing slash start equals
// the length, which substr still accepts, so nothing is thrown from this noexcept function.
bool has_traversal_segment(std::string_view model) noexcept {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = model.find('/', start);
    if (model.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

Result<void, AuthError> check_azure_resource(std::string_view resource) {
  if (!kAzureResource.full_match(resource) || resource.ends_with('-')) return rejected("azure_openai", resource);
  return {};
}

Result<void, AuthError> check_azure_deployment_id(std::string_view deployment_id) {
  // The pattern admits dots but no "/", so the id is a single path segment and one comparison with
  // ".." is enough.
  if (!kAzureDeploymentId.full_match(deployment_id) || deployment_id == "..") {
    return rejected("azure_openai", deployment_id);
  }
  return {};
}

Result<void, AuthError> check_gcp_project(std::string_view project) {
  if (!kGcpProject.full_match(project)) return rejected("gcp_oauth", project);
  return {};
}

Result<void, AuthError> check_vertex_endpoint_id(std::string_view endpoint_id) {
  if (!kVertexEndpointId.full_match(endpoint_id)) return rejected("gcp_oauth", endpoint_id);
  return {};
}

Result<void, AuthError> vertex_region_check(std::string_view region) {
  if (!listed(kVertexRegions, region)) return Err(AuthError::region_not_allowed(std::string(region)));
  return {};
}

VertexHost vertex_host_for_region(std::string_view region) {
  // The two names differ on purpose here: the URL path keeps "eu" while the deployment records
  // europe-west3.
  if (region == "eu") return {"eu-" + std::string(kVertexApiHost), "eu", "europe-west3"};
  if (region == "global") return {std::string(kVertexApiHost), "global", "global"};
  // The remaining regions, "us" among them, become a host prefix: "us-east5" gives
  // "us-east5-aiplatform.googleapis.com".
  std::string host(region);
  host.append("-").append(kVertexApiHost);
  return {std::move(host), std::string(region), std::string(region)};
}

Result<void, AuthError> bedrock_region_check(std::string_view region) {
  if (!listed(kBedrockRegions, region)) return Err(AuthError::region_not_allowed(std::string(region)));
  return {};
}

}  // namespace quorvel::tamrix::deployment
