// The overriding response-header layer: sets one header on every answer
// that passes it outwards, replacing whatever value the inner layers or the
// handler gave it (not appended, not set only when absent). The stack puts
// one per security header around the routes, so a handler cannot weaken
// them.
//
//   router.layer(override_response_header_layer({"x-frame-options", "DENY"}));
//
// Thread safety: stateless; runs on any number of threads at once.
#pragma once

#include "net/http_client.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// `header` must be a valid header name and value; the caller checked them.
Layer override_response_header_layer(net::Header header);

}  // namespace quorvel::vorda
