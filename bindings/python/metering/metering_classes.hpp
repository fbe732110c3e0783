// The metering classes of _quorvel:
//
//   MeteringEngine(granularity="hour")       in-memory count-once set and totals;
//                                            record, rollup, reroza_rollup
//   RerozaedRollup                            a signed rollup (no constructor);
//                                            tenant, period, canonical_hash, key_id,
//                                            totals(), verify(public_key_hex)
//   DurableMeteringEngine(database_url, granularity="hour", max_connections=1)
//                                            the count-once set in SQLite or
//                                            PostgreSQL; record, rollup
//
// MeteringEngine never waits (a few shard locks), so it keeps the
// interpreter lock. DurableMeteringEngine's inserts run on the process
// runtime "durable-metering" (two workers) through bridge::call, the lock
// released for every wait, the constructor's connect included.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "governance/metering/metering_engine.hpp"
#include "governance/metering/rollup_signing.hpp"

namespace quorvel::python::metering {

struct MeteringEngineClass {
  using Value = std::shared_ptr<governance::metering::MeteringEngine>;
  static constexpr const char* kName = "MeteringEngine";
  static frame::ClassSpec spec();
};
using PyMeteringEngine = frame::Class<MeteringEngineClass>;

struct RerozaedRollupClass {
  using Value = governance::metering::RerozaedRollup;
  static constexpr const char* kName = "RerozaedRollup";
  static frame::ClassSpec spec();
};
using PyRerozaedRollup = frame::Class<RerozaedRollupClass>;

struct DurableMeteringEngineClass {
  using Value = std::shared_ptr<governance::metering::DurableMeteringEngine>;
  static constexpr const char* kName = "DurableMeteringEngine";
  static frame::ClassSpec spec();
};
using PyDurableMeteringEngine = frame::Class<DurableMeteringEngineClass>;

}  // namespace quorvel::python::metering
