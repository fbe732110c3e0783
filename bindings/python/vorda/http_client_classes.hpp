// HttpClient and HttpResponse in Python: outbound HTTP through the platform
// client (vorda/clients/http_client.hpp), which owns the URL guard, the
// attempts and back-off and the decoding of the answer; these classes only
// convert.
//
//   HttpClient(allowed_hosts=None, timeout_secs=30, max_retries=3)
//     allowed_hosts  None or a sequence of str (a str is refused)
//     timeout_secs   int seconds, 0 to 2**64-1 (OverflowError outside)
//     max_retries    int, 0 to 2**32-1 (OverflowError "out of range
//                    integral type conversion attempted")
//   get(url), put(url, body), post(url, body), delete(url),
//   request(method, url, headers=None, body=None) -> HttpResponse
//     Every failure raises HttpClientError with the platform error's text:
//     "SSRF blocked: ...", "invalid URL: ...", "request timed out",
//     "connection error: ...". A 4xx or 5xx is a response.
//   repr "HttpClient(ssrf_protection=enabled)"
//
// HttpResponse (no constructor): status, headers (a new dict per read),
// body; repr "HttpResponse(status=<s>, body_len=<UTF-8 bytes>)".
//
// Every call runs on the platform's process runtime through bridge::call,
// the interpreter lock released for the whole exchange; the operation owns
// a copy of the client (the connection pool is shared), so a Ctrl-C that
// ends the wait leaves nothing dangling.
//
// Thread safety: both classes take shared borrows only; any number of
// threads may call one client at once.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/call.hpp"
#include "frame/frame.hpp"
#include "vorda/clients/http_client.hpp"

namespace quorvel::python::platform {

// Every outbound exchange of this area's clients.
inline constexpr bridge::Policy kOutboundCalls{bridge::on(ProcessRuntime::Platform), bridge::Interrupted::leave};

struct HttpClientClass {
  using Value = vorda::clients::HttpClient;
  static constexpr const char* kName = "HttpClient";
  static frame::ClassSpec spec();
};
using PyHttpClient = frame::Class<HttpClientClass>;

struct HttpResponseClass {
  using Value = vorda::clients::HttpResponse;
  static constexpr const char* kName = "HttpResponse";
  static frame::ClassSpec spec();
};
using PyHttpResponse = frame::Class<HttpResponseClass>;

// The `allowed_hosts` argument: None/omitted leaves `out` empty; else a
// sequence of str (TypeError naming the argument otherwise).
bool arg_allowed_hosts(PyObject* o, const char* param, std::optional<std::vector<std::string>>& out);

}  // namespace quorvel::python::platform
