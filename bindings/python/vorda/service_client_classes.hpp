// ServiceClient and JsonServiceClient in Python: a JSON service behind a
// base URL, over the platform's ServiceClient and TypedServiceClient
// (vorda/clients/service_client.hpp), which join the URL, send the default
// headers, check the status and decode the answer; these classes convert
// the arguments and map the outcome.
//
//   ServiceClient(base_url, *, allowed_hosts=None, timeout_secs=30.0,
//                 bearer_token=None, headers=None)
//     get(path), delete(path), put(path, body), post(path, body) -> the
//     parsed JSON body; get_raw(path), post_raw(path, body) -> HttpResponse
//     whatever the status. `body` is a dict, converted by py_to_json
//     before anything is sent.
//     repr "ServiceClient(base_url='<base>', ssrf_protection=enabled)"
//   JsonServiceClient(same arguments)
//     get_typed, delete_typed, put_typed, post_typed: the same exchanges
//     through the typed client's JSON-value decoder.
//     repr "JsonServiceClient(base_url='<base>', typed=True)"
//   In both reprs URL credentials are masked.
//
// Construction errors: TypeError naming the argument; ValueError "cannot
// convert float seconds to Duration: value is negative" (or "... value is
// either too big or NaN"); ServiceClientInvalidHeaderError for a refused
// bearer token, header name or value. Request errors: one subclass of
// ServiceClientError per failure kind (service_client_error_to_py).
//
// Every exchange runs through bridge::call on the platform's process
// runtime (kOutboundCalls), the interpreter lock released, the operation
// owning its copy of the client.
//
// Thread safety: shared borrows only; any number of threads may call one
// client at once, sharing its connection pool.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "vorda/clients/service_client.hpp"

namespace quorvel::python::platform {

struct ServiceClientClass {
  using Value = vorda::clients::ServiceClient;
  static constexpr const char* kName = "ServiceClient";
  static frame::ClassSpec spec();
};
using PyServiceClient = frame::Class<ServiceClientClass>;

struct JsonServiceClientClass {
  using Value = vorda::clients::TypedServiceClient<core::Value>;
  static constexpr const char* kName = "JsonServiceClient";
  static frame::ClassSpec spec();
};
using PyJsonServiceClient = frame::Class<JsonServiceClientClass>;

// Raises the ServiceClientError subclass of `error`'s kind:
//   Http           ServiceClientHttpError "http: <the HTTP client's text>"
//   Serialize      ServiceClientSerializeError "serialize_request: <m>"
//   Deserialize    ServiceClientDeserializeError "deserialize_response
//                  status=<s> error=<m> body=<body>"
//   HttpStatus     ServiceClientHttpStatusError "http_status status=<s>
//                  body=<body>"
//   InvalidPath    ServiceClientInvalidPathError "invalid_path: <m>"
//   InvalidHeader  ServiceClientInvalidHeaderError "invalid_header: <m>"
// A body past 512 bytes is cut at a character boundary with "... [truncated
// <n> bytes]".
void service_client_error_to_py(const vorda::clients::ServiceClientError& error);

}  // namespace quorvel::python::platform
