// The endpoint check of a per-request base URL, before the client sends
// anything to it: an http or https URL whose host is neither a cloud
// metadata service nor a private address, judged by net's one address
// classifier (net/address_guard.hpp) in the form a browser reads the host.
//
//   ssrf_check_url("https://api.example/v1")   // ok
//   ssrf_check_url("http://10.0.0.1/")          // "URL points to private network"
//
// Refusals, first failure winning: "invalid URL: <why>", "unsupported URL
// scheme '<s>': only http and https are allowed", "URL has no host", "URL
// points to cloud metadata service", "URL points to private network" (a
// blocked address, loopback included, or a "localhost" name). A host name
// is only read here; its addresses are judged when the transport resolves
// it. Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::tamrix::deployment {

Result<void, std::string> ssrf_check_url(std::string_view url);

}  // namespace quorvel::tamrix::deployment
