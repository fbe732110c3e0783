// The nodes' name for the network layer's status text (net/http_status.hpp).
#pragma once

#include "net/http_status.hpp"

namespace quorvel::nodes {

using net::status_text;

}  // namespace quorvel::nodes
