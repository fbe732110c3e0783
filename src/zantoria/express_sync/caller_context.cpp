/*
 * Moves per-thread caller state between threads. One half takes a snapshot, the other swaps it in
 * for a scope and puts the thread's own values back at the end.
 */
#include "zantoria/express_sync/caller_context.hpp"

#include <utility>

#include "common/async/runtime_mark.hpp"
#include "common/sql/pool.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/reservoir/reservoir.hpp"

namespace quorvel::zantoria::express_sync {

CallerContext CallerContext::capture() {
  return CallerContext{reservoir::current(), current_caller_clearance(),
                       tenancy::bypass::capture_bypass_context()};
}

// The thread's own binding and clearance are read in the initialisers, before the body overwrites
// them. An empty captured binding unbinds the thread, so a binding left there cannot leak into the
// caller's operation.
CallerContextScope::CallerContextScope(const CallerContext& ctx)
    : previous_binding_(reservoir::current()),
      previous_clearance_(current_caller_clearance()),
      bypass_(ctx.bypass.authority, ctx.bypass.observer) {
  if (ctx.reservoir_binding) {
    reservoir::bind_current_thread(*ctx.reservoir_binding);
  } else {
    reservoir::unbind_current_thread();
  }
  set_caller_clearance(ctx.clearance);
}

CallerContextScope::~CallerContextScope() {
  if (previous_binding_) {
    reservoir::bind_current_thread(std::move(*previous_binding_));
  } else {
    reservoir::unbind_current_thread();
  }
  set_caller_clearance(previous_clearance_);
}

// Both halves must hold: a runtime thread, or any backend other than SQLite, gives false.
bool statements_run_here(const ZantoriaExpress& express) noexcept {
  return common::async::current_runtime().io == nullptr && express.handle()->pool()->backend() == common::sql::Backend::Sqlite;
}

}  // namespace quorvel::zantoria::express_sync
