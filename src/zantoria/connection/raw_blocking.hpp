// Raw SQL for synchronous callers: execute_raw_blocking and its lightweight
// twin run one statement to completion on the calling thread, whatever
// runtime that thread is in, and log each call by the statement's
// fingerprint only (never its text or a value).
//
//   auto rows = execute_raw_blocking(*db, "SELECT * FROM t WHERE id = ?", {Value(7)});
//   if (!rows) panic(rows.error().message);     // an internal fault
//   if (!*rows) return (*rows).error();          // the statement's error
//
// The route follows the calling thread's runtime mark (runtime_mark.hpp):
//   - outside any runtime: a transient current-thread runtime on the calling
//     thread, built for the call and dropped after it; no thread is started;
//   - on the driver of a current-thread runtime (which must not block on
//     work that needs it): a thread named "zantoria-blocking-bridge" with a
//     transient runtime of its own runs the work and sends the result back
//     over a one-shot channel; it is detached, never joined;
//   - on a worker of a multi-thread runtime: block in place (a stand-in
//     worker keeps the runtime's other tasks running) and drive the work on
//     that runtime from the calling thread.
// Events (target quorvel_zantoria::connection): DEBUG
// "zantoria.execute_raw_blocking.start" (sql_fingerprint, param_count), then
// DEBUG ".ok" (+ rows_returned, latency_us) or ERROR ".error" (sql_fingerprint,
// param_count, latency_us, error); the lightweight twin's begin
// "zantoria.execute_lightweight_blocking". A statement over the PostgreSQL
// placeholder limit fails with QueryBuild before any route is taken and
// logs no ".error".
//
// Faults of the routes themselves (no thread, no runtime, a bridge that
// ended without a result) are the outer error: an internal fault the
// bindings raise as the module's panic exception. The process never aborts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {

inline constexpr const char* kBlockingBridgeThreadName = "zantoria-blocking-bridge";

struct BlockingInternalError {
  std::string message;
};

using RawRows = Result<std::vector<RowMap>, ZantoriaError>;
using RawBlockingResult = Result<RawRows, BlockingInternalError>;

// "sql=" + first word (ASCII letters upper-cased; "<empty>" when there is
// none) + "+len=" + UTF-8 byte length + "+h=" + 8 hex digits of the
// statement's digest (identifier_fingerprint's).
std::string sql_fingerprint(std::string_view sql);

RawBlockingResult execute_raw_blocking(Zantoria& db, std::string_view sql, const std::vector<core::Value>& params);
// The lightweight pool when the database object has one, else the primary.
RawBlockingResult execute_lightweight_blocking(Zantoria& db, std::string_view sql,
                                               const std::vector<core::Value>& params);

// How many calls took each route since the process started (for tests and
// diagnostics).
struct RawBlockingRouteCounts {
  std::uint64_t transient = 0;
  std::uint64_t bridge = 0;
  std::uint64_t in_place = 0;
};
RawBlockingRouteCounts raw_blocking_route_counts() noexcept;

namespace raw_blocking_faults {
// Test hooks: the next bridge-route call behaves as if the OS refused the
// thread, or as if the bridge thread ended without sending its result.
void refuse_next_bridge_thread() noexcept;
void lose_next_bridge_result() noexcept;
}  // namespace raw_blocking_faults

}  // namespace quorvel::zantoria
