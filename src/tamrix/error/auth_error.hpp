// AuthError: why the deployment layer could not build a credential or put
// one on a request. Nine kinds; texts name the strategy by its kind text
// and show a fingerprint, a region, a credential type or a key's length,
// never a key, a token or an identifier.
//
//   AuthError::invalid_api_key("api_key_bearer", 10).to_string()
//     -> "auth strategy 'api_key_bearer' api_key contains a control character or non-ASCII byte (len=10)"
//   AuthError::region_not_allowed("EU").to_string() -> "region not in allowlist: EU"
//
// The strategy kind text is static (a strategy's kind()); the other texts
// are owned. A plain value on common/error_skeleton.hpp; display never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::tamrix {

struct AuthErrorKinds {
  enum class Kind : std::uint8_t {
    NoCredential,
    RejectedByUpstream,
    CredentialExpired,
    RegionNotAllowed,
    InvalidRegionFormat,
    RegionRequired,
    UnsupportedCredentialType,
    UnsupportedConfiguration,
    InvalidApiKey,
  };
  struct NoCredential {
    std::string_view strategy;
    friend bool operator==(const NoCredential&, const NoCredential&) = default;
  };
  struct RejectedByUpstream {
    std::string_view strategy;
    std::string fingerprint;
    friend bool operator==(const RejectedByUpstream&, const RejectedByUpstream&) = default;
  };
  struct CredentialExpired {
    friend bool operator==(const CredentialExpired&, const CredentialExpired&) = default;
  };
  struct RegionNotAllowed {
    std::string region;
    friend bool operator==(const RegionNotAllowed&, const RegionNotAllowed&) = default;
  };
  struct InvalidRegionFormat {
    std::string region;
    friend bool operator==(const InvalidRegionFormat&, const InvalidRegionFormat&) = default;
  };
  struct RegionRequired {
    std::string_view strategy;
    friend bool operator==(const RegionRequired&, const RegionRequired&) = default;
  };
  struct UnsupportedCredentialType {
    std::string credential_type;
    std::string_view strategy;
    friend bool operator==(const UnsupportedCredentialType&, const UnsupportedCredentialType&) = default;
  };
  struct UnsupportedConfiguration {
    std::string_view strategy;
    std::string detail;
    friend bool operator==(const UnsupportedConfiguration&, const UnsupportedConfiguration&) = default;
  };
  struct InvalidApiKey {
    std::string_view strategy;
    std::size_t length = 0;
    friend bool operator==(const InvalidApiKey&, const InvalidApiKey&) = default;
  };
  using Detail = std::variant<NoCredential, RejectedByUpstream, CredentialExpired, RegionNotAllowed,
                              InvalidRegionFormat, RegionRequired, UnsupportedCredentialType, UnsupportedConfiguration,
                              InvalidApiKey>;
  static constexpr std::string_view kKindNames[] = {
      "NoCredential",   "RejectedByUpstream",        "CredentialExpired",        "RegionNotAllowed", "InvalidRegionFormat",
      "RegionRequired", "UnsupportedCredentialType", "UnsupportedConfiguration", "InvalidApiKey"};
};

class AuthError : public common::ErrorBase<AuthErrorKinds> {
 public:
  // "auth strategy '<strategy>' has no credential configured"
  static AuthError no_credential(std::string_view strategy) { return AuthError(NoCredential{strategy}); }
  // "auth strategy '<strategy>' rejected by upstream (fingerprint: <fp>)": `fingerprint`
  // is a value fingerprint or the fixed code of the failing step.
  static AuthError rejected_by_upstream(std::string_view strategy, std::string fingerprint) {
    return AuthError(RejectedByUpstream{strategy, std::move(fingerprint)});
  }
  // "auth credential expired; refresh required"
  static AuthError credential_expired() { return AuthError(CredentialExpired{}); }
  // "region not in allowlist: <region>"
  static AuthError region_not_allowed(std::string region) { return AuthError(RegionNotAllowed{std::move(region)}); }
  // "invalid AWS region format: <region>"
  static AuthError invalid_region_format(std::string region) {
    return AuthError(InvalidRegionFormat{std::move(region)});
  }
  // "auth strategy '<strategy>' requires a region; set AWS_REGION"
  static AuthError region_required(std::string_view strategy) { return AuthError(RegionRequired{strategy}); }
  // "unsupported GCP credential type '<type>' for strategy '<strategy>'"
  static AuthError unsupported_credential_type(std::string credential_type, std::string_view strategy) {
    return AuthError(UnsupportedCredentialType{std::move(credential_type), strategy});
  }
  // "auth strategy '<strategy>' unsupported configuration: <detail>"
  static AuthError unsupported_configuration(std::string_view strategy, std::string detail) {
    return AuthError(UnsupportedConfiguration{strategy, std::move(detail)});
  }
  // "auth strategy '<strategy>' api_key contains a control character or non-ASCII byte (len=<n>)"
  static AuthError invalid_api_key(std::string_view strategy, std::size_t length) {
    return AuthError(InvalidApiKey{strategy, length});
  }

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::tamrix
