// The request-body limit layer. The server core has read the body whole
// already; this layer refuses what declares itself too large before any
// inner layer sees it, and holds the platform's body readers to the limit
// for what does not declare its length.
//
//   router.layer(body_limit_layer(262144));
//
// Thread safety: stateless; runs on any number of threads at once.
#pragma once

#include <cstdint>

#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// A request whose content-length is a decimal number above `max_bytes` is
// answered at once with 413, content-type "text/plain; charset=utf-8" and
// "length limit exceeded". Any other is forwarded with its body_limit set
// to the smaller of `max_bytes` and the declared length (`max_bytes` when
// there is no number to read), so a body reader refuses what lies beyond.
Layer body_limit_layer(std::uint64_t max_bytes);

}  // namespace quorvel::vorda
