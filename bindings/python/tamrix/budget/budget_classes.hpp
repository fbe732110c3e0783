// The Python budget classes over tamrix/budget/: BudgetTracker and its
// BudgetSnapshot; BudgetClock, BudgetWindow and its WindowSnapshot.
//
//   BudgetTracker(allocated_microdollars)
//   reserve(m) (RuntimeError "budget exceeded: ..."), try_reserve(m) -> bool,
//   record(reserved, actual), remaining_microdollars(), snapshot(),
//   BudgetTracker.from_snapshot(snapshot),
//   set_threshold_callback(threshold_pct, callback)
//       ValueError "invalid threshold_pct <v>: must be finite and in (0.0,
//       1.0]"; RuntimeError "threshold callback already registered on this
//       BudgetTracker". The callback gets one BudgetSnapshot, at most once,
//       on the thread whose call crossed the threshold; what it raises is
//       logged ("budget.threshold_callback.python_raised") and dropped.
//   BudgetSnapshot(allocated, reserved, committed)
//   BudgetClock(epoch_secs=0): advance_secs(seconds) (OverflowError past
//       the representable years, the clock unchanged), set_epoch_secs,
//       now_epoch_secs
//   BudgetWindow.rolling(cap_microdollars, duration_secs, clock=None,
//       active_from_epoch_secs=None, active_until_epoch_secs=None),
//   BudgetWindow.calendar(cap_microdollars, unit, ...): try_reserve
//       (BudgetWindowExceeded), record, remaining_microdollars, snapshot
//
// Amounts are u64 microdollars (TypeError, OverflowError naming the
// argument). All objects may be shared between threads; no method releases
// the interpreter lock, as none waits.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/budget/budget_tracker.hpp"
#include "tamrix/budget/budget_window.hpp"

namespace quorvel::python::tamrix_area {

struct BudgetWindowState {
  std::shared_ptr<tamrix::BudgetWindow> window;
  std::uint64_t cap = 0;
};

QV_AREA_CLASS(BudgetTracker, std::shared_ptr<tamrix::BudgetTracker>);
QV_AREA_CLASS(BudgetSnapshot, tamrix::BudgetSnapshot);
QV_AREA_CLASS(BudgetWindow, BudgetWindowState);
QV_AREA_CLASS(WindowSnapshot, tamrix::WindowSnapshot);
QV_AREA_CLASS(BudgetClock, std::shared_ptr<tamrix::BudgetClock>);

}  // namespace quorvel::python::tamrix_area
