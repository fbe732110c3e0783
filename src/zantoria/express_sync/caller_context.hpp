// What the express frame reads from the calling thread (the reservoir
// binding, the caller's clearance, the tenancy bypass), captured there and
// installed around an operation's first step on whichever thread takes it:
// a runtime's worker or driver must never lend its own values to a
// caller's operation.
//
//   auto caller = CallerContext::capture();          // on the calling thread
//   ... later, on the thread that starts the operation:
//   CallerContextScope scope(caller);
//
// statements_run_here() says whether a blocking call may skip every runtime
// and run its statements to their end on the calling thread.
//
// Thread safety: everything here concerns the calling thread only.
#pragma once

#include <optional>
#include <string>

#include "zantoria/classification/classification.hpp"
#include "zantoria/tenancy/bypass.hpp"

namespace quorvel::zantoria {
class ZantoriaExpress;
}  // namespace quorvel::zantoria

namespace quorvel::zantoria::express_sync {

// What the express frame reads from the calling thread, carried to the
// thread that starts the operation.
struct CallerContext {
  std::optional<std::string> reservoir_binding;
  DataClassification clearance = DataClassification::Public;
  tenancy::bypass::BypassContext bypass;

  static CallerContext capture();
};

// Installs a captured caller context on the current thread while it lives.
class CallerContextScope {
 public:
  explicit CallerContextScope(const CallerContext& ctx);
  ~CallerContextScope();
  CallerContextScope(const CallerContextScope&) = delete;
  CallerContextScope& operator=(const CallerContextScope&) = delete;

 private:
  std::optional<std::string> previous_binding_;
  DataClassification previous_clearance_;
  tenancy::bypass::BypassScope bypass_;
};

// True when a call from this thread may skip the runtime altogether and
// run its statements on this thread to their end: a thread of no runtime,
// on a database whose driver calls block anyway (SQLite), so the runtime
// would only pass the work back to it.
bool statements_run_here(const ZantoriaExpress& express) noexcept;

}  // namespace quorvel::zantoria::express_sync
