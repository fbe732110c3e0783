// The router build's one way onto the router: every route, merged router
// and nested router of the platform goes through these, so a table the
// router would refuse ends the build as a Config error naming the path or
// prefix, never as a half-built router.
//
// Refused on top of what Router refuses: a segment beginning with ":" or
// "*" (the capture syntax of other routers, which this one would take
// literally; captures are written {name}), a nest prefix of "/" and one
// holding a {*rest} capture.
//
// Thread safety: build-time helpers on one thread.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// Config "route '<path>' cannot be mounted: the segment '<s>' begins with
// '<c>' ..." for the reserved segment starts above.
Result<void, VordaError> check_mountable_path(std::string_view path);

// Router::route, its refusals as Config "route '<path>' cannot be mounted:
// <reason>".
Result<void, VordaError> mount_route(Router& router, std::string_view path, MethodRouter methods);
// Router::merge of a shared router, refusals as Config "routes of <what>
// cannot be merged: <reason>".
Result<void, VordaError> merge_routes(Router& router, const Router& other, std::string_view what);
// Router::nest, refusals as Config "custom router prefix '<prefix>' cannot
// be nested: <reason>".
Result<void, VordaError> nest_routes(Router& router, std::string_view prefix, const Router& other);

}  // namespace quorvel::vorda
