/*
 * Builds network errors whose detail text is masked first.
 */
#include "net/net_error.hpp"

#include "common/redact/url_mask.hpp"

namespace quorvel::net {

// The size-cap factories bypass this, as their detail is only digits.
NetError NetError::make(Kind kind, std::string_view detail) {
  return NetError(kind, common::redact::mask_url_secrets(detail));
}

}  // namespace quorvel::net
