// The endpoint guard's refusal kinds and the error a deployment
// constructor returns instead of a deployment.
//
//   endpoint_error_text(EndpointErrorKind::Loopback) -> "endpoint targets a loopback address"
//   DeploymentError::auth(AuthError::region_not_allowed("EU")).to_string()
//     -> "region not in allowlist: EU"
//
// DeploymentError holds either an AuthError or an EndpointErrorKind and
// shows that one's text with nothing added. The LLM client's BedrockPreset
// kind and the selection-from-environment errors wrap it under its other
// name, CredentialOrEndpointError. Plain values; display never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"
#include "tamrix/error/auth_error.hpp"

namespace quorvel::tamrix {

// Why the endpoint guard refused a URL, in this order.
enum class EndpointErrorKind : std::uint8_t { InvalidScheme, Private, Loopback, LinkLocal, CloudMetadata, InvalidUrl };

// "endpoint scheme must be http or https", "endpoint targets a private
// network address", "endpoint targets a loopback address", "endpoint
// targets a link-local address", "endpoint targets a cloud metadata
// service", "endpoint URL is not a valid URL"; empty outside the enum.
std::string_view endpoint_error_text(EndpointErrorKind kind) noexcept;
// "InvalidScheme" .. "InvalidUrl".
std::string_view endpoint_error_name(EndpointErrorKind kind) noexcept;

struct DeploymentErrorKinds {
  enum class Kind : std::uint8_t { Auth, Endpoint };
  struct Auth {
    AuthError error;
    friend bool operator==(const Auth&, const Auth&) = default;
  };
  struct Endpoint {
    EndpointErrorKind kind;
    friend bool operator==(const Endpoint&, const Endpoint&) = default;
  };
  using Detail = std::variant<Auth, Endpoint>;
  static constexpr std::string_view kKindNames[] = {"Auth", "Endpoint"};
};

class DeploymentError : public common::ErrorBase<DeploymentErrorKinds> {
 public:
  static DeploymentError auth(AuthError error) { return DeploymentError(Auth{std::move(error)}); }
  static DeploymentError endpoint(EndpointErrorKind kind) { return DeploymentError(Endpoint{kind}); }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

// A credential error or an endpoint refusal of a deployment preset.
using CredentialOrEndpointError = DeploymentError;

}  // namespace quorvel::tamrix
