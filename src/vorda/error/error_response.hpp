// error_response: the one way a VordaError becomes an HTTP answer. The
// status and code come from the error's kind; the body is the platform's
// JSON error object {"error": <text>, "code": <code>}, members in that
// order. Failures of the server itself (Execution, Bind, Plugin, Config,
// Internal) answer 500 with the text "internal server error" and are logged
// at ERROR with their full text; client errors are not logged. The typed
// kinds answer the handler's own body under its status (100..999, else
// 500), with its headers where it gave valid ones.
//
// Thread-safe; never fails.
#pragma once

#include "vorda/error/vorda_error.hpp"
#include "vorda/router/response.hpp"

namespace quorvel::vorda {

Response error_response(VordaError error);

}  // namespace quorvel::vorda
