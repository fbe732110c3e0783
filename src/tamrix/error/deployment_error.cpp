/*
 * Gives endpoint refusal kinds their fixed texts and names from one table, and shows a
 * DeploymentError as the text of the payload it holds.
 */
#include "tamrix/error/deployment_error.hpp"

#include <array>

namespace quorvel::tamrix {

namespace {

struct EndpointRow {
  std::string_view name;
  std::string_view text;
};

// Rows must stay in EndpointErrorKind's order because the enum value is the index: LinkLocal is 3
// and picks the fourth row.
constexpr std::array<EndpointRow, 6> kEndpointRows = {{
    {"InvalidScheme", "endpoint scheme must be http or https"},
    {"Private", "endpoint targets a private network address"},
    {"Loopback", "endpoint targets a loopback address"},
    {"LinkLocal", "endpoint targets a link-local address"},
    {"CloudMetadata", "endpoint targets a cloud metadata service"},
    {"InvalidUrl", "endpoint URL is not a valid URL"},
}};

}  // namespace

std::string_view endpoint_error_text(EndpointErrorKind kind) noexcept {
  // A value cast from outside the enum, such as 6, fails the bound check and yields an empty view.
  const auto i = static_cast<std::size_t>(kind);
  return i < kEndpointRows.size() ? kEndpointRows[i].text : std::string_view{};
}

std::string_view endpoint_error_name(EndpointErrorKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < kEndpointRows.size() ? kEndpointRows[i].name : std::string_view{};
}

std::string DeploymentError::to_string() const {
  if (const auto* a = get<Auth>()) return a->error.to_string();
  // Detail has two alternatives, so without Auth the payload is Endpoint; a third kind would need
  // its own branch before this dereference.
  return std::string(endpoint_error_text(get<Endpoint>()->kind));
}

}  // namespace quorvel::tamrix
