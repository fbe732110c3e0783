// The argument conversions every metering class shares: granularity,
// timestamp, metadata, the record arguments and the rows of a rollup.
//
//   granularity  ASCII letters lower-cased; "hour" or "day", else ValueError
//                "invalid metering granularity \"week\": expected 'hour' or 'day'"
//   timestamp    a str read as RFC 3339 ("timestamp is not a valid RFC 3339
//                datetime: <reason>"), else the object's isoformat() read as
//                RFC 3339 or, without an offset, as UTC ("timestamp must be a
//                datetime or an RFC 3339 string", "timestamp.isoformat() did
//                not return a string; ...", "datetime.isoformat() \"2026-01-15\"
//                is not a parseable timestamp")
//   metadata     None or a dict of str to str ("metering metadata keys must
//                be strings", "metering metadata value for key \"k\" must be a
//                string"); ordered by key
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "governance/metering/metering_engine.hpp"

namespace quorvel::python::metering {

namespace gm = governance::metering;

bool parse_metering_granularity(PyObject* o, const char* param, gm::Granularity& out);
// None keeps `fallback`.
bool optional_metering_granularity(PyObject* o, const char* param, gm::Granularity fallback, gm::Granularity& out);
bool extract_metering_timestamp(PyObject* o, common::time::UtcDateTime& out);

// The seven arguments of record(), converted in the documented order and
// built into an event; a rejection raises ValueError with its text.
std::optional<gm::UsageEvent> usage_event_from_args(PyObject* const* args, const char* const* names);

// [{"meter": ..., "quantity": ..., "unit": ...}, ...]
PyObject* rollup_rows_to_py(const std::vector<gm::RollupRow>& rows);

// "counted" / "duplicate".
PyObject* record_outcome_to_py(gm::RecordOutcome outcome);

}  // namespace quorvel::python::metering
