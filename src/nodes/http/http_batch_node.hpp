// HTTPBatchNode: sends a list of requests in parallel, at most
// `max_concurrent` at a time, and returns one result object per Object
// element of `requests`, in their order, with counts. A failing request
// never fails the node: its result carries `error` ("missing url",
// "unsupported method: M", "invalid headers: ...", "request failed: ...",
// "response parse error: ...", "cancelled", "task join error: ...").
//
// Concurrency: `max_concurrent` workers (below 1 counts as 1; never more
// than there are requests) each take the next request in list order, so
// requests begin in order and at most that many are in flight. In fail-fast
// mode a failed request raises the batch's signal as soon as it finishes;
// a request that has not begun by then gives "cancelled", one under way is
// never interrupted.
//
// Requests go through the runtime's shared client with its safe forms
// (http/https only, up to 10 redirects without credentials across
// origins, the overall `timeout_ms` per request).
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::http {

std::unique_ptr<core::NodeFactory> make_http_batch_node_factory();

}  // namespace quorvel::nodes::http
